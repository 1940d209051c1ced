// What the commit must never do to data: an overlapping move killed or failing part way, writes
// reaching the medium out of order, a cancelled commit called a success, one disk named twice, a
// disk changed behind the model, unusable and read-only disks. Judged on sfdisk-made images whose
// moved partition is stamped: every sector holds its own index.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/hooks.h"
#include "engine/interface/interface.h"
#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/local_computer.h"
#include "generic/move/move_record.h"
#include "generic/move/safe_move.h"
#include "library/memory_budget.h"
#include "platform/glacis.h"
#include "tests/engine/interface_fixture.h"
#include "tests/support/image_disk.h"
#include "tests/support/lock_holder.h"
#include "engine/interface/engine_start_testing.h"

using namespace tabulon::test;

namespace {

constexpr uint32_t C = 255 * 63;  // one cylinder of the stand-in's images
constexpr uint32_t kBegin = C, kSize = 3 * C, kMovedTo = 2 * C;
constexpr uint32_t kWords = 512 / 8;

std::string MoveLayout() {
  return "label: dos\nstart=" + std::to_string(kBegin) + ", size=" + std::to_string(kSize) + ", type=83\n";
}

// Sector i of the partition holds i in each of its 64-bit words. Made once: the kill tests judge
// hundreds of images against it, and a loop over every word costs a second a time sanitised.
const std::vector<uint64_t>& StampWords() {
  static const std::vector<uint64_t> words = [] {
    std::vector<uint64_t> out(size_t{kSize} * kWords);
    for (uint64_t i = 0; i < kSize; ++i) std::fill_n(out.data() + i * kWords, kWords, i);
    return out;
  }();
  return words;
}

void Stamp(const std::string& image, uint64_t begin = kBegin) {
  const std::vector<uint64_t>& words = StampWords();
  int fd = ::open(image.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, words.data(), words.size() * 8, static_cast<off_t>(begin * 512)),
            static_cast<ssize_t>(words.size() * 8));
  ::close(fd);
}

// The sectors of the stamped partition that are not where the image's table says it begins
// (there: *start, when asked).
std::string MissingSectors(const std::string& image, uint64_t* start = nullptr) {
  std::vector<SfdiskEntry> entries = SfdiskEntries(image);
  // The stamped partition is the table's first; a step may have added others after it.
  if (entries.empty() || entries[0].size != kSize) return "the table does not hold the partition";
  if (start) *start = entries[0].start;
  static std::vector<uint64_t> words(size_t{kSize} * kWords);  // one buffer for every judged image
  int fd = ::open(image.c_str(), O_RDONLY);
  if (fd < 0) return "cannot read the image";
  ssize_t n = ::pread(fd, words.data(), words.size() * 8, static_cast<off_t>(entries[0].start * 512));
  ::close(fd);
  if (n != static_cast<ssize_t>(words.size() * 8)) return "short read";
  const std::vector<uint64_t>& want = StampWords();
  uint64_t missing = 0, first = 0;
  for (uint64_t i = 0; i < kSize; ++i)
    if (std::memcmp(words.data() + i * kWords, want.data() + i * kWords, 512) != 0 && !missing++) first = i;
  if (!missing) return "";
  return std::to_string(missing) + " sectors missing at " + std::to_string(entries[0].start) + ", the first " +
         std::to_string(first);
}

// The names in the record folder, none where there is no folder.
std::vector<std::string> RecordFiles(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* listed = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(listed))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
    ::closedir(listed);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What the process was started with, before any test set the variable.
const char* const kInheritedDisks = getenv("TABULON_DISKS");

using RequestHook = std::function<uint32_t(uint32_t, char, uint64_t, uint64_t)>;

