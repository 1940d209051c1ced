// An NTFS partition moved over its own old place as a person queues it (a move step through the
// engine's interface, then the commit): the volume is laid out at its new start with what lines
// up left where it lies, and a kill at any point of the commit (before, during or after the copy,
// between it and the table's write, after that) leaves, once the next start has resumed, the old
// volume whole at the old place or the new one whole at the new place, with the table naming it.
// Judged by a manifest of every file, ntfsfix -n, ntfsresize -i and sfdisk.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/interface/engine_start_testing.h"
#include "engine/interface/interface.h"
#include "generic/move/move_record.h"
#include "generic/move/safe_move.h"
#include "platform/glacis.h"
#include "platform/testing/glacis_test_knobs.h"
#include "tests/engine/interface_fixture.h"
#include "tests/ntfs/ntfs_fixture.h"
#include "tests/support/image_disk.h"

using namespace tabulon::test;
using namespace tabulon::test::ntfs;

namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kCylinder = 255 * 63, kSectors = 64 * kMiB / 512;

// A 64 MiB volume off the cylinder grid, 3000 clusters from where the engine places a move (a
// cylinder start, or a track past it), moved there: by whole clusters, so most of it lines up.
struct Placement {
  const char* what;
  uint64_t from, asked, to;  // the begin asked for, and where the engine places it
  bool logical;  // inside an extended partition, its table sector in the track before it
  std::string Layout() const {
    const std::string entry = "start=" + std::to_string(from) + ", size=" + std::to_string(kSectors) + ", type=7\n";
    if (!logical) return "label: dos\n" + entry;
    return "label: dos\nstart=" + std::to_string(kCylinder) + ", size=" + std::to_string(12 * kCylinder) +
           ", type=5\n" + entry;
  }
};
const Placement kPrimaries[] = {
    {"left", 2 * kCylinder + 3000 * 8, 2 * kCylinder, 2 * kCylinder, false},
    {"right", 4 * kCylinder - 3000 * 8, 4 * kCylinder, 4 * kCylinder, false},
};
// A logical partition asked to a cylinder start goes a track past it, its table sector at the
// start: moved 12 clusters, that sector lies inside the old place, on the old volume's first
// $MFT record, and what it overwrites is kept with the rest.
const Placement kLogical = {"a logical one, right", 4 * kCylinder + 63 - 12 * 8, 4 * kCylinder,
                            4 * kCylinder + 63, true};

using RequestHook = std::function<uint32_t(uint32_t, char, uint64_t, uint64_t)>;

