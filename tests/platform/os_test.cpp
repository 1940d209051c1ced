// The system seams: the file layer's calls keep the system's meaning (a link refused where the
// caller asks not to follow one, errno on each failure, whole transfers), and the fakes stand in
// for the system where a test puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/os_fakes.h"
#include "tests/support/temp_dir.h"

using tabulon::test::TempDir;

namespace {

// Exercises the replaceable system services for files, clock, random bytes, processes and devices,
// through the accessors in os. The system's own bodies run against real files in a temporary
// folder, and the fakes are checked once a Scoped object has put them behind the same accessor. A
// replacement lasts as long as its Scoped object, so each fake is declared before the scope that
// installs it and outlives it. The file calls answer -1 on failure and leave the reason in errno,
// which the tests read before another call can change it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(OsFiles, OpenRefusesWhatTheCallerAskedNotToMeet) {
  TempDir dir;
  WriteText(dir.file("plain"), "bytes");
  std::filesystem::create_directory(dir.file("folder"));
  std::filesystem::create_symlink(dir.file("plain"), dir.file("link"));
  std::filesystem::create_directory_symlink(dir.file("folder"), dir.file("folder-link"));
  os::Files& files = os::files();
  // Each row is one combination of path and flags. The two link rows differ only in kOpenNoFollow,
  // so the flag alone turns success into ELOOP.
  struct Row {
    const char* why;
    std::string path;
    uint32_t flags;
    int error;  // 0: opens
  } rows[] = {
      {"a link followed by default", dir.file("link"), os::kOpenRead, 0},
      {"a link not to be followed", dir.file("link"), os::kOpenRead | os::kOpenNoFollow, ELOOP},
      // The kernel sees the link itself first, and a link is no folder.
      {"a link to a folder not to be followed", dir.file("folder-link"),
       os::kOpenRead | os::kOpenDirectory | os::kOpenNoFollow, ENOTDIR},
      {"a file where a folder is asked", dir.file("plain"), os::kOpenRead | os::kOpenDirectory, ENOTDIR},
      {"a folder", dir.file("folder"), os::kOpenRead | os::kOpenDirectory, 0},
      {"a new name only, taken", dir.file("plain"), os::kOpenWrite | os::kOpenCreate | os::kOpenExclusive, EEXIST},
      {"a missing name", dir.file("missing"), os::kOpenRead, ENOENT},
  };
  for (const Row& row : rows) {
    // Cleared for each row, so an error left by the row before cannot satisfy the comparison
    // below.
    errno = 0;
    const int fd = files.Open(row.path, row.flags);
    if (row.error == 0) {
      EXPECT_GE(fd, 0) << row.why << ": " << std::strerror(errno);
    }
    if (row.error != 0) {
      EXPECT_EQ(fd, -1) << row.why;
      EXPECT_EQ(errno, row.error) << row.why;
    }
    // Depends on the descriptor and not on the expected result, so a row that opens against
    // expectation still gives its descriptor back. It comes last because Close may change errno.
    if (fd >= 0) {
      EXPECT_EQ(files.Close(fd), 0);
    }
  }
}

