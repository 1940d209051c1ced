/*
 * Turns the engine's pending operations into a linked list of formatted entries and keeps one
 * cursor over it. A build clears the old list, merges the operations of one step, formats each
 * entry with a mark where the count belongs, then fills in the count, scales the weights and seeks
 * the cursor. During a commit the cursor moves on by step notices, and its sums feed the total
 * bar. List and cursor are file-wide and take no lock here, so a rebuild ends every pointer handed
 * out before. Beside it stands a ring of user-defined operations, which link themselves in when
 * constructed and out when destroyed.
 */
#include "program/operation_report.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "app/text_format.h"
#include "engine/common/types.h"
#include "engine/typed/pending_list.h"
#include "generic/fs_kind.h"
#include "gui/display_text.h"

namespace {

// The list owns its entries: clearOperationReport deletes them. The current pointer of the cursor
// points into this list, so list and cursor are reset together.
FXKOperationReportEntry* first_entry = nullptr;
FXKOperationReportEntry* last_entry = nullptr;
FXKOperationReportCursor cursor;

// Weights are kept below 2^16 so that the commit window's bar arithmetic never overflows.
constexpr uint64_t kWeightLimit = 0xFFFF;

// Stands for the operation count until every entry is formatted and the count is known.
const char16_t kCountMark[] = u"%??";

// One side (before or after) of a pending step, as the report shows it.
struct op_side {
  // The engine's number, used to tell whether two sides lie on the same disk; disk_shown is the
  // number put into the text.
  uint32_t disk = 0;
  uint32_t disk_shown = 0;
  bool archive = false;
  int32_t fs = 0;
  uint32_t fat_width = 0;  // 12 or 16 for the FAT12/16 kind, else 0
  uint32_t primary = 0;
  // Both cylinder numbers are inclusive, so a partition within one cylinder has the same first and
  // last.
  uint64_t first_cylinder = 0;
  uint64_t last_cylinder = 0;
  uint64_t cylinder_bytes = 0;
  uint32_t hidden = 0;
  // Zero stands for no partition on this side; the flags of entryText rest on that.
  uint8_t type = 0;
  uint32_t letter = 0;
  FXWString label;
  uint64_t size_bytes = 0;
  uint64_t begin = 0;
  uint64_t length = 0;
  uint64_t cluster_bytes = 0;
  uint32_t fats = 0;
  uint32_t inode_bytes = 0;
  uint32_t root_entries = 0;
};

// A side as the report counts it: in cylinders of its disk where the disk has a geometry.
op_side sideOf(const PendingSide& p) {
  op_side s;
  s.disk = p.disk;
  s.archive = p.archive;
  s.fs = static_cast<int32_t>(p.fs);
  s.fat_width = p.fatWidth;
  s.primary = p.primary ? 1 : 0;
  // maxHead is the highest head number, counted from 0. With maxHead 254 and 63 sectors per track
  // a cylinder has 255 * 63 = 16065 sectors, so a partition at sector 63 with 16002 sectors ends
  // at 16064 and lies wholly in cylinder 0.
  const uint64_t heads = uint64_t{p.maxHead} + 1;
  const uint64_t sectors = p.sectorsPerTrack;
  const uint64_t sector_size = p.sectorSize;
  // A disk without geometry counts in sectors: a cylinder of one sector.
  const uint64_t per_cylinder = sectors ? heads * sectors : 1;
  const uint64_t begin = p.begin;
  const uint64_t length = p.size;
  s.first_cylinder = begin / per_cylinder;
  // The last sector is begin + length - 1. An empty side takes begin itself, since 0 - 1 would
  // wrap around in unsigned arithmetic.
  s.last_cylinder = (begin + (length ? length - 1 : 0)) / per_cylinder;
  s.cylinder_bytes = per_cylinder * sector_size;
  s.hidden = p.hidden;
  s.type = static_cast<uint8_t>(p.type);
  s.disk_shown = p.shownDisk;
  s.letter = p.letter;
  // Without a file system there is no label to read (and no kind to read it by).
  if (s.fs != FS_NONE) s.label = engineTextToString(p.label.data(), s.fs);
  s.size_bytes = sector_size * length;
  s.begin = begin;
  s.length = length;
  s.cluster_bytes = sector_size * p.clusterSectors;
  s.fats = p.fats;
  s.inode_bytes = p.inodeBytes;
  s.root_entries = p.rootEntries;
  return s;
}

bool hasLetter(uint32_t letter) { return letter >= 'A' && letter <= 'Z'; }

FXWString letterOf(uint32_t letter) {
  // A value outside A to Z reads as a dash, so two sides without a letter give equal texts and the
  // change flag at the end of entryText stays 0.
  if (!hasLetter(letter)) return FXWString(u'-');
  FXWString text(static_cast<UChar>(letter));
  text += u':';
  return text;
}

FXWString typeNumberText(uint8_t type) {
  FXWString text;
  text.format(reinterpret_cast<const UChar*>(u"0x%02X"), type);
  return text;
}

FXWString typeNameText(uint8_t type) {
  // A type without a known name gives an empty text, which typeArgs reports as a 0 flag beside the
  // number.
  const char* name = PartitionTypeName(type);
  return name ? fromCodepage(name) : FXWString();
}

bool carriesLabels(int32_t kind) { return kind != FS_NONE && LabelLengthOfFsKind(kind) > 0; }

// The step text of a context (code 6): what changed between the two sides.
uint32_t contextText(const op_side& before, op_side& after) {
  // On one disk a move needs both ends in other cylinders. Cylinders 10-20 becoming 10-30 is a
  // resize alone; becoming 15-25 it is a move (1094), and becoming 15-30 a move with a resize
  // (1095).
  const bool moved = before.disk != after.disk ||
                     (before.first_cylinder != after.first_cylinder && before.last_cylinder != after.last_cylinder);
  // Cylinder counts can be compared only where a cylinder has the same size on both sides;
  // otherwise the byte sizes decide. With equal cylinders, a change that leaves the cylinder span
  // alone does not count as a resize.
  const bool resized = before.cylinder_bytes == after.cylinder_bytes
                           ? before.last_cylinder - before.first_cylinder != after.last_cylinder - after.first_cylinder
                           : before.size_bytes != after.size_bytes;
  const bool converted = before.fs != after.fs;
  const bool primary_kept = before.primary == after.primary;
  if (moved) {
    if (after.fs == FS_NONE) {
      // A moved side without a file system takes over the one from before, so that the file system
      // fields of the entry show no change. This write is why the after side is passed by plain
      // reference, and why entryText must choose the step text before it builds the arguments.
      after.fs = before.fs;
      return 1097;
    }
    if (converted) return 1096;
    return resized ? 1095 : 1094;
  }
  // Here the partition stayed in place. A conversion outweighs a resize, and a resize that also
  // switches between primary and not primary shares 1093 with a converting resize. What remains is
  // told by the primary flag alone.
  if (after.fs != FS_NONE) {
    if (converted) return resized ? 1093 : 1092;
    if (resized) return primary_kept ? 1098 : 1093;
  }
  return primary_kept ? 1091 : 1092;
}

uint32_t stepTextNumber(PendingKind kind, uint32_t passes, const op_side& before, op_side& after, bool lba_after) {
  // The result is a catalog message number, or 0 for a kind without a text, which leaves the step
  // empty in the entry. For copies the archive test comes first, because a source in an archive
  // has texts of its own.
  switch (kind) {
    case PendingKind::kSetActive: return 1086;
    case PendingKind::kChange: return contextText(before, after);
    case PendingKind::kCopy:
    case PendingKind::kClone:
      if (before.archive) return after.fs == FS_NONE ? 1120 : 1117;
      return after.fs == FS_NONE ? 1102 : 1099;
    case PendingKind::kCopyCreate:
    case PendingKind::kCreate: return 1103;
    case PendingKind::kDelete: return 1104;
    case PendingKind::kClearDisk: return passes ? 1124 : 1090;
    case PendingKind::kCopyDisk: return before.archive ? 1118 : 1100;
    case PendingKind::kCopyFirstSector: return before.archive ? 1119 : 1101;
    case PendingKind::kHidden: return after.hidden == 2 ? 1107 : after.hidden == 0 ? 1108 : 1106;
    case PendingKind::kLabel: return 1110;
    case PendingKind::kLbaTypes: return lba_after ? 1112 : 1111;
    case PendingKind::kLetter: return 1113;
    case PendingKind::kType: return 1122;
    case PendingKind::kWipe: return before.type != 0 ? 1125 : 1126;
    case PendingKind::kTableSlot: return 1109;
    case PendingKind::kFormat: return 1105;
    case PendingKind::kUndelete: return 1123;
    case PendingKind::kBackupClose: return 1087;
    case PendingKind::kBackupDisk: return 1088;
    case PendingKind::kBackupPartition: return 1089;
    default: return 0;
  }
}

bool diskWide(PendingKind kind) {
  // These kinds concern a disk as a whole: their entries get no place and stop after the first
  // nine arguments. A partition backup is not among them and gets the full entry.
  return kind == PendingKind::kClearDisk || kind == PendingKind::kCopyDisk || kind == PendingKind::kCopyFirstSector ||
         kind == PendingKind::kLbaTypes || kind == PendingKind::kBackupDisk;
}

FXWString sizeText(uint64_t bytes) { return formatSize(static_cast<double>(bytes)); }

FXWString formatEntry(uint32_t n, const std::vector<FXFormattable>& args) {
  FXWString out;
  UErrorCode status = U_ZERO_ERROR;
  formatPattern(messageText(n), args.data(), static_cast<int>(args.size()), out, status);
  // A failed format gives an empty text, not a half-written one.
  return U_SUCCESS(status) ? out : FXWString();
}

// The entry text of a pending operation, with kCountMark for the operation count.
FXWString entryText(uint32_t number, const PendingOperation& op, uint32_t reboot, FXKOperationReportEntry& entry) {
  const PendingKind code = op.kind;
  const bool own = code == PendingKind::kUserDefined;
  const uint32_t passes = op.parameter;
  op_side before, after;
  bool lba_after = false;
  if (!own) {
    before = sideOf(op.before);
    after = sideOf(op.after);
    lba_after = op.after.lba;
    // A place needs a partition that is left behind and has a length. The length test also keeps
    // the inclusive end from wrapping: begin 2048 with length 1000 ends at sector 3047.
    entry.placed = !diskWide(code) && after.type != 0 && after.length != 0;
    if (entry.placed) {
      entry.first_sector = after.begin;
      entry.last_sector = after.begin + after.length - 1;
    }
  }
  FXWString step;
  if (own) {
    // The operation is looked up by the id the engine kept. If its object no longer lives, the
    // step text stays empty and the entry is still made.
    if (const FXKUserPVOperation* user = FindUserOperationById(op.userValue)) user->describe(step);
  } else if (uint32_t n = stepTextNumber(code, passes, before, after, lba_after)) {
    step = messageText(n);
  }
  const int count = static_cast<int>(number);
  if (own || code == PendingKind::kBackupClose)
    return formatEntry(MSG_REPORT_ENTRY_SHORT,
                       {count, FXWString(kCountMark), own ? 0 : static_cast<int>(reboot), step});

  // Compared by engine number, although the texts show disk_shown. A source in an archive does not
  // count as a change of disk.
  const bool disk_changed = before.disk != after.disk && !before.archive;
  // A wipe shows its passes even when the number is 0; clearing a disk shows them only when there
  // are some.
  const bool passes_shown = (code == PendingKind::kClearDisk && passes != 0) || code == PendingKind::kWipe;
  // The position in this vector is the argument number the message pattern uses, starting at 0
  // with these nine. Arguments may be added at the end, but one put in between shifts all that
  // follow and breaks the pattern.
  std::vector<FXFormattable> args = {count,
                                     FXWString(kCountMark),
                                     static_cast<int>(reboot),
                                     step,
                                     static_cast<int>(before.disk_shown),
                                     disk_changed ? 1 : 0,
                                     static_cast<int>(passes),
                                     passes_shown ? 1 : 0,
                                     static_cast<int>(after.disk_shown)};
  if (diskWide(code)) return formatEntry(MSG_REPORT_ENTRY_DISK, args);

  const bool had_partition = before.type != 0;
  auto flag = [](bool b) { return FXFormattable(b ? 1 : 0); };
  // Adds three arguments at a time: the number, the name, and whether there is a name. The
  // numbering below counts on exactly three.
  auto typeArgs = [&](uint8_t type) {
    FXWString name = typeNameText(type);
    args.push_back(typeNumberText(type));
    args.push_back(name);
    args.push_back(flag(!name.isEmpty()));
  };
  typeArgs(before.type);                                                   // 9-11
  typeArgs(after.type);                                                    // 12-14
  args.push_back(flag(before.type != after.type));                         // 15
  // The change flag compares the names rather than the kinds, because FAT12 and FAT16 share one
  // kind and differ only by the width given here.
  FXWString fs_before(fileSystemName(before.fs, static_cast<int>(before.fat_width)));
  FXWString fs_after(fileSystemName(after.fs, static_cast<int>(after.fat_width)));
  args.push_back(fs_before);                                               // 16
  args.push_back(fs_after);                                                // 17
  args.push_back(flag(fs_before != fs_after));                             // 18
  args.push_back(before.label);                                            // 19
  args.push_back(after.label);                                             // 20
  args.push_back(flag(before.label != after.label));                       // 21
  args.push_back(flag(IsFsKindWindows(before.fs) || IsFsKindWindows(after.fs) ||
                      hasLetter(before.letter) || hasLetter(after.letter)));  // 22
  // The type lines show where a type does not match its file system, and where the step changes
  // it (a FAT12 volume that becomes FAT16 is retyped with it).
  args.push_back(flag(!PartitionTypeMatchesFsKind(before.fs, before.type) ||
                      !PartitionTypeMatchesFsKind(after.fs, after.type) ||
                      (had_partition && after.type != 0 && before.type != after.type)));  // 23
  args.push_back(flag(carriesLabels(before.fs) || carriesLabels(after.fs)));  // 24
  args.push_back(sizeText(before.size_bytes));                             // 25
  args.push_back(sizeText(after.size_bytes));                              // 26
  // The bytes are compared, not the formatted texts, so a difference too small to show in the
  // rounded text still sets the flag.
  args.push_back(flag(before.size_bytes != after.size_bytes));             // 27
  args.push_back(sizeText(before.cluster_bytes));                          // 28
  args.push_back(sizeText(after.cluster_bytes));                           // 29
  args.push_back(flag(after.fs == FS_NTFS || after.fs == FS_FAT16 || after.fs == FS_FAT32));  // 30
  // A cluster size counts as changed only between two known sizes, with a partition before and a
  // file system after. Newly created partitions therefore do not show up as a change from 0.
  args.push_back(flag(had_partition && after.fs != FS_NONE && before.cluster_bytes && after.cluster_bytes &&
                      before.cluster_bytes != after.cluster_bytes));       // 31
  args.push_back(static_cast<int>(before.fats));                           // 32
  args.push_back(static_cast<int>(after.fats));                            // 33
  args.push_back(flag(IsFsKindFat(before.fs) && IsFsKindFat(after.fs) && before.fats != after.fats));  // 34
  args.push_back(static_cast<int>(before.inode_bytes));                    // 35
  args.push_back(static_cast<int>(after.inode_bytes));                     // 36
  args.push_back(flag(IsFsKindExt(before.fs) && IsFsKindExt(after.fs) && before.inode_bytes != after.inode_bytes));  // 37
  args.push_back(static_cast<int>(before.root_entries));                   // 38
  args.push_back(static_cast<int>(after.root_entries));                    // 39
  // Root entry counts are compared within one file system kind; across kinds a difference says
  // nothing about the step.
  args.push_back(flag(before.fs == after.fs && before.root_entries != after.root_entries));  // 40
  args.push_back(flag(had_partition));                                     // 41
  args.push_back(letterOf(before.letter));                                 // 42
  args.push_back(letterOf(after.letter));                                  // 43
  args.push_back(flag(letterOf(before.letter) != letterOf(after.letter)));  // 44
  return formatEntry(MSG_REPORT_ENTRY_FULL, args);
}

void appendEntry(FXKOperationReportEntry* e) {
  // The next pointer of a new entry is null by default, so the list stays terminated without
  // setting it here.
  e->prev = last_entry;
  if (last_entry)
    last_entry->next = e;
  else
    first_entry = e;
  last_entry = e;
}

}  // namespace

