// Volumes made by mkntfs and filled through ntfs-3g, opened and checked by the engine; the
// judges are ntfsls, ntfscat and ntfsinfo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "library/endian.h"
#include "ntfs/fs_ntfs.h"
#include "tests/ntfs/ntfs_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::ntfs;

namespace {

class NtfsRead : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
    if (!CanMount()) GTEST_SKIP() << "filling NTFS fixtures needs root and /dev/fuse for ntfs-3g";
  }
  // Checks the image as the engine does and compares with the tools' counts.
  static partition_info CheckAgainstTools(const std::string& image) {
    const Layout layout = ReadLayout(image);
    ImageDisk disk(image);
    partition_info info = Whole(disk);
    EXPECT_EQ(Text(info.Check()), "(success)");
    EXPECT_EQ(info.fs, FS_NTFS);
    EXPECT_EQ(info.block * 512, layout.cluster);
    const ToolCounts judge = JudgeCounts(image, info.blocks);
    EXPECT_EQ(info.files, judge.files);
    EXPECT_EQ(info.dirs, judge.dirs);
    EXPECT_EQ(info.links_hard, judge.extra_names);
    EXPECT_EQ(info.useful, judge.bytes);
    EXPECT_EQ(info.blocks - info.blocks_free, judge.used_clusters);
    EXPECT_EQ(info.fs_warnings, 0u);
    EXPECT_EQ(info.inode, layout.record);
    return info;
  }
  TempDir dir_;
};

