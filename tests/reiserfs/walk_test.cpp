// The full check's walk over a tree wider than one read and over files whose data lies in runs of
// consecutive blocks: a sound tree passes, and each fault is refused with the error a walk one
// pointer at a time gives, wherever in the tree or in a run it sits; a resize of such a volume
// writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "library/memory_budget.h"
#include "tests/reiserfs/reiserfs_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::reiserfs;

namespace {

constexpr uint64_t kB = 4096;
// mkreiserfs on 160 MiB of 4 KiB blocks: the first bitmap in block 17, the second in block 32768,
// the root leaf in block 8211.
constexpr uint32_t kBitmap = 17, kSecondBitmap = 32768, kRoot = 8211, kBlocks = 40960;
// The tree made here: the root turned into an internal node over the old root leaf (moved to
// kOldRoot) and kLeaves leaves in a row, leaf i holding one file's data, kRun blocks in a row from
// kData + kRun * i.
constexpr uint32_t kOldRoot = 8999, kFirstLeaf = 9000, kLeaves = 40, kData = 12000, kRun = 20;

void SetBit(const std::string& image, uint32_t b, bool on) {
  const uint64_t at = b < kSecondBitmap ? kBitmap * kB + b / 8 : kSecondBitmap * kB + (b - kSecondBitmap) / 8;
  uint8_t byte = PeekBytes(image, at, 1)[0];
  byte = on ? byte | (1u << (b % 8)) : byte & ~(1u << (b % 8));
  PokeBytes(image, at, {byte});
}

// A leaf whose one item is an indirect item (3.6 key) over the given data pointers.
std::vector<uint8_t> DataLeaf(uint32_t object, const std::vector<uint32_t>& pointers) {
  std::vector<uint8_t> node(kB, 0);
  auto put = [&node](size_t at, std::vector<uint8_t> v) { std::copy(v.begin(), v.end(), node.begin() + at); };
  const uint32_t length = static_cast<uint32_t>(4 * pointers.size()), location = static_cast<uint32_t>(kB - length);
  put(0, Le16(1));  // level: a leaf
  put(2, Le16(1));  // one item
  put(24, Le32(1));
  put(28, Le32(object));
  put(32, Le32(1));            // offset 1
  put(36, Le32(1u << 28));     // type indirect
  put(24 + 18, Le16(length));
  put(24 + 20, Le16(location));
  put(24 + 22, Le16(1));       // 3.6 key
  for (size_t i = 0; i < pointers.size(); ++i) put(location + 4 * i, Le32(pointers[i]));
  return node;
}

std::vector<uint32_t> RunOf(uint32_t first, uint32_t count) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < count; ++i) v.push_back(first + i);
  return v;
}

// Writes leaf i over the given pointers and marks them used.
void PutLeaf(const std::string& image, uint32_t i, const std::vector<uint32_t>& pointers) {
  PokeBytes(image, uint64_t{kFirstLeaf + i} * kB, DataLeaf(100 + i, pointers));
  for (uint32_t p : pointers)
    if (p != 0 && p < kBlocks) SetBit(image, p, true);
}

// The sound tree described above, on a new 3.6 volume.
std::string WideTree(const TempDir& dir) {
  const std::string image = MakeVolume(dir, "wide", 160, "3.6");
  PokeBytes(image, kOldRoot * kB, PeekBytes(image, kRoot * kB, kB));
  SetBit(image, kOldRoot, true);
  std::vector<uint8_t> root(kB, 0);
  root[0] = 2;
  const std::vector<uint8_t> keys = Le16(kLeaves);
  std::copy(keys.begin(), keys.end(), root.begin() + 2);
  size_t at = 24 + 16 * kLeaves;
  for (uint32_t i = 0; i <= kLeaves; ++i) {
    const std::vector<uint8_t> child = Le32(i == 0 ? kOldRoot : kFirstLeaf + i - 1);
    std::copy(child.begin(), child.end(), root.begin() + at);
    at += 8;
  }
  PokeBytes(image, kRoot * kB, root);
  for (uint32_t i = 0; i < kLeaves; ++i) {
    SetBit(image, kFirstLeaf + i, true);
    PutLeaf(image, i, RunOf(kData + kRun * i, kRun));
  }
  return image;
}