class CommitSafety : public EngineOverImages {
 protected:
  void TearDown() override {
    SetMemoryBudgetCap(0);
    SetStepHook(nullptr);
    SetProgressHook(nullptr);
    resizer::TakeMoveNotices();
    EngineOverImages::TearDown();
  }
  std::string Folder() { return dir.file("moves"); }
  // A fresh copy of the stamped image, made once per program.
  std::string MakeStamped() {
    static const std::string made = [] {
      std::string image = MakeImage(ProgramTempDir(), "stamped.img", {64ull << 20, MoveLayout(), {}});
      Stamp(image);
      return image;
    }();
    return CopyImage(made, dir, "move.img");
  }
  // A fresh engine over the image, as a new start of the program is.
  void Restart(const std::string& image) {
    ResetEngineGlobals();
    glacis_test::Reset();
    Start({image});
  }
  void QueueMove() {
    const uint32_t id = PartitionIds(1)[0];
    QueueStep(u"move", id, {{ENGINE_BEGIN, kMovedTo}});
    ASSERT_EQ(Error(), 0u);
    ASSERT_EQ(Query(id, ENGINE_BEGIN), kMovedTo);
  }
  // Runs the commit of the move in a child process with the hook in place: answers the child's
  // end (true when it was killed) and leaves the parent's engine untouched.
  bool CommitInChild(const std::string& image, const RequestHook& hook) {
    pid_t pid = fork();
    if (pid == 0) {
      Restart(image);
      const uint32_t id = PartitionIds(1)[0];
      QueueStep(u"move", id, {{ENGINE_BEGIN, kMovedTo}});
      glacis_test::SetRequestHook(hook);
      operation_runner::Commit();
      _exit(Error() == 0 ? 0 : 3);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    return WIFSIGNALED(status);
  }
};

// A request hook that kills the process at the n-th write, flush or read of drive 1.
RequestHook KillAt(int n) {
  return [n, seen = 0](uint32_t drive, char, uint64_t, uint64_t) mutable -> uint32_t {
    if (drive == 1 && ++seen == n) raise(SIGKILL);
    return kGsOk;
  };
}

// Killed at every request of the commit in turn, with pieces as large as the distance moved
// written at once and written in smaller chunks (a kill between two chunks of a piece): the next
// start finishes or takes back the move, every sector is where the table says, and no record
// stays behind.
TEST_F(CommitSafety, AMoveKilledAtAnyPointIsFinishedOrTakenBackAtTheNextStart) {
  struct Row {
    const char* what;
    bool small_budget;
  } rows[] = {{"pieces as large as the distance", false}, {"pieces smaller than the distance", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetMemoryBudgetCap(row.small_budget ? 1 : 0);
    int finished = 0, taken_back = 0;
    bool completed = false;
    for (int k = 1; k < 200 && !completed; ++k) {
      SCOPED_TRACE("killed at request " + std::to_string(k));
      std::string image = MakeStamped();
      completed = !CommitInChild(image, KillAt(k));
      Restart(image);
      const std::vector<std::string> notices = resizer::TakeMoveNotices();
      uint64_t start = 0;
      EXPECT_EQ(MissingSectors(image, &start), "");
      EXPECT_TRUE(RecordFiles(Folder()).empty());
      if (!notices.empty()) (start == kMovedTo ? finished : taken_back)++;
      ASSERT_TRUE(start == kBegin || start == kMovedTo) << start;
      ResetEngineGlobals();
    }
    EXPECT_TRUE(completed) << "the commit ends within the requests tried";
    EXPECT_GT(taken_back, 2) << "kills during the data were taken back";
    // A kill after the table named the new place leaves a record the next start finishes.
    EXPECT_GE(finished, 1);
  }
}

// Two partitions of one disk, each moved a cylinder later over its own place, in one step: the
// second first, to make room for the first. Each sector of partition n holds its index and n.
constexpr uint64_t kTwoSize = 2 * C;
struct TwoMoves {
  int number;  // as sfdisk numbers it
  uint64_t from, to;
} const kTwoMoves[] = {{1, C, 2 * C}, {2, 4 * C, 5 * C}};

std::string TwoMovesLayout() {
  std::string script = "label: dos\n";
  for (const TwoMoves& m : kTwoMoves)
    script += "start=" + std::to_string(m.from) + ", size=" + std::to_string(kTwoSize) + ", type=83\n";
  return script;
}

const std::vector<uint64_t>& TwoMovesStamp(int number) {
  static const std::array<std::vector<uint64_t>, 2> stamps = [] {
    std::array<std::vector<uint64_t>, 2> out;
    for (int n = 1; n <= 2; ++n) {
      out[n - 1].resize(kTwoSize * kWords);
      for (uint64_t i = 0; i < kTwoSize; ++i) std::fill_n(out[n - 1].data() + i * kWords, kWords, i | uint64_t(n) << 40);
    }
    return out;
  }();
  return stamps[number - 1];
}

// Where the table on the image (as sfdisk lists it) starts partition n, and what of its stamp is
// not there.
std::string TwoMovesMissing(const std::string& image, const std::vector<SfdiskEntry>& table, int number,
                            uint64_t* start) {
  *start = 0;
  for (const SfdiskEntry& e : table)
    if (e.number == number && e.size == kTwoSize) *start = e.start;
  if (!*start) return "the table does not hold partition " + std::to_string(number);
  const std::vector<uint64_t>& want = TwoMovesStamp(number);
  // One buffer for every judged image: a fresh 16 MiB each time is mostly page faults sanitised.
  static std::vector<uint8_t> got(want.size() * 8);
  const int fd = ::open(image.c_str(), O_RDONLY);
  if (fd < 0) return "cannot read the image";
  const ssize_t n = ::pread(fd, got.data(), got.size(), static_cast<off_t>(*start * 512));
  ::close(fd);
  if (n != static_cast<ssize_t>(got.size())) return "short read";
  uint64_t missing = 0;
  for (uint64_t i = 0; i < kTwoSize; ++i)
    if (std::memcmp(got.data() + i * 512, want.data() + i * kWords, 512) != 0) ++missing;
  return missing ? std::to_string(missing) + " sectors of partition " + std::to_string(number) + " missing at " +
                       std::to_string(*start)
                 : "";
}

// Killed at every request of the commit in turn: after the first move finished (its table written,
// its record gone) and during the second, the next start leaves each partition whole where the
// table names it, at its old or its new place, and no record behind.
TEST_F(CommitSafety, TwoMovesOfOneDiskInOneStepKilledAnywhereLeaveBothWhole) {
  // Made once and copied for each kill.
  const std::string stamped = MakeImage(dir, "stamped.img", {64ull << 20, TwoMovesLayout(), {}});
  for (const TwoMoves& m : kTwoMoves) {
    const std::vector<uint64_t>& words = TwoMovesStamp(m.number);
    std::vector<uint8_t> bytes(words.size() * 8);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    PokeBytes(stamped, m.from * 512, bytes);
  }
  auto make = [&] { return CopyImage(stamped, dir, "two.img"); };
  // One step: the later partition moves first, then the earlier one into the room it left.
  auto queue = [this] {
    const std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 2u);
    EngineCommand(ENGINE_FLUSH, 0);
    EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
    EngineCommand(ENGINE_PUSH, ENGINE_TMP);
    EngineCommand(ENGINE_TMP, 0);
    EngineCommand(ENGINE_OP_MARK, EngineStepName(u"two moves"));
    for (size_t i : {size_t{1}, size_t{0}}) {
      EngineCommand(ENGINE_ID, ids[i]);
      EngineCommand(ENGINE_BEGIN, static_cast<uint32_t>(kTwoMoves[i].to));
      ASSERT_EQ(Error(), 0u);
      EngineCommand(ENGINE_FLUSH, 0);
    }
    EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
    EngineCommand(ENGINE_FLUSH, 0);
    ASSERT_NE(EngineStepText(false, 0), nullptr);
    ASSERT_EQ(EngineStepText(false, 1), nullptr) << "both moves are one step";
    ASSERT_EQ(Query(ids[0], ENGINE_BEGIN), kTwoMoves[0].to);
    ASSERT_EQ(Query(ids[1], ENGINE_BEGIN), kTwoMoves[1].to);
  };
  {
    // Whole, the step moves both.
    const std::string image = make();
    Restart(image);
    queue();
    operation_runner::Commit();
    ASSERT_EQ(Error(), 0u);
    const std::vector<SfdiskEntry> table = SfdiskEntries(image);
    for (const TwoMoves& m : kTwoMoves) {
      uint64_t start = 0;
      EXPECT_EQ(TwoMovesMissing(image, table, m.number, &start), "");
      EXPECT_EQ(start, m.to);
    }
    EXPECT_TRUE(RecordFiles(Folder()).empty());
    ResetEngineGlobals();
  }
  int between = 0, second_cut = 0, first_cut = 0;
  bool completed = false;
  for (int k = 1; k < 400 && !completed; ++k) {
    SCOPED_TRACE("killed at request " + std::to_string(k));
    const std::string image = make();
    pid_t pid = fork();
    if (pid == 0) {
      Restart(image);
      queue();
      glacis_test::SetRequestHook(KillAt(k));
      operation_runner::Commit();
      _exit(Error() == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    completed = !WIFSIGNALED(status);
    Restart(image);
    const std::vector<std::string> notices = resizer::TakeMoveNotices();
    bool moved[2] = {};
    const std::vector<SfdiskEntry> table = SfdiskEntries(image);
    for (int i = 0; i < 2; ++i) {
      uint64_t start = 0;
      EXPECT_EQ(TwoMovesMissing(image, table, kTwoMoves[i].number, &start), "");
      ASSERT_TRUE(start == kTwoMoves[i].from || start == kTwoMoves[i].to) << start;
      moved[i] = start == kTwoMoves[i].to;
    }
    EXPECT_TRUE(RecordFiles(Folder()).empty());
    ASSERT_FALSE(moved[0] && !moved[1]) << "the earlier partition moved over the later one's place";
    const bool taken_back = notices.size() == 1 && notices[0].find("taken back") != std::string::npos;
    if (moved[1] && !moved[0]) (taken_back ? second_cut : between)++;
    if (!moved[1] && taken_back) ++first_cut;
    ResetEngineGlobals();
  }
  EXPECT_TRUE(completed) << "the commit ends within the requests tried";
  EXPECT_GT(first_cut, 0) << "kills during the first move";
  EXPECT_GT(between, 0) << "kills after the first move, before the second began";
  EXPECT_GT(second_cut, 0) << "kills during the second move, taken back";
}

// A write or a flush that fails part way (the disk fails for a moment: the request and the
// retry of its first sector): the move is taken back at once, the commit fails, the table still
// names the old place and that place holds the whole partition.
TEST_F(CommitSafety, AWriteErrorPartWayTakesTheMoveBack) {
  for (char failing : {'w', 'f'}) {
    int requests = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(failing == 'w' ? "write " : "flush ") + std::to_string(k) + " fails");
      std::string image = MakeStamped();
      Restart(image);
      QueueMove();
      int seen = 0;
      bool table_written = false, after_data = false;
      glacis_test::SetRequestHook([&, k, failing](uint32_t, char op, uint64_t sector, uint64_t) -> uint32_t {
        if (op == 'w' && sector == 0) table_written = true;
        if (op != failing) return kGsOk;
        ++seen;
        // A failed write is tried again sector by sector; a flush is not tried again.
        if (seen != k && !(failing == 'w' && seen == k + 1)) return kGsOk;
        if (seen == k) after_data = table_written;
        return kGsErrIo;
      });
      operation_runner::Commit();
      glacis_test::SetRequestHook(nullptr);
      if (seen < k) {
        EXPECT_EQ(Error(), 0u) << "nothing failed";
        requests = k - 1;
        break;
      }
      EXPECT_NE(Error(), 0u);
      // Every sector is where the table on the disk says; a failure in the data leaves it
      // naming the old place, and the step stays queued.
      EXPECT_EQ(MissingSectors(image), "") << RunCommand("sfdisk -d " + ShellQuote(image) + " 2>&1");
      if (!after_data) {
        EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
        EXPECT_EQ(SfdiskEntries(image).at(0).start, kBegin);
        EXPECT_EQ(PendingCount(), 1u);
      }
      EXPECT_TRUE(RecordFiles(Folder()).empty());
      EXPECT_TRUE(resizer::TakeMoveNotices().empty());
    }
    EXPECT_GE(requests, 3) << "the data in pieces, then the table";
  }
}

// A logical partition moved one cylinder later, its data in place, while each write of a table
// sector fails in turn: the partition is whole where the tables on the disk name it, its
// neighbour untouched, and the tables still pass sfdisk's check.
TEST_F(CommitSafety, ALogicalMoveWhoseTableWriteFailsKeepsThePartitionWhereTheTableSays) {
  constexpr uint32_t T = 63;
  auto n = [](uint64_t v) { return std::to_string(v); };
  const std::string layout = "label: dos\nstart=" + n(4 * C) + ", size=" + n(8 * C) + ", type=5\nstart=" +
                             n(4 * C + T) + ", size=" + n(2 * C - T) + ", type=83\nstart=" + n(9 * C + T) +
                             ", size=" + n(C - T) + ", type=83\n";
  for (int k = 1;; ++k) {
    SCOPED_TRACE("table write " + std::to_string(k) + " fails");
    std::string image = MakeImage(dir, "logical.img", {256ull << 20, layout, {}});
    std::vector<uint8_t> bytes(size_t{3 * C} * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9) + 5);
    PokeBytes(image, uint64_t{4 * C + T} * 512, std::vector<uint8_t>(bytes.begin(), bytes.begin() + (2 * C - T) * 512));
    PokeBytes(image, uint64_t{9 * C + T} * 512, std::vector<uint8_t>(bytes.begin(), bytes.begin() + (C - T) * 512));
    const std::string data = SectorsSha256(image, 4 * C + T, 2 * C - T);
    const std::string next = SectorsSha256(image, 9 * C + T, C - T);
    Restart(image);
    const uint32_t id = PartitionIds(1)[0];
    QueueStep(u"move", id, {{ENGINE_BEGIN, 5 * C}});
    ASSERT_EQ(Error(), 0u);
    int seen = 0;
    glacis_test::SetRequestHook([&seen, k](uint32_t, char op, uint64_t sector, uint64_t count) -> uint32_t {
      // Table sectors: the master boot record and the extended records, written one at a time.
      if (op != 'w' || count != 1 || (sector != 0 && sector % C != 0)) return kGsOk;
      ++seen;
      return seen == k || seen == k + 1 ? kGsErrIo : kGsOk;
    });
    operation_runner::Commit();
    glacis_test::SetRequestHook(nullptr);
    const std::vector<SfdiskEntry> got = SfdiskEntries(image);
    int code = 0;
    const std::string check = RunCommand("sfdisk -V " + ShellQuote(image) + " 2>&1", &code);
    EXPECT_EQ(code, 0) << check;
    ASSERT_EQ(got.size(), 3u) << RunCommand("sfdisk -d " + ShellQuote(image) + " 2>&1");
    EXPECT_EQ(SectorsSha256(image, got[1].start, got[1].size), data) << got[1].start;
    EXPECT_EQ(got[2].start, 9 * C + T);
    EXPECT_EQ(SectorsSha256(image, 9 * C + T, C - T), next);
    EXPECT_TRUE(RecordFiles(Folder()).empty());
    if (seen < k) {
      EXPECT_EQ(Error(), 0u);
      break;
    }
    EXPECT_NE(Error(), 0u);
  }
}