TEST_F(NtfsRead, CountsEqualTheToolsAcrossSizesAndClusters) {
  struct Case {
    const char* name;
    uint64_t bytes;
    uint32_t cluster;
  };
  const Case cases[] = {
      {"16 MiB, 512-byte clusters", 16 << 20, 512},
      {"64 MiB, 1 KiB clusters", 64 << 20, 1024},
      {"128 MiB, 4 KiB clusters", 128 << 20, 4096},
      {"256 MiB, 8 KiB clusters (records smaller than a cluster)", 256 << 20, 8192},
      {"512 MiB, 64 KiB clusters", 512 << 20, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeNtfs(dir_, "vol.img", c.bytes, c.cluster);
    WithMount(dir_, image, [&](const std::string& mp) { FillTree(mp, c.cluster); });
    // The fixture has what it promises: a fragmented file and one with an attribute list.
    EXPECT_NE(Sh("ntfsinfo -f -v -F /frag/fragmented.bin " + ShellQuote(image)).find("Total runs: "), std::string::npos);
    EXPECT_NE(Sh("ntfsinfo -f -F '/names/many names.txt' " + ShellQuote(image)).find("$ATTRIBUTE_LIST"),
              std::string::npos);
    if (c.cluster <= 4096) {
      EXPECT_NE(Sh("ntfsinfo -f -F /sparse.bin " + ShellQuote(image)).find("$ATTRIBUTE_LIST"), std::string::npos);
      EXPECT_NE(Sh("ntfsinfo -f -F /packed/words.txt " + ShellQuote(image)).find("Attribute flags:\t 0x0001"),
                std::string::npos);
    }
    const partition_info info = CheckAgainstTools(image);
    EXPECT_EQ(std::string(info.label, info.label + 16), std::string("O\0R\0I\0G\0I\0N\0A\0L\0", 16));
    EXPECT_EQ(info.links_hard, 15u);
  }
}

// Files made after every free cluster was taken, with holes opened between: $MFT grows into the
// holes and ends up in many runs.
TEST_F(NtfsRead, MftInManyRuns) {
  const std::string image = MakeNtfs(dir_, "vol.img", 32 << 20, 4096);
  WithMount(dir_, image, [&](const std::string& mp) {
    Sh("python3 -c \"\nimport os\nfor i in range(40): open('" + mp +
       "/s%02d'%i,'wb').write(b'a'*65536)\ntry:\n with open('" + mp +
       "/fill.bin','wb') as f:\n  while True: f.write(b'z'*65536); f.flush()\nexcept OSError: pass\nfor i in "
       "range(0,40,2): os.remove('" + mp + "/s%02d'%i)\ntry:\n for i in range(3000): open('" + mp +
       "/e%04d'%i,'w').close()\nexcept OSError: pass\n\"");
  });
  ImageDisk disk(image);
  NTFSProcessor p;
  p.SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
  p.Open();
  p.Check(false, false, nullptr);
  EXPECT_GT(p.mft_runlist.RunCount(), 4u);
  EXPECT_EQ(p.leading_records, 16u);
  CheckAgainstTools(image);
}

// The manifest that judges every operation sees a changed byte in a file of the same size.
TEST_F(NtfsRead, ManifestSeesContent) {
  const std::string image = MakeNtfs(dir_, "vol.img", 32 << 20, 4096);
  WithMount(dir_, image, [&](const std::string& mp) { WriteFile(mp + "/deep name.bin", 50000, 1); });
  const std::string before = Manifest(image);
  EXPECT_NE(before.find("/deep name.bin "), std::string::npos) << before;
  WithMount(dir_, image, [&](const std::string& mp) {
    Sh("printf 'X' | dd of=" + ShellQuote(mp + "/deep name.bin") + " bs=1 seek=777 conv=notrunc status=none");
  });
  EXPECT_NE(Manifest(image), before);
}

// A quick check keeps $LogFile and $Bitmap in the cluster bitmap; a full one takes them out.
TEST_F(NtfsRead, QuickCheckKeepsLogAndBitmapClusters) {
  const std::string image = MakeNtfs(dir_, "vol.img", 64 << 20, 4096);
  ImageDisk disk(image);
  uint32_t set[2] = {};
  for (int full = 0; full < 2; ++full) {
    NTFSProcessor p;
    p.SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
    p.Open();
    p.Check(full == 0, false, nullptr);
    set[full] = static_cast<uint32_t>(p.cluster_bitmap.CountRange(0, p.blocks));
    EXPECT_EQ(p.log_clusters, 2u << 20 >> 12) << "mkntfs makes a 2 MiB log on a volume of this size";
    EXPECT_EQ(p.boot_clusters, 2u);
    EXPECT_EQ(p.mirror_records, 4u);
  }
  const uint32_t bitmap_clusters = 1;
  EXPECT_EQ(set[0] - set[1], (2u << 20 >> 12) + bitmap_clusters);
}

// What still holds the mount point (a line of /proc/self/mountinfo) or runs ntfs-3g on the image.
std::string MountLeftovers(const std::string& image, const std::string& mp) {
  std::string left;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);)
    if (line.find(" " + mp + " ") != std::string::npos) left += "mount: " + line + "\n";
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // A process may end while it is read.
    const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY);
    if (fd < 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    const std::string args(buffer, got > 0 ? static_cast<size_t>(got) : 0);
    if (args.rfind("ntfs-3g", 0) == 0 && args.find(image) != std::string::npos)
      left += "process " + entry.path().filename().string() + "\n";
  }
  return left;
}

// A test killed while a fixture's mount stands, alone or with everything it started (as ctest's
// timeout kills it), leaves neither the mount nor an ntfs-3g behind.
TEST(NtfsFixtureMount, GoesWithATestKilledPartWay) {
  if (!CanMount()) GTEST_SKIP() << "the mount needs root and /dev/fuse for ntfs-3g";
  for (const bool whole_group : {false, true}) {
    SCOPED_TRACE(whole_group ? "the test and what it started killed" : "the test killed alone");
    TempDir dir;
    const std::string image = MakeNtfs(dir, "vol.img", 16 << 20, 4096);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t test = ::fork();
    if (test == 0) {
      ::setpgid(0, 0);
      WithMount(dir, image, [&](const std::string&) {
        (void)!::write(ready[1], "m", 1);
        for (;;) ::pause();
      });
      _exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the fixture did not mount";
    ::close(ready[0]);
    ::kill(whole_group ? -test : test, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    std::string left = MountLeftovers(image, dir.file("mnt"));
    for (int waited = 0; !left.empty() && waited < 100; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      left = MountLeftovers(image, dir.file("mnt"));
    }
    EXPECT_EQ(left, "");
  }
}

}  // namespace