void clearOperationReport() {
  while (first_entry) {
    FXKOperationReportEntry* next = first_entry->next;
    delete first_entry;
    first_entry = next;
  }
  last_entry = nullptr;
  // Resetting the cursor also puts total back to 0, which buildOperationReport needs because it
  // adds to it.
  cursor = FXKOperationReportCursor{};
}

void buildOperationReport(uint32_t start, bool backup) {
  clearOperationReport();
  uint32_t count = 0;
  uint64_t durations = 0;
  uint32_t last_step = 0;
  bool reboot_of_step = false;
  for (const PendingOperation& op : ReadPendingOperations(backup)) {
    // The operations of one queued step are one entry, told by its last operation: what the
    // step leaves behind.
    const bool same_step = op.step != 0 && op.step == last_step && last_entry;
    // Stored after the comparison above, for the next round. Operations with step 0 are never
    // merged: the steps 5, 5, 0, 0, 7 make four entries, the first with two parts.
    last_step = op.step;
    if (!same_step) ++count;
    durations += op.estimate;
    const uint32_t reboot = op.restartBefore ? 1 : 0;
    // A merged operation writes into the entry already in the list. A new one is linked in only
    // once its text and weight are set.
    FXKOperationReportEntry* e = same_step ? last_entry : new FXKOperationReportEntry;
    if (same_step) {
      ++e->parts;
      // Cleared because a user-defined operation leaves this field alone in entryText; otherwise
      // the place of the part before it would stay.
      e->placed = false;
      // One part that needs a restart marks the whole step, even if the last part, whose text is
      // shown, does not.
      reboot_of_step = reboot_of_step || reboot;
    } else {
      reboot_of_step = reboot != 0;
    }
    e->text = entryText(count, op, reboot_of_step ? 1 : 0, *e);
    // A step's parts together may pass what the weight holds before the scaling below.
    e->weight = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{e->weight} + op.estimate, 0xFFFFFFFFu));
    if (!same_step) appendEntry(e);
  }
  // Brings the sum of the weights to at most 65535. Estimates of 200000 in all give 200000 / 65535
  // + 1 = 4, so the entries share at most 50000. The total is summed from the rounded weights
  // below, so that the cursor's sums agree with it.
  const uint64_t divisor = durations > kWeightLimit ? durations / kWeightLimit + 1 : 1;
  const FXWString count_text = FXWStringVal(count);
  for (FXKOperationReportEntry* e = first_entry; e; e = e->next) {
    e->text.findAndReplace(FXWString(kCountMark), count_text);
    e->weight = static_cast<uint32_t>(e->weight / divisor);
    cursor.total += e->weight;
  }
  // Must be set before the seek, which does not step past this count.
  cursor.count = count;
  SeekOperationReport(start);
}

