/*
 * Exercises the disk and computer model on in-memory disks, so boot sectors, timings and disk
 * numbers can be set and checked exactly. The fixture resets the global computer list and the
 * hooks before each test, which is what makes ids and disk numbers start at 1 again. Boot sector
 * contents are laid straight into the disk's memory and then examined through the engine's own
 * calls, with results read from return values and from the disk's fields. The speed test also
 * replaces the engine clock, so elapsed time is whatever the test assigns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/clock.h"
#include "engine/model/computer.h"
#include "engine/model/holder.h"
#include "engine/common/hooks.h"
#include "tests/support/memory_disk.h"

using tabulon::test::MemoryDisk;

namespace {

// Time in milliseconds, as the engine sees it once FakeClock is installed. The fixture does not
// reset it, so a test has to assign it before an interval begins.
uint64_t fake_now = 0;
uint64_t FakeClock() { return fake_now; }

// Marks the sector as a boot record holding one typed entry. Entries are 16 bytes each from byte
// 446 with the type at offset 4, so slot 1 has its type at 446 + 16 + 4 = 466. Start and length
// are left as they are, because only the type matters to the overlay test.
void PutMbrEntry(MemoryDisk& disk, uint64_t sector, int slot, uint8_t type) {
  uint8_t* s = disk.Sector(sector);
  s[446 + 16 * slot + 4] = type;
  s[510] = 0x55;
  s[511] = 0xAA;
}

class DiskModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetComputerGlobals();
    ResetHooks();
  }
  // The clock is global: left installed, it would give later tests a time that stands still.
  void TearDown() override {
    SetEngineClock(nullptr);
    ResetComputerGlobals();
  }
};

// The boot code goes over sector 0 of the disk and nothing else of it: 446 bytes, or 426 where the
// disk's checksummed record (bytes 426-439) is kept; a transfer that fails answers false, and a
// sector that could not be read is not written.
TEST_F(DiskModel, WriteBootCodeReplacesOnlyTheBootCode) {
  class WriteFailingDisk : public MemoryDisk {
   public:
    using MemoryDisk::MemoryDisk;
    bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* done) override {
      // Counted before the failure is decided, so a refused write still shows up as an attempt.
      // That separates "tried and failed" from "not tried after a failed read".
      if (op == kOpWrite) ++writes_tried;
      if (op == kOpWrite && fail_writes) return false;
      return MemoryDisk::PlatformIo(op, sector, buffer, count, done);
    }
    bool fail_writes = false;
    int writes_tried = 0;
  };
  struct Case {
    const char* name;
    bool keep_record;
    bool read_fails, write_fails;
    bool ok;
    size_t replaced;  // leading bytes of sector 0 taken from the source
  } cases[] = {
      {"whole boot code", false, false, false, true, 446},
      {"record kept", true, false, false, true, 426},
      {"sector 0 unreadable", false, true, false, false, 0},
      {"sector 0 unwritable", true, false, true, false, 0},
  };
  std::vector<uint8_t> source(512);
  // Source byte i is i + 128 and disk byte i is 3i + 1, both modulo 256. They could only be equal
  // if 2i were 127 modulo 256, which is impossible for an odd number, so one byte copied too many
  // or too few shows up in the comparison.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(0x80 ^ i);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFailingDisk disk(16);
    for (size_t i = 0; i < 512; ++i) disk.Sector(0)[i] = static_cast<uint8_t>(i * 3 + 1);
    disk.Fill(1, 0x11);
    // Taken before the failures are switched on; with replaced at 0 the expected sector is exactly
    // this copy.
    const std::vector<uint8_t> before(disk.Sector(0), disk.Sector(0) + 512);
    if (c.read_fails) disk.Fail(0);
    disk.fail_writes = c.write_fails;
    EXPECT_EQ(WriteBootCode(source.data(), &disk, c.keep_record), c.ok);
    std::vector<uint8_t> expected = before;
    std::copy(source.begin(), source.begin() + static_cast<long>(c.replaced), expected.begin());
    EXPECT_EQ(std::vector<uint8_t>(disk.Sector(0), disk.Sector(0) + 512), expected);
    EXPECT_EQ(disk.Sector(1)[0], 0x11);
    EXPECT_EQ(disk.writes_tried > 0, !c.read_fails) << "a sector that could not be read is not written";
  }
}

TEST_F(DiskModel, OverlayDetection) {
  struct Case {
    const char* name;
    uint8_t sector0_type;
    int sector1_type;  // -1: sector 1 is not a boot record
    uint8_t unsupported;
    bool relocated;
  } cases[] = {
      {"ordinary", 0x83, -1, 0, false},
      {"LDM entry", 0x42, -1, 0x42, false},
      {"GoBack", 0x44, -1, 0x44, false},
      {"Ontrack", 0x54, -1, 0x54, false},
      {"EZ-BIOS with ordinary record behind", 0x55, 0x06, 0, true},
      {"EZ-BIOS twice", 0x55, 0x55, 0x55, true},
      {"no signature", 0, -1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisk disk(64);
    // Type 0 leaves the sector without the 55 AA signature as well. The entry goes in slot 1 here
    // and slot 0 in sector 1, so detection has to look beyond the first entry.
    if (c.sector0_type) PutMbrEntry(disk, 0, 1, c.sector0_type);
    if (c.sector1_type >= 0) PutMbrEntry(disk, 1, 0, static_cast<uint8_t>(c.sector1_type));
    // 0xBB is the answer before detection has run; afterwards it is 0 or the offending type. With
    // 0x55 in sector 0 and a boot record in sector 1, the answer comes from sector 1: 0x06 gives
    // 0, a second 0x55 gives 0x55, and both count as relocated.
    EXPECT_EQ(disk.GetUnsupportedType(), 0xBB);
    EXPECT_EQ(DetectDiskOverlay(&disk), c.unsupported != 0);
    EXPECT_EQ(disk.GetUnsupportedType(), c.unsupported);
    EXPECT_EQ(disk.IsMbrRelocated(), c.relocated);
    // Decided once: a second look does not read again.
    int calls = disk.platform_calls;
    DetectDiskOverlay(&disk);
    EXPECT_EQ(disk.platform_calls, calls);
  }
}

TEST_F(DiskModel, SpeedIsMeasuredOnlyFromLongPureReads) {
  SetEngineClock(&FakeClock);
  MemoryDisk disk(4096);
  std::vector<uint8_t> buf(512 * 200);
  EXPECT_TRUE(disk.UpdateSpeed(false));  // no measurement running
  fake_now = 1000;
  disk.StartSpeedMeasure();
  disk.Io(kOpRead, 0, buf.data(), 200, nullptr);
  fake_now = 1500;
  EXPECT_FALSE(disk.UpdateSpeed(false));  // under 550 ms
  fake_now = 2000;
  // 200 sectors of 512 bytes in 1000 ms make 102400 bytes per second. Passing true ends the
  // measurement, while false takes an intermediate figure.
  EXPECT_TRUE(disk.UpdateSpeed(true));
  EXPECT_EQ(disk.speed, 200u * 512 * 1000 / 1000);
  // A figure taken while measuring goes on is not counted twice when the measurement stops.
  disk.StartSpeedMeasure();
  disk.Io(kOpRead, 0, buf.data(), 200, nullptr);
  fake_now = 2800;
  // 800 ms have passed since the start at 2000, enough for an intermediate figure; stopping right
  // after it finds no new reads and answers false.
  EXPECT_TRUE(disk.UpdateSpeed(false));
  uint64_t reads_counted = disk.measured_reads;
  EXPECT_FALSE(disk.UpdateSpeed(true));
  EXPECT_EQ(disk.measured_reads, reads_counted);
  fake_now = 3000;
  // 100 sectors at least.
  disk.StartSpeedMeasure();
  disk.Io(kOpRead, 0, buf.data(), 50, nullptr);
  fake_now = 4000;
  EXPECT_FALSE(disk.UpdateSpeed(true));
  // Writes freeze the figure.
  disk.StartSpeedMeasure();
  disk.Io(kOpWrite, 0, buf.data(), 1, nullptr);
  // Long enough to count by itself, but the sector written before it spoils the measurement: the
  // call still answers true and the old speed stays.
  disk.Io(kOpRead, 0, buf.data(), 200, nullptr);
  fake_now = 5000;
  uint64_t before = disk.speed;
  EXPECT_TRUE(disk.UpdateSpeed(true));
  EXPECT_EQ(disk.speed, before);
}

TEST_F(DiskModel, ModelTextSectorSizeAndGeometry) {
  MemoryDisk disk(64);
  const char raw[] = "  WDC\t\tWD800  \n";
  // The length leaves out the terminating zero. Blanks at both ends go, and the two tabs inside
  // become one space.
  disk.SetModel(raw, sizeof raw - 1);
  EXPECT_EQ(disk.model, "WDC WD800");
  disk.SetModel("   ", 3);
  EXPECT_EQ(disk.model, "");
  EXPECT_FALSE(disk.SetSectorSize(0));
  EXPECT_FALSE(disk.SetSectorSize(1000));
  EXPECT_TRUE(disk.SetSectorSize(4096));
  EXPECT_GE(GetSectorBufferSize(), 4096u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(GetSectorBuffer()) % 4096, 0u);

  disk.sectors_per_track = 0;
  EXPECT_FALSE(disk.ValidateGeometry());
  disk.sectors_per_track = 63;
  disk.max_head = 254;
  disk.max_cylinder = 99;
  ASSERT_TRUE(disk.ValidateGeometry());
  // max_head and max_cylinder are highest indexes, so 254 and 99 mean 255 heads and 100 cylinders:
  // 1606500 sectors, the last being 1606499.
  EXPECT_EQ(disk.last_sector, 100u * 255 * 63 - 1);
  EXPECT_EQ(disk.msdos_last_sector, disk.last_sector);
  EXPECT_EQ(disk.bios_ext, 0);
  // An extension record with a larger 64-bit total lifts the size, clamped to 32 bits.
  disk.bios_ext_record = new uint8_t[33]();
  // The parameters begin three bytes into the record. The sector total is a little-endian 64-bit
  // value at offset 16, and offset 24 holds the sector size, here 0x0200 = 512.
  uint8_t* edd = disk.bios_ext_record + 3;
  uint64_t total = 1ull << 33;
  for (int i = 0; i < 8; ++i) edd[16 + i] = static_cast<uint8_t>(total >> (8 * i));
  edd[24] = 0x00;
  edd[25] = 0x02;
  ASSERT_TRUE(disk.ValidateGeometry());
  EXPECT_EQ(disk.last_sector, 0xFFFFFFFFu);
  EXPECT_EQ(disk.bios_ext, 1);
  // The cylinder count is worked out again from the clamped size, with heads and sectors per track
  // kept: 4294967295 / 16065 gives 267349.
  EXPECT_EQ(disk.max_cylinder, 0xFFFFFFFFu / 255 / 63);
}

TEST_F(DiskModel, ComputersDisksAndNumbers) {
  auto* first = new pv_computer;
  auto* second = new pv_computer;
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(second->id, 2u);
  auto* a = new MemoryDisk(8);
  auto* b = new MemoryDisk(8);
  auto* c = new MemoryDisk(8);
  first->AppendDisk(a);
  second->AppendDisk(b);
  second->AppendDisk(c);
  // Numbers run on across computers, so c is number 3 although it is only disk 2 within its own
  // computer.
  EXPECT_EQ(a->number, 1u);
  EXPECT_EQ(c->number, 3u);
  EXPECT_EQ(NextDisk(nullptr), a);
  EXPECT_EQ(NextDisk(a), b);
  EXPECT_EQ(NextDisk(c), nullptr);
  EXPECT_EQ(FindDiskByNumber(0), nullptr);
  EXPECT_EQ(FindDiskByNumber(3), c);
  EXPECT_EQ(c->GetDiskIndex(), 2u);
  EXPECT_EQ(FindComputerById(2), second);
  b->bios_number = 0x80;
  b->has_bios_number = 1;
  c->has_bios_number = 1;
  EXPECT_EQ(FindFirstBiosDisk(c), b);
  // The search stays within the computer of the disk it is given, so a gets null although b on the
  // other computer has a BIOS number.
  EXPECT_EQ(FindFirstBiosDisk(a), nullptr);
  EXPECT_EQ(NextHolder(nullptr, nullptr), nullptr);  // no tables read yet
  // Deleting the computer that holds the highest numbers gives them back.
  DeleteComputers([](pv_computer* pc) { return pc->id == 2; });
  EXPECT_EQ(GetComputerList(), first);
  auto* d = new MemoryDisk(8);
  first->AppendDisk(d);
  EXPECT_EQ(d->number, 2u);
}

}  // namespace
