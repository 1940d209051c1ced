#include <gtest/gtest.h>

#include "engine/tables/letters.h"
#include "tests/engine/table_fixture.h"

namespace tabulon::test {
namespace {

class Letters : public TableTest {
 protected:
  ImageDisk* BiosDisk(const std::string& name, const std::string& script, uint8_t bios, uint64_t mib = 200,
                      uint8_t max_heads = 254) {
    ImageDisk* d = Attach(Image(name, mib, script), max_heads);
    d->has_bios_number = 1;
    d->bios_number = bios;
    return d;
  }
  // Letters of the disk's partitions in walk order, one text per scheme: "CDE-" ('-' = none).
  std::string Row(stddisk* disk, int scheme) {
    std::string out;
    for (holder* p : Partitions(disk)) {
      uint8_t l = p->GetLetter(scheme);
      out += l == kNoLetter ? '-' : static_cast<char>(l);
    }
    return out;
  }
};

TEST_F(Letters, SchemesOrderPrimariesAndLogicalsAsEachSystemDoes) {
  // Walk order: slot 0, slot 1 (active), then the two logicals.
  ImageDisk* d = BiosDisk("one.img", "label: dos\n,20M,6\n,20M,6,*\n,,5\n,20M,6\n,,6\n", 0x80);
  ASSERT_TRUE(ScanComputer(computer));
  struct Case {
    int scheme;
    const char* row;
  } cases[] = {{0, "CDEF"}, {1, "CDEF"}, {2, "FCDE"}, {3, "FCDE"}, {4, "C-DE"}, {5, "CDEF"}, {6, "FCDE"}, {7, "FCDE"}};
  for (const auto& c : cases) EXPECT_EQ(Row(d, c.scheme), c.row) << "scheme " << c.scheme;
}

TEST_F(Letters, TypesEachSchemeAccepts) {
  ImageDisk* d = BiosDisk("types.img", "label: dos\n,20M,7,*\n,20M,b\n,20M,16\n,20M,c\n", 0x80);
  ASSERT_TRUE(ScanComputer(computer));
  struct Case {
    int scheme;
    const char* row;  // NTFS, FAT32, hidden FAT16, FAT32 LBA
  } cases[] = {{0, "-CDE"}, {1, "----"}, {2, "----"}, {3, "-C-D"}, {4, "C---"}, {5, "----"}, {6, "C---"}, {7, "CD-E"}};
  for (const auto& c : cases) EXPECT_EQ(Row(d, c.scheme), c.row) << "scheme " << c.scheme;
}

TEST_F(Letters, TwoBiosDisksTakePrimariesFirst) {
  const std::string script = "label: dos\n,20M,6,*\n,,5\n,20M,6\n";
  ImageDisk* second = BiosDisk("b.img", script, 0x81);
  ImageDisk* first = BiosDisk("a.img", script, 0x80);
  ASSERT_TRUE(ScanComputer(computer));
  EXPECT_EQ(Row(first, 2), "CE");
  EXPECT_EQ(Row(second, 2), "DF");
  EXPECT_EQ(Row(first, 1), "CE");
  EXPECT_EQ(Row(second, 1), "DF");
}

TEST_F(Letters, ChainBeyondChsReachIsLetteredOnlyByThePerDiskPass) {
  // 16 heads: CHS reaches 1024 cylinders of 1008 sectors, 504 MiB; the chain starts beyond.
  ImageDisk* d = BiosDisk("far.img", "label: dos\n,20M,6,*\n520M,,5\n522M,20M,6\n", 0x80, 600, 15);
  ASSERT_TRUE(ScanComputer(computer));
  auto parts = Partitions(d);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(Row(d, 1), "C-");
  EXPECT_EQ(Row(d, 2), "CD");
  EXPECT_EQ(parts[1]->GetLetterFlags(2), 0u);
  EXPECT_EQ(parts[0]->GetLetterFlags(2), kLetterReachChecked);
  EXPECT_EQ(Row(d, 6), "CD");
}

TEST_F(Letters, PartitionPastZGetsNone) {
  std::string script = "label: dos\n,10M,6,*\n,,5\n";
  for (int i = 0; i < 24; ++i) script += ",3M,6\n";
  ImageDisk* d = BiosDisk("many.img", script, 0x80);
  ASSERT_TRUE(ScanComputer(computer));
  auto parts = Partitions(d);
  ASSERT_EQ(parts.size(), 25u);
  for (int scheme : {0, 1, 2, 5, 6}) {
    SCOPED_TRACE(scheme);
    EXPECT_EQ(parts[23]->GetLetter(scheme), 'Z');
    EXPECT_EQ(parts[24]->GetLetter(scheme), kNoLetter);
  }
}

TEST_F(Letters, MigratedDiskIsLetteredAlone) {
  ImageDisk* other = BiosDisk("other.img", "label: dos\n,20M,6,*\n,20M,7\n,20M,b\n", 0x80);
  ImageDisk* moved = BiosDisk("moved.img", "label: dos\n,20M,6,*\n", 0x81);
  moved->migrated = 1;
  ASSERT_TRUE(ScanComputer(computer));
  for (int scheme = 1; scheme < 8; ++scheme) {
    if (scheme == 5) continue;  // filled by the analysis from the BIOS order alone
    EXPECT_EQ(Row(moved, scheme), "C") << "scheme " << scheme;
  }
  // The other disks keep the letters of the shared passes.
  EXPECT_EQ(Row(other, 7), "CEF");
}

TEST_F(Letters, OsLetterSlotTakesTheUsersMark) {
  ImageDisk* d = BiosDisk("os.img", "label: dos\n,20M,6,*\n,20M,83\n", 0x80);
  computer->os_letters_slot = 6;
  ASSERT_TRUE(ScanComputer(computer));
  auto parts = Partitions(d);
  parts[1]->SetMark('Q');
  AnalyseLayout(computer, d, kLayoutAnalyse);
  EXPECT_EQ(Row(d, 6), "-Q");
}

struct FakeDisk : local_disk {
  FakeDisk(bool bios, uint8_t bios_no, uint32_t iface, uint32_t host = 0, uint32_t bus = 0, uint32_t target = 0) {
    has_bios_number = bios;
    bios_number = bios_no;
    iface_type = iface;
    iface_host = host;
    iface_bus = bus;
    iface_target = target;
    opened = 1;
  }
  bool PlatformIo(int, uint64_t, void*, uint32_t, uint32_t*) override { return false; }
};

TEST_F(Letters, DiskOrderFollowsBiosNumbersThenInterfaces) {
  struct Case {
    const char* name;
    FakeDisk a, b;
    bool a_first_clear, a_first_set;  // bios_order clear, set
  } cases[] = {
      {"bios number before none", {true, 0x81, 7}, {false, 0, 1}, true, true},
      {"bios numbers ascending", {true, 0x80, 7}, {true, 0x81, 1}, true, true},
      {"type 1 before type 3 unless bios order", {false, 0, 1}, {false, 0, 3}, true, false},
      {"type 8 before type 1 with bios order", {false, 0, 8}, {false, 0, 1}, false, true},
      {"type 4 after 8", {false, 0, 8}, {false, 0, 4}, true, true},
      {"type 7 after 4", {false, 0, 4}, {false, 0, 7}, true, true},
      {"unknown type last", {false, 0, 7}, {false, 0, 9}, true, true},
      {"host breaks ties", {false, 0, 3, 0, 5}, {false, 0, 3, 1, 0}, true, true},
      {"bus then target", {false, 0, 3, 0, 1, 7}, {false, 0, 3, 0, 1, 8}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DiskOrderLess(&c.a, &c.b, false), c.a_first_clear);
    EXPECT_EQ(DiskOrderLess(&c.b, &c.a, false), !c.a_first_clear);
    EXPECT_EQ(DiskOrderLess(&c.a, &c.b, true), c.a_first_set);
    EXPECT_EQ(DiskOrderLess(&c.b, &c.a, true), !c.a_first_set);
  }
}

TEST_F(Letters, DiskListsFollowTheBiosOrderSetting) {
  computer = new pv_computer();
  auto* scsi = new FakeDisk(false, 0, 3);
  auto* second = new FakeDisk(true, 0x81, 1);
  auto* ide = new FakeDisk(false, 0, 1);
  auto* first = new FakeDisk(true, 0x80, 1);
  for (stddisk* d : std::vector<stddisk*>{scsi, second, ide, first}) computer->AppendDisk(d);
  disk_list bios = BuildBiosDiskList(computer);
  EXPECT_EQ(bios, (disk_list{first, second}));
  EXPECT_EQ(BuildAllDisksList(computer, bios), (disk_list{first, second, ide, scsi}));
  EXPECT_EQ(BuildExtendedDiskList(computer, bios), (disk_list{first, second, scsi, ide}));
  computer->bios_order = 1;
  bios = BuildBiosDiskList(computer);
  EXPECT_TRUE(bios.empty());
  EXPECT_EQ(BuildAllDisksList(computer, bios), (disk_list{scsi, second, ide, first}));
  EXPECT_EQ(BuildExtendedDiskList(computer, bios), (disk_list{scsi, ide}));
}

}  // namespace
}  // namespace tabulon::test