struct Fault {
  const char* name;
  std::function<void(const std::string&)> patch;
  const char* error;
};

// Leaf 0 is read first, leaf 39 in the batch's last read.
const Fault kFaults[] = {
    {"a free block inside a run", [](const std::string& i) { SetBit(i, kData + 7, false); },
     "Block bitmap corrupted"},
    {"a free block inside a run of the last leaf",
     [](const std::string& i) { SetBit(i, kData + kRun * (kLeaves - 1) + kRun - 1, false); },
     "Block bitmap corrupted"},
    {"the last leaf's run overlapping the first leaf's",
     [](const std::string& i) { PutLeaf(i, kLeaves - 1, RunOf(kData + kRun - 3, kRun)); }, "Node corrupted"},
    {"one block twice in one item",
     [](const std::string& i) {
       std::vector<uint32_t> p = RunOf(kData, kRun);
       p.push_back(kData + 5);
       PutLeaf(i, 0, p);
     },
     "Node corrupted"},
    {"a run over a leaf", [](const std::string& i) { PutLeaf(i, 3, RunOf(kFirstLeaf + 20, 5)); }, "Node corrupted"},
    {"a run into the journal", [](const std::string& i) { PutLeaf(i, 3, RunOf(8205, 10)); }, "Node corrupted"},
    {"a run past the end of the volume", [](const std::string& i) { PutLeaf(i, 3, RunOf(kBlocks - 4, 8)); },
     "Node corrupted"},
    {"a run over the second bitmap block", [](const std::string& i) { PutLeaf(i, 3, RunOf(kSecondBitmap - 8, 16)); },
     "Block bitmap corrupted"},
    {"a leaf of an unknown level in the batch's last read",
     [](const std::string& i) { PokeBytes(i, uint64_t{kFirstLeaf + kLeaves - 2} * kB, Le16(7)); }, "Node corrupted"},
    {"a used block no run reaches", [](const std::string& i) { SetBit(i, kData + kRun * kLeaves + 50, true); },
     "Block bitmap corrupted"},
};

TEST(ReiserWalk, AWideTreeOfDataRunsIsWalkedWhole) {
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  const std::string image = WideTree(dir);
  // Runs broken by holes, and one that ends on the first bitmap's last block, are sound too.
  PutLeaf(image, 5, {kData + kRun * 5, 0, kData + kRun * 5 + 2, kData + kRun * 5 + 3, 0});
  PutLeaf(image, 6, RunOf(kSecondBitmap - 6, 6));
  SetBit(image, kData + kRun * 5 + 1, false);
  for (uint32_t b = kData + kRun * 5 + 4; b < kData + kRun * 6; ++b) SetBit(image, b, false);
  for (uint32_t b = kData + kRun * 6; b < kData + kRun * 7; ++b) SetBit(image, b, false);
  ImageDisk disk(image);
  partition_info info = Volume(disk);
  ASSERT_EQ(Text(info.Check()), "(success)");
  EXPECT_EQ(info.dirs, 1u);
  EXPECT_EQ(info.safe_shrink_size, uint64_t{kSecondBitmap} * 8);
  EXPECT_EQ(disk.write_calls, 0);
}

TEST(ReiserWalk, EachFaultInAWideTreeIsRefusedAndAGrowWritesNothing) {
  RegisterNoFSProcessor();
  RegisterFileSystems();
  TempDir dir;
  for (const Fault& f : kFaults) {
    SCOPED_TRACE(f.name);
    const std::string image = WideTree(dir);
    f.patch(image);
    Sh("truncate -s 200M " + ShellQuote(image));
    ImageDisk disk(image);
    partition_info info = Volume(disk, 0, 160 * 2048);
    EXPECT_EQ(Text(info.Check()), f.error);
    partition_info source = Volume(disk, 0, 160 * 2048), grown = Volume(disk, 0, 200 * 2048);
    fs_params params;
    params.kind = FS_REISERFS;
    uint8_t modified = 0;
    EXPECT_EQ(Text(grown.CopyFrom(source, params, &modified)), f.error);
    EXPECT_EQ(disk.write_calls, 0);
    EXPECT_EQ(modified, 0);
  }
}

