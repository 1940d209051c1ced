// The boot-time script of the queued steps, as the executor that runs at the next start of the
// machine reads it: a [state] section (the operation-id counter, each disk with its first
// sector's checksum and its partitions as the engine knows them) and a [commands] section (every
// journal record as a keyword and its value, then commit).
#include "engine/operations/boot_script.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/codes.h"
#include "engine/common/hooks.h"
#include "engine/common/context.h"
#include "engine/common/handles.h"
#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"
#include "engine/model/holder_info.h"
#include "engine/model/local_computer.h"
#include "engine/model/volume.h"
#include "engine/operations/info_list.h"
#include "engine/operations/journal.h"

namespace {

constexpr uint32_t kLabelBytes = 64;

void put(std::string* script, const std::string& text) { script->append(text); }

std::string number(uint64_t value) { return std::to_string(value); }

// The partition information bits of the script: bit 0 the record was checked while the script was
// prepared, bit 1 it holds no file-system error.
uint32_t infoBits(holder* h) {
  holder_info* info = HolderInfoOf(h);
  if (!info || !info->record) return 0;
  uint32_t bits = info->record->checked_now ? 1 : 0;
  if (info->record->info.fs_error == 0) bits |= 2;
  return bits;
}

// A partition marked for the boot-time run whose volume was written since its record was checked.
bool needsRefresh(holder* h) {
  holder_info* info = HolderInfoOf(h);
  vol_handler* volume = h->GetVolume();
  return (h->GetLockState() & kLockDeferred) && info && info->record && info->record->checked_now && volume &&
         volume->GetStatistics() != info->record->write_counter;
}

template <typename F>
void forEveryPartition(local_computer* computer, F&& fn) {
  for (stddisk* d = computer->disks_first; d; d = d->next)
    ForEachTreePartition(d, [&](partition_holder* p) {
      fn(d, static_cast<holder*>(p));
      return true;
    });
}

}  // namespace

uint32_t SectorChecksum(stddisk* disk) {
  if (!disk || disk->sector_size == 0) return 0;
  std::vector<uint8_t> sector(disk->sector_size);
  if (!disk->Io(kOpRead, 0, sector.data(), 1, nullptr)) return 0;
  return static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), sector.data(), static_cast<uInt>(sector.size())));
}

// The volumes the steps depend on are read again when the running system wrote to them since they
// were checked, so the replay below compares against what the executor will find.
void RefreshChangedVolumes(local_computer* computer) {
  uint32_t count = 0;
  forEveryPartition(computer, [&](stddisk*, holder* h) { count += needsRefresh(h) ? 1 : 0; });
  uint32_t refreshed = 0;
  forEveryPartition(computer, [&](stddisk*, holder* h) {
    if (!needsRefresh(h)) return;
    partition_info_record* record = HolderInfoOf(h)->record;
    record->write_counter = h->GetVolume()->GetStatistics();
    CallScanProgressHook(h->GetId(), 1, refreshed++, count);
    RefreshLocked(record, h);
  });
  if (refreshed)
    for (uint32_t n = refreshed; n <= count; ++n) CallScanProgressHook(0, 1, n, count);
}

namespace {

void writeHeader(std::string* script, local_computer* computer) {
  put(script, "[state]\nversion 1\nid_new " + number(GetSavedOperationIdCounter()) + "\n");
  for (stddisk* d = computer->disks_first; d; d = d->next) {
    put(script, "disk " + number(d->number) + " " + number(d->sector_size) + " " + number(SectorChecksum(d)) + "\n");
    ForEachTreePartition(d, [&](partition_holder* p) {
      holder* h = p;
      put(script, number(h->GetId()) + " " + number(h->GetType()) + " " + number(h->start) + " " +
                      number(h->length) + " " + number(h->GetLockState()) + " " + number(infoBits(h)) + "\n");
      return true;
    });
  }
  const engine_settings& set = EngineSettings();
  put(script, "trace " + number(set.trace_disk ? set.trace_disk->number : 0) + " " + number(set.trace_sector) + "\n");
}

void writeCommands(std::string* script) {
  put(script, "[commands]\n");
  for (journal_record* r = JournalFirst(); r; r = r->next) {
    const auto code = static_cast<uint32_t>(r->code);
    std::string line = scriptKeyword(code);
    if (code > 25) {
      line += ' ';
      if (code == ENGINE_LABEL) {
        uint8_t label[kLabelBytes] = {};
        size_t length = 0;
        if (const void* bytes = EngineTextBytes(r->value, &length))
          std::memcpy(label, bytes, std::min<size_t>(length, kLabelBytes));
        for (uint8_t b : label) {
          line += static_cast<char>('a' + (b >> 4));
          line += static_cast<char>('a' + (b & 0xF));
        }
      } else if (code == ENGINE_POP || code == ENGINE_PUSH || code == ENGINE_CONTEXT_OP) {
        line += scriptKeyword(r->value);
      } else {
        line += number(r->value);
      }
    }
    put(script, line + "\n");
  }
  put(script, "commit\n");
}

}  // namespace

void WriteBootScript(std::string* script, local_computer* computer) {
  writeHeader(script, computer);
  writeCommands(script);
}