// Nothing left in the folder of the move records: no record, no kept piece, no before-images.
bool NoRecordFiles(const std::string& folder) {
  return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

class NtfsMoveSafety : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    resizer::RegisterFileSystems();
    if (!CanMount()) GTEST_SKIP() << "filling NTFS fixtures needs root and /dev/fuse for ntfs-3g";
  }
  void TearDown() override {
    glacis_test::SetRequestHook(nullptr);
    resizer::TakeMoveNotices();
    EngineOverImages::TearDown();
  }
  // A fresh copy of a disk whose one partition holds a filled volume at the placement's old start;
  // the manifest of its files.
  std::string MakeDisk(const Placement& at, std::string* manifest) {
    static const std::string volume = [] {
      const std::string made = MakeNtfs(ProgramTempDir(), "move-volume.img", kSectors * 512, 4096);
      const TempDir scratch;
      WithMount(scratch, made, [&](const std::string& mp) {
        FillTree(mp, 4096);
        // Files spread over the whole volume, every other one deleted: data lies everywhere.
        for (int k = 0; k < 40; ++k) WriteFile(mp + "/spread" + std::to_string(k), kSectors * 512 / 100, 50 + k);
        for (int k = 0; k < 40; k += 2) std::filesystem::remove(mp + "/spread" + std::to_string(k));
      });
      return made;
    }();
    static const std::string files = Manifest(volume);
    static std::map<std::string, std::string> disks;
    std::string& image = disks[at.what];
    if (image.empty()) {
      image = MakeImage(ProgramTempDir(), "ntfs-move-" + std::to_string(disks.size()) + ".img",
                        {200 * kMiB, at.Layout(), {}});
      Sh(DdSectors(volume, 0, image, at.from, 0, "conv=notrunc,sparse"));
    }
    *manifest = files;
    return CopyImage(image, dir, "move.img");
  }
  void Restart(const std::string& image) {
    ResetEngineGlobals();
    glacis_test::Reset();
    Start({image});
  }
  // Queues the move as a person does and commits it with the hook in place; empty when the step
  // went through, else what stopped it.
  std::string QueueAndCommit(const Placement& at, const std::string& image, const RequestHook& hook) {
    Restart(image);
    const std::vector<uint32_t> ids = PartitionIds(1);
    if (ids.size() != 1) return std::to_string(ids.size()) + " partitions";
    if (Query(ids[0], ENGINE_FS) != FS_NTFS) return "not taken as NTFS";
    QueueStep(u"move", ids[0], {{ENGINE_BEGIN, static_cast<uint32_t>(at.asked)}});
    if (Error() != 0) return "queued with error " + std::to_string(Error());
    if (Query(ids[0], ENGINE_BEGIN) != at.to) return "queued at " + std::to_string(Query(ids[0], ENGINE_BEGIN));
    glacis_test::SetRequestHook(hook);
    EngineCommit();
    glacis_test::SetRequestHook(nullptr);
    if (Error() == 0) return "";
    std::string why = "commit error " + std::to_string(Error());
    for (const std::string& n : resizer::TakeMoveNotices()) why += "; " + n;
    return why;
  }
  // The volume the table names, judged; its start in *start, its own image in dir's volume.img.
  void ExpectWholeWhereTheTableSays(const Placement& at, const std::string& image, const std::string& manifest,
                                    uint64_t* start) {
    std::vector<SfdiskEntry> entries = SfdiskEntries(image);
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const SfdiskEntry& e) { return e.type != 7; }),
                  entries.end());
    ASSERT_EQ(entries.size(), 1u);
    *start = entries[0].start;
    ASSERT_TRUE(*start == at.from || *start == at.to) << *start;
    // At its old place it has its old size; at the new one the partition ends at a cylinder's end,
    // and the volume fills it.
    if (*start == at.from) {
      EXPECT_EQ(entries[0].size, kSectors);
    }
    const std::string volume = dir.file("volume.img");
    Sh("rm -f " + ShellQuote(volume) + " && " +
       DdSectors(image, *start, volume, 0, entries[0].size, "conv=sparse"));
    EXPECT_EQ(Manifest(volume), manifest);
    ExpectToolsAccept(volume);
  }
};

// The whole commit, unkilled: the volume lands at its new start with every file, the table names
// it, no record is left, and far fewer sectors are written than the volume uses (a move of every
// sector writes each one it uses).
TEST_F(NtfsMoveSafety, AMoveQueuedAsAPersonDoesItKeepsWhatLinesUp) {
  for (const Placement& at : {kPrimaries[0], kPrimaries[1], kLogical}) {
    SCOPED_TRACE(at.what);
    std::string manifest;
    const std::string image = MakeDisk(at, &manifest);
    uint64_t written = 0;
    ASSERT_EQ(QueueAndCommit(at, image,
                             [&](uint32_t drive, char op, uint64_t, uint64_t count) -> uint32_t {
                               if (drive == 1 && op == 'w') written += count;
                               return kGsOk;
                             }),
              "");
    EXPECT_TRUE(NoRecordFiles(dir.file("moves")));
    uint64_t start = 0;
    ExpectWholeWhereTheTableSays(at, image, manifest, &start);
    EXPECT_EQ(start, at.to);
    const std::string volume = dir.file("volume.img");
    const uint64_t used = std::stoull(Sh("ntfsresize -i -f " + ShellQuote(volume) +
                                         " | sed -n 's/.*Space in use *: *\\([0-9]*\\) MB.*/\\1/p'")) *
                          1000000 / 512;
    ASSERT_GT(used, 0u);
    // A move of every sector first writes 3 sectors per sector in use here (measured).
    EXPECT_LT(written * 3, used * 2) << written << " sectors written for about " << used << " in use";
    ResetEngineGlobals();
  }
}