// When the writes keep failing the move can neither end nor be taken back: the record stays,
// the user is told where every sector lies, and the next start takes the move back.
TEST_F(CommitSafety, AMoveThatCannotBeTakenBackKeepsItsRecordForTheNextStart) {
  std::string image = MakeStamped();
  Restart(image);
  QueueMove();
  // Two pieces of the move (a cylinder each) are written whole, whatever the requests they take;
  // every write after them fails, the take-back's too.
  uint64_t written = 0;
  glacis_test::SetRequestHook([&written](uint32_t, char op, uint64_t, uint64_t count) -> uint32_t {
    if (op != 'w') return kGsOk;
    written += count;
    return written > 2 * uint64_t{C} ? kGsErrIo : kGsOk;
  });
  operation_runner::Commit();
  glacis_test::SetRequestHook(nullptr);
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
  std::vector<std::string> notices = resizer::TakeMoveNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("lie at disk sectors"), std::string::npos) << notices[0];
  EXPECT_FALSE(RecordFiles(Folder()).empty());
  EXPECT_NE(MissingSectors(image), "") << "the second piece overwrote what the first had moved";
  // A start without the disk leaves the record alone and says so.
  std::string other = MakeImage(dir, "other.img", {8ull << 20, "", {}});
  Restart(other);
  notices = resizer::TakeMoveNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("not named now"), std::string::npos) << notices[0];
  EXPECT_FALSE(RecordFiles(Folder()).empty());
  Restart(image);
  notices = resizer::TakeMoveNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("taken back"), std::string::npos) << notices[0];
  EXPECT_EQ(MissingSectors(image), "");
  EXPECT_TRUE(RecordFiles(Folder()).empty());
}

