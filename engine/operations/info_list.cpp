#include "engine/operations/info_list.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/common/clock.h"
#include "engine/model/computer.h"
#include "engine/common/context.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/common/hooks.h"
#include "engine/tables/layout.h"
#include "engine/common/types.h"
#include "engine/model/volume.h"
#include "generic/driver/iface.h"

namespace {

info_record_list engine_list;

// The sectors one speed-test read covers.
constexpr uint32_t kSpeedReadBytes = 0x40000;
// A clock that never moves must not hold the start forever.
constexpr uint32_t kSpeedReadLimit = 100000;

// What the engine writes progress into while it checks.
void StepScanProgress(uint32_t holder_id) {
  uint32_t* counters = GetProgressCounters();
  if (counters[1] == 0) {
    counters[0] = 0;
    counters[1] = 1;
  }
  CallScanProgressHook(holder_id, 0, counters[0], counters[1]);
}

void EndScanProgressStep() {
  uint32_t* counters = GetProgressCounters();
  if (++counters[0] >= counters[1]) {
    CallScanProgressHook(0, 0, counters[1], counters[1]);
    counters[0] = counters[1] = 0;
  }
}

template <typename Fn>
void ForEveryOpenPartition(Fn&& fn) {
  for (pv_computer* c = GetComputerList(); c; c = c->next)
    for (stddisk* d = c->disks_first; d; d = d->next) {
      if (!d->opened) continue;
      for (holder* h = d->holders_first; h; h = h->next)
        if (h->IsPartition()) fn(h);
    }
}

}  // namespace

partition_info_record::partition_info_record() {
  std::fill(std::begin(letters), std::end(letters), kNoLetter);
  std::fill(std::begin(numbers), std::end(numbers), kNoNumber);
}

info_record_list& PartitionInfoList() { return engine_list; }

void LinkInfoRecord(info_record_list& list, partition_info_record* record) {
  record->prev = nullptr;
  record->next = list.first;
  if (list.first) {
    list.first->prev = record;
  } else {
    list.last = record;
  }
  list.first = record;
}

void UnlinkInfoRecord(partition_info_record* record) {
  if (!record) return;
  info_record_list& list = engine_list;
  bool linked = record->prev || record->next || list.first == record;
  if (!linked) return;
  if (record->prev) {
    record->prev->next = record->next;
  } else {
    list.first = record->next;
  }
  if (record->next) {
    record->next->prev = record->prev;
  } else {
    list.last = record->prev;
  }
  record->next = record->prev = nullptr;
}

void FreePartitionInfoList(info_record_list& list) {
  while (list.first) {
    partition_info_record* r = list.first;
    list.first = r->next;
    if (list.first) list.first->prev = nullptr;
    r->next = r->prev = nullptr;
    if (&list != &engine_list) UnlinkInfoRecord(r);
    delete r;
  }
  list.last = nullptr;
}

uint32_t InfoRecordCount() {
  uint32_t n = 0;
  for (partition_info_record* r = engine_list.first; r; r = r->next) ++n;
  return n;
}

void CopyRecordTail(partition_info_record* to, const partition_info_record* from) {
  to->disk_number = from->disk_number;
  std::memcpy(to->letters, from->letters, sizeof to->letters);
  std::memcpy(to->letter_flags, from->letter_flags, sizeof to->letter_flags);
  std::memcpy(to->numbers, from->numbers, sizeof to->numbers);
}

partition_info_record* FindInfoRecord(stddisk* disk, uint32_t begin, uint32_t size) {
  for (partition_info_record* r = engine_list.first; r; r = r->next)
    if (!r->in_use && r->info.disk == disk && r->info.begin == begin && r->info.size <= size) return r;
  return nullptr;
}

void RefreshLocked(partition_info_record* record, holder* h) {
  vol_handler* v = h ? h->GetVolume() : nullptr;
  bool locked = false;
  if (v && v->IsOpen()) locked = v->LockMode2() || v->LockMode1();
  record->info.Refresh();
  if (locked) v->UnlockOs();
}

partition_info_record* GetOrCreateInfoRecord(holder* h, bool copy_tail, cancel_flag* cancel, stddisk* disk,
                                             uint32_t begin, uint32_t size) {
  if (!disk) {
    if (!h || !h->disk) return nullptr;
    disk = h->disk;
    begin = h->start;
    size = h->length;
  }
  if (partition_info_record* found = FindInfoRecord(disk, begin, size)) return found;
  return MakeInfoRecord(h, copy_tail, cancel, disk, begin, size);
}

