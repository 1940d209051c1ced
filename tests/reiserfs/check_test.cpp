// Volumes made by mkreiserfs, opened and checked by the engine and judged by reiserfsck and
// debugreiserfs; byte patches give each refusal. The check never writes.
#include <gtest/gtest.h>

#include <functional>

#include "tests/reiserfs/reiserfs_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::reiserfs;

namespace {

// Makes ReiserFS images with mkreiserfs, changes chosen bytes in some of them, and compares what
// the engine reports with fixed values and with the ReiserFS tools. Control runs in one order:
// make the image, patch its file, then open it as an ImageDisk and ask a partition_info for
// Refresh or Check. The patches use fixed block numbers, so they hold only for the layout the
// constants describe: superblock at byte 65536 (block 16), one bitmap, then the journal from block
// 18. A different layout would make them hit other structures and give other errors.
constexpr uint64_t kSb = 65536, kB = 4096;
// Where mkreiserfs puts things on a 64 MiB volume of 4 KiB blocks.
constexpr uint32_t kBitmap = 17, kJournalHeader = 8210, kRoot = 8211, kFreeBlock = 9000;

// gtest builds a new fixture for each test, so no image passes from one test to another. Loops
// inside a test do reuse file names within the one directory.
class ReiserCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  TempDir dir_;
};

// Block b is bit b % 8, lowest first, of byte b / 8: the root, 8211, is mask 0x08 in byte 1026.
// Only the first bitmap block is reached, so b must be below 32768. The superblock's free count is
// not adjusted.
void SetBit(const std::string& image, uint32_t b, bool on) {
  const uint64_t at = kBitmap * kB + b / 8;
  uint8_t byte = PeekBytes(image, at, 1)[0];
  byte = on ? byte | (1u << (b % 8)) : byte & ~(1u << (b % 8));
  PokeBytes(image, at, {byte});
}

// Turns the root into an internal node over the given children; the old root leaf is copied to
// the free block kFreeBlock, which is marked used.
void InternalRoot(const std::string& image, std::vector<uint32_t> children) {
  // The leaf must be read before the root block is overwritten below, as this is its only copy.
  const std::vector<uint8_t> leaf = PeekBytes(image, kRoot * kB, kB);
  PokeBytes(image, kFreeBlock * kB, leaf);
  SetBit(image, kFreeBlock, true);
  std::vector<uint8_t> node(kB, 0);
  // Level 2 is the one just above the leaves, which are level 1.
  node[0] = 2;
  // The header counts keys, one fewer than the children, so the list must not be empty: size() - 1
  // would wrap around.
  node[2] = static_cast<uint8_t>(children.size() - 1);
  // Child pointers follow the 24-byte header and the 16-byte keys, which stay zero. With two
  // children there is one key, so the pointers stand at 40 and 48; with one child the pointer
  // stands at 24.
  size_t at = 24 + 16 * (children.size() - 1);
  for (uint32_t c : children) {
    std::vector<uint8_t> v = Le32(c);
    std::copy(v.begin(), v.end(), node.begin() + at);
    // A pointer takes 8 bytes, of which only the 4-byte block number is filled in; the rest stays
    // zero.
    at += 8;
  }
  PokeBytes(image, kRoot * kB, node);
}

TEST_F(ReiserCheck, CleanVolumesAgreeWithTheTools) {
  for (const char* format : {"3.5", "3.6"}) {
    SCOPED_TRACE(format);
    const std::string image = MakeVolume(dir_, std::string("v") + format, 64, format);
    ImageDisk disk(image);
    partition_info info = Volume(disk);
    ASSERT_EQ(Text(info.Check()), "(success)");
    EXPECT_EQ(info.blocks, 16384u);
    EXPECT_EQ(info.block, 8u);
    EXPECT_EQ(info.blocks_free, DebugValue(image, "Free blocks"));
    EXPECT_EQ(info.dirs, 1u);
    EXPECT_EQ(info.files, 0u);
    // The journal's own blocks, 18 to 8209; its header in block 8210 is not counted.
    EXPECT_EQ(info.journal, 8192u);
    // The root is the last used block, so the volume can end right after it: 8212 blocks of 8
    // sectors, 65696 sectors.
    EXPECT_EQ(info.safe_shrink_size, (kRoot + 1) * 8);
    EXPECT_EQ(info.options, std::string(format) == "3.5" ? 32u : 0u);
    EXPECT_TRUE(Fsck(image).clean);
  }
}

