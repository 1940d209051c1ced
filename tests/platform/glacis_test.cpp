/*
 * Runs the gs* disk library against image files in a temporary directory and compares its answers
 * with what sfdisk, stat and direct reads of the images show. A test puts image paths into
 * TABULON_DISKS, calls glacis_test::Reset, may declare volumes, and then starts the library
 * through gsInitLib; drive indexes follow the order of the paths, from 1. Handles from gsOpenDrive
 * and gsOpenVolume carry the requests, while the glacis_test knobs inject faults and expose
 * counters and volume state. The variable and the knobs belong to the whole process, so the
 * fixture clears both after a test.
 */
#include "platform/glacis.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "library/endian.h"
#include "platform/testing/glacis_test_knobs.h"
#include "tests/support/disk_image.h"
#include "tests/support/lock_holder.h"

using namespace tabulon::test;

namespace {

// Builds a record whose first four bytes state its size in little-endian order. The stated size
// may differ from the real one, which lets a test lie about it. The rest is 0xCC, so a field the
// library leaves alone is told from one it set to zero. The buffer never gets smaller than the
// four bytes the size needs.
std::vector<uint8_t> Rec(uint32_t size, uint32_t stated) {
  std::vector<uint8_t> r(std::max<uint32_t>(size, 4), 0xCC);
  put_le32(r.data(), stated);
  return r;
}
std::vector<uint8_t> Rec(uint32_t size) { return Rec(size, size); }

// Decodes little-endian UTF-16 units up to a zero unit or the given limit, whichever comes first.
// A field filled to its last unit therefore needs no terminator.
std::u16string Text16(const uint8_t* p, size_t units) {
  std::u16string out;
  for (size_t i = 0; i < units && (p[2 * i] | p[2 * i + 1]); ++i) out.push_back(static_cast<char16_t>(p[2 * i] | p[2 * i + 1] << 8));
  return out;
}

// Describes a volume of one extent. Start and length are counted in sectors, and a letter of 0
// means the volume has none.
glacis_test::VolumeSpec OnDrive(uint32_t drive, uint64_t start, uint64_t length, char letter = 0, uint32_t flags = 0,
                                std::u16string name = {}) {
  glacis_test::VolumeSpec spec;
  spec.extents = {{drive, start, length}};
  spec.letter = letter;
  spec.flags = flags;
  spec.name = std::move(name);
  return spec;
}

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17. The sequence repeats after 256
// bytes, which makes the sectors of one pattern alike; tests use different seeds to tell old
// content from new.
std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

class Glacis : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so Reset has let the images go by the time
  // the temporary directory object ends.
  void TearDown() override {
    unsetenv("TABULON_DISKS");
    glacis_test::Reset();
  }

  // Serves the given paths as the machine's disks and starts the library.
  void Serve(const std::vector<std::string>& paths) {
    std::string list;
    // Paths are joined as they stand, without escaping, so a path holding ':' cannot be passed
    // here; the test of the list syntax builds its own string.
    for (const auto& p : paths) list += (list.empty() ? "" : ":") + p;
    setenv("TABULON_DISKS", list.c_str(), 1);
    // The variable is set before Reset, and Reset comes before the start. Tests that declare
    // volumes cannot use this helper, because the declarations belong between Reset and Start.
    glacis_test::Reset();
    Start();
  }
  // A failed ASSERT leaves this helper alone, not the test that called it, so the test goes on and
  // fails at its next library call.
  void Start() {
    auto info = Rec(kGsInitInfoSize);
    ASSERT_EQ(gsInitLib(nullptr, info.data()), kGsOk);
  }
  // Opens a new handle at each call. EXPECT is used because ASSERT cannot stand in a function that
  // returns a value; on failure the caller gets whatever the library left in h, which begins as
  // null.
  gsHandle Drive(uint32_t index) {
    gsHandle h = nullptr;
    EXPECT_EQ(gsOpenDrive(index, &h), kGsOk);
    return h;
  }
  gsHandle OpenVolume(uint32_t position) {
    gsHandle h = nullptr;
    EXPECT_EQ(gsOpenVolume(position, &h), kGsOk);
    return h;
  }

  // Constructed anew for each test, so image names can repeat between tests without meeting.
  TempDir dir;
};

// A 64 MiB disk with two partitions, the fixture of the volume tests.
struct TwoPartitions {
  // The path as it goes into TABULON_DISKS.
  std::string image;
  // Start and size in sectors as sfdisk reads them back: 2048 and 40960 for the first, 43008 and
  // 20480 for the second. The second starts right where the first ends, and the sectors from 63488
  // to 131071 belong to no partition.
  std::vector<SfdiskEntry> parts;
};
// The partition entries are read back from the finished image instead of being repeated by hand,
// so the tests compare the library with sfdisk's view of the disk.
TwoPartitions MakeTwoPartitions(const TempDir& dir) {
  TwoPartitions out;
  out.image = MakeImage(dir, "two.img", {64ull << 20, "label: dos\nstart=2048, size=40960, type=6\nstart=43008, size=20480, type=83\n", {}});
  out.parts = SfdiskEntries(out.image);
  return out;
}

// An unset variable, an empty one and one holding just separators must come to the same: the
// library starts normally and has neither drives nor volumes. Empty pieces between separators must
// not become refused drives, which would raise the count.
TEST_F(Glacis, NoVariableOrNothingServableMeansNoDisks) {
  struct Case {
    const char* name;
    bool set;
    std::string value;
  } cases[] = {{"unset", false, ""}, {"empty", true, ""}, {"only separators", true, "::"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set) setenv("TABULON_DISKS", c.value.c_str(), 1);
    else unsetenv("TABULON_DISKS");
    glacis_test::Reset();
    Start();
    // Starts at a value that cannot be the answer, so a call that returns kGsOk without storing
    // the count is noticed.
    uint32_t count = 99;
    ASSERT_EQ(gsGetDrives(&count), kGsOk);
    EXPECT_EQ(count, 0u);
    gsHandle h = nullptr;
    EXPECT_NE(gsOpenDrive(1, &h), kGsOk);
    EXPECT_EQ(gsGetVolumes(&count), kGsOk);
    EXPECT_EQ(count, 0u);
  }
}