int AnswerIgnoreAll(uint32_t, int, uint64_t) { return kIoIgnoreAll; }

// The disk fails every write past a point (a full image, a dying disk) and the question is
// answered "Ignore all", while the partition moves a cylinder earlier over its own place: its
// last piece reaches past the point. What the disk failed to write is never taken as written:
// the move stops before that piece counts, its take-back meets the same failing writes and stops
// too, so the record stays and says where every sector lies; the commit ends with an error that
// names how many sectors of which disk and partition were not written. The next start, with the
// disk writing again, takes the move back and the partition is whole where the table names it.
TEST_F(CommitSafety, WritesIgnoredDuringAMoveEndTheCommitWithTheirCountAndKeepTheRecord) {
  constexpr uint64_t kOld = 2 * C, kNew = C, kLimit = 3 * C + 1000;
  std::string image = MakeImage(dir, "ignored.img", {64ull << 20, "label: dos\nstart=" + std::to_string(kOld) +
                                                                      ", size=" + std::to_string(kSize) + ", type=83\n",
                                                     {}});
  Stamp(image, kOld);
  Restart(image);
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, kNew}});
  ASSERT_EQ(Error(), 0u);
  ASSERT_EQ(Query(id, ENGINE_BEGIN), kNew);
  uint64_t failed = 0;
  glacis_test::SetRequestHook([&failed](uint32_t, char op, uint64_t sector, uint64_t count) -> uint32_t {
    if (op != 'w' || sector + count <= kLimit) return kGsOk;
    ++failed;
    return kGsErrIo;
  });
  SetIoErrorHook(&AnswerIgnoreAll);
  operation_runner::Commit();
  SetIoErrorHook(nullptr);
  glacis_test::SetRequestHook(nullptr);
  ASSERT_GT(failed, 0u) << "the move wrote past the point";
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
  EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0x26u);
  size_t length = 0;
  const auto* text = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_RESIZER_ERROR_TEXT), &length));
  const std::string message = text ? text : "";
  // Every sector from the point to the end of the moved partition's last piece, counted once
  // though the move and its take-back both failed to write it.
  const uint64_t unwritten = 4 * C - kLimit;
  EXPECT_NE(message.find(std::to_string(unwritten) + " sectors of " + image + ", in the partition at sector " +
                         std::to_string(kOld) + ", placed at sector " + std::to_string(kNew) + ", were not written"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find(std::to_string(kLimit) + "-" + std::to_string(4 * C - 1)), std::string::npos) << message;
  EXPECT_EQ(PendingCount(), 1u) << "the move stays queued";
  EXPECT_EQ(SfdiskEntries(image).at(0).start, kOld) << "no table names the new place";
  EXPECT_FALSE(RecordFiles(Folder()).empty()) << "the record of the move stays";
  std::vector<std::string> notices = resizer::TakeMoveNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("lie at disk sectors"), std::string::npos) << notices[0];
  Restart(image);
  notices = resizer::TakeMoveNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("taken back"), std::string::npos) << notices[0];
  EXPECT_EQ(MissingSectors(image), "");
  EXPECT_EQ(SfdiskEntries(image).at(0).start, kOld);
  EXPECT_TRUE(RecordFiles(Folder()).empty());
}

// A record whose disk's table names neither the old nor the new place is not about this disk as
// it is now (an image deleted and its inode reused by another, a device number given to another
// disk, a disk repartitioned since): nothing is written to it, the record stays and the user is
// told. Both directions, finished and half-done records.
TEST_F(CommitSafety, ARecordWhoseTableNamesNeitherPlaceWritesNothing) {
  std::string image = MakeStamped();
  Restart(image);
  const std::string identity = NextDisk(nullptr)->Identity();
  ASSERT_FALSE(identity.empty());
  // Every row's take-back would copy stamped sectors over others, or empty ones over stamped.
  struct Row {
    uint64_t from, to, moved;
    uint8_t reversing;
  } rows[] = {{3 * C, 2 * C, C, 0}, {kBegin + 5, kBegin + 3, 100, 0}, {kBegin + 10, 2 * C, C, 0}, {kBegin + 1, kBegin + 2, 50, 1}};
  const std::string before = SectorsSha256(image, 0, (64ull << 20) / 512);
  for (const Row& row : rows) {
    resizer::move_record r;
    r.identity = identity;
    r.from = row.from;
    r.to = row.to;
    r.count = kSize;
    r.moved = row.moved;
    r.reversing = row.reversing;
    r.restored = row.reversing ? 10 : 0;
    ASSERT_TRUE(resizer::SaveMoveRecord(r));
    Restart(image);
    const std::vector<std::string> notices = resizer::TakeMoveNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("names neither"), std::string::npos) << notices[0];
    EXPECT_EQ(SectorsSha256(image, 0, (64ull << 20) / 512), before) << row.from << " -> " << row.to;
    EXPECT_EQ(RecordFiles(Folder()).size(), 1u);
    ASSERT_TRUE(resizer::RemoveMoveRecord(identity));
  }
  EXPECT_EQ(MissingSectors(image), "");
}

