#pragma once
// Shared pieces of the partition-table tests: a computer of image disks, the model's partitions
// in the form sfdisk lists them, and the judges' own answers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/model/computer.h"
#include "engine/model/holder.h"
#include "engine/tables/layout.h"
#include "engine/tables/table.h"
#include "engine/common/types.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/temp_dir.h"

namespace tabulon::test {

// The short form of the boot manager's checksummed record (14 bytes at sector 0 offset 426):
// the location's sector and drive, the real types of the four entries and the sum byte.
inline std::vector<uint8_t> ShortRecord(std::array<uint8_t, 4> types, uint32_t sector, uint8_t drive) {
  std::vector<uint8_t> r(14, 0);
  std::memcpy(r.data(), &sector, 4);
  std::memcpy(r.data() + 4, types.data(), 4);
  r[8] = drive;
  r[9] = 0x12;
  r[10] = 0x34;
  r[12] = 14;
  uint8_t sum = 0;
  for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
  r[11] = static_cast<uint8_t>(-sum);
  return r;
}

// A partition as both the engine and sfdisk can state it.
struct Listed {
  int number = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  unsigned type = 0;  // as stored on disk
  bool bootable = false;
  bool operator==(const Listed&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << "#" << l.number << " start=" << l.start << " size=" << l.size << " type=" << std::hex << l.type
            << std::dec << (l.bootable ? " *" : "");
}

inline bool IsContainerType(unsigned type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// sfdisk's partitions, extended containers left out.
inline std::vector<Listed> JudgeListed(const std::string& image) {
  std::vector<Listed> out;
  for (const SfdiskEntry& e : SfdiskEntries(image))
    if (!IsContainerType(e.type)) out.push_back({e.number, e.start, e.size, e.type, e.bootable});
  return out;
}

// The type byte as the writer would store it for an entry hidden by type.
inline unsigned StoredType(const holder* h) {
  uint8_t t = h->GetType();
  if (h->GetHiddenMode() == kHiddenByType && IsHideablePartitionType(t)) return t | 0x10;
  return t;
}

// The engine's partitions in walk order, numbered as the engine numbers them.
inline std::vector<Listed> ModelListed(stddisk* disk) {
  std::vector<Listed> out;
  partition_table_iterator it;
  it.Start(disk, kLayoutReadOnly);
  do {
    if (it.Load()) break;
    holder* h = it.Current();
    if (!it.type || !h || !h->IsPartition()) continue;
    out.push_back({static_cast<int>(h->GetNumber(0)), h->start, h->length, StoredType(h),
                   (h->ParentEntry()->boot() & 0x80) != 0});
  } while (it.Next());
  return out;
}

inline std::vector<holder*> FreeHolders(stddisk* disk) {
  std::vector<holder*> out;
  for (holder* h = disk->holders_first; h; h = h->next)
    if (h->IsFree()) out.push_back(h);
  return out;
}

inline std::vector<holder*> Partitions(stddisk* disk) {
  std::vector<holder*> out;
  partition_table_iterator it;
  it.Start(disk, kLayoutReadOnly);
  do {
    if (it.Load()) break;
    holder* h = it.Current();
    if (it.type && h && h->IsPartition()) out.push_back(h);
  } while (it.Next());
  return out;
}

inline std::vector<table_holder*> Levels(stddisk* disk) {
  std::vector<table_holder*> out;
  if (disk->GetTopTable()) out.push_back(disk->GetTopTable());
  for (size_t i = 0; i < out.size(); ++i)
    for (table_entry& e : out[i]->entries)
      if (e.target && e.target->IsTable()) out.push_back(static_cast<table_holder*>(e.target));
  return out;
}

// sfdisk -F: the unpartitioned ranges, inclusive.
struct Range {
  uint64_t first, last;
};
inline std::vector<Range> JudgeFree(const std::string& image) {
  std::vector<Range> out;
  std::istringstream in(RunCommand("sfdisk -F -q " + ShellQuote(image)));
  std::string line;
  static const std::regex row(R"(^\s*(\d+)\s+(\d+)\s+(\d+)\s)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, row)) out.push_back({std::stoull(m[1]), std::stoull(m[2])});
  }
  return out;
}

inline bool SameFile(const std::string& a, const std::string& b) {
  int rc = -1;
  RunCommand("cmp -s " + ShellQuote(a) + " " + ShellQuote(b), &rc);
  return rc == 0;
}

// Byte offsets where two files differ (cmp -l, 0-based).
inline std::vector<uint64_t> DifferingBytes(const std::string& a, const std::string& b) {
  std::vector<uint64_t> out;
  std::istringstream in(RunCommand("cmp -l " + ShellQuote(a) + " " + ShellQuote(b) + " || true"));
  uint64_t offset;
  std::string x, y;
  while (in >> offset >> x >> y) out.push_back(offset - 1);
  return out;
}

inline std::string CopyImage(const TempDir& dir, const std::string& image, const std::string& name) {
  std::string to = dir.file(name);
  RunCommand("cp --sparse=always " + ShellQuote(image) + " " + ShellQuote(to));
  return to;
}

// Every level of the disk's tree marked changed and written.
inline void RewriteAllLevels(stddisk* disk) {
  for (table_holder* t : Levels(disk)) t->SetChanged(true);
  AnalyseLayout(disk->computer, disk, kLayoutWrite);
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetComputerGlobals(); }
  void TearDown() override { ResetComputerGlobals(); }

  ImageDisk* Attach(const std::string& image, uint8_t max_heads = 254) {
    if (!computer) computer = new pv_computer();
    auto* d = new ImageDisk(image, max_heads);
    computer->AppendDisk(d);
    return d;
  }
  // A new machine holding only this image, for one row of a case table.
  ImageDisk* AttachAlone(const std::string& image) {
    ResetComputerGlobals();
    computer = nullptr;
    return Attach(image);
  }
  std::string Image(const std::string& name, uint64_t mib, const std::string& script) {
    return MakeImage(dir, name, {mib << 20, script, {}});
  }

  TempDir dir;
  pv_computer* computer = nullptr;
};

}  // namespace tabulon::test