// A path that is no usable disk keeps its drive index, refused with its reason, so that the disk
// after it keeps its own; one disk named twice is served once.
TEST_F(Glacis, AnUnusablePathIsReportedAndKeepsItsPlace) {
  std::string good = MakeImage(dir, "good.img", {1ull << 20, "", {}});
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string link = dir.file("link.img");
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  std::string hard = dir.file("hard.img");
  // The local string named link hides the function of that name, hence the leading ::.
  ASSERT_EQ(::link(good.c_str(), hard.c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing file", dir.file("none.img"), "No such file or directory"},
      {"a directory", dir.path(), "not a disk image or block device"},
      {"a fifo", fifo, "not a disk image or block device"},
      {"a symlink to the good image", link, "the same disk as"},
      {"a hard link to the good image", hard, "the same disk as"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The duplicates come after the disk they repeat; the others before it.
    const bool duplicate = std::string(c.reason) == "the same disk as";
    Serve(duplicate ? std::vector<std::string>{good, c.path} : std::vector<std::string>{c.path, good});
    const uint32_t bad = duplicate ? 2 : 1, ok = duplicate ? 1 : 2;
    uint32_t count = 0;
    ASSERT_EQ(gsGetDrives(&count), kGsOk);
    EXPECT_EQ(count, 2u);
    gsHandle h = nullptr;
    // Opening by index tells a refused path apart from an index that does not exist; the path and
    // the reason are then fetched by the same index, without a handle.
    EXPECT_EQ(gsOpenDrive(bad, &h), kGsErrUnusable);
    char path[512], reason[256];
    ASSERT_EQ(gsGetUnusableDrive(bad, path, sizeof path, reason, sizeof reason), kGsOk);
    EXPECT_EQ(std::string(path), c.path);
    // A search instead of a comparison, since the reason may carry more text, such as the disk
    // that a duplicate repeats.
    EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
    // A usable drive has no reason to report, so asking for one is a wrong parameter and not an
    // empty answer.
    EXPECT_EQ(gsGetUnusableDrive(ok, path, sizeof path, reason, sizeof reason), kGsErrBadParameter);
    auto info = Rec(kGsDriveInfoSize);
    ASSERT_EQ(gsGetDriveInfo(Drive(ok), info.data()), kGsOk);
    // The drive is named by the path first listed for it, also where a link to the same file
    // follows. Widening char by char matches UTF-16 for ASCII paths.
    EXPECT_EQ(Text16(info.data() + gs_drive::kName, gs_drive::kNameUnits), std::u16string(good.begin(), good.end()));
  }
}

// A read-only image says so in its drive flags; flushes reach the image; the identity of an
// image is its device and inode.
TEST_F(Glacis, ReadOnlyFlagFlushAndIdentity) {
  std::string image = MakeImage(dir, "ro.img", {1ull << 20, "", {}});
  std::string other = MakeImage(dir, "rw.img", {1ull << 20, "", {}});
  ASSERT_EQ(chmod(image.c_str(), 0400), 0);
  Serve({image, other});
  // Tests may run with rights that ignore file modes: the drive is then made read-only as an
  // image opened for reading only would be.
  if (access(image.c_str(), W_OK) == 0) glacis_test::MakeDriveReadOnly(1);
  // Drive 2 is the control: the flag has to be set on the first drive and clear on the second, so
  // a flag that is constant fails one of the two rounds.
  for (uint32_t i : {1u, 2u}) {
    auto info = Rec(kGsDriveInfoSize);
    ASSERT_EQ(gsGetDriveInfo(Drive(i), info.data()), kGsOk);
    EXPECT_EQ((le32(info.data() + gs_drive::kFlags) & gs_drive::kFlagReadOnly) != 0, i == 1);
  }
  gsHandle rw = Drive(2);
  auto data = Pattern(512, 9);
  ASSERT_EQ(gsWriteDrive(rw, 5, 0, 1, data.data()), kGsOk);
  ASSERT_EQ(gsFlushDrive(rw), kGsOk);
  EXPECT_EQ(glacis_test::DriveCounters(2).flushes, 1u);
  uint64_t device = 0, inode = 0;
  // Preset to a value other than 0, since 0 is the expected answer for an image file, which is no
  // block device.
  uint32_t block = 9;
  ASSERT_EQ(gsGetDriveIdentity(rw, &device, &inode, &block), kGsOk);
  struct stat st {};
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(block, 0u);
  // An image has no identify block: the answer says so and leaves no stale bytes behind.
  std::vector<uint8_t> identify(kGsIdentifySize, 0xEE);
  uint32_t present = 7;
  ASSERT_EQ(gsGetDriveIdentify(rw, identify.data(), kGsIdentifySize, &present), kGsOk);
  EXPECT_EQ(present, 0u);
  EXPECT_EQ(std::count(identify.begin(), identify.end(), 0), static_cast<std::ptrdiff_t>(kGsIdentifySize));
  // The size has to fit and both pointers are required, even though an image has nothing to put in
  // the block.
  EXPECT_EQ(gsGetDriveIdentify(rw, identify.data(), kGsIdentifySize - 1, &present), kGsErrBadParameter);
  EXPECT_EQ(gsGetDriveIdentify(rw, nullptr, kGsIdentifySize, &present), kGsErrBadParameter);
  EXPECT_EQ(gsGetDriveIdentify(rw, identify.data(), kGsIdentifySize, nullptr), kGsErrBadParameter);
  // The hook is asked before a request goes through and its answer becomes the result. Its second
  // argument is the kind of request: 'f' is a flush here, and 'w' is a write in the zeroing test.
  glacis_test::SetRequestHook([](uint32_t, char op, uint64_t, uint64_t) { return op == 'f' ? kGsErrIo : kGsOk; });
  EXPECT_EQ(gsFlushDrive(rw), kGsErrIo);
  // Takes the hook out again so that later requests are not answered by it.
  glacis_test::SetRequestHook(nullptr);
}

// Checks each drive record against the size of its file and against a fixed translated geometry. A
// missing path in the middle of the list shows that the later drives keep the index their place
// gives them.
TEST_F(Glacis, DrivesAreTheNamedImagesWithTheirSizeAndTranslatedGeometry) {
  // Images answer with 255 heads and 63 sectors per track whatever their size, as sfdisk assumes.
  struct Case {
    const char* name;
    uint64_t bytes;
    const char* sfdisk;
    uint32_t heads;
  } cases[] = {
      {"8 MiB dos", 8ull << 20, "label: dos\nstart=2048, type=83\n", 255},
      {"odd byte count", (1ull << 20) + 100, "", 255},
      {"700 MiB dos", 700ull << 20, "label: dos\nstart=2048, type=7\n", 255},
      {"1.5 GiB gpt", 1536ull << 20, "label: gpt\nstart=2048, size=100000\n", 255},
      {"5 GiB dos", 5ull << 30, "label: dos\nstart=2048, type=c\n", 255},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(MakeImage(dir, std::string(c.name) + ".img", {c.bytes, c.sfdisk, {}}));
  std::vector<std::string> served = paths;
  served.insert(served.begin() + 1, dir.file("not-there.img"));  // refused, later drives keep their index
  Serve(served);

  uint32_t count = 0;
  ASSERT_EQ(gsGetDrives(&count), kGsOk);
  ASSERT_EQ(count, std::size(cases) + 1);
  for (uint32_t i = 1; i <= std::size(cases); ++i) {
    const Case& c = cases[i - 1];
    SCOPED_TRACE(c.name);
    // The missing path was inserted as drive 2. The first case is therefore drive 1, the second is
    // drive 3, and case i in general is drive i + 1.
    const uint32_t index = i == 1 ? 1 : i + 1;
    auto info = Rec(kGsDriveInfoSize);
    ASSERT_EQ(gsGetDriveInfo(Drive(index), info.data()), kGsOk);
    const uint8_t* r = info.data();
    uint64_t total = le64(r + gs_drive::kTotalSectors);
    // Whole sectors count and a partial one at the end does not: 1 MiB + 100 bytes gives 2048
    // sectors.
    EXPECT_EQ(total, std::filesystem::file_size(paths[i - 1]) / 512);
    EXPECT_EQ(le32(r + gs_drive::kBytesPerSector), 512u);
    EXPECT_EQ(le32(r + gs_drive::kHeads), c.heads);
    EXPECT_EQ(le32(r + gs_drive::kSectorsPerTrack), 63u);
    // Masking both bits and comparing with one of them asks for the valid bit set and the unused
    // bit clear in a single check.
    EXPECT_EQ(le32(r + gs_drive::kFlags) & (gs_drive::kFlagValid | gs_drive::kFlagUnused), gs_drive::kFlagValid);
    EXPECT_EQ(Text16(r + gs_drive::kName, gs_drive::kNameUnits), std::u16string(paths[i - 1].begin(), paths[i - 1].end()));
    // The BIOS view: the same heads and track, as many whole cylinders as fit, at most 1024.
    EXPECT_EQ(le32(r + gs_drive::kBiosNumber), 0x7Fu + index);
    ASSERT_TRUE(le32(r + gs_drive::kFlags) & gs_drive::kFlagBiosGeometry);
    // The field holds the highest head number, counted from 0, so 254 stands for 255 heads.
    EXPECT_EQ(r[gs_drive::kBiosHighestHead] + 1u, c.heads);
    EXPECT_EQ(r[gs_drive::kBiosSectorByte] & 0x3F, 63);
    // The highest cylinder number is split as in the BIOS interface: the low eight bits have their
    // own byte, and bits 8 and 9 sit above the six bits of the sector number. For 5 GiB, 10485760
    // sectors / 16065 gives 652 whole cylinders; the highest is 651, stored as 2 and 139, and 2 *
    // 256 + 139 + 1 is 652 again.
    uint64_t cylinders = (r[gs_drive::kBiosSectorByte] >> 6) * 256u + r[gs_drive::kBiosCylinderByte] + 1;
    uint64_t per_cylinder = c.heads * 63ull;
    // The geometry must not reach past the disk. The max lets a disk smaller than one cylinder
    // through: 2048 sectors still show one cylinder of 16065.
    EXPECT_LE(cylinders * per_cylinder, std::max<uint64_t>(total, per_cylinder));
    if (cylinders < 1024 && total >= per_cylinder) {  // a disk under one cylinder still shows cylinder 0
      // Less than one cylinder may be left over, or the count was rounded down too far. For 5 GiB,
      // 10485760 - 652 * 16065 leaves 11380.
      EXPECT_LT(total - cylinders * per_cylinder, per_cylinder);
    }
  }
}

// Covers the first sector, the last two and the range check just behind them. The image is read
// directly as well, so a library that agreed only with itself would not pass.
TEST_F(Glacis, SectorsRoundTripAtBothEndsAndNothingPastTheEndMoves) {
  std::string image = MakeImage(dir, "d.img", {4ull << 20, "label: dos\nstart=2048, type=83\n", {}});
  Serve({image});
  gsHandle d = Drive(1);
  // 8192 sectors, so the last valid sector number is 8191.
  const uint64_t total = (4ull << 20) / 512;

  // First sector: read what sfdisk wrote, change boot code, write it back; sfdisk still reads the table.
  std::vector<uint8_t> mbr(512);
  ASSERT_EQ(gsReadDrive(d, 0, 0, 1, mbr.data()), kGsOk);
  EXPECT_EQ(mbr, PeekBytes(image, 0, 512));
  // Byte 100 lies in the boot code, well before the partition table at byte 446, so sfdisk must
  // still find its one partition. The XOR with a non-zero value guarantees a change.
  mbr[100] ^= 0x5A;
  ASSERT_EQ(gsWriteDrive(d, 0, 0, 1, mbr.data()), kGsOk);
  EXPECT_EQ(PeekBytes(image, 0, 512), mbr);
  ASSERT_EQ(SfdiskEntries(image).size(), 1u);

  // Last two sectors.
  auto data = Pattern(1024, 3);
  ASSERT_EQ(gsWriteDrive(d, static_cast<uint32_t>(total - 2), 0, 2, data.data()), kGsOk);
  EXPECT_EQ(PeekBytes(image, (total - 2) * 512, 1024), data);
  std::vector<uint8_t> back(1024);
  ASSERT_EQ(gsReadDrive(d, static_cast<uint32_t>(total - 2), 0, 2, back.data()), kGsOk);
  EXPECT_EQ(back, data);

  std::string before = SectorsSha256(image, 0, total);
  // The requests above have been counted already, so the checks at the end compare differences
  // from here.
  auto counters = glacis_test::DriveCounters(1);
  struct Case {
    const char* name;
    // A sector number travels as two 32-bit halves. With high set to 1 the request is for sector
    // 4294967296; a library that dropped the high half would serve sector 0. In the last case 1 +
    // 0xFFFFFFFF becomes 0 in 32-bit arithmetic and would seem to end before the end of the disk,
    // so the sum has to be made in 64 bits.
    uint32_t low, high, count;
  } cases[] = {
      {"starts at the end", static_cast<uint32_t>(total), 0, 1},
      {"runs one past the end", static_cast<uint32_t>(total - 1), 0, 2},
      {"high half set", 0, 1, 1},
      {"count wraps 32 bits", 1, 0, 0xFFFFFFFFu},
  };
  // Room for a single sector, although some cases ask for more. The refusal must come before a
  // byte moves in either direction, and the 0xEE filling shows whether a read did store something.
  std::vector<uint8_t> buffer(512, 0xEE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gsReadDrive(d, c.low, c.high, c.count, buffer.data()), kGsErrOutOfRange);
    EXPECT_EQ(gsWriteDrive(d, c.low, c.high, c.count, buffer.data()), kGsErrOutOfRange);
  }
  EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0xEE));
  EXPECT_EQ(SectorsSha256(image, 0, total), before);
  auto after = glacis_test::DriveCounters(1);
  // One refused read and one refused write per case, so both counters rise by four while the count
  // of written sectors stands still.
  EXPECT_EQ(after.failed_reads - counters.failed_reads, std::size(cases));
  EXPECT_EQ(after.failed_writes - counters.failed_writes, std::size(cases));
  EXPECT_EQ(after.sectors_written, counters.sectors_written);
}