FXWString pendingOperationsText() {
  // Uses the one report of the process: whatever was built before, with its cursor, is gone after
  // this call.
  buildOperationReport(0, false);
  FXWString text;
  for (const FXKOperationReportEntry* e = first_entry; e; e = e->next) {
    text += e->text;
    if (e->placed) {
      // Sector numbers as digits only, as the disk tools print them (no grouping).
      const FXFormattable args[] = {FXWString(icu::UnicodeString::fromUTF8(std::to_string(e->first_sector))),
                                    FXWString(icu::UnicodeString::fromUTF8(std::to_string(e->last_sector)))};
      UErrorCode status = U_ZERO_ERROR;
      formatPattern(messageText(MSG_PENDING_POSITION), args, 2, text, status);
    }
    text += u'\n';
  }
  clearOperationReport();
  return text;
}

void AdvanceOperationReport() {
  // An entry with two parts takes two notices before the third one moves on. The first notice of
  // all finds no current entry and enters the first.
  if (cursor.current && cursor.part < cursor.current->parts) {
    ++cursor.part;
    return;
  }
  // The last entry is never passed, so its weight is not added to done here. An empty report also
  // ends here, as index and count are both 0.
  if (cursor.index >= cursor.count) return;
  cursor.part = 1;
  if (cursor.current) {
    cursor.done += cursor.current->weight;
    cursor.current = cursor.current->next;
  } else {
    cursor.current = first_entry;
    cursor.done = 0;
  }
  ++cursor.index;
}