// Kills the commit of the move at the first request that leaves a record with part of the move
// done: the image then holds a move cut short, as a crash leaves it.
std::string LeaveRecordPartWay(const std::function<std::string()>& make,
                               const std::function<bool(const std::string&, const RequestHook&)>& commit,
                               const std::string& folder) {
  for (int k = 1; k < 200; ++k) {
    std::string image = make();
    if (!commit(image, KillAt(k))) break;
    const std::vector<resizer::move_record> records = resizer::LoadMoveRecords();
    if (records.size() == 1 && records[0].moved > 0 && records[0].moved < records[0].count) return image;
    RunCommand("rm -rf " + ShellQuote(folder));
  }
  return "";
}

// A record left by a killed move is carried out only on the disk it proves to be its own. An image
// restored with cp from a backup of another disk of the same layout keeps its inode, so the disk
// keeps its identity and its table names the old place as before; a disk of another size: nothing
// is written, the record is set aside (not deleted), the start says which disk and what to do,
// and a later start leaves the set-aside record alone.
TEST_F(CommitSafety, ARecordOnADiskThatIsNotItsOwnWritesNothingAndIsSetAside) {
  struct Row {
    const char* what;
    std::function<void(const std::string& image, const std::string& other)> change;
    const char* why;
  } rows[] = {
      {"restored with cp from another disk of the same layout",
       [](const std::string& image, const std::string& other) {
         // Even the table sector alike (a clone of the disk): only the data tells them apart.
         PokeBytes(other, 0, PeekBytes(image, 0, 512));
         struct stat before {}, after {};
         ASSERT_EQ(stat(image.c_str(), &before), 0);
         int code = 0;
         RunCommand("cp " + ShellQuote(other) + " " + ShellQuote(image), &code);
         ASSERT_EQ(code, 0);
         ASSERT_EQ(stat(image.c_str(), &after), 0);
         ASSERT_EQ(before.st_ino, after.st_ino) << "cp keeps the image's inode";
       },
       "not the ones it recorded"},
      {"grown by a cylinder",
       [](const std::string& image, const std::string&) {
         ASSERT_EQ(truncate(image.c_str(), (64ll << 20) + C * 512ll), 0);
       },
       "sectors, the move was made on one of"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The other disk: the same table, other data in the partition.
    const std::string other = MakeImage(dir, "other.img", {64ull << 20, MoveLayout(), {}});
    std::vector<uint8_t> data(size_t{kSize} * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 9) + 5);
    PokeBytes(other, uint64_t{kBegin} * 512, data);
    const std::string image = LeaveRecordPartWay(
        [this] { return MakeStamped(); },
        [this](const std::string& i, const RequestHook& h) { return CommitInChild(i, h); }, Folder());
    ASSERT_FALSE(image.empty()) << "no kill left a move part way";
    row.change(image, other);
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    const std::string before = SectorsSha256(image, 0, static_cast<uint64_t>(st.st_size) / 512);
    Restart(image);
    std::vector<std::string> notices = resizer::TakeMoveNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("was not carried out"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(row.why), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(Folder() + "/set-aside/"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("file-system checkers"), std::string::npos) << notices[0];
    EXPECT_EQ(SectorsSha256(image, 0, static_cast<uint64_t>(st.st_size) / 512), before) << "nothing is written";
    EXPECT_EQ(RecordFiles(Folder()), std::vector<std::string>{"set-aside"});
    EXPECT_EQ(RecordFiles(Folder() + "/set-aside").size(), 1u);
    Restart(image);
    EXPECT_TRUE(resizer::TakeMoveNotices().empty());
    EXPECT_EQ(RecordFiles(Folder() + "/set-aside").size(), 1u);
    RunCommand("rm -rf " + ShellQuote(Folder()));
    ResetEngineGlobals();
  }
}

// A record in a folder that others can write is not read at all: the start says so, writes
// nothing and holds the disk the record is named after, and the files stay. Made the owner's alone
// again, the same record is taken back.
TEST_F(CommitSafety, ARecordInAFolderOthersCanWriteIsNotActedOn) {
  const std::string image = LeaveRecordPartWay(
      [this] { return MakeStamped(); },
      [this](const std::string& i, const RequestHook& h) { return CommitInChild(i, h); }, Folder());
  ASSERT_FALSE(image.empty());
  ASSERT_EQ(chmod(Folder().c_str(), 0777), 0);
  const std::string before = SectorsSha256(image, 0, (64ull << 20) / 512);
  Restart(image);
  std::vector<std::string> notices = resizer::TakeMoveNotices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_NE(notices[0].find("can be written by other users"), std::string::npos) << notices[0];
  // The record's name still tells its disk, which stays unwritten until the folder is set right.
  EXPECT_NE(notices[1].find(image + " is shown and never written"), std::string::npos) << notices[1];
  EngineCommand(ENGINE_CUR_DISK, 1);
  EXPECT_EQ(EngineQuery(ENGINE_DISK_IS_READ_WRITE), 0u);
  EXPECT_EQ(SectorsSha256(image, 0, (64ull << 20) / 512), before);
  EXPECT_FALSE(RecordFiles(Folder()).empty());
  ASSERT_EQ(chmod(Folder().c_str(), 0700), 0);
  Restart(image);
  notices = resizer::TakeMoveNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("taken back"), std::string::npos) << notices[0];
  EXPECT_EQ(MissingSectors(image), "");
  EXPECT_TRUE(RecordFiles(Folder()).empty());
}