// A request that touches a bad sector fails as a whole: nothing of it reaches the image, and no
// sector of it is counted as moved. A sector told to fail a limited number of times works again
// afterwards.
TEST_F(Glacis, BadSectorsFailTheWholeRequestForAsLongAsTheyAreTold) {
  struct Case {
    const char* name;
    bool write;
    uint32_t fail_times;
    int failures;  // of five attempts
  } cases[] = {
      {"read, always bad", false, glacis_test::kAlways, 5},
      {"write, always bad", true, glacis_test::kAlways, 5},
      {"read, bad twice", false, 2, 2},
      {"write, bad once", true, 1, 1},
  };
  std::string image = MakeImage(dir, "bad.img", {4ull << 20, "label: dos\nstart=2048, type=83\n", {}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve({image});
    gsHandle d = Drive(1);
    // Placed after Serve, whose Reset clears what the previous case set up; the same sector is bad
    // for ever in one case and just twice in another.
    glacis_test::AddBadSector(1, 100, c.fail_times);
    // The request spans 98..103, the bad sector inside; its neighbours alone work.
    auto data = Pattern(6 * 512, c.write ? 11 : 0);
    std::vector<uint8_t> outside(2 * 512);
    ASSERT_EQ(gsReadDrive(d, 96, 0, 2, outside.data()), kGsOk);
    // Writes sectors 104 and 105, right behind the request, as the read before took 96 and 97,
    // right in front of it. Both are outside the range that is hashed below.
    ASSERT_EQ(gsWriteDrive(d, 101 + 3, 0, 2, outside.data()), kGsOk);

    int failures = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::string before = SectorsSha256(image, 98, 6);
      // A fresh copy for each attempt, since a read overwrites its buffer. For reads the pattern
      // in it also shows up a call that reports success without filling it.
      std::vector<uint8_t> buffer = data;
      uint32_t rc = c.write ? gsWriteDrive(d, 98, 0, 6, buffer.data()) : gsReadDrive(d, 98, 0, 6, buffer.data());
      if (rc != kGsOk) {
        ++failures;
        EXPECT_EQ(rc, kGsErrIo);
        EXPECT_EQ(SectorsSha256(image, 98, 6), before) << "a refused request changed the disk";
      } else {
        // After a write the image must hold the data that was sent; after a read the buffer must
        // hold what is in the image.
        EXPECT_EQ(PeekBytes(image, 98 * 512, 6 * 512), c.write ? data : buffer);
      }
    }
    EXPECT_EQ(failures, c.failures);
    auto n = glacis_test::DriveCounters(1);
    EXPECT_EQ(c.write ? n.failed_writes : n.failed_reads, static_cast<uint64_t>(c.failures));
    // The 2 are the neighbouring sectors moved before the loop, and each attempt that worked adds
    // 6. Bad twice on reading gives 2 + 6 * 3 = 20, bad once on writing gives 2 + 6 * 4 = 26, and
    // always bad leaves 2.
    EXPECT_EQ(c.write ? n.sectors_written : n.sectors_read, 2 + 6 * static_cast<uint64_t>(5 - c.failures));
  }
}

// The size stated in a record's first four bytes must equal the expected one exactly. Otherwise
// the call is refused and the record stays as it was, so a caller built for another layout never
// gets a half-filled record.
TEST_F(Glacis, RecordsOfTheWrongSizeAreRefusedUntouched) {
  auto two = MakeTwoPartitions(dir);
  setenv("TABULON_DISKS", two.image.c_str(), 1);
  glacis_test::Reset();
  glacis_test::DeclareVolume(OnDrive(1, two.parts[0].start, two.parts[0].size));
  Start();
  gsHandle d = Drive(1), v = OpenVolume(1);
  // A value the library never gave out. With it the snapshot calls answer kGsErrBadHandle for a
  // record of the right size and kGsErrBadParameter for a wrong one, which shows that the size is
  // checked before the handle.
  gsHandle no_snapshot = reinterpret_cast<gsHandle>(uintptr_t{0x7777});
  struct Case {
    const char* name;
    uint32_t size;
    std::function<uint32_t(void*)> call;
    uint32_t right_size_answer;
  } cases[] = {
      {"library", kGsInitInfoSize, [](void* r) { return gsInitLib(nullptr, r); }, kGsOk},
      {"drive", kGsDriveInfoSize, [&](void* r) { return gsGetDriveInfo(d, r); }, kGsOk},
      {"volume", kGsVolumeInfoSize, [&](void* r) { return gsGetVolumeInfo(v, r); }, kGsOk},
      {"volume statistics", kGsVolumeStatSize, [&](void* r) { return gsGetVolumeStat(v, r); }, kGsOk},
      {"snapshot read", kGsSnapReadSize, [&](void* r) { return gsRead(no_snapshot, r); }, kGsErrBadHandle},
      {"snapshot bitmap", kGsSnapBitmapSize, [&](void* r) { return gsSetBitmap(no_snapshot, r); }, kGsErrBadHandle},
      {"snapshot position", kGsSnapReadInfoSize, [&](void* r) { return gsGetReadInfo(no_snapshot, r); }, kGsErrBadHandle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t stated : {0u, c.size - 1, c.size + 1, c.size * 2}) {
      // The buffer keeps its real size and just the stated one is wrong. With a stated size above
      // the real one, a library that believed it would write past the buffer.
      auto r = Rec(c.size, stated);
      auto copy = r;
      EXPECT_EQ(c.call(r.data()), kGsErrBadParameter) << "stated size " << stated;
      EXPECT_EQ(r, copy);
    }
    EXPECT_EQ(c.call(nullptr), kGsErrBadParameter);
    // Zeros matter for the volume record, which also carries input: its extent pointer must be
    // null here, and the 0xCC filling would be taken for an address.
    std::vector<uint8_t> r(c.size, 0);  // zeroed as the engine hands records over
    put_le32(r.data(), c.size);
    EXPECT_EQ(c.call(r.data()), c.right_size_answer);
  }
}