void SeekOperationReport(uint32_t n) {
  // Back to the state before the first notice; count and total stay.
  if (n == 0) {
    cursor.current = nullptr;
    cursor.index = 0;
    cursor.part = 0;
    cursor.done = 0;
    return;
  }
  if (n == 1) {
    cursor.current = first_entry;
    cursor.index = first_entry ? 1 : 0;
    cursor.part = first_entry ? 1 : 0;
    cursor.done = 0;
    return;
  }
  // A number past the end stops at the last entry. Advancing entry by entry keeps done equal to
  // the weights passed.
  while (cursor.index < n && cursor.index < cursor.count) {
    // Only whole entries are passed on the way.
    if (cursor.current) cursor.part = cursor.current->parts;
    AdvanceOperationReport();
  }
  // Going back takes off the weight of the entry arrived at, since done covers only the entries
  // before it. With weights 10, 20 and 30, entry 3 has done 30 and entry 2 has 30 - 20 = 10.
  while (cursor.index > n && cursor.index > 1 && cursor.current && cursor.current->prev) {
    cursor.current = cursor.current->prev;
    cursor.done -= cursor.current->weight;
    --cursor.index;
  }
  // The entry arrived at counts as having taken its first notice.
  cursor.part = cursor.current ? 1 : 0;
}

