/*
 * Checks the sector arithmetic (cylinder and track alignment, linear to cylinder/head/sector
 * conversion, the three-byte table encoding, range overlap) and the holders that describe a disk's
 * areas (table slots, ids, letters, numbers, sorting and lookups). The geometry tests are mostly
 * tables of cases, with the case name traced on failure. There is no fixture, so a test that
 * depends on the global counters or lists resets them itself first. Tests that hang holders on a
 * disk also delete them and reset the globals before they end, since the next test shares that
 * state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/model/computer.h"
#include "engine/model/holder.h"
#include "tests/support/memory_disk.h"

using tabulon::test::MemoryDisk;

namespace {

// The order is sectors per track, highest head, highest cylinder. The last two count from 0, so
// this has 1001 cylinders of 16065 sectors each, and kSmall has 16 heads and cylinders of 1008
// sectors.
const geometry kBig{63, 254, 1000};  // 255 heads
const geometry kSmall{63, 15, 100};
constexpr uint32_t kCyl = 63 * 255;

// The sector is passed by pointer and changed in place; a refused move leaves it as it was, which
// is why out equals in wherever ok is false. Mode 0 moves on even from a cylinder start, where
// mode 2 stays. From 1000 * kCyl mode 0 would need cylinder 1001, above the highest, and is
// refused. Mode 9 keeps the place within the track: on kSmall, 15 * 63 + 4 = 949 is the last head,
// so the next one is 1012, the same place on head 0 of cylinder 1.
TEST(Geometry, AlignSectorEveryMode) {
  struct Case {
    const char* name;
    int mode;
    geometry g;
    uint32_t in;
    bool ok;
    uint32_t out;
  } cases[] = {
      {"0 next cylinder", 0, kBig, 5, true, kCyl},
      {"0 at cylinder start still moves", 0, kBig, kCyl, true, 2 * kCyl},
      {"0 past the top", 0, kBig, 1000 * kCyl, false, 1000 * kCyl},
      {"1 this cylinder", 1, kBig, kCyl + 70, true, kCyl},
      {"2 at start unchanged", 2, kBig, kCyl, true, kCyl},
      {"2 inside to next", 2, kBig, kCyl + 1, true, 2 * kCyl},
      {"3 at cylinder end unchanged", 3, kBig, kCyl - 1, true, kCyl - 1},
      {"3 inside to previous end", 3, kBig, kCyl + 5, true, kCyl - 1},
      {"3 below cylinder 0", 3, kBig, 5, false, 5},
      {"4 next track", 4, kBig, 1, true, 63},
      {"4 wraps cylinder", 4, kBig, kCyl - 1, true, kCyl},
      {"5 sector 1 to next track", 5, kBig, 1, true, 63},
      {"5 sector 0 unchanged", 5, kBig, 0, true, 0},
      {"6 last of cylinder", 6, kBig, kCyl + 3, true, 2 * kCyl - 1},
      {"7 one cylinder lower", 7, kBig, kCyl + 65, true, 65},
      {"7 below zero", 7, kBig, 65, false, 65},
      {"8 one cylinder higher", 8, kSmall, 65, true, 65 + 63 * 16},
      {"9 next head", 9, kSmall, 2, true, 65},
      {"9 wraps cylinder", 9, kSmall, 15 * 63 + 4, true, 16 * 63 + 4},
      {"10 next sector", 10, kSmall, 61, true, 62},
      {"10 wraps head", 10, kSmall, 62, true, 63},
      {"11 at start to previous", 11, kBig, kCyl, true, 0},
      {"11 inside to this start", 11, kBig, kCyl + 9, true, kCyl},
      {"unknown mode", 12, kBig, 9, false, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t lba = c.in;
    EXPECT_EQ(AlignSector(c.mode, &lba, c.g), c.ok);
    EXPECT_EQ(lba, c.out);
  }
}

TEST(Geometry, ChsRoundTripAndBiosBytes) {
  // Sectors count from 1 while heads and cylinders count from 0: 62 is sector 63 of head 0, and 63
  // is sector 1 of head 1. 123456 becomes cylinder 7, head 174, sector 40. The last value is the
  // final sector of kBig.
  for (uint32_t lba : {0u, 1u, 62u, 63u, kCyl - 1, kCyl, 123456u, 1000u * kCyl + kCyl - 1}) {
    chs p = LbaToChs(lba, kBig);
    EXPECT_EQ(ChsToLba(p, kBig), lba);
    EXPECT_GE(p.sector, 1u);
    EXPECT_LE(p.sector, 63u);
  }
  struct Case {
    const char* name;
    // Stored as head, then sector with cylinder bits 8-9 on top, then the low cylinder byte. In
    // the third case 0xC5 splits into 3 and head 5, 0x41 into 1 and sector 1, so the cylinder is
    // 3072 + 256 + 2 = 3330. With large heads the whole first byte is the head, leaving ten
    // cylinder bits.
    uint8_t bytes[3];
    bool large;
    chs expected;
  } cases[] = {
      {"plain", {0x01, 0x01, 0x00}, true, {1, 1, 0}},
      {"cylinder bits 8-9", {0xFE, 0xFF, 0xFF}, true, {63, 254, 1023}},
      {"small heads carry cylinder bits 10-11", {0xC5, 0x41, 0x02}, false, {1, 5, 3 << 10 | 1 << 8 | 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chs p = DecodeBiosChs(c.bytes, c.large);
    EXPECT_EQ(p.sector, c.expected.sector);
    EXPECT_EQ(p.head, c.expected.head);
    EXPECT_EQ(p.cylinder, c.expected.cylinder);
  }
}

TEST(Geometry, EncodeChsClampsBeyondTheTableLimit) {
  ResetComputerGlobals();
  // Eight sectors are enough: the encoding works from the geometry fields set below, and the
  // position used lies far beyond the disk's own memory.
  MemoryDisk disk(8);
  disk.sectors_per_track = 63;
  disk.max_head = 254;
  disk.max_cylinder = 5000;
  uint8_t bytes[4] = {0x80, 0, 0, 0};
  // Beyond cylinder 1023: cylinder bytes say 1023, head and sector stay real.
  EXPECT_TRUE(SetChsField(bytes + 1, 2000 * kCyl + 3 * 63 + 4, &disk));
  // The field is passed as bytes + 1, so the flag byte in front of it must survive. The position
  // is cylinder 2000, head 3, sector 5.
  EXPECT_EQ(bytes[0], 0x80);
  EXPECT_EQ(bytes[1], 3);
  EXPECT_EQ(bytes[2], 5 | 0xC0);
  EXPECT_EQ(bytes[3], 0xFF);
  // The answer tells whether the bytes changed; writing the same position again changes nothing.
  EXPECT_FALSE(SetChsField(bytes + 1, 2000 * kCyl + 3 * 63 + 4, &disk));
  EXPECT_EQ(MaxCylForTable(&disk), 1023u);
  disk.max_head = 15;
  // With 16 heads or fewer the head byte has two spare bits, raising the limit from 1023 to 4095.
  // The disk's own highest cylinder still wins when it is lower, as with 100 below.
  EXPECT_EQ(MaxCylForTable(&disk), 4095u);
  disk.max_cylinder = 100;
  EXPECT_EQ(MaxCylForTable(&disk), 100u);
  EXPECT_EQ(MaxCylForTable(nullptr), 0u);
}

TEST(Geometry, EncodeChsCases) {
  ResetComputerGlobals();
  MemoryDisk disk(8);
  struct Case {
    const char* name;
    uint8_t max_head;
    uint32_t max_cylinder;
    chs position;
    // A position that does not fit gets 0xFF as the low cylinder byte and both top bits set in the
    // sector byte, with the low six bits of the sector kept: sector 64 leaves 0, hence 0xC0. For
    // 0xABC with small heads, bits 10-11 are 2, giving 0x80 | 3 = 0x83, and bits 8-9 are 2, giving
    // 0x80 | 2 = 0x82.
    uint8_t bytes[3];
  } cases[] = {
      {"fits", 254, 5000, {63, 254, 1023}, {0xFE, 0xFF, 0xFF}},
      {"cylinder bits 8-9 in the sector byte", 254, 5000, {1, 0, 0x2AB}, {0x00, 0x81, 0xAB}},
      {"past 1023 with large heads", 254, 5000, {7, 9, 1024}, {0x09, 0xC7, 0xFF}},
      {"past the disk's last cylinder", 254, 100, {1, 0, 101}, {0x00, 0xC1, 0xFF}},
      {"head beyond the highest", 15, 100, {1, 16, 5}, {0x10, 0xC1, 0xFF}},
      {"sector 0 never fits", 254, 5000, {0, 1, 5}, {0x01, 0xC0, 0xFF}},
      {"sector beyond the track", 254, 5000, {64, 1, 5}, {0x01, 0xC0, 0xFF}},
      {"small heads carry bits 10-11 in the head byte", 15, 4000, {2, 3, 0xABC}, {0x83, 0x82, 0xBC}},
      {"small heads stop at 4095", 15, 5000, {2, 3, 4096}, {0x03, 0xC2, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disk.sectors_per_track = 63;
    disk.max_head = c.max_head;
    disk.max_cylinder = c.max_cylinder;
    // Filled with a value no case expects, so a byte that EncodeChs fails to write is noticed.
    uint8_t out[3] = {0x5A, 0x5A, 0x5A};
    EncodeChs(out, c.position, &disk);
    EXPECT_EQ(out[0], c.bytes[0]);
    EXPECT_EQ(out[1], c.bytes[1]);
    EXPECT_EQ(out[2], c.bytes[2]);
    // Cylinder 1023 that really fits has the same two bytes as the overflow mark, so the first
    // case is left out of the read-back too.
    if (c.bytes[2] != 0xFF || (c.bytes[1] & 0xC0) != 0xC0) {
      // What fits reads back through the BIOS decoding.
      chs back = DecodeBiosChs(out, HasLargeHeads(&disk));
      EXPECT_EQ(back.cylinder, c.position.cylinder);
      EXPECT_EQ(back.head, c.position.head);
      EXPECT_EQ(back.sector, c.position.sector);
    }
  }
}

TEST(Geometry, RangesOverlap) {
  // Arguments are start and length in pairs. Sectors 10-14 and 15-19 only touch, while a length of
  // 6 reaches 15 and overlaps.
  EXPECT_FALSE(RangesOverlap(10, 5, 15, 5));
  EXPECT_TRUE(RangesOverlap(10, 6, 15, 5));
  EXPECT_TRUE(RangesOverlap(0xFFFFFFF0u, 0x100, 0xFFFFFFFFu, 1));  // saturates at the last sector
  // An empty range overlaps nothing, even one starting at the same sector.
  EXPECT_FALSE(RangesOverlap(0, 0, 0, 10));
}

TEST(Holders, MakeRoomAtShiftsEntriesAndTheirIndexes) {
  ResetComputerGlobals();
  table_holder table(0);
  partition_holder a(100, 10, 219), b(200, 10, 221), c(300, 10, 223);
  holder* parts[] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    table.entries[i].entry[4] = 0x83;
    table.entries[i].target = parts[i];
    parts[i]->index = static_cast<uint8_t>(i);
    parts[i]->parent = &table;
  }
  // Moving slot 0 to slot 2: clear 0, make room at 2, which shifts 1 and 2 down.
  table_entry moved = table.entries[0];
  // The freed slot is the gap the others shift into, so it must be empty before MakeRoomAt runs.
  table.entries[0] = table_entry{};
  MakeRoomAt(&table, 2);
  table.entries[2] = moved;
  // MakeRoomAt corrects the index of the holders it shifts; the caller places the moved entry and
  // sets its index.
  a.index = 2;
  EXPECT_EQ(table.entries[0].target, &b);
  EXPECT_EQ(table.entries[1].target, &c);
  EXPECT_EQ(table.entries[2].target, &a);
  EXPECT_EQ(b.index, 0);
  EXPECT_EQ(c.index, 1);
  EXPECT_TRUE(table.entries[3].empty());
  for (auto* p : parts) p->parent = nullptr;
}

TEST(Holders, LettersNumbersAndIds) {
  ResetComputerGlobals();
  // Reads take odd ids from 219 and operations even ones from 220, from separate counters, so
  // drawing one kind does not advance the other.
  EXPECT_EQ(NextReadId(), 219u);
  EXPECT_EQ(NextOperationId(), 220u);
  EXPECT_EQ(NextReadId(), 221u);
  SaveOperationIdCounter();
  EXPECT_EQ(NextOperationId(), 222u);
  // Puts back the counter saved before 222 was drawn, so 222 is handed out a second time.
  RestoreOperationIdCounter();
  EXPECT_EQ(NextOperationId(), 222u);

  partition_holder p(63, 100, 219);
  EXPECT_EQ(p.GetNumber(0), 0u);
  EXPECT_EQ(p.GetNumber(1), kNoNumber);
  EXPECT_EQ(p.GetLetter(3), kNoLetter);
  uint8_t counter = 'Z';
  p.AssignNextLetter(2, &counter, 0);
  EXPECT_EQ(p.GetLetter(2), 'Z');
  // The counter already stands past 'Z', so no letter is given and the counter stays put.
  p.AssignNextLetter(4, &counter, 0);
  EXPECT_EQ(p.GetLetter(4), kNoLetter);
  EXPECT_EQ(counter, 'Z' + 1);
  uint32_t counters[3] = {5, 7, 9};
  // The scheme picks the counter: scheme 1 takes the 7 and leaves 8, ready for the next partition.
  p.AssignNextNumber(1, counters);
  EXPECT_EQ(p.GetNumber(1), 7u);
  EXPECT_EQ(counters[1], 8u);
  EXPECT_EQ(p.GetLockState(), 2u);
  EXPECT_TRUE(p.LockVolume(1));
  holder free_area(10, 5);
  EXPECT_EQ(free_area.GetLetter(0), 0x20);
  EXPECT_TRUE(free_area.IsFree());
  EXPECT_EQ(FindHolderById(0), nullptr);
}

}  // namespace

namespace {

// One disk of five holders as the layout analysis leaves them, sorted by every method.
TEST(Holders, SortedListFollowsTheChosenMethod) {
  ResetComputerGlobals();
  auto* computer = new pv_computer;
  auto* disk = new MemoryDisk(2048);
  computer->AppendDisk(disk);
  auto* mbr = new table_holder(0);
  auto part = [&](uint32_t start, uint32_t length, uint8_t letter, uint32_t number, uint32_t position) {
    auto* p = new partition_holder(start, length, NextReadId());
    p->parent = mbr;
    // A letter of 0 leaves the slot unset, which is how k comes to have none.
    if (letter) p->SetLetter(7, letter, 0);
    p->SetNumber(0, number);
    p->position = position;
    return p;
  };
  holder* a = part(63, 100, 'D', 2, 2);
  holder* b = part(200, 50, 'C', 1, 1);
  holder* k = part(300, 100, 0, kNoNumber, 3);  // no letter, no number
  holder* f1 = new holder(400, 30);
  holder* f2 = new holder(500, 200);
  // The cast gives the list a single element type; without it the braces mix table_holder and
  // holder pointers and do not compile.
  for (holder* h : {static_cast<holder*>(mbr), a, b, k, f1, f2}) {
    h->disk = disk;
    AppendHolder(HolderList(disk), h);
  }
  struct Case {
    const char* name;
    sort_settings settings;
    uint32_t count;
    // Methods 1 and 2 put free areas last, the larger first, and descending under method 1 swaps
    // only a and b, leaving k and the free areas in place. Methods 3 and 4 mix free areas in with
    // partitions. By length a and k tie at 100 sectors and a stays ahead.
    std::vector<holder*> order;
  } cases[] = {
      {"by letter", {.method = 1}, 5, {b, a, k, f2, f1}},
      {"by letter, descending", {.descending = true, .method = 1}, 5, {a, b, k, f2, f1}},
      {"by number", {.by_number = true, .method = 1}, 5, {b, a, k, f2, f1}},
      {"by walk position", {.method = 2}, 5, {b, a, k, f2, f1}},
      {"by start", {.method = 3}, 5, {a, b, k, f1, f2}},
      {"by start, descending", {.descending = true, .method = 3}, 5, {f2, f1, k, b, a}},
      {"by length", {.method = 4}, 5, {f1, b, a, k, f2}},
      {"free areas skipped", {.skip_free = true, .method = 3}, 3, {a, b, k}},
      {"advanced shows the master level", {.advanced = true, .method = 3}, 6, {mbr, a, b, k, f1, f2}},
      {"another computer", {.computer = computer->id + 1, .method = 3}, 0, {}},
      {"another disk", {.disk = disk->number + 1, .method = 3}, 0, {}},
      {"unknown method counts but lists nothing", {.method = 0}, 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are global and take effect only when the list is built again.
    SortSettings() = c.settings;
    BuildSortedHolders();
    EXPECT_EQ(SortedHolderCount(), c.count);
    std::vector<holder*> order;
    // The limit ends the loop even if the sort links formed a circle; the longest expected chain
    // is six.
    for (holder* h = SortedHolders(); h && order.size() < 10; h = h->sort_next) order.push_back(h);
    EXPECT_EQ(order, c.order);
  }
  SortSettings() = sort_settings{};
  DeleteAllHolders(HolderList(disk));
  // Rebuilt over the emptied list, so that the sorted chain no longer leads to deleted holders.
  BuildSortedHolders();
  ResetComputerGlobals();
}

TEST(Holders, LookupsOverTheHolderLists) {
  ResetComputerGlobals();
  auto* computer = new pv_computer;
  auto* empty = new MemoryDisk(64);
  auto* disk = new MemoryDisk(2048);
  computer->AppendDisk(empty);
  computer->AppendDisk(disk);
  auto* p = new partition_holder(63, 100, NextReadId());
  p->SetNumber(1, 4);
  auto* f = new holder(163, 50);
  for (holder* h : {static_cast<holder*>(p), f}) {
    h->disk = disk;
    AppendHolder(HolderList(disk), h);
  }
  // A walk from null starts at the first disk that has holders and ends with null.
  EXPECT_EQ(NextHolder(nullptr, nullptr), p);
  EXPECT_EQ(NextHolder(p, nullptr), f);
  EXPECT_EQ(NextHolder(f, nullptr), nullptr);
  EXPECT_EQ(NextHolder(nullptr, computer), p);
  EXPECT_EQ(FindHolderById(p->GetId()), p);
  EXPECT_EQ(FindHolderByNumber(disk, 4, 1), p);
  EXPECT_EQ(FindHolderByNumber(disk, 0, 0), nullptr) << "a free area answers 0 for every scheme";
  // Sectors 160-169 touch both p (63-162) and f (163-212); p is the answer.
  EXPECT_EQ(FindHolderAt(disk, 160, 10), p);
  EXPECT_EQ(FindHolderAt(disk, 163, 1), f);
  EXPECT_EQ(FindHolderAt(empty, 63, 10), nullptr);
  EXPECT_EQ(GetHolderComputer(f), computer);
  DeleteAllHolders(HolderList(disk));
  ResetComputerGlobals();
}

}  // namespace