// A tree of three levels whose leaves outnumber the nodes one batch of the walk reads at the
// smallest memory budget: the root over kParents internal nodes, the first over the old root leaf
// and the rest over kManyLeaves empty leaves from kManyFirst on.
constexpr uint32_t kParents = 7, kManyFirst = 9100, kManyLeaves = 1100, kPerParent = 160;
constexpr uint64_t kLastLeafAt = uint64_t{kManyFirst + kManyLeaves - 1} * kB;

std::string TallTree(const TempDir& dir) {
  const std::string image = MakeVolume(dir, "tall", 160, "3.6");
  PokeBytes(image, kOldRoot * kB, PeekBytes(image, kRoot * kB, kB));
  auto internal = [](uint16_t level, const std::vector<uint32_t>& children) {
    std::vector<uint8_t> node(kB, 0);
    auto put = [&node](size_t at, std::vector<uint8_t> v) { std::copy(v.begin(), v.end(), node.begin() + at); };
    put(0, Le16(level));
    put(2, Le16(static_cast<uint32_t>(children.size() - 1)));
    for (size_t c = 0; c < children.size(); ++c) put(24 + 16 * (children.size() - 1) + 8 * c, Le32(children[c]));
    return node;
  };
  std::vector<uint32_t> parents;
  for (uint32_t p = 0; p < kParents; ++p) {
    std::vector<uint32_t> children;
    if (p == 0) children.push_back(kOldRoot);
    for (uint32_t l = p * kPerParent; l < std::min((p + 1) * kPerParent, kManyLeaves); ++l)
      children.push_back(kManyFirst + l);
    parents.push_back(kFirstLeaf + p);
    PokeBytes(image, uint64_t{kFirstLeaf + p} * kB, internal(2, children));
  }
  PokeBytes(image, kRoot * kB, internal(3, parents));
  std::vector<uint8_t> leaves(size_t{kManyLeaves} * kB, 0);
  for (uint32_t l = 0; l < kManyLeaves; ++l) leaves[size_t{l} * kB] = 1;  // level 1, no items
  PokeBytes(image, uint64_t{kManyFirst} * kB, leaves);
  std::vector<uint8_t> map = PeekBytes(image, kBitmap * kB, kB);
  auto mark = [&map](uint32_t first, uint32_t count) {
    for (uint32_t b = first; b < first + count; ++b) map[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  };
  mark(kOldRoot, 1);
  mark(kFirstLeaf, kParents);
  mark(kManyFirst, kManyLeaves);
  PokeBytes(image, kBitmap * kB, map);
  return image;
}

// The nodes of one level that a batch leaves over are read in later batches, and a fault among
// them, or a pointer from them back to a node read before, is still found.
TEST(ReiserWalk, ALevelWiderThanABatchIsWalkedWhole) {
  RegisterNoFSProcessor();
  RegisterFileSystems();
  SetMemoryBudgetCap(1);
  struct Cap {
    ~Cap() { SetMemoryBudgetCap(0); }
  } restore;
  ASSERT_LT(GetMemoryBudget() / (kB + 4), kManyLeaves);
  const Fault cases[] = {
      {"sound", [](const std::string&) {}, "(success)"},
      {"the last leaf of an unknown level", [](const std::string& i) { PokeBytes(i, kLastLeafAt, Le16(7)); },
       "Node corrupted"},
      {"the last leaf pointing back at the first",
       [](const std::string& i) {
         PokeBytes(i, kLastLeafAt, Le16(2));
         PokeBytes(i, kLastLeafAt + 24, Le32(kManyFirst));
       },
       "Node corrupted"},
  };
  TempDir dir;
  for (const Fault& f : cases) {
    SCOPED_TRACE(f.name);
    const std::string image = TallTree(dir);
    f.patch(image);
    ImageDisk disk(image);
    partition_info info = Volume(disk);
    EXPECT_EQ(Text(info.Check()), f.error);
    if (f.error == std::string("(success)")) {
      EXPECT_EQ(info.safe_shrink_size, uint64_t{kManyFirst + kManyLeaves} * 8);
    }
  }
}

}  // namespace