// A record file that is there but cannot be used (cut short with no whole copy left, both copies
// torn) leaves its disk maybe half-moved: the start says so through the door for that disk, with
// what to do, and the disk is shown and never written, with why, until the record is moved aside.
TEST_F(CommitSafety, ADiskWhoseRecordCannotBeUsedIsNeverWrittenUntilTheRecordIsLetGo) {
  struct Row {
    const char* what;
    std::function<void(const std::string& file)> spoil;
    const char* why;
  } rows[] = {
      {"cut short inside its first copy", [](const std::string& file) { ASSERT_EQ(truncate(file.c_str(), 300), 0); },
       "it is cut short (300 of its 1024 bytes)"},
      {"both copies torn",
       [](const std::string& file) {
         PokeBytes(file, 40, {'#'});
         PokeBytes(file, 512 + 40, {'#'});
       },
       "neither of its two copies of the record is whole"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string image = LeaveRecordPartWay(
        [this] { return MakeStamped(); },
        [this](const std::string& i, const RequestHook& h) { return CommitInChild(i, h); }, Folder());
    ASSERT_FALSE(image.empty()) << "no kill left a move part way";
    const std::vector<resizer::move_record> left = resizer::LoadMoveRecords();
    ASSERT_EQ(left.size(), 1u);
    const std::string file = resizer::MoveRecordPath(left[0].identity);
    row.spoil(file);
    const std::string before = SectorsSha256(image, 0, (64ull << 20) / 512);
    Restart(image);
    std::vector<std::string> notices = EngineTakeMoveNotices();
    ASSERT_EQ(notices.size(), 1u);
    for (const std::string& part :
         {file + " cannot be used: " + row.why, image + " is shown and never written",
          std::string("file-system checkers"), "move " + file + " into " + Folder() + "/set-aside"})
      EXPECT_NE(notices[0].find(part), std::string::npos) << part << "\n" << notices[0];
    EXPECT_TRUE(EngineTakeMoveNotices().empty()) << "told once";
    EngineCommand(ENGINE_CUR_DISK, 1);
    EXPECT_EQ(EngineQuery(ENGINE_DISK_IS_READ_WRITE), 0u);
    size_t length = 0;
    const auto* hold = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_DISK_MOVE_HOLD), &length));
    ASSERT_NE(hold, nullptr);
    EXPECT_NE(std::string(hold, strnlen(hold, length)).find(row.why), std::string::npos);
    EngineCommand(ENGINE_ID, PartitionIds(1)[0]);
    EngineCommand(ENGINE_TYPE, 0x8E);
    EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineReadOnlyDisk));
    EXPECT_EQ(SectorsSha256(image, 0, (64ull << 20) / 512), before) << "nothing is written";
    EXPECT_EQ(access(file.c_str(), F_OK), 0) << "the record stays where it is";
    // Looked at and let go: moved into the set-aside folder, the disk takes steps again.
    ASSERT_EQ(mkdir((Folder() + "/set-aside").c_str(), 0700), 0);
    ASSERT_EQ(rename(file.c_str(), (Folder() + "/set-aside/spoilt.move").c_str()), 0);
    Restart(image);
    EXPECT_TRUE(EngineTakeMoveNotices().empty());
    EngineCommand(ENGINE_CUR_DISK, 1);
    EXPECT_EQ(EngineQuery(ENGINE_DISK_IS_READ_WRITE), 1u);
    EXPECT_EQ(EngineQuery(ENGINE_DISK_MOVE_HOLD), 0u);
    RunCommand("rm -rf " + ShellQuote(Folder()));
    ResetEngineGlobals();
  }
}