partition_info_record* MakeInfoRecord(holder* h, bool copy_tail, cancel_flag* cancel, stddisk* disk, uint32_t begin,
                                      uint32_t size) {
  auto* r = new partition_info_record;
  r->info.disk = disk;
  r->info.sector_size = disk->sector_size;
  r->info.begin = begin;
  r->info.size = size;
  r->info.fs = h ? FsKindOfPartitionType(h->GetType()) : FS_NONE;
  r->info.detect = 1;
  RefreshLocked(r, h);
  r->info.cancel = cancel;
  LinkInfoRecord(engine_list, r);
  if (copy_tail && h) {
    for (int s = 0; s < kLetterSchemes; ++s) {
      r->letters[s] = h->GetLetter(s);
      r->letter_flags[s] = h->GetLetterFlags(s);
    }
    for (int s = 0; s < kNumberSchemes; ++s) r->numbers[s] = h->GetNumber(s);
    r->disk_number = static_cast<int32_t>(disk->number);
  }
  return r;
}

bool NeedsCheck(partition_info_record* record, holder* h) {
  // No volume here reports a write counter: the counter compared is always 0.
  const uint64_t counter = 0;
  const bool deferred = h && (h->GetLockState() & kLockDeferred);
  if (counter != record->write_counter) {
    record->write_counter = counter;
    if (record->info.check && !deferred) {
      record->info.check = 0;
      record->info.fs_error = nullptr;
    }
  }
  // What stands in for the counter: the volume's own bytes that a check rests on. A volume
  // written by anything since its check (another program, a mount) no longer matches them.
  if (record->info.check && record->info.state && !deferred &&
      resizer::VolumeState(record->info) != record->info.state) {
    record->info.check = 0;
    record->info.fs_error = nullptr;
  }
  return record->info.check == 0 && !record->info.fs_error;
}

resizer::Message partition_info_record::Check(holder* h, bool* changed, bool nested) {
  checked_now = 1;
  *changed = false;
  if (!NeedsCheck(this, h)) return nullptr;
  const uint32_t id = h ? h->GetId() : 0;
  StepScanProgress(id);
  resizer::Message message = info.Check();
  EndScanProgressStep();
  if (resizer::MessageCode(message) == resizer::kCodeCanceled) return nullptr;
  if (message) {
    if (!nested) CallMessageHook(0, id, 17, resizer::MessageCode(message), resizer::MessageText(message), 0);
    return message;
  }
  *changed = true;
  return nullptr;
}

resizer::Message partition_info_record::KeptFailure() const {
  return info.fs != FS_NONE ? info.fs_error : nullptr;
}

void ClearInUseMarks() {
  for (partition_info_record* r = engine_list.first; r; r = r->next) r->in_use = 0;
}

void ClearCheckedNow() {
  for (partition_info_record* r = engine_list.first; r; r = r->next) r->checked_now = 0;
}

bool TypeCarriesLetter(uint8_t type) {
  const engine_settings& set = EngineSettings();
  if (IsFat16FamilyType(type)) return true;
  if (IsFat32PartitionType(type)) return set.fat32_mountable != 0;
  if (type == 0x07) return set.ntfs_mountable != 0;
  return false;
}

void MeasureDiskSpeed(stddisk* disk) {
  const uint64_t sectors = disk->SectorCount();
  const uint32_t per_read = static_cast<uint32_t>(std::min<uint64_t>(kSpeedReadBytes / disk->sector_size, sectors));
  if (per_read == 0) return;
  std::vector<uint8_t> buffer(size_t{kSpeedReadBytes} + disk->sector_size);
  const uint64_t places = sectors - per_read + 1;
  disk->StartSpeedMeasure();
  for (uint32_t n = 0; n < kSpeedReadLimit; ++n) {
    uint64_t at = EngineRandomBelow(places);
    if (!disk->MeasureRead(at, buffer.data(), per_read)) break;
    if (disk->UpdateSpeed(false)) break;
  }
  disk->UpdateSpeed(true);
}

void MeasureDiskSpeeds() {
  // One thread per disk: each still reads for its whole measuring time, and the disks are
  // measured side by side instead of one after another (half a second each). A disk whose
  // thread cannot be started is measured here.
  std::vector<stddisk*> unmeasured;
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d))
    if (d->opened && d->speed < 2 && !d->speed_tried) {
      d->speed_tried = 1;
      unmeasured.push_back(d);
    }
  std::vector<std::thread> measuring;
  for (stddisk* d : unmeasured) {
    try {
      measuring.emplace_back(MeasureDiskSpeed, d);
    } catch (const std::system_error&) {
      MeasureDiskSpeed(d);
    }
  }
  for (std::thread& t : measuring) t.join();
}

namespace {

bool IsEngineDisk(const stddisk* disk) {
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d))
    if (d == disk) return true;
  return false;
}

// The measurement the idle window asks for. It reads only while nobody else uses the engine: each
// read takes the engine's lock only when it is free, so it never waits for an engine call nor
// runs beside one (a commit holds the lock from its first write to its last). An engine call that
// comes while it measures ends it: a disk not measured by then stays unmeasured, and the estimate
// that needs it measures it as before.
struct background_measure {
  std::thread thread;
  std::atomic<bool> stop{false};
  ~background_measure() { Stop(); }
  void Stop() {
    if (!thread.joinable()) return;
    stop = true;
    thread.join();
  }
};
background_measure background;

