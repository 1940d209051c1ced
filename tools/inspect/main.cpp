// Prints the engine's model of the disks named in TABULON_DISKS: each disk with its geometry and
// every holder (partitions, table levels, free areas) in the order the interface shows them.
#include <cstdio>
#include <string>

#include "app/catalog.h"
#include "engine/interface/engine_start.h"
#include "engine/model/holder.h"
#include "engine/model/local_computer.h"
#include "engine/common/types.h"
#include "generic/move/safe_move.h"
#include "program/move_record_folder.h"

namespace {

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

const char* Kind(const holder* h) {
  if (h->IsFree()) return "free";
  if (h->IsTable()) return h->parent ? "table (extended)" : "table (master)";
  return h->IsPrimary() ? "primary" : "logical";
}

}  // namespace

int main() {
  // Like every program, the inspector takes its texts from its own data archive (or a plain
  // sectro.msg beside it), never from the directory it was started in.
  if (!initMessageCatalog()) {
    std::fprintf(stderr, "tabulon-inspect: the message catalog sectro.msg is missing or damaged\n");
    return 3;
  }
  // The engine's own start: an unfinished move on a disk is finished or taken back first, from
  // the records the program keeps.
  HandDownMoveRecordFolder();
  RegisterFileSystems();
  EngineInit(0);
  for (const std::string& notice : resizer::TakeMoveNotices()) std::printf("%s\n", notice.c_str());
  local_computer* computer = GetLocalComputer();
  if (!computer) return 1;
  for (const unusable_disk& u : computer->unusable)
    std::printf("disk %u  %s  not used: %s\n", u.number, u.path.c_str(), u.reason.c_str());
  if (computer->status != 0) {
    std::printf("disk access failed: status %u\n", computer->status);
    return 2;
  }
  if (!computer->disks_first) {
    std::string text;
    messageText(MSG_NO_DISKS).toUTF8String(text);
    std::printf("%s\n(set TABULON_DISKS to image files separated by ':')\n", text.c_str());
  }
  for (stddisk* d = computer->disks_first; d; d = d->next) {
    std::printf("disk %u  %s  %llu sectors of %u bytes  CHS %u/%u/%u%s\n", d->number,
                Narrow(d->system_name).c_str(), static_cast<unsigned long long>(d->SectorCount()), d->sector_size,
                d->max_cylinder + 1, d->max_head + 1, d->sectors_per_track,
                d->GetUnsupportedType() ? "  (unsupported: shown, never changed)" : "");
    for (holder* h = d->holders_first; h; h = h->next) {
      const char* name = h->IsPartition() ? PartitionTypeName(h->GetType()) : nullptr;
      std::printf("  %-17s start %10u  sectors %10u", Kind(h), h->start, h->length);
      if (h->IsPartition()) {
        uint8_t letter = h->GetLetter(static_cast<int>(computer->os_letter_scheme));
        std::printf("  type 0x%02X %-22s id %u", h->GetType(), name ? name : "(unknown)", h->GetId());
        if (IsDriveLetter(letter)) std::printf("  %c:", letter);
        if (h->IsActive()) std::printf("  active");
        if (h->GetHiddenMode() != 0) std::printf("  hidden");
      }
      std::printf("\n");
    }
  }
  EngineShutdown();
  return 0;
}