// Each call has to look its handle up and check its kind before using it. A forged value must not
// be followed as a pointer, and a drive handle must not pass for a volume handle.
TEST_F(Glacis, HandlesTheLibraryDidNotIssueAreRefused) {
  auto two = MakeTwoPartitions(dir);
  setenv("TABULON_DISKS", two.image.c_str(), 1);
  glacis_test::Reset();
  glacis_test::DeclareVolume(OnDrive(1, two.parts[0].start, two.parts[0].size));
  Start();
  // Opened and closed before the other two are opened. If the library gave the same value out
  // again for a later handle, the closed case would reach a live object.
  gsHandle closed = Drive(1);
  ASSERT_EQ(gsClose(closed), kGsOk);
  gsHandle volume = OpenVolume(1);
  gsHandle drive = Drive(1);
  struct Case {
    const char* name;
    gsHandle as_drive;
    gsHandle as_volume;
  } cases[] = {
      {"null", nullptr, nullptr},
      {"forged", reinterpret_cast<gsHandle>(uintptr_t{0x12345678}), reinterpret_cast<gsHandle>(uintptr_t{0x12345678})},
      {"closed", closed, closed},
      {"other kind", volume, drive},
  };
  std::vector<uint8_t> buffer(512);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = Rec(kGsDriveInfoSize);
    EXPECT_EQ(gsGetDriveInfo(c.as_drive, info.data()), kGsErrBadHandle);
    EXPECT_EQ(gsReadDrive(c.as_drive, 0, 0, 1, buffer.data()), kGsErrBadHandle);
    EXPECT_EQ(gsWriteDrive(c.as_drive, 0, 0, 1, buffer.data()), kGsErrBadHandle);
    EXPECT_EQ(gsLockVolume(c.as_volume, kGsLockMode1), kGsErrBadHandle);
    EXPECT_EQ(gsDeleteVolume(c.as_volume), kGsErrBadHandle);
  }
  // Closing twice is refused as well, so a second close cannot hit another handle.
  EXPECT_EQ(gsClose(closed), kGsErrBadHandle);

  // Stopping the library ends every handle, and so every lock.
  ASSERT_EQ(gsLockVolume(volume, kGsLockExclusive), kGsOk);
  ASSERT_EQ(gsDoneLib(), kGsOk);
  // A stopped library says that it is not running before it looks at the handle. After the restart
  // the same handle is simply unknown.
  EXPECT_EQ(gsReadDrive(drive, 0, 0, 1, buffer.data()), kGsErrNotInitialized);
  // There is no Reset in between, so the declared volume is still there to be asked whether its
  // lock has gone.
  Start();
  EXPECT_EQ(gsReadDrive(drive, 0, 0, 1, buffer.data()), kGsErrBadHandle);
  EXPECT_FALSE(glacis_test::Volume(1)->locked);
}

// The extent list is fetched in two steps. A call with a null extent pointer reports the bytes
// needed, and a second call with the pointer and exactly that size fills the list.
TEST_F(Glacis, VolumeRecordDescribesTheDeclaredVolumes) {
  auto two = MakeTwoPartitions(dir);
  setenv("TABULON_DISKS", two.image.c_str(), 1);
  glacis_test::Reset();
  ASSERT_EQ(glacis_test::DeclareVolume(OnDrive(1, two.parts[0].start, two.parts[0].size, 'E', 1, u"Data")), 1u);
  ASSERT_EQ(glacis_test::DeclareVolume(OnDrive(1, two.parts[1].start, two.parts[1].size, 0, 0)), 2u);
  // DeclareVolume returns the volume number, or 0 for a refusal. Sectors 43016 to 43031 lie inside
  // the second volume. The letter case uses sector 100, in front of both volumes, so that nothing
  // but the letter can be the reason.
  EXPECT_EQ(glacis_test::DeclareVolume(OnDrive(1, two.parts[1].start + 8, 16)), 0u) << "overlap accepted";
  EXPECT_EQ(glacis_test::DeclareVolume(OnDrive(1, 100, 16, 'E')), 0u) << "letter in use accepted";
  EXPECT_EQ(glacis_test::DeclareVolume(OnDrive(2, 100, 16)), 0u) << "missing drive accepted";
  Start();

  uint32_t count = 0;
  ASSERT_EQ(gsGetVolumes(&count), kGsOk);
  ASSERT_EQ(count, 2u);
  struct Case {
    const char* name;
    char letter;
    uint32_t flags;
  } cases[] = {{"first", 'E', 1}, {"second", 0, 0}};
  for (uint32_t i = 1; i <= count; ++i) {
    const Case& c = cases[i - 1];
    SCOPED_TRACE(c.name);
    gsHandle v = OpenVolume(i);
    auto r = Rec(kGsVolumeInfoSize);
    // The extent pointer in the record is input. Cleared, it makes this the asking call; the 0xCC
    // filling would be read as an address.
    std::memset(r.data() + 4, 0, r.size() - 4);
    ASSERT_EQ(gsGetVolumeInfo(v, r.data()), kGsOk);
    EXPECT_EQ(le32(r.data() + gs_volume::kNumber), i);
    EXPECT_EQ(le32(r.data() + gs_volume::kSectorSize), 512u);
    EXPECT_EQ(le64(r.data() + gs_volume::kSectors), two.parts[i - 1].size);
    EXPECT_EQ(r[gs_volume::kLetter], static_cast<uint8_t>(c.letter));
    EXPECT_EQ(le32(r.data() + gs_volume::kFlags), c.flags);
    std::u16string name = Text16(r.data() + gs_volume::kName, gs_volume::kNameUnits);
    ASSERT_FALSE(name.empty());
    // One extent, so the size needed is that of a single extent record.
    ASSERT_EQ(le32(r.data() + gs_volume::kExtentBytes), kGsVolumeExtentSize);

    // Second call with the extent pointer set; a stated extent size other than the reported one is refused.
    std::vector<uint8_t> extent(kGsVolumeExtentSize, 0xCC);
    auto where = reinterpret_cast<uintptr_t>(extent.data());
    put_le32(r.data() + gs_volume::kExtentPointerLow, static_cast<uint32_t>(where));
    // Widened to 64 bits before the shift, because shifting a 32-bit uintptr_t by 32 is undefined.
    put_le32(r.data() + gs_volume::kExtentPointerHigh, static_cast<uint32_t>(uint64_t{where} >> 32));
    // One byte short is answered as too small and the right size is put back into the record. The
    // next step states a size that is far too large, which is a wrong parameter and not a buffer
    // big enough.
    put_le32(r.data() + gs_volume::kExtentBytes, kGsVolumeExtentSize - 1);
    EXPECT_EQ(gsGetVolumeInfo(v, r.data()), kGsErrBufferTooSmall);
    EXPECT_EQ(le32(r.data() + gs_volume::kExtentBytes), kGsVolumeExtentSize);
    put_le32(r.data() + gs_volume::kExtentBytes, 0xCCCCCCCC);  // stale bytes
    EXPECT_EQ(gsGetVolumeInfo(v, r.data()), kGsErrBadParameter);
    put_le32(r.data() + gs_volume::kExtentBytes, kGsVolumeExtentSize);
    // Neither refusal may have written to the list.
    EXPECT_EQ(extent, std::vector<uint8_t>(kGsVolumeExtentSize, 0xCC));
    ASSERT_EQ(gsGetVolumeInfo(v, r.data()), kGsOk);
    EXPECT_EQ(le32(extent.data() + gs_volume::kExtentDrive), 1u);
    EXPECT_EQ(le64(extent.data() + gs_volume::kExtentStart), two.parts[i - 1].start);
    EXPECT_EQ(le64(extent.data() + gs_volume::kExtentLength), two.parts[i - 1].size);

    uint32_t number = 0;
    // The name from the record must lead back to the same volume, also for the second one, which
    // has no letter.
    ASSERT_EQ(gsGetVolumeNumber((name + u"").c_str(), &number), kGsOk);
    EXPECT_EQ(number, i);

    // The volume reads from its own first sector.
    std::vector<uint8_t> first(512);
    ASSERT_EQ(gsReadVolume(v, 0, 0, 1, first.data()), kGsOk);
    EXPECT_EQ(first, PeekBytes(two.image, two.parts[i - 1].start * 512, 512));
    // The sector number equals the volume's size, one past its end. The disk goes on there, so the
    // limit checked has to be the volume's and not the drive's.
    EXPECT_EQ(gsReadVolume(v, static_cast<uint32_t>(two.parts[i - 1].size), 0, 1, first.data()), kGsErrOutOfRange);
  }
  uint32_t number = 0;
  // A letter is found in lower case and with a backslash after the colon.
  EXPECT_EQ(gsGetVolumeNumber(u"e:\\", &number), kGsOk);
  EXPECT_EQ(number, 1u);
  EXPECT_NE(gsGetVolumeNumber(u"F:", &number), kGsOk);
  // Bit 0 stands for A. The mask covers bits 2 to 25, C to Z, so A and B are never offered. E is
  // bit 4, and taking it out leaves 0x03FFFFEC.
  EXPECT_EQ(gsGetFreeLetters(), 0x03FFFFFCu & ~(1u << ('E' - 'A')));
}