void MeasureWhileIdle(std::vector<stddisk*> disks) {
  std::vector<uint8_t> buffer;
  for (stddisk* d : disks) {
    uint32_t per_read = 0;
    uint64_t places = 0;
    bool ended = false;
    for (uint32_t n = 0; n < kSpeedReadLimit && !ended; ++n) {
      // A disk left part measured is not marked tried: the estimate measures it afresh.
      std::unique_lock<std::recursive_mutex> lock(EngineLock(), std::try_to_lock);
      if (!lock.owns_lock() || background.stop || !IsEngineDisk(d)) return;
      if (n == 0) {
        if (!d->opened || d->speed >= 2 || d->speed_tried) break;
        const uint64_t sectors = d->SectorCount();
        per_read = static_cast<uint32_t>(std::min<uint64_t>(kSpeedReadBytes / d->sector_size, sectors));
        if (per_read == 0) break;
        places = sectors - per_read + 1;
        buffer.resize(size_t{kSpeedReadBytes} + d->sector_size);
        d->StartSpeedMeasure();
      }
      ended = !d->MeasureRead(EngineRandomBelow(places), buffer.data(), per_read) || d->UpdateSpeed(false);
      if (ended) {
        d->UpdateSpeed(true);
        d->speed_tried = 1;
      }
    }
  }
}

}  // namespace

void MeasureSpeedsInBackground() {
  background.Stop();
  std::vector<stddisk*> unmeasured;
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d))
    if (d->opened && d->speed < 2 && !d->speed_tried) unmeasured.push_back(d);
  if (unmeasured.empty()) return;
  background.stop = false;
  try {
    background.thread = std::thread(MeasureWhileIdle, std::move(unmeasured));
  } catch (const std::system_error&) {
  }
}

void StopBackgroundMeasure() { background.Stop(); }

uint64_t MeasuredDiskSpeed(stddisk* disk) {
  if (!disk) return 1;
  // A measurement of the idle window still under way ends at its next read (this call holds the
  // engine); what it found is taken.
  StopBackgroundMeasure();
  if (disk->opened && disk->speed < 2 && !disk->speed_tried) MeasureDiskSpeeds();
  return disk->speed ? disk->speed : 1;
}

void BuildPartitionInfos(bool copy_tail) {
  ClearInUseMarks();
  for (pv_computer* c = GetComputerList(); c; c = c->next) AnalyseLayout(c, nullptr, kLayoutAnalyse);
  uint32_t total = 0;
  // The records a partition may take, by disk and begin: looked up once per partition, so a
  // long chain of logicals costs linear time. Records made below are in use at once and are
  // never looked for.
  std::map<std::pair<const void*, uint32_t>, std::vector<partition_info_record*>> by_place;
  for (partition_info_record* r = engine_list.first; r; r = r->next)
    if (!r->in_use) by_place[std::make_pair(static_cast<const void*>(r->info.disk), r->info.begin)].push_back(r);
  auto find = [&](holder* h) -> partition_info_record* {
    auto it = by_place.find(std::make_pair(static_cast<const void*>(static_cast<simpledisk*>(h->disk)), h->start));
    if (it == by_place.end()) return nullptr;
    for (partition_info_record* r : it->second)
      if (!r->in_use && r->info.size <= h->length) return r;
    return nullptr;
  };
  ForEveryOpenPartition([&](holder* h) {
    if (!HolderInfoOf(h) && !find(h)) ++total;
  });
  uint32_t done = 0;
  cancel_flag* cancel = &EngineCancelFlag();
  ForEveryOpenPartition([&](holder* h) {
    if (HolderInfoOf(h)) {
      if (holder_info* info = HolderInfoOf(h); info->record) info->record->in_use = 1;
      return;
    }
    partition_info_record* found = find(h);
    if (!found) {
      CallScanProgressHook(h->GetId(), 1, done, total);
      ++done;
    }
    auto* info = new holder_info;
    info->info.disk = h->disk;
    info->info.sector_size = h->disk->sector_size;
    info->info.begin = h->start;
    info->info.size = h->length;
    info->record = found ? found : MakeInfoRecord(h, copy_tail, cancel, h->disk, h->start, h->length);
    if (info->record) {
      info->record->in_use = 1;
      CopyRecordToHolderInfo(info, info->record->info);
    }
    info->boot_record = HasBootManagerRecord(h) ? 1 : 0;
    vol_handler* v = h->GetVolume();
    uint8_t letter = v ? v->GetCachedLetter() : 0;
    info->letter = IsDriveLetter(letter) ? letter : 0;
    bool keeps_its_state = h->GetHiddenMode() != kVisible || !TypeCarriesLetter(h->GetType());
    info->letter_set = keeps_its_state ? info->letter != 0 : info->letter == 0;
    *h->GetInfoRecord() = info;
  });
  while (done < total) CallScanProgressHook(0, 1, done++, total);
  if (total) CallScanProgressHook(0, 1, total, total);
  BuildSortedHolders();
}