TEST(OsFiles, StatusNamesTypeOwnerAndPermissionsWithoutFollowingWhereAsked) {
  TempDir dir;
  WriteText(dir.file("plain"), "12345");
  // Set outright, since the mode of a newly created file depends on the umask of whoever runs the
  // tests.
  std::filesystem::permissions(dir.file("plain"), std::filesystem::perms(0640));
  std::filesystem::create_symlink(dir.file("plain"), dir.file("link"));
  os::Files& files = os::files();
  os::FileStatus st;
  // The last argument decides whether a link is followed: false describes the link itself, true
  // the five-byte file behind it.
  ASSERT_EQ(files.PathStatus(dir.file("link"), &st, false), 0);
  EXPECT_EQ(st.type, os::FileType::kSymlink);
  ASSERT_EQ(files.PathStatus(dir.file("link"), &st, true), 0);
  EXPECT_EQ(st.type, os::FileType::kFile);
  EXPECT_EQ(st.size, 5u);
  EXPECT_EQ(st.permissions, 0640u);
  EXPECT_EQ(st.owner, files.User());

  const int folder = files.Open(dir.path(), os::kOpenRead | os::kOpenDirectory);
  ASSERT_GE(folder, 0);
  os::FileStatus at;
  ASSERT_EQ(files.StatusAt(folder, "link", &at), 0);
  EXPECT_EQ(at.type, os::FileType::kSymlink) << "a name in a folder is examined, never followed";
  std::vector<std::string> names;
  ASSERT_EQ(files.List(folder, &names), 0);
  // A folder is listed in no promised order. Sorted by bytes, the two dot entries come before the
  // letters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "link", "plain"}));
  // The vector still holds the first four names, so a List that appended would give eight here,
  // and one that went on from the end of the folder would add none.
  ASSERT_EQ(files.List(folder, &names), 0);
  EXPECT_EQ(names.size(), 4u) << "listing again starts again: the folder's own position is not moved";
  EXPECT_EQ(files.Close(folder), 0);
  EXPECT_EQ(files.PathStatus(dir.file("missing"), &st, false), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(OsFiles, WholeTransfersTellATornTailFromAFailure) {
  TempDir dir;
  os::Files& files = os::files();
  const int fd = files.Open(dir.file("data"), os::kOpenReadWrite | os::kOpenCreate);
  ASSERT_GE(fd, 0);
  const std::string text = "0123456789";
  // The last argument is the offset in the file: ten bytes at 100 make the file 110 bytes long,
  // with a hole before them.
  ASSERT_TRUE(files.WriteFully(fd, text.data(), text.size(), 100));
  char back[10] = {};
  // The three answers are 1 for a full transfer, 0 when the file ends first and -1 for an error.
  // Reading ten bytes at 105 finds only five before the end at 110, hence 0.
  EXPECT_EQ(files.ReadFully(fd, back, sizeof back, 100), 1);
  EXPECT_EQ(std::string(back, 10), text);
  EXPECT_EQ(files.ReadFully(fd, back, sizeof back, 105), 0) << "the file ends first";
  ASSERT_EQ(files.Close(fd), 0);
  // Nothing is opened after the Close, so the number still names no open file and the read must
  // give EBADF.
  EXPECT_EQ(files.ReadFully(fd, back, sizeof back, 0), -1) << "a closed descriptor";
  EXPECT_EQ(errno, EBADF);
}

TEST(OsFiles, RoomLeftIsAskedOfTheFileSystemHoldingThePath) {
  TempDir dir;
  os::Files& files = os::files();
  // The 7 is a mark: a failing call that wrote even a zero into its answer would show.
  uint64_t here = 0, missing = 7;
  ASSERT_EQ(files.AvailableBytes(dir.path(), &here), 0);
  EXPECT_GT(here, 0u);
  EXPECT_EQ(files.AvailableBytes(dir.file("nothing/here"), &missing), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(missing, 7u) << "a failure leaves the answer alone";
}

TEST(OsFiles, TheFailingDecoratorFailsOnlyTheArmedCallsAndPassesTheRest) {
  TempDir dir;
  // Taken before the replacement, this reference keeps naming the system's body and can later
  // check what the decorator really did.
  os::Files& system = os::files();
  os_testing::FailingFiles failing;
  os_testing::Scoped<os::Files> scoped(&failing, os::testing::ReplaceFiles);
  // The two counts are successes first, then failures: the first sync passes, the second gives
  // EIO, the third passes again.
  failing.Fail(os_testing::FileCall::kSyncData, EIO, 1, 1);
  os::Files& files = os::files();
  ASSERT_EQ(&files, &failing);
  const int fd = files.Open(dir.file("data"), os::kOpenWrite | os::kOpenCreate);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(files.SyncData(fd), 0) << "one success first";
  errno = 0;
  EXPECT_EQ(files.SyncData(fd), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(files.SyncData(fd), 0) << "armed for one failure only";
  // The count takes in the failed call as well as the two that passed.
  EXPECT_EQ(failing.Calls(os_testing::FileCall::kSyncData), 3u);
  failing.Fail(os_testing::FileCall::kClose, EIO);
  EXPECT_EQ(files.Close(fd), -1);
  // Closing again through the system's body gives EBADF only if the decorator closed the
  // descriptor before it reported its failure.
  EXPECT_EQ(system.Close(fd), -1) << "a failed close still let go of the descriptor";
  EXPECT_EQ(errno, EBADF);
}

TEST(OsSeams, AReplacedSeamIsUsedUntilItsScopeEnds) {
  // Kept so that the addresses can be compared after the scope, which proves the very same objects
  // are back.
  os::Clock& system_clock = os::clock();
  os::Random& system_random = os::random();
  {
    os_testing::FakeClock clock;
    // One day after the epoch, far from any real present time, so the system's clock could not
    // give this answer by chance.
    clock.wall_seconds = 86400;
    os_testing::FakeRandom random;
    os_testing::Scoped<os::Clock> clock_scope(&clock, os::testing::ReplaceClock);
    os_testing::Scoped<os::Random> random_scope(&random, os::testing::ReplaceRandom);
    EXPECT_EQ(os::clock().WallSeconds(), 86400);
    uint8_t bytes[4];
    ASSERT_TRUE(os::random().Fill(bytes, sizeof bytes));
    // The fake hands out counting bytes from zero, which lets a test predict what it draws.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 1, 2, 3}));
  }
  EXPECT_EQ(&os::clock(), &system_clock);
  EXPECT_EQ(&os::random(), &system_random);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // The two clocks are read one after the other, so a second may turn between them; two seconds
  // are allowed.
  EXPECT_LE(std::abs(os::clock().WallSeconds() - now), 2);
  const uint64_t before = os::clock().MonotonicMs();
  // Equal readings are accepted, because both calls can fall within one millisecond.
  EXPECT_GE(os::clock().MonotonicMs(), before);
  // 64 bytes of the kernel's pool all zero would come once in 2^512 runs.
  uint8_t drawn[64] = {};
  ASSERT_TRUE(os::random().Fill(drawn, sizeof drawn));
  EXPECT_NE(std::count(drawn, drawn + 64, 0), 64);
}

TEST(OsProcesses, TheSystemStartsAProgramInItsFolderAndTheFakeStartsNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("work"));
  // The output path is relative, so started.txt lands beside the work folder only if the program
  // was started inside it.
  ASSERT_TRUE(os::processes().StartDetached("sh", {"sh", "-c", "pwd > ../started.txt"}, dir.file("work")));
  std::string text;
  // A detached program gives no end to wait for, so its file is polled for up to 500 times 10 ms,
  // about five seconds. The shell creates the file before pwd writes to it, so the loop waits for
  // text and not for the file to exist.
  for (int i = 0; i < 500 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir.file("started.txt"));
    std::getline(in, text);
  }
  EXPECT_EQ(text, dir.file("work"));
  EXPECT_FALSE(os::processes().StartDetached(dir.file("no-such-program"), {"x"}, ""));

  os_testing::FakeProcesses fake;
  os_testing::Scoped<os::Processes> scoped(&fake, os::testing::ReplaceProcesses);
  EXPECT_TRUE(os::processes().StartDetached("xdg-open", {"xdg-open", "file:///x"}, ""));
  ASSERT_EQ(fake.started.size(), 1u);
  EXPECT_EQ(fake.started[0].arguments[1], "file:///x");
  EXPECT_EQ(os::processes().Current(), fake.current);
}

// The kernel's answers the window asks of the devices seam, from the system's body over files a test
// makes (an image is no block device, so nothing is looked up in the machine's tables), and from
// the fake where a test puts it.
TEST(OsDevices, TheSystemAnswersForFilesAndTheFakeStandsInForTheKernel) {
  TempDir dir;
  const std::string image = dir.file("disk.img");
  WriteText(image, std::string(4096, 'x'));
  std::filesystem::create_directories(dir.file("proc/77"));
  // The file ends in a newline as the kernel's own does; the name is expected without it.
  WriteText(dir.file("proc/77/comm"), "editor\n");
  os::Devices& system = os::devices();
  EXPECT_EQ(system.PartitionNode(image, 1024, 2048), "") << "an image file has no partition nodes";
  EXPECT_EQ(system.PartitionNode(dir.file("missing.img"), 0, 512), "");
  EXPECT_TRUE(system.ForgetCachedBytes(image, 0, 4096)) << std::strerror(errno);
  errno = 0;
  EXPECT_FALSE(system.ForgetCachedBytes(dir.file("missing.img"), 0, 512));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(system.ProcessName(dir.file("proc"), 77), "editor");
  EXPECT_EQ(system.ProcessName(dir.file("proc"), 78), "") << "a process that has gone";

  os_testing::FakeDevices fake;
  // The fake looks nodes up by path, start and length together, so the question below with start 0
  // finds no entry and gets an empty string.
  fake.nodes[image + "@1024+2048"] = dir.file("node");
  fake.names[77] = "fake";
  // Makes the fake's ForgetCachedBytes fail with EIO; the call is recorded all the same.
  fake.forgets = false;
  {
    os_testing::Scoped<os::Devices> scoped(&fake, os::testing::ReplaceDevices);
    EXPECT_EQ(os::devices().PartitionNode(image, 1024, 2048), dir.file("node"));
    EXPECT_EQ(os::devices().PartitionNode(image, 0, 2048), "");
    errno = 0;
    EXPECT_FALSE(os::devices().ForgetCachedBytes(image, 1024, 2048));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(os::devices().ProcessName(dir.file("proc"), 77), "fake");
  }
  // Read after the scope has ended, which works because the fake is declared outside it. The calls
  // made earlier on the system's body left no record here.
  ASSERT_EQ(fake.forgotten.size(), 1u);
  EXPECT_EQ(fake.forgotten[0].node, image);
  EXPECT_EQ(fake.forgotten[0].offset, 1024u);
  EXPECT_EQ(fake.forgotten[0].length, 2048u);
  EXPECT_EQ(os::devices().ProcessName(dir.file("proc"), 77), "editor") << "the system's body is back";
}

}  // namespace