// A lock belongs to the handle that took it, not to the volume or the process. A second handle can
// neither lock, unlock nor delete meanwhile, and closing the owner releases the lock.
TEST_F(Glacis, LocksBelongToOneHandleAndBusyVolumesRefuseUntilDismounted) {
  auto two = MakeTwoPartitions(dir);
  setenv("TABULON_DISKS", two.image.c_str(), 1);
  glacis_test::Reset();
  uint32_t n = glacis_test::DeclareVolume(OnDrive(1, two.parts[0].start, two.parts[0].size, 'E', 1));
  Start();
  gsHandle a = OpenVolume(1), b = OpenVolume(1);

  // A mode the library does not know is refused before a lock is taken; the next call would
  // otherwise meet one.
  EXPECT_EQ(gsLockVolume(a, 3), kGsErrBadParameter);
  ASSERT_EQ(gsLockVolume(a, kGsLockMode2), kGsOk);
  EXPECT_EQ(glacis_test::Volume(n)->lock_mode, kGsLockMode2);
  EXPECT_EQ(gsLockVolume(b, kGsLockMode1), kGsErrDenied);
  EXPECT_EQ(gsUnlockVolume(b), kGsErrDenied);
  EXPECT_EQ(gsDeleteVolume(b), kGsErrDenied);
  ASSERT_EQ(gsUnlockVolume(a), kGsOk);
  ASSERT_EQ(gsLockVolume(b, kGsLockExclusive), kGsOk);
  ASSERT_EQ(gsClose(b), kGsOk);
  EXPECT_FALSE(glacis_test::Volume(n)->locked) << "closing the handle keeps its lock";

  // Makes the volume busy with open files listed by process id. No handle holds a lock now, so the
  // refusals that follow come from the busy state alone.
  glacis_test::SetVolumeBusy(n, true, {{42, {u"E:\\a.txt", u"E:\\dir\\b"}}, {0xFFFFFFFF, {u"E:\\pagefile.sys"}}});
  EXPECT_EQ(gsLockVolume(a, kGsLockMode1), kGsErrDenied);
  EXPECT_EQ(gsDeleteVolume(a), kGsErrDenied);

  uint32_t size = 0;
  // With a null buffer the call just reports the size. Here it is 4 for the count, 4 + 18 + 18 + 2
  // for the first process and 4 + 32 + 2 for the second, 84 bytes together.
  ASSERT_EQ(gsGetVolumeOpenedFiles(a, &size, nullptr), kGsOk);
  std::vector<uint8_t> list(size + 8, 0xCC);
  uint32_t small = size - 1;
  EXPECT_EQ(gsGetVolumeOpenedFiles(a, &small, list.data()), kGsErrBufferTooSmall);
  EXPECT_EQ(small, size);
  // The size goes in as the room available and comes back as the bytes used, so a buffer 8 bytes
  // too large must still report the exact size.
  uint32_t room = static_cast<uint32_t>(list.size());
  ASSERT_EQ(gsGetVolumeOpenedFiles(a, &room, list.data()), kGsOk);
  ASSERT_EQ(room, size);
  // count, then per process: id, names each ended by a zero unit, an empty name last.
  const uint8_t* p = list.data();
  ASSERT_EQ(le32(p), 2u);
  p += 4;
  std::vector<std::pair<uint32_t, std::vector<std::u16string>>> read;
  for (int i = 0; i < 2; ++i) {
    read.push_back({le32(p), {}});
    p += 4;
    // Each name moves p by its units and its zero unit, two bytes apiece. An empty name ends the
    // loop without moving p, so its zero unit is skipped separately afterwards.
    for (std::u16string name; !(name = Text16(p, 300)).empty(); p += 2 * (name.size() + 1)) read.back().second.push_back(name);
    p += 2;
  }
  EXPECT_EQ(p - list.data(), static_cast<ptrdiff_t>(size));
  EXPECT_EQ(read[0].first, 42u);
  EXPECT_EQ(read[0].second, (std::vector<std::u16string>{u"E:\\a.txt", u"E:\\dir\\b"}));
  EXPECT_EQ(read[1].first, 0xFFFFFFFFu);
  EXPECT_EQ(read[1].second, (std::vector<std::u16string>{u"E:\\pagefile.sys"}));

  // A forced dismount closes the files; the lock then works.
  ASSERT_EQ(gsDismountVolume(a), kGsOk);
  EXPECT_EQ(glacis_test::Volume(n)->dismounts, 1u);
  EXPECT_FALSE(glacis_test::Volume(n)->busy);
  ASSERT_EQ(gsGetVolumeOpenedFiles(a, &size, nullptr), kGsOk);
  // Just the four bytes of a count of 0 are left once no process has files open.
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(gsLockVolume(a, kGsLockMode1), kGsOk);
}

