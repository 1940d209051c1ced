// Volume labels and sector sizes through the Windows-path layer, on volume images made by the
// file systems' own tools: the drive's medium is the image, as a mounted drive's medium is its
// device. The label and the counts are judged by blkid, minfo, mdir, dumpe2fs, ntfsinfo, ntfscluster
// and debugreiserfs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <random>
#include <utility>

#include "app/files/volume_facts.h"
#include "app/files/win_file.h"
#include "tests/platform/linux/fixture_tree.h"
#include "tests/support/ascii_text.h"
#include "tests/support/temp_dir.h"

namespace {

using tabulon::test::FixtureTree;
using tabulon::test::RunCommand;
using tabulon::test::ShellQuote;
using tabulon::test::TempDir;
using tabulon::test::Narrow;
using tabulon::test::Wide;

std::string Shell(const std::string& command) {
  int rc = -1;
  std::string out = RunCommand(command, &rc);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

// The first number the pattern's group catches in the tool's output, digits only; -1 when absent.
int64_t NumberIn(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return -1;
  std::string digits;
  for (char c : m[1].str())
    if (c >= '0' && c <= '9') digits.push_back(c);
  return digits.empty() ? -1 : std::stoll(digits);
}

// Bytes of an image file, read and written in place.
std::vector<uint8_t> ReadBytes(const std::string& image, uint64_t at, size_t length) {
  std::vector<uint8_t> bytes(length);
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  EXPECT_TRUE(in.good()) << image << " at " << at;
  return bytes;
}

void WriteBytes(const std::string& image, uint64_t at, const std::vector<uint8_t>& bytes) {
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << image << " at " << at;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

// Where MFT record `index` of an NTFS image made by mkntfs lies (its MFT starts in one piece).
uint64_t NtfsRecordAt(const std::string& image, uint64_t index, uint32_t* record_bytes) {
  const std::vector<uint8_t> boot = ReadBytes(image, 0, 512);
  const uint64_t cluster = uint64_t{static_cast<uint32_t>(boot[11] | boot[12] << 8)} * boot[13];
  const uint64_t mft = Le32(boot, 48) | uint64_t{Le32(boot, 52)} << 32;
  const auto per_record = static_cast<int8_t>(boot[64]);
  *record_bytes = per_record > 0 ? static_cast<uint32_t>(per_record * cluster) : 1u << -per_record;
  return mft * cluster + index * *record_bytes;
}

// Damage that leaves the volume's first fields as they were, for the checks further in.
void BreakNtfsVolumeRecordFixup(const std::string& image) {
  uint32_t bytes = 0;
  const uint64_t record = NtfsRecordAt(image, 3, &bytes);
  std::vector<uint8_t> end = ReadBytes(image, record + 510, 2);
  end[0] ^= 0xFF;  // the sector's end no longer matches the record's fixup number
  WriteBytes(image, record + 510, end);
}

void SendNtfsMftRunsPastTheEnd(const std::string& image) {
  uint32_t bytes = 0;
  const uint64_t record = NtfsRecordAt(image, 0, &bytes);
  const std::vector<uint8_t> mft = ReadBytes(image, record, bytes);
  for (size_t at = mft[20] | mft[21] << 8; at + 8 < 510 && Le32(mft, at) != 0xFFFFFFFF; at += Le32(mft, at + 4)) {
    if (Le32(mft, at) != 0x80) continue;
    const size_t runs = at + (mft[at + 32] | mft[at + 33] << 8);
    const size_t length_bytes = mft[runs] & 0x0F, offset_bytes = mft[runs] >> 4;
    std::vector<uint8_t> lcn(offset_bytes, 0xFF);
    lcn.back() = 0x7F;  // the largest positive first cluster the run's width holds
    WriteBytes(image, record + runs + 1 + length_bytes, lcn);
    return;
  }
  ADD_FAILURE() << "no data attribute in the MFT's first record";
}

void SetNtfsClusterOfThreeSectors(const std::string& image) { WriteBytes(image, 13, {3}); }

void SendReiserfsRootPastTheEnd(const std::string& image) {
  const std::vector<uint8_t> sb = ReadBytes(image, 65536, 12);
  const uint32_t past = Le32(sb, 0) + 5;
  WriteBytes(image, 65536 + 8, {static_cast<uint8_t>(past), static_cast<uint8_t>(past >> 8),
                                static_cast<uint8_t>(past >> 16), static_cast<uint8_t>(past >> 24)});
}

struct VolumeCase {
  const char* what;
  const char* make;   // shell command; IMG stands for the image's path
  const char* label;  // as Windows shows it; null: the medium holds no volume the calls know
  uint32_t sector;
  const char* file_system;
  void (*damage)(const std::string& image) = nullptr;  // done to the image after it is made
};

const VolumeCase kVolumes[] = {
    {"FAT12 floppy", "mkfs.fat -F 12 -n FLOPPY12 -i 1234ABCD -C IMG 1440", "FLOPPY12", 512, "FAT"},
    {"FAT12 without a label", "mkfs.fat -F 12 -C IMG 1440", "", 512, "FAT"},
    {"FAT16 of 2048-byte sectors", "mkfs.fat -F 16 -S 2048 -n 'BIG SECT' -C IMG 65536", "BIG SECT", 2048, "FAT"},
    {"FAT32 of 4096-byte sectors", "mkfs.fat -F 32 -S 4096 -n 'DATA 32' -C IMG 307200", "DATA 32", 4096, "FAT32"},
    // An image file has no sectors of its own: it is read in a disk's 512-byte sectors.
    {"ext2", "mke2fs -q -F -t ext2 -L home-ext2 IMG 8M", "home-ext2", 512, "ext2"},
    {"ext3 of 4 KiB blocks", "mke2fs -q -F -t ext3 -b 4096 -L journal IMG 32M", "journal", 512, "ext3"},
    {"zeros", "truncate -s 4M IMG", nullptr, 512, nullptr},
    // Volumes that claim more than their medium holds are not read.
    {"FAT16 cut short", "mkfs.fat -F 16 -n CUT -C IMG 16384 && truncate -s 1M IMG", nullptr, 512, nullptr},
    {"ext2 cut short", "mke2fs -q -F -t ext2 -L cut IMG 8M && truncate -s 2M IMG", nullptr, 512, nullptr},
    // NTFS says its sector size in its boot sector, as FAT does.
    {"NTFS", "truncate -s 16M IMG && mkntfs -Q -F -q -L 'Ntfs Vol' -H 255 -S 63 IMG", "Ntfs Vol", 512, "NTFS"},
    {"NTFS of 4096-byte sectors and 64 KiB clusters", "truncate -s 24M IMG && mkntfs -Q -F -q -s 4096 -c 65536 -L 'BIG CLUST' IMG",
     "BIG CLUST", 4096, "NTFS"},
    {"NTFS without a label", "truncate -s 16M IMG && mkntfs -Q -F -q -s 2048 IMG", "", 2048, "NTFS"},
    {"NTFS cut short", "truncate -s 16M IMG && mkntfs -Q -F -q -L cut IMG && truncate -s 8M IMG", nullptr, 512, nullptr},
    {"ReiserFS", "truncate -s 40M IMG && mkreiserfs -f -q -l 'reiser lbl' IMG", "reiser lbl", 512, "ReiserFS"},
    // The older format keeps no label.
    {"ReiserFS 3.5", "truncate -s 40M IMG && mkreiserfs -f -q --format 3.5 IMG", "", 512, "ReiserFS"},
    {"ReiserFS cut short", "truncate -s 40M IMG && mkreiserfs -f -q -l cut IMG && truncate -s 20M IMG", nullptr, 512,
     nullptr},
    // Damage further in gives no volume either, and no label from it.
    {"NTFS whose volume record fails its fixup", "truncate -s 16M IMG && mkntfs -Q -F -q -L fixup IMG", nullptr, 512,
     nullptr, BreakNtfsVolumeRecordFixup},
    {"NTFS whose MFT runs lie past its end", "truncate -s 16M IMG && mkntfs -Q -F -q -L runs IMG", nullptr, 512, nullptr,
     SendNtfsMftRunsPastTheEnd},
    {"NTFS of three-sector clusters", "truncate -s 16M IMG && mkntfs -Q -F -q -L three IMG", nullptr, 512, nullptr,
     SetNtfsClusterOfThreeSectors},
    {"ReiserFS whose root lies past its end", "truncate -s 40M IMG && mkreiserfs -f -q -l root IMG", nullptr, 512,
     nullptr, SendReiserfsRootPastTheEnd},
};

void PrintTo(const VolumeCase& c, std::ostream* out) { *out << c.what; }

class WinVolume : public ::testing::TestWithParam<VolumeCase> {
 protected:
  void SetUp() override {
    image_ = tmp_.file("volume.img");
    std::string make = GetParam().make;
    for (size_t at = make.find("IMG"); at != std::string::npos; at = make.find("IMG", at))
      make.replace(at, 3, ShellQuote(image_));
    Shell("(" + make + ") 2>&1");
    if (GetParam().damage) GetParam().damage(image_);
    root_ = tmp_.file("drive");
    Shell("mkdir -p " + ShellQuote(root_ + "/sub/deeper"));
    setWinDrives({{u'C', u"/"}, {u'V', Wide(root_), Wide(image_)}});
  }
  void TearDown() override { setWinDrives({{u'C', u"/"}}); }

  TempDir tmp_;
  std::string image_;
  std::string root_;
};

TEST_P(WinVolume, TheDrivesRootGivesItsMediumsLabelAndSectorSize) {
  const VolumeCase& c = GetParam();
  win_dir root(u"V:\\");
  UChar label[64];
  root.volumeLabel(label, 64);
  if (!c.label) {
    EXPECT_EQ(root.error, kFileReadError);
    EXPECT_EQ(label[0], 0);
  } else {
    EXPECT_EQ(root.error, kFileNoError);
    EXPECT_EQ(Narrow(label), c.label);
    int rc = -1;
    const std::string blkid = RunCommand("blkid -p -o value -s LABEL " + ShellQuote(image_), &rc);
    EXPECT_EQ(Narrow(label), blkid.substr(0, blkid.find('\n'))) << "blkid's label";
  }
  EXPECT_EQ(root.sectorSize(), c.sector);
  if (c.file_system && c.file_system[0] == 'F') {
    const std::string info = Shell("MTOOLS_SKIP_CHECK=1 minfo -i " + ShellQuote(image_) + " ::");
    EXPECT_EQ(NumberIn(info, "sector size: ([0-9]+) bytes"), c.sector) << "minfo's sector size";
  }
  if (c.file_system && c.file_system[0] == 'N') {
    const std::string info = Shell("ntfsinfo -m " + ShellQuote(image_) + " 2>/dev/null");
    EXPECT_EQ(NumberIn(info, "Sector Size: ([0-9]+)"), c.sector) << "ntfsinfo's sector size";
    EXPECT_EQ(Shell("ntfslabel -f " + ShellQuote(image_) + " 2>/dev/null"), std::string(c.label) + "\n");
  }
}

// A directory below the root is no volume's root: it has no label to give, and its sector size is
// its drive root's.
TEST_P(WinVolume, ADirectoryBelowTheRootAsksTheRootForItsSectorSize) {
  win_dir sub(u"V:\\sub\\deeper\\");
  UChar label[64] = {u'x', 0};
  sub.volumeLabel(label, 64);
  EXPECT_EQ(sub.error, kFileReadError);
  EXPECT_EQ(label[0], 0);
  EXPECT_EQ(sub.sectorSize(), GetParam().sector);
}

// The text-API call's counts against the tools' own: free bytes by mdir and dumpe2fs.
TEST_P(WinVolume, TheVolumeCallsAnswerAsTheToolsCount) {
  const VolumeCase& c = GetParam();
  uint32_t per_cluster = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  const FXKBool ok = winApi->GetDiskFreeSpace(Wide(image_).c_str(), &per_cluster, &bytes, &free_clusters,
                                              &total_clusters);
  UChar kind[16] = {};
  uint32_t serial = 0, flags = 0;
  const FXKBool described =
      winApi->GetVolumeInformation(Wide(image_).c_str(), nullptr, 0, &serial, nullptr, &flags, kind, 16);
  if (!c.file_system) {
    EXPECT_FALSE(ok);
    EXPECT_FALSE(described);
    EXPECT_EQ(FXKWinApi::GetLastError(), winapi::kErrorUnrecognizedVolume);
    return;
  }
  ASSERT_TRUE(ok);
  ASSERT_TRUE(described);
  EXPECT_EQ(Narrow(kind), c.file_system);
  EXPECT_EQ(bytes, c.sector);
  const uint64_t free_bytes = uint64_t{free_clusters} * per_cluster * bytes;
  if (c.file_system[0] == 'F') {
    const std::string dir = Shell("MTOOLS_SKIP_CHECK=1 mdir -i " + ShellQuote(image_) + " ::/");
    EXPECT_EQ(static_cast<int64_t>(free_bytes), NumberIn(dir, "([0-9 ]+) bytes free")) << dir;
    const std::string uuid = Shell("blkid -p -o value -s UUID " + ShellQuote(image_));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    EXPECT_EQ(uuid.substr(0, 9), hex) << "the serial blkid shows";
  } else if (c.file_system[0] == 'N') {
    EXPECT_EQ(flags, winapi::kCaseSensitiveSearch | winapi::kCasePreservedNames | winapi::kUnicodeOnDisk);
    const std::string info = Shell("ntfsinfo -m " + ShellQuote(image_) + " 2>/dev/null");
    const std::string cluster = Shell("ntfscluster -f -i " + ShellQuote(image_) + " 2>/dev/null");
    EXPECT_EQ(static_cast<int64_t>(free_bytes), NumberIn(cluster, "bytes of free space +: ([0-9]+)")) << cluster;
    EXPECT_EQ(static_cast<int64_t>(uint64_t{total_clusters} * per_cluster * bytes),
              NumberIn(info, "Volume Size in Clusters: ([0-9]+)") * NumberIn(info, "Cluster Size: ([0-9]+)"));
    // Windows shows the low half of the volume's 64-bit serial.
    const std::string uuid = Shell("blkid -p -o value -s UUID " + ShellQuote(image_));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", serial);
    EXPECT_EQ(uuid.substr(8, 8), hex) << "the serial blkid shows";
  } else if (c.file_system[0] == 'R') {
    EXPECT_EQ(flags, winapi::kCaseSensitiveSearch | winapi::kCasePreservedNames) << "names are bytes";
    const std::string info = Shell("debugreiserfs " + ShellQuote(image_) + " 2>/dev/null");
    const int64_t block = NumberIn(info, "Blocksize: ([0-9]+)");
    EXPECT_EQ(static_cast<int64_t>(free_bytes), NumberIn(info, "Free blocks [^:]*: ([0-9]+)") * block) << info;
    EXPECT_EQ(static_cast<int64_t>(uint64_t{total_clusters} * per_cluster * bytes),
              NumberIn(info, "Count of blocks on the device: ([0-9]+)") * block);
    // The serial is the UUID's first four bytes, as for ext2; the older format has neither.
    const std::string uuid = Shell("blkid -p -o value -s UUID " + ShellQuote(image_) + "; true");
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", serial);
    EXPECT_EQ(uuid.empty() ? "00000000" : uuid.substr(0, 8), hex) << "the serial blkid shows";
  } else {
    const std::string header = Shell("dumpe2fs -h " + ShellQuote(image_) + " 2>/dev/null");
    const int64_t block = NumberIn(header, "Block size: +([0-9]+)");
    EXPECT_EQ(static_cast<int64_t>(free_bytes), NumberIn(header, "Free blocks: +([0-9]+)") * block);
    EXPECT_EQ(static_cast<int64_t>(uint64_t{total_clusters} * per_cluster * bytes),
              NumberIn(header, "Block count: +([0-9]+)") * block);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, WinVolume, ::testing::ValuesIn(kVolumes), [](const auto& row) {
  std::string name;
  for (const char* p = row.param.what; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
  return name;
});

// Random damage to the fields the volume calls read: each round changes a few bytes of the boot
// sector, the first MFT records or the superblock of a volume made by its own tool, and asks again.
// The answer is a volume whose counts fit the medium, or the coded error; under the sanitisers a
// read outside a buffer ends the test.
TEST(WinVolumeDamage, DamagedFirstFieldsGiveAVolumeThatFitsOrACodedError) {
  TempDir tmp;
  const std::string ntfs = tmp.file("ntfs.img"), reiser = tmp.file("reiser.img");
  Shell("(truncate -s 16M " + ShellQuote(ntfs) + " && mkntfs -Q -F -q -L damage " + ShellQuote(ntfs) + ") 2>&1");
  Shell("(truncate -s 40M " + ShellQuote(reiser) + " && mkreiserfs -f -q -l damage " + ShellQuote(reiser) + ") 2>&1");
  uint32_t record_bytes = 0;
  const uint64_t mft = NtfsRecordAt(ntfs, 0, &record_bytes);
  const std::pair<std::string, std::vector<std::pair<uint64_t, size_t>>> media[] = {
      {ntfs, {{0, 512}, {mft, record_bytes}, {mft + 3 * record_bytes, record_bytes}, {mft + 6 * record_bytes, record_bytes}}},
      {reiser, {{65536, 128}}},
  };
  std::mt19937 random(34);
  int recognised = 0, refused = 0;
  for (const auto& [image, regions] : media) {
    SCOPED_TRACE(image);
    std::vector<std::vector<uint8_t>> originals;
    for (const auto& [at, length] : regions) originals.push_back(ReadBytes(image, at, length));
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const uint64_t size = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
    for (int round = 0; round < 1500; ++round) {
      const size_t which = random() % regions.size();
      std::vector<uint8_t> bytes = originals[which];
      for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
        const size_t at = random() % bytes.size();
        bytes[at] = random() % 3 == 0 ? static_cast<uint8_t>(bytes[at] ^ (1u << (random() % 8)))
                                      : static_cast<uint8_t>(random());
      }
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(regions[which].first)),
                static_cast<ssize_t>(bytes.size()));
      volume_facts facts;
      if (readVolumeFacts(fd, size, facts)) {
        ++recognised;
        ASSERT_GT(facts.clusterBytes, 0u) << "round " << round;
        ASSERT_LE(facts.freeClusters, facts.totalClusters) << "round " << round;
        ASSERT_LE(facts.totalClusters, size / facts.clusterBytes) << "round " << round;
        ASSERT_LE(facts.label.size(), 128u) << "round " << round;
      } else {
        ++refused;
        EXPECT_EQ(winApi->GetVolumeInformation(Wide(image).c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(FXKWinApi::GetLastError(), winapi::kErrorUnrecognizedVolume) << "round " << round;
      }
      ASSERT_EQ(::pwrite(fd, originals[which].data(), originals[which].size(), static_cast<off_t>(regions[which].first)),
                static_cast<ssize_t>(originals[which].size()));
    }
    ::close(fd);
  }
  // Both answers came up: the damage reached the checks, and not every change was fatal.
  EXPECT_GT(recognised, 0);
  EXPECT_GT(refused, 0);
}

// Without a medium, a drive's root that is not the top of a mounted file system is no volume's
// root either: no label, and the sector size every medium is read in when nothing says otherwise.
TEST(WinVolumeWithoutMedium, ADriveOnAPlainDirectoryHasNoLabelAndTheDefaultSectorSize) {
  TempDir tmp;
  setWinDrives({{u'C', u"/"}, {u'T', Wide(tmp.path())}});
  win_dir root(u"T:\\");
  UChar label[8] = {u'x', 0};
  root.volumeLabel(label, 8);
  EXPECT_EQ(root.error, kFileReadError);
  EXPECT_EQ(label[0], 0);
  EXPECT_EQ(FXKWinApi::GetLastError(), winapi::kErrorDirNotRoot);
  EXPECT_EQ(root.sectorSize(), 512u);
  win_dir machine(u"");
  machine.volumeLabel(label, 8);
  EXPECT_EQ(machine.error, kFileUnsupported) << "the machine level has no path to ask";
  win_dir absent(u"Q:\\");
  absent.volumeLabel(label, 8);
  EXPECT_EQ(absent.error, kFileUnsupported) << "a letter the table does not hold";
  setWinDrives({{u'C', u"/"}});
}

// A drive's kind follows the device its volume lies on, as sysfs describes it: a CD drive's
// volume (a disc's file system, or the drive itself named as a drive's medium) is a CD-ROM drive's,
// a removable disk's (a USB stick, a card in a reader) a removable drive's.
TEST(WinDriveKind, AVolumeOnAnOpticalDriveIsACdromDrivesOnARemovableDiskARemovableOnesAndAnyOtherAFixedOnes) {
  FixtureTree sys;
  // A CD drive is removable too, to sysfs: its kind comes first.
  sys.File("block/sr0/dev", "11:0\n");
  sys.File("block/sr0/removable", "1\n");
  sys.File("block/sda/dev", "8:0\n");
  sys.File("block/sda/removable", "0\n");
  sys.File("block/sda/sda1/partition", "1\n");
  sys.File("block/sdb/dev", "8:16\n");
  sys.File("block/sdb/removable", "1\n");
  sys.File("block/sdb/sdb1/partition", "1\n");
  // A partition of its own has no such file; a stray one says nothing of its disk.
  sys.File("block/sda/sda2/partition", "2\n");
  sys.File("block/sda/sda2/removable", "1\n");
  // A disk the kernel's driver gives no flag at all.
  sys.File("block/vda/dev", "254:0\n");
  struct Row {
    uint32_t major, minor;
    const char* link;  // target of dev/block/MAJOR:MINOR; null: the kernel lists no such device
    uint32_t type;
  } rows[] = {
      {11, 0, "../../block/sr0", winapi::kDriveCdrom},
      {8, 1, "../../block/sda/sda1", winapi::kDriveFixed},
      {8, 0, "../../block/sda", winapi::kDriveFixed},
      {8, 16, "../../block/sdb", winapi::kDriveRemovable},
      {8, 17, "../../block/sdb/sdb1", winapi::kDriveRemovable},
      {8, 2, "../../block/sda/sda2", winapi::kDriveFixed},
      {254, 0, "../../block/vda", winapi::kDriveFixed},
      {8, 99, nullptr, winapi::kDriveFixed},
      // tmpfs, btrfs and the like have an anonymous number, held by no block device
      {0, 45, "../../block/sr0", winapi::kDriveFixed},
  };
  for (const auto& r : rows)
    if (r.link) sys.Link("dev/block/" + std::to_string(r.major) + ":" + std::to_string(r.minor), r.link);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.major) + ":" + std::to_string(r.minor));
    EXPECT_EQ(driveTypeOfDevice(makedev(r.major, r.minor), sys.root()), r.type);
  }
}

// A directory below a drive's root lies on the volume of the nearest file system mounted on its way:
// the drive's own, unless another is mounted below the root (the RAM disk at /dev/shm below a drive
// on "/"); a directory not made yet lies where its nearest made parent does.
TEST(WinDriveKind, ADirectoryBelowARootIsOfTheKindOfTheVolumeItLiesOn) {
  struct statfs shm {}, top {};
  ASSERT_EQ(statfs("/dev/shm", &shm), 0);
  ASSERT_EQ(statfs("/", &top), 0);
  ASSERT_EQ(shm.f_type, TMPFS_MAGIC) << "the case needs a RAM disk mounted at /dev/shm";
  ASSERT_NE(top.f_type, TMPFS_MAGIC) << "the case needs a root file system of another kind";
  TempDir tmp;
  ASSERT_EQ(mkdir(tmp.file("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tmp.file("a/b").c_str(), 0755), 0);
  setWinDrives({{u'C', u"/"}, {u'T', Wide(tmp.path())}, {u'S', u"/dev/shm"}});
  auto kind = [](const char16_t* path) { return win_dir(path).mediumKind(); };
  const int32_t c = kind(u"C:\\"), t = kind(u"T:\\");
  EXPECT_NE(c, kEntryRamDisk);
  EXPECT_NE(t, kEntryUnknown) << "a drive on a directory that is no volume's top is of its volume's kind";
  EXPECT_EQ(kind(u"S:\\"), kEntryRamDisk);
  struct Row {
    const char16_t* path;
    int32_t kind;
  } rows[] = {
      {u"C:\\dev\\shm\\", kEntryRamDisk},
      {u"C:\\dev\\shm\\tabulon-not-made\\deeper\\", kEntryRamDisk},
      {u"S:\\tabulon-not-made\\", kEntryRamDisk},
      {u"T:\\a\\b\\", t},
      {u"T:\\not\\made\\", t},
      {u"C:\\usr\\", c},
  };
  for (const Row& r : rows) EXPECT_EQ(kind(r.path), r.kind) << Narrow(r.path);
  setWinDrives({{u'C', u"/"}});
}

// Device-control requests on an image file, through win_file::control: each answer and each refusal
// lands in the request, with the Windows error number.
TEST(WinControl, RequestsOnAnImageAnswerInTheRequest) {
  TempDir tmp;
  const uint64_t size = 3ull * 1024 * 1024 * 1024 + 512;  // sparse, over 2^32 bytes in sectors' worth
  Shell("truncate -s " + std::to_string(size) + " " + ShellQuote(tmp.file("disk.img")));
  setWinDrives({{u'C', u"/"}, {u'T', Wide(tmp.path())}});
  win_dir root(u"T:\\");
  std::unique_ptr<rio_file> image(root.openForReadWrite(u"disk.img"));
  std::unique_ptr<rio_file> other(root.openForReadWrite(u"disk.img"));
  ASSERT_TRUE(image && other);
  auto send = [](rio_file& f, uint32_t code, void* out, uint32_t out_size) {
    win_control_request r{kWinControlKind, code, nullptr, 0, out, out_size, 0xFFFF, 0xFFFF};
    f.control(&r);
    EXPECT_EQ(f.error, kFileNoError) << "a refused request leaves the file usable";
    return r;
  };
  uint8_t out[32] = {};
  struct Row {
    const char* what;
    rio_file* file;
    uint32_t code;
    uint32_t out_size;
    uint32_t returned;
    uint32_t error;
  };
  const Row rows[] = {
      {"length", image.get(), winapi::kIoctlDiskGetLengthInfo, 8, 8, 0},
      {"length into 4 bytes", image.get(), winapi::kIoctlDiskGetLengthInfo, 4, 0, winapi::kErrorInsufficientBuffer},
      {"geometry", image.get(), winapi::kIoctlDiskGetDriveGeometry, 24, 24, 0},
      {"geometry into 23 bytes", image.get(), winapi::kIoctlDiskGetDriveGeometry, 23, 0,
       winapi::kErrorInsufficientBuffer},
      {"unlock before any lock", image.get(), winapi::kFsctlUnlockVolume, 0, 0, winapi::kErrorNotLocked},
      {"lock", image.get(), winapi::kFsctlLockVolume, 0, 0, 0},
      {"lock from another handle", other.get(), winapi::kFsctlLockVolume, 0, 0, winapi::kAccessDenied},
      {"unlock", image.get(), winapi::kFsctlUnlockVolume, 0, 0, 0},
      {"lock from the other handle now", other.get(), winapi::kFsctlLockVolume, 0, 0, 0},
      {"unlock twice", image.get(), winapi::kFsctlUnlockVolume, 0, 0, winapi::kErrorNotLocked},
      {"a code no device here knows", image.get(), 0x002D1400, 32, 0, winapi::kErrorInvalidFunction},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::fill(std::begin(out), std::end(out), 0xAA);
    const win_control_request r = send(*row.file, row.code, out, row.out_size);
    EXPECT_EQ(r.returned, row.returned);
    EXPECT_EQ(r.systemError, row.error);
    if (row.code == winapi::kIoctlDiskGetLengthInfo && row.returned) {
      uint64_t length = 0;
      std::memcpy(&length, out, 8);
      EXPECT_EQ(length, size) << "stat's size";
    }
    if (row.code == winapi::kIoctlDiskGetDriveGeometry && row.returned) {
      uint64_t cylinders = 0;
      uint32_t fields[4] = {};
      std::memcpy(&cylinders, out, 8);
      std::memcpy(fields, out + 8, 16);
      EXPECT_EQ(cylinders, size / (255 * 63 * 512));
      EXPECT_EQ(fields[0], winapi::kFixedMedia);
      EXPECT_EQ(fields[1], 255u);
      EXPECT_EQ(fields[2], 63u);
      EXPECT_EQ(fields[3], 512u) << "an image file is read in 512-byte sectors";
    }
    if (!row.returned) {
      EXPECT_EQ(out[0], 0xAA) << "a refused request writes nothing";
    }
  }
  // Another kind of request is not a device request at all.
  uint32_t other_kind[2] = {0x52444E43, 0};  // "NCDR"
  image->control(other_kind);
  EXPECT_EQ(image->error, kFileUnsupported);
  setWinDrives({{u'C', u"/"}});
}

}  // namespace