// Volumes of more than one bitmap block, ending inside a bitmap byte (the last bitmap marks the
// bits past the end): the check counts what debugreiserfs counts, and a later bitmap block that
// its own bitmap marks free is refused.
TEST_F(ReiserCheck, SeveralBitmapBlocksAndAnEndInsideAByte) {
  struct Case {
    const char* name;
    uint64_t bytes;
    bool free_second_bitmap;
    const char* check;
  };
  // A bitmap block covers 32768 blocks. 160 MiB and 5 blocks make 40965, which needs two bitmaps
  // and ends 5 bits into a byte; 384 MiB make 98304, exactly three full bitmaps.
  const Case cases[] = {
      {"two bitmaps, end inside a byte", (160ull << 20) + 5 * kB, false, "(success)"},
      {"three bitmaps, end on a byte", 384ull << 20, false, "(success)"},
      {"second bitmap block marked free", (160ull << 20) + 5 * kB, true, "Block bitmap corrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir_.file("several.img");
    // The rows share one file name. Without the removal, truncate would keep the previous row's
    // contents.
    Sh("rm -f " + ShellQuote(image) + " && truncate -s " + std::to_string(c.bytes) + " " + ShellQuote(image));
    Sh("mkreiserfs -f -q --format 3.6 " + ShellQuote(image));
    const uint64_t blocks = c.bytes / kB;
    if (c.free_second_bitmap) {
      // The second bitmap stands at block 32768, the first block it covers, so bit 0 of its first
      // byte describes the bitmap block itself.
      const uint64_t at = 32768 * kB;
      PokeBytes(image, at, {static_cast<uint8_t>(PeekBytes(image, at, 1)[0] & ~1u)});
    }
    ImageDisk disk(image);
    partition_info info = Volume(disk);
    ASSERT_EQ(Text(info.Check()), c.check);
    if (c.free_second_bitmap) continue;
    EXPECT_EQ(info.blocks, blocks);
    EXPECT_EQ(info.blocks_free, DebugValue(image, "Free blocks"));
    // The second bitmap block is in use far above the root, yet does not raise this limit.
    EXPECT_EQ(info.safe_shrink_size, (kRoot + 1) * 8);
    EXPECT_TRUE(Fsck(image).clean);
  }
}

struct Damage {
  const char* name;
  const char* format;
  std::function<void(const std::string&)> patch;
  const char* open_error;   // what opening (a quick check) says; nullptr: success
  const char* check_error;  // what the full check says
};

// Rows with an opening error damage what the quick check already looks at, mostly superblock
// fields. Rows with nullptr open normally, and only the full check, which compares journal, bitmap
// and tree, finds the damage.
const Damage kDamages[] = {
    {"superblock only at the old 8 KiB place", "3.5",
     [](const std::string& i) {
       PokeBytes(i, 8192 + 52, {'R', 'e', 'I', 's', 'E', 'r', 'F', 's'});
       // With the usual magic wiped, only the one at 8 KiB is left. It turns the answer into an
       // unsupported version; the next row, with no magic at all, gets an invalid format.
       PokeBytes(i, kSb + 52, std::vector<uint8_t>(10, 0));
     },
     "Unsupported FS version", "Unsupported FS version"},
    {"nothing anywhere", "3.6", [](const std::string& i) { PokeBytes(i, kSb + 52, std::vector<uint8_t>(10, 0)); },
     "Invalid format", "Invalid format"},
    {"relocated journal magic", "3.6",
     [](const std::string& i) { PokeBytes(i, kSb + 52, {'R', 'e', 'I', 's', 'E', 'r', '3', 'F', 's'}); },
     "Unsupported FS version", "Unsupported FS version"},
    {"unknown 3.6 version", "3.6", [](const std::string& i) { PokeBytes(i, kSb + 72, Le16(5)); },
     "Unsupported FS version", "Unsupported FS version"},
    {"3.5 magic with a version", "3.5", [](const std::string& i) { PokeBytes(i, kSb + 72, Le16(2)); },
     "Invalid format", "Invalid format"},
    {"block size below 4096", "3.6", [](const std::string& i) { PokeBytes(i, kSb + 44, Le16(1024)); },
     "Invalid format", "Invalid format"},
    {"journal not after the superblock", "3.6", [](const std::string& i) { PokeBytes(i, kSb + 12, Le32(19)); },
     "Invalid format", "Invalid format"},
    {"journal larger than the volume", "3.6", [](const std::string& i) { PokeBytes(i, kSb + 20, Le32(16366)); },
     "Invalid format", "Invalid format"},
    {"wrong bitmap count", "3.6", [](const std::string& i) { PokeBytes(i, kSb + 70, Le16(2)); }, "Invalid format",
     "Invalid format"},
    {"root past the end", "3.6", [](const std::string& i) { PokeBytes(i, kSb + 8, Le32(16384)); }, "Invalid format",
     "Invalid format"},
    {"root in the journal", "3.5", [](const std::string& i) { PokeBytes(i, kSb + 8, Le32(100)); }, "Invalid format",
     "Invalid format"},
    {"more free blocks than there are", "3.6", [](const std::string& i) { PokeBytes(i, kSb + 4, Le32(16383)); },
     "Invalid format", "Invalid format"},
    {"object-id map larger than its room", "3.6", [](const std::string& i) { PokeBytes(i, kSb + 46, Le16(1000)); },
     "Invalid format", "Invalid format"},
    {"more blocks than the partition", "3.6", [](const std::string& i) { PokeBytes(i, kSb, Le32(16392)); },
     "Invalid partition size", "Invalid partition size"},
    {"journal with an unfinished transaction", "3.6",
     [](const std::string& i) {
       // The journal header's first word is the last flushed transaction, the second the offset in
       // the journal where the next one would start. The journal begins at block 18, so offset 10
       // means block 28.
       PokeBytes(i, kJournalHeader * kB, Le32(5));
       PokeBytes(i, kJournalHeader * kB + 4, Le32(10));
       PokeBytes(i, (18 + 10) * kB + 4, Le32(6));
       // A descriptor block carries its magic in its last 12 bytes, from 4096 - 12 = 4084.
       PokeBytes(i, (18 + 10) * kB + 4084, {'R', 'e', 'I', 's', 'E', 'r', 'L', 'B'});
     },
     nullptr, "Journal contains unfinished transactions"},
    {"root not marked used", "3.6", [](const std::string& i) { SetBit(i, kRoot, false); }, nullptr,
     "Block bitmap corrupted"},
    {"a used block the tree never references", "3.5", [](const std::string& i) { SetBit(i, kFreeBlock, true); },
     nullptr, "Block bitmap corrupted"},
    {"a journal block marked free", "3.6", [](const std::string& i) { SetBit(i, 100, false); }, nullptr,
     "Block bitmap corrupted"},
    {"the journal header marked free", "3.6", [](const std::string& i) { SetBit(i, kJournalHeader, false); }, nullptr,
     "Block bitmap corrupted"},
    {"the boot area's first block marked free", "3.5", [](const std::string& i) { SetBit(i, 0, false); }, nullptr,
     "Block bitmap corrupted"},
    {"node of an unknown level", "3.6", [](const std::string& i) { PokeBytes(i, kRoot * kB, Le16(7)); }, nullptr,
     "Node corrupted"},
    {"leaf with more items than fit", "3.6", [](const std::string& i) { PokeBytes(i, kRoot * kB + 2, Le16(200)); },
     nullptr, "Node corrupted"},
    {"item over the item heads", "3.5", [](const std::string& i) { PokeBytes(i, kRoot * kB + 24 + 20, Le16(40)); },
     nullptr, "Node corrupted"},
    {"item past the end of the block", "3.6",
     [](const std::string& i) { PokeBytes(i, kRoot * kB + 24 + 18, Le16(100)); }, nullptr, "Node corrupted"},
    {"short stat data", "3.6", [](const std::string& i) {
       PokeBytes(i, kRoot * kB + 24 + 18, Le16(20));
       // The location moves with the length, so the item still ends exactly at the block's end and
       // only its being too short is wrong.
       PokeBytes(i, kRoot * kB + 24 + 20, Le16(4096 - 20));
     },
     nullptr, "Node corrupted"},
    {"leaf referenced twice", "3.6", [](const std::string& i) { InternalRoot(i, {kFreeBlock, kFreeBlock}); },
     nullptr, "Node corrupted"},
    {"node that is its own child", "3.6", [](const std::string& i) { InternalRoot(i, {kFreeBlock, kRoot}); },
     nullptr, "Node corrupted"},
    {"child in the journal", "3.5", [](const std::string& i) { InternalRoot(i, {kFreeBlock, 100}); }, nullptr,
     "Node corrupted"},
    {"child on a free block", "3.6", [](const std::string& i) { InternalRoot(i, {kFreeBlock, kFreeBlock + 1}); },
     nullptr, "Block bitmap corrupted"},
    {"internal node with too many keys", "3.6",
     [](const std::string& i) {
       InternalRoot(i, {kFreeBlock});
       // 200 keys and 201 pointers would need 24 + 3200 + 1608 = 4832 bytes, more than the block
       // has.
       PokeBytes(i, kRoot * kB + 2, Le16(200));
     },
     nullptr, "Node corrupted"},
};

TEST_F(ReiserCheck, DamageGivesItsError) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    // Each row needs an unpatched volume; damage left from an earlier row could give its error
    // instead.
    const std::string image = MakeVolume(dir_, "damaged", 64, d.format);
    d.patch(image);
    ImageDisk disk(image);
    partition_info quick = Volume(disk);
    EXPECT_EQ(Text(quick.Refresh()), d.open_error ? d.open_error : "(success)");
    // A second partition_info, so that the full check does not build on what the quick one left in
    // the first.
    partition_info full = Volume(disk);
    EXPECT_EQ(Text(full.Check()), d.check_error);
    // Both checks ran on this disk, so the count covers the quick and the full one.
    EXPECT_EQ(disk.write_calls, 0);
  }
}

// The internal node the damage cases start from is sound: the walk goes through it.
TEST_F(ReiserCheck, InternalRootOverOneLeafIsClean) {
  const std::string image = MakeVolume(dir_, "v", 64, "3.6");
  // One child means no keys at all, which the check has to accept.
  InternalRoot(image, {kFreeBlock});
  ImageDisk disk(image);
  partition_info info = Volume(disk);
  ASSERT_EQ(Text(info.Check()), "(success)");
  EXPECT_EQ(info.dirs, 1u);
  // The copied leaf in block 9000 is now the highest used block, so the limit rises to 9001 * 8 =
  // 72008 sectors.
  EXPECT_EQ(info.safe_shrink_size, (kFreeBlock + 1) * 8);
}

}  // namespace