// Follows letters and volumes through one sequence in which later steps rely on earlier ones: G
// stays on the second volume until it is deleted, and the volume made at sector 70000 is the one
// that grows.
TEST_F(Glacis, LettersCreationExtensionAndDeletionChangeTheOsVolumes) {
  auto two = MakeTwoPartitions(dir);
  setenv("TABULON_DISKS", two.image.c_str(), 1);
  glacis_test::Reset();
  uint32_t first = glacis_test::DeclareVolume(OnDrive(1, two.parts[0].start, two.parts[0].size, 'E', 1));
  uint32_t second = glacis_test::DeclareVolume(OnDrive(1, two.parts[1].start, two.parts[1].size));
  Start();
  gsHandle d = Drive(1), v1 = OpenVolume(1), v2 = OpenVolume(2);
  auto letter_free = [](char c) { return (gsGetFreeLetters() >> (c - 'A')) & 1; };

  // A letter held by another volume is denied, while B is no letter a volume may have at all,
  // hence the different code.
  EXPECT_EQ(gsSetVolumeLetter(v2, 'E'), kGsErrDenied);
  EXPECT_EQ(gsSetVolumeLetter(v2, 'B'), kGsErrBadParameter);
  ASSERT_EQ(gsSetVolumeLetter(v2, 'G'), kGsOk);
  EXPECT_FALSE(letter_free('G'));
  // 0x7F takes the letter away instead of setting one: E becomes free and the volume's letter
  // reads 0.
  ASSERT_EQ(gsSetVolumeLetter(v1, 0x7F), kGsOk);
  EXPECT_TRUE(letter_free('E'));
  EXPECT_EQ(glacis_test::Volume(first)->letter, 0);
  // By place: a volume there takes it at once.
  ASSERT_EQ(gsSetVolumeLetterEx(d, static_cast<uint32_t>(two.parts[0].start), 0, static_cast<uint32_t>(two.parts[0].size), 0, 'H'), kGsOk);
  EXPECT_EQ(glacis_test::Volume(first)->letter, 'H');

  // A place without volume keeps its letter for the volume made there later.
  const uint32_t start = 70000, length = 4096;
  ASSERT_EQ(gsSetVolumeLetterEx(d, start, 0, length, 0, 'K'), kGsOk);
  EXPECT_FALSE(letter_free('K'));
  ASSERT_EQ(glacis_test::PlaceLetters().size(), 1u);
  uint32_t number = 0;
  gsHandle made = nullptr;
  EXPECT_EQ(gsCreateVolume(d, static_cast<uint32_t>(two.parts[1].start + 10), 0, length, 0, &number, 0, 0, 0, &made), kGsErrDenied)
      << "overlap";
  // 131000 + 100 is 131100, past the 131072 sectors of the disk.
  EXPECT_EQ(gsCreateVolume(d, 131000, 0, 100, 0, &number, 0, 0, 0, &made), kGsErrOutOfRange);
  // Covers 63488 to 69899, free sectors between the second volume and the place at 70000. Nothing
  // but the letter G, held by the second volume, can be the reason for the refusal.
  ASSERT_EQ(gsCreateVolume(d, two.parts[1].start + two.parts[1].size, 0, start - 100 - (two.parts[1].start + two.parts[1].size),
                           0, &number, 'G', 0, 0, &made),
            kGsErrDenied)
      << "letter in use";
  ASSERT_EQ(gsCreateVolume(d, start, 0, length, 0, &number, 0, 0, 0, &made), kGsOk);
  // No letter was given at creation, so K comes from the place, and the stored entry is used up by
  // it.
  EXPECT_EQ(glacis_test::Volume(number)->letter, 'K');
  EXPECT_TRUE(glacis_test::PlaceLetters().empty());
  uint32_t count = 0;
  ASSERT_EQ(gsGetVolumes(&count), kGsOk);
  EXPECT_EQ(count, 3u);

  // Growth: up to the end of the disk, not over another volume, never a shrink.
  EXPECT_EQ(gsExtendVolume(made, length - 1, 0), kGsErrBadParameter);
  // From 70000 the disk has 61072 sectors left. One more is refused, and exactly that many is
  // accepted next.
  EXPECT_EQ(gsExtendVolume(made, 131072 - start + 1, 0), kGsErrOutOfRange);
  ASSERT_EQ(gsExtendVolume(made, 131072 - start, 0), kGsOk);
  EXPECT_EQ(glacis_test::Volume(number)->extents[0].length, 131072u - start);
  // The volumes touch, so one more sector would be 43008, the first of the second volume.
  EXPECT_EQ(gsExtendVolume(v1, static_cast<uint32_t>(two.parts[0].size + 1), 0), kGsErrDenied) << "grew over the next volume";

  // Writes through the drive count on the volumes they touch.
  std::vector<uint8_t> sector(512, 1);
  // The write goes to the drive and not to a volume handle, so the library has to find the volume
  // from the sector. The second volume counts it and the first stays at 0.
  ASSERT_EQ(gsWriteDrive(d, static_cast<uint32_t>(two.parts[1].start), 0, 1, sector.data()), kGsOk);
  auto stat = Rec(kGsVolumeStatSize);
  ASSERT_EQ(gsGetVolumeStat(v2, stat.data()), kGsOk);
  EXPECT_EQ(le64(stat.data() + gs_stat::kWriteCounter), 1u);
  ASSERT_EQ(gsGetVolumeStat(v1, stat.data()), kGsOk);
  EXPECT_EQ(le64(stat.data() + gs_stat::kWriteCounter), 0u);

  // Deletion frees the letter; the handle then answers that the volume is gone.
  ASSERT_EQ(gsDeleteVolume(v2), kGsOk);
  EXPECT_FALSE(glacis_test::Volume(second));
  EXPECT_TRUE(letter_free('G'));
  // The handle was issued properly and is still open, so the answer is that the volume is gone and
  // not that the handle is bad.
  EXPECT_EQ(gsLockVolume(v2, kGsLockMode1), kGsErrGone);
  ASSERT_EQ(gsGetVolumes(&count), kGsOk);
  EXPECT_EQ(count, 2u);

  ASSERT_EQ(gsMakeDriveInvisible(d), kGsOk);
  EXPECT_TRUE(glacis_test::DriveInvisible(1));
  // A volume on an image file has snapshots (their reading is tested on its own).
  gsHandle snapshot = nullptr;
  EXPECT_EQ(gsCreateSnapshot(v1, &snapshot), kGsOk);
  EXPECT_NE(snapshot, nullptr);
  EXPECT_EQ(gsClose(snapshot), kGsOk);
}

// A re-read of the partition table is recorded together with the layout passed, or with none, and
// the answer set by the knob is returned. Layouts that cannot be right are refused before they are
// recorded.
TEST_F(Glacis, TableReReadsAreRecordedWithTheirLayout) {
  std::string image = MakeImage(dir, "t.img", {8ull << 20, "label: dos\nstart=2048, type=83\n", {}});
  Serve({image});
  gsHandle d = Drive(1);
  // A layout of four records: one partition, three empty.
  std::vector<uint8_t> layout(8 + 4 * 32, 0);
  put_le32(layout.data(), 4);
  auto put64 = [&](size_t at, uint64_t v) {
    put_le32(layout.data() + at, static_cast<uint32_t>(v));
    put_le32(layout.data() + at + 4, static_cast<uint32_t>(v >> 32));
  };
  put64(8, 2048 * 512);
  // From sector 2048 to the end of the 16384 sectors, so one sector more is already too long. The
  // check below uses this.
  put64(16, (16384 - 2048) * 512ull);
  layout[8 + 24] = 0x83;

  struct Case {
    const char* name;
    uint32_t answer;   // what the knob makes the OS answer
    bool with_layout;
  } cases[] = {{"taken at once", kGsOk, true}, {"only after a restart", kGsErrRestartNeeded, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    glacis_test::SetInvalidateAnswer(c.answer);
    EXPECT_EQ(gsInvalidateDrive(d, c.with_layout ? layout.data() : nullptr), c.answer);
    auto calls = glacis_test::Invalidations();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().drive, 1u);
    EXPECT_EQ(calls.back().with_layout, c.with_layout);
    // A null layout is recorded as an empty one.
    EXPECT_EQ(calls.back().layout, c.with_layout ? layout : std::vector<uint8_t>{});
  }
  // A layout that reaches past the disk is refused and never handed on.
  put64(16, (16384 - 2048 + 1) * 512ull);
  EXPECT_EQ(gsInvalidateDrive(d, layout.data()), kGsErrBadParameter);
  // The buffer holds four records while the count claims one more than the limit, so the count
  // must be refused before records are read by it.
  put_le32(layout.data(), kGsMaxLayoutEntries + 1);
  EXPECT_EQ(gsInvalidateDrive(d, layout.data()), kGsErrBadParameter);
  // Still the two calls of the loop: a refused layout leaves no record.
  EXPECT_EQ(glacis_test::Invalidations().size(), std::size(cases));
}

