#pragma once
// Applying the operation context: to the model, to the pending list (plan mode) or to the
// disks (disk mode, the commit).
#include "library/errors.h"

// Replaces the context's holder by a new one at the planned place; error 12 when the disk
// cannot take the entry.
void ApplyContextToModel();
// The flush body by mode.
void ApplyContext();

// Shared with the opening and recomputing side.
resizer::Message PlanContextResult();
void ReleaseContextLetterForFlush();
void SyncContextView();