FXKOperationReportEntry* operationReportFirst() { return first_entry; }
// Refers to the live cursor: values read through it change with the next notice or rebuild.
const FXKOperationReportCursor& operationReportCursor() { return cursor; }

FXKUserPVOperation& FXKUserPVOperation::sentinel() {
  // Made at first use, so that an operation constructed during static initialisation already finds
  // the ring. Alone in it, the sentinel points to itself both ways.
  static FXKUserPVOperation list;
  return list;
}

FXKUserPVOperation::FXKUserPVOperation(uint32_t id, uint32_t key) : id_(id), key_(key) {
  // Links in just before the sentinel, which is the end of the ring, so the searches meet the
  // objects in the order they were made. The sentinel spares any test for an empty ring.
  FXKUserPVOperation& list = sentinel();
  prev_ = list.prev_;
  next_ = &list;
  list.prev_->next_ = this;
  list.prev_ = this;
}

FXKUserPVOperation::~FXKUserPVOperation() {
  // The neighbours are joined directly; one or both of them may be the sentinel.
  prev_->next_ = next_;
  next_->prev_ = prev_;
}

void FXKUserPVOperation::describe(FXWString& text) const { text.remove(); }

FXKUserPVOperation* FindUserOperationById(uint32_t id) {
  FXKUserPVOperation& list = FXKUserPVOperation::sentinel();
  // If several objects carry the id, the oldest living one is found. The sentinel itself is not
  // compared, so its id 0 does not match.
  for (FXKUserPVOperation* op = list.next_; op != &list; op = op->next_)
    if (op->id_ == id) return op;
  return nullptr;
}

FXKUserPVOperation* FindUserOperationByKey(uint32_t key) {
  FXKUserPVOperation& list = FXKUserPVOperation::sentinel();
  for (FXKUserPVOperation* op = list.next_; op != &list; op = op->next_)
    if (op->key_ == key) return op;
  return nullptr;
}