// Status and system words set through the knob must reach the caller's record unchanged. They are
// reports and not errors, so initialisation succeeds with them; after one that fails, the library
// counts as not started.
TEST_F(Glacis, InitReportsTheStatusAndSystemWordsItIsGiven) {
  struct Case {
    const char* name;
    bool fail;
    uint32_t status, system;
  } cases[] = {{"plain", false, 0, 0}, {"driver missing, 9x", false, 2, 3}, {"fails", true, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    glacis_test::Reset();
    // Set after Reset and before gsInitLib, as with the other knobs that shape a start.
    glacis_test::SetInitAnswer(c.fail, c.status, c.system);
    auto info = Rec(kGsInitInfoSize);
    uint32_t rc = gsInitLib(nullptr, info.data());
    uint32_t count = 0;
    if (c.fail) {
      EXPECT_NE(rc, kGsOk);
      EXPECT_EQ(gsGetDrives(&count), kGsErrNotInitialized);
      continue;
    }
    ASSERT_EQ(rc, kGsOk);
    EXPECT_EQ(le32(info.data() + gs_init::kStatus), c.status);
    EXPECT_EQ(le32(info.data() + gs_init::kSystem), c.system);
    EXPECT_EQ(gsSetGlobalFlags(1), kGsOk);
    EXPECT_EQ(glacis_test::GlobalFlags(), 1u);
  }
}

// A zeroing is a write whose sectors read back clear: it passes every check a write passes (the
// drive's access, its end, a bad sector, the machine's answer to a write) and, refused, changes
// nothing. Counted as a write, and apart as a zeroing.
TEST_F(Glacis, AZeroingClearsTheSectorsAndIsRefusedWhereAWriteWouldBe) {
  enum class refusal { kNone, kReadOnly, kPastTheEnd, kBadSector, kWriteAnswer };
  struct Case {
    const char* name;
    refusal why;
    uint64_t sector, count;
    uint32_t code;
  } cases[] = {
      {"one sector", refusal::kNone, 100, 1, kGsOk},
      {"over 2 MiB across piece boundaries", refusal::kNone, 2047, 2 * 2048 + 5, kGsOk},
      {"to the last sector", refusal::kNone, 8191 - 7, 8, kGsOk},
      {"read-only drive", refusal::kReadOnly, 100, 16, kGsErrDenied},
      {"past the end", refusal::kPastTheEnd, 8191 - 7, 9, kGsErrOutOfRange},
      {"a bad sector inside", refusal::kBadSector, 100, 16, kGsErrIo},
      {"the machine refuses a write there", refusal::kWriteAnswer, 100, 16, kGsErrIo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = dir.file("zero.img");
    // Takes the name away from the previous case's image, which the library keeps open until Serve
    // resets it, so that this case writes a new file.
    unlink(image.c_str());
    {
      // The inner block closes the stream, and with it flushes the last bytes, before the library
      // opens the image.
      std::ofstream out(image, std::ios::binary);
      const std::vector<uint8_t> bytes = Pattern(4u << 20, 5);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::vector<uint8_t> before = PeekBytes(image, 0, 4u << 20);
    Serve({image});
    if (c.why == refusal::kReadOnly) glacis_test::MakeDriveReadOnly(1);
    // Sector 103, inside the request for 100 to 115 but not at its start, so clearing up to the
    // fault and then failing would show in the comparison.
    if (c.why == refusal::kBadSector) glacis_test::AddBadSector(1, c.sector + 3);
    if (c.why == refusal::kWriteAnswer)
      glacis_test::SetRequestHook([](uint32_t, char op, uint64_t, uint64_t) { return op == 'w' ? kGsErrIo : kGsOk; });
    gsHandle d = Drive(1);
    EXPECT_EQ(gsZeroDrive(d, static_cast<uint32_t>(c.sector), 0, static_cast<uint32_t>(c.count)), c.code);
    glacis_test::SetRequestHook(nullptr);
    const std::vector<uint8_t> after = PeekBytes(image, 0, 4u << 20);
    ASSERT_EQ(after.size(), before.size()) << "the image changed its size";
    const auto n = glacis_test::DriveCounters(1);
    if (c.code != kGsOk) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(n.zeroings, 0u);
      // A refused zeroing counts as one failed write and not as a zeroing.
      EXPECT_EQ(n.failed_writes, 1u);
      continue;
    }
    std::vector<uint8_t> expected = before;
    // The expected image is the old one with the requested range cleared, and the whole image is
    // compared, so sectors cleared in front of the range or behind it are noticed too.
    std::fill(expected.begin() + static_cast<long>(c.sector * 512),
              expected.begin() + static_cast<long>((c.sector + c.count) * 512), 0);
    EXPECT_TRUE(after == expected) << "only the sectors asked for read clear";
    std::vector<uint8_t> read(c.count * 512, 0xEE);
    ASSERT_EQ(gsReadDrive(d, static_cast<uint32_t>(c.sector), 0, static_cast<uint32_t>(c.count), read.data()), kGsOk);
    EXPECT_EQ(std::count(read.begin(), read.end(), 0), static_cast<long>(read.size())) << "read back through the drive";
    EXPECT_EQ(n.zeroings, 1u);
    EXPECT_EQ(n.sectors_zeroed, c.count);
    // The zeroing is counted once as a write with its sectors and once more in the counters of its
    // own. The read just before adds to neither.
    EXPECT_EQ(n.writes, 1u);
    EXPECT_EQ(n.sectors_written, c.count);
    ASSERT_EQ(gsFlushDrive(d), kGsOk);
  }
}

// A drive over a sparse image tells its holes as zeros and its data as data, run by run; where a
// fault could refuse the read (a bad sector, the machine's answer to requests) or past the end,
// it tells nothing and the sectors are read.
TEST_F(Glacis, ADriveTellsTheHolesOfItsImageUnlessAReadThereCouldFail) {
  enum class fault { kNone, kBadSector, kRequestHook };
  struct Case {
    const char* name;
    fault why;
    uint64_t sector, count;
    uint32_t run, zeros;
  } cases[] = {
      {"a hole up to the data", fault::kNone, 0, 8192, 2048, 1},
      {"the data up to the next hole", fault::kNone, 2048, 6144, 128, 0},
      {"the hole at the end", fault::kNone, 2176, 6016, 6016, 1},
      {"past the end", fault::kNone, 8191, 2, 2, 0},
      {"a bad sector in the hole", fault::kBadSector, 0, 8192, 8192, 0},
      {"requests a test answers", fault::kRequestHook, 0, 8192, 8192, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir.file("sparse.img");
    unlink(image.c_str());
    // truncate sets the size without writing, which leaves a hole of 4 MiB. The 64 KiB poked in at
    // 1 MiB are the sole data.
    RunCommand("truncate -s 4M " + ShellQuote(image));
    PokeBytes(image, 1u << 20, Pattern(64u << 10, 3));
    Serve({image});
    // Sector 1000 lies in the first hole. Reporting the hole as zeros would let a caller skip the
    // read that has to fail there.
    if (c.why == fault::kBadSector) glacis_test::AddBadSector(1, 1000);
    // A hook that always answers kGsOk is enough, since its mere presence means that a read might
    // be refused.
    if (c.why == fault::kRequestHook) glacis_test::SetRequestHook([](uint32_t, char, uint64_t, uint64_t) { return kGsOk; });
    uint32_t run = 0, zeros = 7;
    EXPECT_EQ(gsGetDriveSectorRun(Drive(1), static_cast<uint32_t>(c.sector), 0, static_cast<uint32_t>(c.count), &run,
                                  &zeros),
              kGsOk);
    glacis_test::SetRequestHook(nullptr);
    EXPECT_EQ(run, c.run);
    EXPECT_EQ(zeros, c.zeros);
  }
}

// TABULON_DISKS names a path with ':' in it by a backslash before the ':'; a piece that is no
// absolute path is reported as such and never opened, though the folder the program runs in
// holds a file of that name.
TEST_F(Glacis, TheDiskListNamesColonsEscapedAndOnlyAbsolutePaths) {
  const std::string plain = MakeImage(dir, "a", {1ull << 20, "", {}});
  // Twice the size of the image called a, so the sector count, 4096 against 2048, also tells which
  // of the two was opened.
  const std::string colon = MakeImage(dir, "a:b.img", {2ull << 20, "", {}});
  const std::string slash = MakeImage(dir, "c\\d.img", {1ull << 20, "", {}});
  MakeImage(dir, "b.img", {1ull << 20, "", {}});
  // The working directory belongs to the whole process and is put back at the end. It moves into
  // the image folder so that b.img does exist as a relative path and the refusal cannot come from
  // a missing file.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  struct Case {
    const char* name;
    // The value as the library sees it. In the source a doubled backslash is one character, so the
    // first case holds a single backslash before the colon, and the case of the escaped backslash
    // holds two.
    std::string list;
    std::vector<std::pair<std::string, std::string>> drives;  // path, and why it is refused ("" for a disk)
  } cases[] = {
      {"an escaped colon", dir.path() + "/a\\:b.img", {{colon, ""}}},
      {"an escaped colon among others", plain + ":" + dir.path() + "/a\\:b.img:" + plain,
       {{plain, ""}, {colon, ""}, {plain, "the same disk as"}}},
      {"a backslash kept where it escapes nothing", slash, {{slash, ""}}},
      {"an escaped backslash before the separator", dir.path() + "/c\\\\d.img", {{slash, ""}}},
      {"a colon unescaped splits the path", colon, {{plain, ""}, {"b.img", "not an absolute path"}}},
      {"a relative path", "b.img", {{"b.img", "not an absolute path"}}},
      {"a dot path", "./b.img", {{"./b.img", "not an absolute path"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("TABULON_DISKS", c.list.c_str(), 1);
    glacis_test::Reset();
    Start();
    uint32_t count = 0;
    ASSERT_EQ(gsGetDrives(&count), kGsOk);
    ASSERT_EQ(count, c.drives.size());
    for (uint32_t i = 1; i <= count; ++i) {
      const auto& [path, why] = c.drives[i - 1];
      gsHandle h = nullptr;
      if (why.empty()) {
        ASSERT_EQ(gsOpenDrive(i, &h), kGsOk);
        auto info = Rec(kGsDriveInfoSize);
        ASSERT_EQ(gsGetDriveInfo(h, info.data()), kGsOk);
        EXPECT_EQ(Text16(info.data() + gs_drive::kName, gs_drive::kNameUnits), std::u16string(path.begin(), path.end()));
        EXPECT_EQ(le64(info.data() + gs_drive::kTotalSectors), std::filesystem::file_size(path) / 512);
      } else {
        EXPECT_EQ(gsOpenDrive(i, &h), kGsErrUnusable);
        char named[512], reason[256];
        ASSERT_EQ(gsGetUnusableDrive(i, named, sizeof named, reason, sizeof reason), kGsOk);
        // The refused piece is reported as it was written, not joined with the current folder.
        EXPECT_EQ(std::string(named), path);
        EXPECT_NE(std::string(reason).find(why), std::string::npos) << reason;
      }
    }
  }
  ASSERT_EQ(chdir(cwd), 0);
}

// An image without any write permission is opened for reading only and says so, whoever runs the
// program (root's rights would let it be opened for writing); a write to it is refused untouched.
TEST_F(Glacis, AnImageNobodyMayWriteIsReadOnlyEvenForRoot) {
  // Mode 0000 also takes away the right to read; what the three modes share is that nobody has the
  // right to write.
  for (mode_t mode : {0444, 0400, 0000}) {
    SCOPED_TRACE(mode);
    const std::string image = dir.file("ro.img");
    unlink(image.c_str());
    MakeImage(dir, "ro.img", {1ull << 20, "", {}});
    // Written before the mode changes. Sector 1 gets seed 1, and the refused write uses seed 77,
    // so data that got through would be seen.
    PokeBytes(image, 512, Pattern(512, 1));
    ASSERT_EQ(chmod(image.c_str(), mode), 0);
    Serve({image});
    auto info = Rec(kGsDriveInfoSize);
    ASSERT_EQ(gsGetDriveInfo(Drive(1), info.data()), kGsOk);
    EXPECT_NE(le32(info.data() + gs_drive::kFlags) & gs_drive::kFlagReadOnly, 0u);
    auto data = Pattern(512, 77);
    EXPECT_EQ(gsWriteDrive(Drive(1), 1, 0, 1, data.data()), kGsErrDenied);
    EXPECT_EQ(PeekBytes(image, 512, 512), Pattern(512, 1));
  }
}

// A writable image is held with an exclusive lock for as long as it is open: another process
// cannot take it, and has it once the library lets the disk go. An image another process holds
// the lock of is served for reading only, with a volume over the whole disk that says why, and a
// write to it is refused with nothing written.
TEST_F(Glacis, AnImageIsLockedWhileOpenAndOneLockedElsewhereIsReadOnlyWithWhy) {
  const std::string image = MakeImage(dir, "a.img", {1ull << 20, "", {}});
  const std::string free_image = MakeImage(dir, "b.img", {1ull << 20, "", {}});
  // The lock is free before the library starts, so the change seen next comes from the library.
  ASSERT_TRUE(LockFree(image));
  Serve({image});
  EXPECT_FALSE(LockFree(image)) << "the open image is locked";
  glacis_test::Reset();
  EXPECT_TRUE(LockFree(image)) << "the lock goes with the disk";

  // Sector 1 gets known content while nobody holds the image; it is compared again at the end,
  // after the refused write.
  PokeBytes(image, 512, Pattern(512, 1));
  {
    // Holds the lock until the end of this block, so it covers the start of the library and the
    // calls after it.
    LockHolder other(image);
    Serve({image, free_image});
    auto info = Rec(kGsDriveInfoSize);
    ASSERT_EQ(gsGetDriveInfo(Drive(1), info.data()), kGsOk);
    EXPECT_NE(le32(info.data() + gs_drive::kFlags) & gs_drive::kFlagReadOnly, 0u);
    ASSERT_EQ(gsGetDriveInfo(Drive(2), info.data()), kGsOk);
    EXPECT_EQ(le32(info.data() + gs_drive::kFlags) & gs_drive::kFlagReadOnly, 0u) << "the other disk is ours";
    auto data = Pattern(512, 77);
    EXPECT_EQ(gsWriteDrive(Drive(1), 1, 0, 1, data.data()), kGsErrDenied);
    EXPECT_EQ(gsWriteDrive(Drive(2), 1, 0, 1, data.data()), kGsOk);
    uint32_t volumes = 0;
    ASSERT_EQ(gsGetVolumes(&volumes), kGsOk);
    // No volume was declared, so the one found is the library's own, made for the locked drive.
    // The free drive gets none.
    ASSERT_EQ(volumes, 1u);
    gsHandle v = OpenVolume(1);
    auto record = Rec(kGsVolumeInfoSize);
    std::memset(record.data() + 4, 0, record.size() - 4);
    ASSERT_EQ(gsGetVolumeInfo(v, record.data()), kGsOk);
    EXPECT_NE(le32(record.data() + gs_volume::kFlags) & gs_volume::kFlagInUse, 0u);
    std::vector<uint8_t> extent(kGsVolumeExtentSize);
    // The size is not set again, because the first call has left the exact number of bytes in the
    // record.
    put_le32(record.data() + gs_volume::kExtentPointerLow, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(extent.data())));
    put_le32(record.data() + gs_volume::kExtentPointerHigh,
             static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(extent.data())) >> 32));
    ASSERT_EQ(gsGetVolumeInfo(v, record.data()), kGsOk);
    EXPECT_EQ(le32(extent.data() + gs_volume::kExtentDrive), 1u);
    EXPECT_EQ(le64(extent.data() + gs_volume::kExtentStart), 0u);
    // The volume covers the disk from sector 0 over its full 2048 sectors.
    EXPECT_EQ(le64(extent.data() + gs_volume::kExtentLength), (1ull << 20) / 512);
    char why[256] = {};
    ASSERT_EQ(gsGetVolumeInUse(v, why, sizeof why), kGsOk);
    EXPECT_EQ(std::string(why), "in use by another program");
  }
  EXPECT_EQ(PeekBytes(image, 512, 512), Pattern(512, 1)) << "nothing was written to the locked image";
}

// A write is refused, and the drive says why, once the path names another file than the one
// opened (replaced with mv, removed) or the image's size changed under it.
TEST_F(Glacis, AnImageReplacedOrResizedUnderTheLibraryIsNotWritten) {
  struct Case {
    const char* name;
    // The change returns void, which ASSERT requires; a failure inside it leaves only the change
    // and not the test.
    std::function<void(const std::string& image, const std::string& spare)> change;
    const char* why;
  } cases[] = {
      {"replaced by mv", [](const std::string& image, const std::string& spare) {
         // The spare has the same size as the image, so only the identity of the file behind the
         // path can give the replacement away.
         ASSERT_EQ(rename(spare.c_str(), image.c_str()), 0);
       }, "names another file now"},
      {"removed", [](const std::string& image, const std::string&) { ASSERT_EQ(unlink(image.c_str()), 0); },
       "names nothing now"},
      {"cut", [](const std::string& image, const std::string&) { ASSERT_EQ(truncate(image.c_str(), 1 << 19), 0); },
       "cut from 2048 to 1024 sectors"},
      {"grown", [](const std::string& image, const std::string&) { ASSERT_EQ(truncate(image.c_str(), 3 << 20), 0); },
       "grown from 2048 to 6144 sectors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir.file("d.img"), spare = dir.file("spare.img");
    unlink(image.c_str());
    MakeImage(dir, "d.img", {1ull << 20, "", {}});
    MakeImage(dir, "spare.img", {1ull << 20, "", {}});
    Serve({image});
    gsHandle d = Drive(1);
    // Not empty at first, so the empty text expected for an unchanged image has to be written by
    // the call.
    char why[256] = {"x"};
    ASSERT_EQ(gsGetDriveChange(d, why, sizeof why), kGsOk);
    EXPECT_EQ(std::string(why), "");
    auto data = Pattern(512, 5);
    // Goes through before the change, which shows that the refusals below come from the change
    // itself.
    ASSERT_EQ(gsWriteDrive(d, 1, 0, 1, data.data()), kGsOk);
    c.change(image, spare);
    ASSERT_EQ(gsGetDriveChange(d, why, sizeof why), kGsOk);
    EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    const uint64_t writes = glacis_test::DriveCounters(1).writes;
    // Sector 2 lies inside the image even after the cut to 1024 sectors, so the refusal does not
    // depend on the range check.
    EXPECT_NE(gsWriteDrive(d, 2, 0, 1, data.data()), kGsOk);
    EXPECT_NE(gsZeroDrive(d, 1, 0, 1), kGsOk);
    // Neither the write nor the zeroing may be counted as done; a zeroing that succeeds would
    // raise this counter too.
    EXPECT_EQ(glacis_test::DriveCounters(1).writes, writes);
    glacis_test::Reset();
    // After the replacement the spare has already moved onto the image's name; unlink then fails,
    // which does no harm.
    unlink(spare.c_str());
  }
}

}  // namespace