// A file system rewritten in its own place (no move) and cut short leaves a record whose move
// starts and ends at the place, with the sectors it overwrote kept beside it: the next start puts
// them back where the table still names the place, and writes nothing where it does not.
TEST_F(CommitSafety, ARewriteInPlaceCutShortIsTakenBackAtTheNextStart) {
  struct Row {
    const char* what;
    uint64_t place;
    bool taken_back;
  } rows[] = {{"the table names the place", kBegin, true}, {"the table names another place", kBegin + 8, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string image = MakeStamped();
    Restart(image);
    const std::string identity = NextDisk(nullptr)->Identity();
    ASSERT_FALSE(identity.empty());
    {
      // The rewrite's own guard, over the image as the engine names it; sectors 3-10 of the place
      // kept as they were, then overwritten, and the rewrite cut short there.
      ImageDisk disk(image);
      disk.identity = identity;
      resizer::rewrite_guard guard(&disk, row.place, kSize - 8);
      guard.BeforeWrite(row.place + 3, 8);
      PokeBytes(image, (row.place + 3) * 512, std::vector<uint8_t>(8 * 512, 0xA5));
    }
    const std::string overwritten = SectorsSha256(image, 0, (64ull << 20) / 512);
    Restart(image);
    const std::vector<std::string> notices = resizer::TakeMoveNotices();
    ASSERT_EQ(notices.size(), 1u);
    if (row.taken_back) {
      EXPECT_NE(notices[0].find("taken back"), std::string::npos) << notices[0];
      EXPECT_EQ(MissingSectors(image), "");
      EXPECT_TRUE(RecordFiles(Folder()).empty());
    } else {
      EXPECT_NE(notices[0].find("names neither"), std::string::npos) << notices[0];
      EXPECT_EQ(SectorsSha256(image, 0, (64ull << 20) / 512), overwritten);
      EXPECT_FALSE(RecordFiles(Folder()).empty());
      ASSERT_TRUE(resizer::RemoveMoveRecord(identity));
    }
    ResetEngineGlobals();
  }
}

// The order at commit, step by step: the data, a flush, the table, a flush.
TEST_F(CommitSafety, EveryStepWritesDataThenFlushThenTableThenFlush) {
  std::string image = MakeStamped();
  Restart(image);
  QueueMove();
  QueueFramed(u"create", ENGINE_CUR_DISK, 1,
              {{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 6 * C}, {ENGINE_SIZE, C}});
  ASSERT_EQ(Error(), 0u);
  std::string order;
  glacis_test::SetRequestHook([&order](uint32_t, char op, uint64_t sector, uint64_t) -> uint32_t {
    char token = op == 'f' ? 'F' : op == 'w' ? (sector == 0 ? 'T' : 'D') : 0;
    // Runs of data or of table writes count once.
    if (token && !(token != 'F' && !order.empty() && order.back() == token)) order += token;
    return kGsOk;
  });
  operation_runner::Commit();
  glacis_test::SetRequestHook(nullptr);
  EXPECT_EQ(Error(), 0u);
  EXPECT_TRUE(std::regex_match(order, std::regex("(DF)+TF(DF)+TF"))) << order;
  EXPECT_EQ(MissingSectors(image), "");
  EXPECT_EQ(SfdiskEntries(image).size(), 2u);
}

// Step hook of the cancel row: the type change of the first step sends the cancel.
int CancelAtTypeChange(int code) {
  if (code == ENGINE_TYPE) EngineCommand(ENGINE_CANCEL_FLAG, 1);
  return 0;
}
int CancelOnProgress(uint32_t, uint32_t) {
  EngineCommand(ENGINE_CANCEL_FLAG, 1);
  return 0;
}

TEST_F(CommitSafety, CasesOfTheCommitAndTheDiskList) {
  struct Row {
    const char* fault;
    std::function<void()> run;
  };
  const Row rows[] = {
      {"a cancel between steps is no success while a step stays queued",
       [this] {
         std::string image = MakeStamped();
         Restart(image);
         const uint32_t id = PartitionIds(1)[0];
         QueueStep(u"type", id, {{ENGINE_TYPE, 0x8E}});
         QueueStep(u"copy", id, {{ENGINE_COPY, 0}, {ENGINE_DISK, 1}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 5 * C}});
         ASSERT_EQ(Error(), 0u);
         SetStepHook(&CancelAtTypeChange);
         operation_runner::Commit();
         SetStepHook(nullptr);
         EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
         EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0x22u);
         EXPECT_EQ(PendingCount(), 1u) << "the copy stays queued";
         EXPECT_EQ(SfdiskEntries(image).size(), 1u);
       }},
      {"one disk named twice is one disk, the second name refused with its reason",
       [this] {
         std::string image = MakeStamped();
         std::string link = dir.file("link.img");
         ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
         Start({image, link});
         int disks = 0;
         for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d)) ++disks;
         EXPECT_EQ(disks, 1);
         ASSERT_EQ(GetLocalComputer()->unusable.size(), 1u);
         EXPECT_EQ(GetLocalComputer()->unusable[0].path, link);
         EXPECT_EQ(GetLocalComputer()->unusable[0].reason, "the same disk as " + image);
       }},
      {"an image cut short after the scan is left alone",
       [this] {
         std::string image = MakeStamped();
         Restart(image);
         QueueFramed(u"create", ENGINE_CUR_DISK, 1,
                       {{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 6 * C}, {ENGINE_SIZE, C}});
         ASSERT_EQ(Error(), 0u);
         ASSERT_EQ(truncate(image.c_str(), 1 << 20), 0);
         operation_runner::Commit();
         EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
         EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0x24u);
         struct stat st {};
         ASSERT_EQ(stat(image.c_str(), &st), 0);
         EXPECT_EQ(st.st_size, 1 << 20) << "the image did not grow back";
       }},
      {"a table rewritten after the scan is left alone",
       [this] {
         std::string image = MakeStamped();
         Restart(image);
         QueueMove();
         const std::string data = SectorsSha256(image, kBegin, kSize);
         RunCommand("sfdisk -q --part-type " + ShellQuote(image) + " 1 8e >/dev/null 2>&1");
         const std::vector<SfdiskEntry> changed = SfdiskEntries(image);
         ASSERT_EQ(changed.at(0).type, 0x8eu);
         operation_runner::Commit();
         EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0x24u);
         EXPECT_EQ(SfdiskEntries(image), changed);
         EXPECT_EQ(SectorsSha256(image, kBegin, kSize), data) << "nothing was moved";
       }},
      {"a path that cannot be opened is reported and the next disk keeps its number",
       [this] {
         std::string image = MakeStamped();
         Start({dir.file("missing.img"), image});
         stddisk* d = NextDisk(nullptr);
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->number, 2u);
         EXPECT_EQ(NextDisk(d), nullptr);
         ASSERT_EQ(GetLocalComputer()->unusable.size(), 1u);
         EXPECT_EQ(GetLocalComputer()->unusable[0].number, 1u);
         EXPECT_EQ(GetLocalComputer()->unusable[0].reason, "No such file or directory");
         // A second start numbers the same way.
         Start({dir.file("missing.img"), image});
         EXPECT_EQ(NextDisk(nullptr)->number, 2u);
       }},
      {"a disk whose first sector cannot be read is reported with why and the next keeps its number",
       [this] {
         const std::string unreadable = MakeStamped();
         const std::string image = dir.file("second.img");
         RunCommand("cp --sparse=always " + ShellQuote(unreadable) + " " + ShellQuote(image));
         // The library reads the variable when the bad sector is set.
         setenv("TABULON_DISKS", (unreadable + ":" + image).c_str(), 1);
         glacis_test::AddBadSector(1, 0);
         Start({unreadable, image});
         stddisk* d = NextDisk(nullptr);
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->number, 2u);
         EXPECT_EQ(NextDisk(d), nullptr);
         ASSERT_EQ(GetLocalComputer()->unusable.size(), 1u);
         EXPECT_EQ(GetLocalComputer()->unusable[0].number, 1u);
         EXPECT_EQ(GetLocalComputer()->unusable[0].path, unreadable);
         EXPECT_EQ(GetLocalComputer()->unusable[0].reason, "its first sector cannot be read");
         EXPECT_EQ(EngineQuery(ENGINE_DISK_LAST), 2u);
         EngineCommand(ENGINE_UNUSABLE, 1);
         EXPECT_EQ(EngineQuery(ENGINE_UNUSABLE), 1u);
       }},
      {"the tests start without a TABULON_DISKS they did not set", [] {
         // The test environment removes a developer's exported variable; only the tests set it.
         EXPECT_EQ(kInheritedDisks, nullptr) << kInheritedDisks;
       }},
      {"a read-only image is refused with the read-only disk error",
       [this] {
         std::string image = MakeStamped();
         ASSERT_EQ(chmod(image.c_str(), 0400), 0);
         setenv("TABULON_DISKS", image.c_str(), 1);
         glacis_test::Reset();
         if (access(image.c_str(), W_OK) == 0) glacis_test::MakeDriveReadOnly(1);
         EngineInit(0);
         EngineCommand(ENGINE_ID, PartitionIds(1)[0]);
         EngineCommand(ENGINE_TYPE, 0x8E);
         EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineReadOnlyDisk));
       }},
      {"a cancel the commit could not act on does not stay set",
       [this] {
         std::string image = MakeStamped();
         Restart(image);
         QueueMove();
         SetProgressHook(&CancelOnProgress);
         operation_runner::Commit();
         SetProgressHook(nullptr);
         EXPECT_EQ(Error(), 0u) << "an overlapping move is not cancelled";
         EXPECT_EQ(SfdiskEntries(image)[0].start, kMovedTo);
         EXPECT_EQ(EngineQuery(ENGINE_CANCEL_FLAG), 0u);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fault);
    ResetEngineGlobals();
    glacis_test::Reset();
    r.run();
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// The text of the error the last commit ended with.
std::string ErrorText() {
  size_t length = 0;
  const auto* text = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_RESIZER_ERROR_TEXT), &length));
  return text ? std::string(text) : std::string();
}