// Killed at requests throughout the commit and at each of its last ones (the table's write and
// the flushes around it): the next start finishes or takes back what the kill left, the volume
// is whole where the table says, and no record stays. (A logical partition whose table sector
// moves is left out: a kill between the sectors of its table's write leaves a table that names
// neither place, whatever moved the data, and the next start holds the disk unwritten.)
TEST_F(NtfsMoveSafety, AMoveKilledAtAnyPointLeavesOneWholeVolumeWhereTheTableSays) {
  for (const Placement& at : kPrimaries) {
    SCOPED_TRACE(at.what);
    std::string manifest;
    int total = 0;
    {
      const std::string image = MakeDisk(at, &manifest);
      ASSERT_EQ(QueueAndCommit(at, image,
                               [&](uint32_t drive, char, uint64_t, uint64_t) -> uint32_t {
                                 if (drive == 1) ++total;
                                 return kGsOk;
                               }),
                "");
      ResetEngineGlobals();
    }
    int finished = 0, taken_back = 0;
    for (int k : KillPoints(total, 12, 10)) {
      SCOPED_TRACE("killed at request " + std::to_string(k) + " of " + std::to_string(total));
      const std::string image = MakeDisk(at, &manifest);
      const pid_t pid = fork();
      if (pid == 0) {
        QueueAndCommit(at, image, [k, seen = 0](uint32_t drive, char, uint64_t, uint64_t) mutable -> uint32_t {
          if (drive == 1 && ++seen == k) raise(SIGKILL);
          return kGsOk;
        });
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << "request " << k << " of the counted " << total << " was never reached";
      Restart(image);
      const std::vector<std::string> notices = resizer::TakeMoveNotices();
      EXPECT_TRUE(NoRecordFiles(dir.file("moves")));
      uint64_t start = 0;
      ExpectWholeWhereTheTableSays(at, image, manifest, &start);
      if (start == at.to) ++finished;
      if (start == at.from && !notices.empty()) ++taken_back;
      ResetEngineGlobals();
    }
    EXPECT_GE(taken_back, 3) << "kills during the relocation, and after it before the table, were taken back";
    EXPECT_GE(finished, 1) << "a kill after the table named the new start";
  }
}

// The logical partition moved while each write of a table sector fails in turn (with the one
// after it): the step fails and takes the move back, or the table names the new place; either
// way the volume is whole where the table says, and no record stays. Its new table sector lies
// on the old volume's first $MFT record, written after the new volume is whole: a take-back puts
// that record back too.
TEST_F(NtfsMoveSafety, ALogicalMoveWhoseTableWriteFailsLeavesTheVolumeWhereTheTableSays) {
  std::string manifest;
  bool taken_back = false;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("table write " + std::to_string(k) + " fails");
    const std::string image = MakeDisk(kLogical, &manifest);
    int seen = 0;
    const std::string outcome =
        QueueAndCommit(kLogical, image, [&seen, k](uint32_t, char op, uint64_t sector, uint64_t count) -> uint32_t {
          // Table sectors: the master boot record and the extended records, each on a cylinder start.
          if (op != 'w' || count != 1 || sector % kCylinder != 0) return kGsOk;
          ++seen;
          return seen == k || seen == k + 1 ? kGsErrIo : kGsOk;
        });
    ResetEngineGlobals();
    EXPECT_TRUE(NoRecordFiles(dir.file("moves")));
    uint64_t start = 0;
    ExpectWholeWhereTheTableSays(kLogical, image, manifest, &start);
    if (start == kLogical.from) taken_back = true;
    if (seen < k) {
      EXPECT_EQ(outcome, "");
      break;
    }
    EXPECT_NE(outcome, "");
  }
  EXPECT_TRUE(taken_back);
}

}  // namespace
