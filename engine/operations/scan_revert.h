#pragma once
// Where every replay of the journal and the commit start: the tables read at the scan, and the
// volumes relocked around a replay.

// Back to the tables read at the scan, with the letters, ids and user word of that moment.
void RevertToScan();
// Every volume with a lock state is locked again (lock mode 1) and released (release mode 2).
void RelockVolumes();
// After a relocking replay: release mode 5 for every volume whose lock state has bit 0 set.
void ReleaseRelockedVolumes();