// Two programs on one image, each a process of its own: the first holds the image while it has
// it open; the second shows every partition held with why, refuses the step it is asked for and
// writes nothing; the first's move is all the image gets. The same with flock(1) holding the
// image in the first's place.
TEST_F(CommitSafety, TwoProgramsOnOneImageTheSecondShowsItHeldAndWritesNothing) {
  const std::string image = MakeStamped();
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t first = fork();
  if (first == 0) {
    Restart(image);
    const uint32_t id = PartitionIds(1)[0];
    QueueStep(u"move", id, {{ENGINE_BEGIN, kMovedTo}});
    const char said = Error() == 0 ? 'q' : 'e';
    char c = 0;
    if (write(ready[1], &said, 1) != 1 || read(go[0], &c, 1) != 1) _exit(4);
    operation_runner::Commit();
    _exit(Error() == 0 ? 0 : 3);
  }
  char said = 0;
  ASSERT_EQ(read(ready[0], &said, 1), 1);
  ASSERT_EQ(said, 'q') << "the first program queued its move";
  Restart(image);
  const uint32_t id = PartitionIds(1)[0];
  size_t length = 0;
  const auto* held = static_cast<const char*>(EngineTextBytes(Query(id, ENGINE_IN_USE), &length));
  EXPECT_EQ(held ? std::string(held) : std::string(), image + ": in use by another program");
  // The free space the first program's move goes into.
  const uint32_t refused = QueueFramed(u"create", ENGINE_CUR_DISK, 1,
                                       {{ENGINE_CREATE, 0}, {ENGINE_FS, 0}, {ENGINE_PRIMARY, 1}, {ENGINE_BEGIN, 4 * C},
                                        {ENGINE_SIZE, C}});
  EXPECT_EQ(refused, static_cast<uint32_t>(kEngineInUse));
  EXPECT_EQ(PendingCount(), 0u);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  operation_runner::Commit();
  const std::vector<SfdiskEntry> table = SfdiskEntries(image);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].start, kMovedTo);
  EXPECT_EQ(MissingSectors(image), "");
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);

  // The same refusal with another tool holding the image's lock.
  ResetEngineGlobals();
  glacis_test::Reset();
  const std::string sum = SectorsSha256(image, 0, (64ull << 20) / 512);
  {
    LockHolder tool(image);
    Restart(image);
    const uint32_t moved = PartitionIds(1)[0];
    EXPECT_EQ(QueueStep(u"move", moved, {{ENGINE_BEGIN, kBegin}}), static_cast<uint32_t>(kEngineInUse));
    operation_runner::Commit();
  }
  EXPECT_EQ(SectorsSha256(image, 0, (64ull << 20) / 512), sum) << "nothing was written";
}

// An image replaced under the program (mv of another file over its name) or cut while a step
// runs: the commit stops with why, and the image named is not written past that point. Without
// the check the replaced image's commit went to the file nobody names any more and answered done,
// and a cut image's move wrote a table naming a partition past its end.
TEST_F(CommitSafety, AnImageReplacedOrCutUnderTheCommitStopsItWithWhy) {
  {
    SCOPED_TRACE("replaced by mv");
    const std::string image = MakeStamped();
    Restart(image);
    QueueMove();
    const std::string copy = dir.file("copy.img");
    RunCommand("cp --sparse=always " + ShellQuote(image) + " " + ShellQuote(copy));
    ASSERT_EQ(rename(copy.c_str(), image.c_str()), 0);
    const std::string before = SectorsSha256(image, 0, (64ull << 20) / 512);
    operation_runner::Commit();
    EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
    EXPECT_NE(ErrorText().find(image + ": its path names another file now"), std::string::npos) << ErrorText();
    EXPECT_EQ(SectorsSha256(image, 0, (64ull << 20) / 512), before) << "the image named was not written";
    EXPECT_EQ(PendingCount(), 1u) << "the move stays queued";
  }
  {
    SCOPED_TRACE("cut during the move");
    // Only the partition's first cylinder holds data: the rest of its old and new place are holes,
    // which the move does not write, so no write of the move goes past the cut.
    const std::string image = MakeImage(dir, "holes.img", {64ull << 20, MoveLayout(), {}});
    std::vector<uint8_t> data(size_t{C} * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 9) + 1);
    PokeBytes(image, uint64_t{kBegin} * 512, data);
    Restart(image);
    QueueMove();
    const uint64_t cut = 4ull * C;  // inside the new place, which ends at 5 cylinders
    // Cut once the move has begun writing, at its next read: a request the hook sees is on its way
    // already, and a write let through past the cut would grow the image again.
    glacis_test::SetRequestHook([&, writing = false, done = false](uint32_t, char op, uint64_t, uint64_t) mutable {
      writing = writing || op == 'w';
      if (writing && op == 'r' && !done) {
        done = true;
        EXPECT_EQ(truncate(image.c_str(), static_cast<off_t>(cut * 512)), 0);
      }
      return kGsOk;
    });
    operation_runner::Commit();
    glacis_test::SetRequestHook(nullptr);
    EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
    EXPECT_NE(ErrorText().find("cut from " + std::to_string((64ull << 20) / 512) + " to " + std::to_string(cut) +
                               " sectors"),
              std::string::npos)
        << ErrorText();
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), cut * 512) << "no write grew the image back";
    for (const SfdiskEntry& e : SfdiskEntries(image))
      EXPECT_LE(e.start + e.size, cut) << "the table names a partition past the image's end";
  }
}

}  // namespace
