// The numbered interface driven from outside: codes and keywords, error values, selection by id
// and its rewrites, the value stack, consistency mode, store and flush of parameters, threads.
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include <unistd.h>

#include "engine/common/context.h"
#include "engine/model/holder.h"
#include "engine/model/disk.h"
#include "engine/model/computer.h"
#include "engine/common/hooks.h"
#include "engine/model/layout_seam.h"
#include "engine/model/volume.h"
#include "platform/glacis.h"
#include "platform/testing/glacis_test_knobs.h"
#include "tests/engine/interface_fixture.h"

using namespace tabulon::test;

namespace {

// Sends numeric codes through EngineCommand and EngineQuery and checks three things after them:
// the answer, the error value and the records left in the journal. The tests that need disks build
// image files, start the engine over them and often take their expected numbers from sfdisk's
// reading of the same image. Selection, value stack, modes, journal and error are engine-wide
// state, so the order of calls inside a test matters. The error is read straight after the call it
// belongs to, since a further query replaces it, and the journal is emptied just before a step
// whose records are compared.
TEST(EngineCodes, KeywordTable) {
  EXPECT_EQ(ScriptKeywordCount(), 228u);
  EXPECT_STREQ(scriptKeyword(42), "op_mark");
  EXPECT_STREQ(scriptKeyword(0), "unknown");
  EXPECT_STREQ(scriptKeyword(32), "cur_disk");
  EXPECT_STREQ(scriptKeyword(234), "commit");
  EXPECT_STREQ(scriptKeyword(235), "disk_last");
  EXPECT_STREQ(scriptKeyword(238), "unusable_reason");
  EXPECT_STREQ(scriptKeyword(241), "in_use");
  EXPECT_STREQ(scriptKeyword(242), "disk_move_hold");
  EXPECT_STREQ(scriptKeyword(243), "op_step");
  EXPECT_STREQ(scriptKeyword(244), "refused_step_error");
  EXPECT_STREQ(scriptKeyword(248), "fs_refused_features");
  // These 18 codes have no keyword, and neither have 245, 246, 247, 249 and 250. Of the 251 codes
  // from 0 to 250 that leaves 251 - 18 - 5 = 228, the number the table reports. A new keyword
  // changes the count and this list or the condition in the loop.
  const std::set<uint32_t> without = {1, 15, 24, 25, 26, 52, 54, 75, 76, 77, 116, 117, 118, 127, 228, 230, 232, 233};
  std::set<std::string> seen;
  for (uint32_t code = 0; code <= 250; ++code) {
    SCOPED_TRACE(code);
    const char* k = scriptKeyword(code);
    if (without.count(code) || (code > 244 && code != 248)) {
      EXPECT_EQ(k, nullptr);
      continue;
    }
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(seen.insert(k).second) << "keyword used twice: " << k;
    // The lookup back from the word must give the same code, which could not hold for two codes
    // sharing one word. An unknown word gives -1, a value that no unsigned code can have.
    EXPECT_EQ(ScriptCodeOfKeyword(k), static_cast<int64_t>(code));
  }
  EXPECT_EQ(seen.size(), 228u);
  EXPECT_EQ(ScriptCodeOfKeyword("no_such_word"), -1);
}

// The machine's disk scan is the disk library's setting: the engine's command and query reach it
// before the engine starts and while another thread holds the engine (the window's menu asks
// while a worker runs), and the query answers the environment's request too.
TEST(EngineMachineScan, TheCommandAndQueryReachTheDiskLibraryWithoutTheEngine) {
  glacis_test::Reset();
  unsetenv("TABULON_SCAN_DISKS");
  // Starts at a value that is neither 0 nor 1, so the later comparison with 1 shows that the
  // library wrote it.
  uint32_t asked = 7;
  std::atomic<bool> holding{false}, done{false};
  // The lock has to be held by another thread: it is a recursive mutex, so this thread could enter
  // again a lock of its own and the test would prove nothing.
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> held(EngineLock());
    // Set only once the lock is taken; the main thread spins on it, so the calls that follow do
    // run against a held engine.
    holding = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!holding) std::this_thread::yield();
  // A call that waited for the engine would stop the test here; the holder lets go only after.
  EXPECT_EQ(EngineQuery(ENGINE_SCAN_MACHINE_DISKS), 0u);
  // The command answers 1 for switching on and, further down, for switching off too. Its answer is
  // therefore not the setting, which has to be read with the query.
  EXPECT_EQ(EngineCommand(ENGINE_SCAN_MACHINE_DISKS, 1), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_SCAN_MACHINE_DISKS), 1u);
  ASSERT_EQ(gsGetMachineScan(&asked), kGsOk);
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(EngineCommand(ENGINE_SCAN_MACHINE_DISKS, 0), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_SCAN_MACHINE_DISKS), 0u);
  // The setting is 0 at this point, so the 1 answered next comes from the environment alone; a
  // setting of 0 does not override it.
  setenv("TABULON_SCAN_DISKS", "yes", 1);
  EXPECT_EQ(EngineQuery(ENGINE_SCAN_MACHINE_DISKS), 1u);
  unsetenv("TABULON_SCAN_DISKS");
  // The holder loops until this is set, so it must come before the join.
  done = true;
  holder.join();
  glacis_test::Reset();
}

// Adds nothing to its base; TEST_F takes the suite name from the class, so this gives the tests
// below the name Interface.
class Interface : public EngineOverImages {};

// The engine's parts are handed to each other at start, not by initialisers of their libraries:
// a start that did not hand them over refuses a step with its own error instead of queueing one
// whose tables were never analysed, and one that did queues it. The lower parts are taken back
// one at a time: without the journal's command body nothing is queued; without the table layer's
// analysis the model's change is refused too.
TEST_F(Interface, AStepNeedsThePartsHandedOverAtStart) {
  const std::string image = FourPartitions();
  // The connections outlast a single test, so the destructor restores them however this one ends;
  // otherwise later tests could find their steps refused.
  struct Reconnect {
    ~Reconnect() { ConnectEngineParts(); }
  } reconnect;
  struct Case {
    const char* what;
    void (*handOver)();
    uint32_t error;
    uint32_t pending;
  } cases[] = {
      {"nothing handed over", [] { DisconnectEngineParts(); }, kEngineNotConnected, 0},
      {"all but the table layer's analysis",
       [] {
         // The case before took everything away, so all parts are connected first and then just
         // the analysis is removed. That leaves one missing part to explain the refusal.
         ConnectEngineParts();
         SetLayoutAnalysis(nullptr);
       },
       kEngineNotConnected, 0},
      {"everything handed over", [] { ConnectEngineParts(); }, kEngineOk, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from fresh globals, so the one pending step expected at the end was queued
    // by that case and not carried over.
    ResetEngineGlobals();
    Start({image});
    // Comes after Start, because the start hands the parts over itself and would undo what the
    // case sets up.
    c.handOver();
    // Reading the partitions works in all three cases, so a refusal below belongs to the step and
    // not to a disk that was not read.
    EXPECT_EQ(PartitionIds(1).size(), 4u);
    EXPECT_EQ(QueueFramed(u"clear", ENGINE_CUR_DISK, 1, {{ENGINE_CLEAR_DISK, 0}}), c.error);
    EXPECT_EQ(PendingCount(), c.pending);
  }
}

// Runs a table of calls with nothing selected. The answer is 0 in every row, so only the error
// tells the cases apart: 19 where a computer is needed, 3 a disk, 7 a holder, 1 a context, 4 a
// backup writer, 14 for the value stack, and 6 for a code not accepted in that direction. Error 0
// beside answer 0 is a real answer, as with the disk count.
TEST_F(Interface, ErrorValuesWithoutSelection) {
  // No local computer: nothing selected at all.
  Start({}, kInitNoLocalComputer);
  struct Case {
    const char* what;
    bool command;
    uint32_t code, value;
    uint32_t answer, error;
  } cases[] = {
      {"computer query without computer", false, ENGINE_CAN_SET_LETTER, 0, 0, 19},
      {"archive query without computer", false, ENGINE_COMPUTER_ARCHIVE, 0, 0, 19},
      {"disk count without computer", false, ENGINE_DISKS, 0, 0, 0},
      {"disk query without disk", false, ENGINE_SECTOR_SIZE, 0, 0, 3},
      {"linux_ide is a disk query", false, ENGINE_LINUX_IDE, 0, 0, 3},
      {"disk_num is a disk query", false, ENGINE_DISK_NUM, 0, 0, 3},
      {"holder query without holder", false, ENGINE_TYPE, 0, 0, 7},
      {"begin without holder", false, ENGINE_BEGIN, 0, 0, 7},
      {"context query without context", false, ENGINE_CONTEXT_OP, 0, 0, 1},
      {"limits without context", false, ENGINE_FULL_SIZE, 0, 0, 1},
      {"code 1", false, 1, 0, 0, 6},
      {"code above the space", false, 232, 0, 0, 6},
      {"command-only code as query", false, ENGINE_CLEAR_FLAGS, 0, 0, 6},
      {"stack marker as query", false, ENGINE_STACK_MARK, 0, 0, 6},
      {"no holder is no error for is_context", false, ENGINE_IS_CONTEXT, 0, 0, 0},
      {"unknown command", true, 116, 0, 0, 6},
      {"stack marker as command", true, ENGINE_STACK_MARK, 0, 0, 6},
      {"next_disk without disk", true, ENGINE_NEXT_DISK, 0, 0, 3},
      {"find_interior without disk", true, ENGINE_FIND_INTERIOR, 100, 0, 3},
      {"sup_index without table", true, ENGINE_SUP_INDEX, 1, 0, 7},
      {"pop on empty stack", true, ENGINE_POP, 0, 0, 14},
      {"pop to a missing marker", true, ENGINE_POP, ENGINE_STACK_MARK, 0, 14},
      {"close without computer", true, ENGINE_CLOSE_COMPUTER, 0, 0, 19},
      {"disk_num without computer", true, ENGINE_DISK_NUM, 1, 0, 19},
      {"flag without holder", true, ENGINE_FLAG, 0, 0, 7},
      {"backup run without writer", true, ENGINE_BACKUP_COMMIT, 0, 0, 4},
      {"archive speed without archive", true, ENGINE_ARCHIVE_SPEED, 5, 0, 19},
      {"open archive with no reader", true, ENGINE_OPEN_ARCHIVE, 0, 0, 19},
      {"lock without holder", true, ENGINE_LOCK, 1, 0, 7},
      {"user data without holder", true, ENGINE_USER_DATA, 5, 0, 7},
      {"path without computer", true, ENGINE_PATH, 0, 0, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t answer = c.command ? EngineCommand(c.code, c.value) : EngineQuery(c.code);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(Error(), c.error);
  }
  // None of the commands in the table, the refused ones included, has left an entry in the
  // history.
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u);
}

// Follows error 3, raised by a disk query with no disk, through the calls that keep it and those
// that replace it. Reading the error and setting the cancel flag leave it alone, so a cancel from
// another thread does not hide why the last call failed.
TEST_F(Interface, ErrorValueLifetime) {
  Start({}, kInitNoLocalComputer);
  EngineQuery(ENGINE_SECTOR_SIZE);
  EXPECT_EQ(EngineQuery(ENGINE_ERROR), 3u);
  EXPECT_EQ(EngineQuery(ENGINE_ERROR), 3u) << "reading the error does not clear it";
  EngineCommand(ENGINE_CANCEL_FLAG, 1);
  EXPECT_EQ(EngineQuery(ENGINE_ERROR), 3u) << "the cancel command leaves the error";
  // Reading the cancel flag is an ordinary query, so this line itself clears the 3 and the next
  // one sees 0.
  EXPECT_EQ(EngineQuery(ENGINE_CANCEL_FLAG), 1u);
  EXPECT_EQ(Error(), 0u) << "any other query clears it";
  EngineCommand(ENGINE_ERROR, 17);
  EXPECT_EQ(Error(), 17u);
  // An ordinary command that succeeds: it wipes the 17 set by hand just above and leaves the
  // cancel flag down.
  EngineCommand(ENGINE_TMP, 1);
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_CANCEL_FLAG), 0u) << "every other command clears the cancel flag";
}

// Checks what a selection leaves in the journal, which is often not the command sent. A match is
// recorded by its id, so current 1 becomes ENGINE_ID with ids[0] and a replay does not depend on
// numbering; current 77 finds nothing and is recorded as sent. The start needs tmp off, because
// selections made with tmp on are not recorded.
TEST_F(Interface, SelectionByIdAndItsRewrites) {
  std::string image = FourPartitions();
  Start({image}, kInitTmpOff);
  std::vector<JsonPartition> parts = DataPartitions(SfdiskJson(image));
  std::vector<uint32_t> ids = PartitionIds(1);
  // The two lists are used side by side from here on: ids[1] has to be the partition that parts[1]
  // describes, and equal lengths are the first condition for that.
  ASSERT_EQ(ids.size(), parts.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i] % 2, 1u) << "partitions read from tables have odd ids";
  EngineCommand(ENGINE_DISCARD_REDO, 1);  // nothing recorded so far; starts from an empty journal
  FreeJournal();

  struct Case {
    const char* what;
    uint32_t code, value;
    uint32_t error;
    uint32_t recorded_code, recorded_value;
    uint64_t selected_begin;  // 0: no holder selected
  } cases[] = {
      {"id selects", ENGINE_ID, ids[1], 0, ENGINE_ID, ids[1], parts[1].start},
      {"current by number", ENGINE_CURRENT, 1, 0, ENGINE_ID, ids[0], parts[0].start},
      {"current with no match", ENGINE_CURRENT, 77, 0, ENGINE_CURRENT, 77, 0},
      {"id zero clears", ENGINE_ID, 0, 0, ENGINE_ID, 0, 0},
      {"id 1 without a context", ENGINE_ID, 1, 0, ENGINE_ID, 1, 0},
      {"path that no volume holds", ENGINE_PATH, EngineText(u"C:\\", 8), 0, ENGINE_ID, 0, 0},
      {"open local", ENGINE_OPEN_LOCAL, 0, 0, ENGINE_COMPUTER, 1, 0},
      {"open archive", ENGINE_OPEN_ARCHIVE, 0, 19, ENGINE_COMPUTER, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The disk is selected before the journal is emptied, so that the comparison below sees
    // nothing but the case's own command.
    EngineCommand(ENGINE_CUR_DISK, 1);
    FreeJournal();
    EngineCommand(c.code, c.value);
    EXPECT_EQ(Error(), c.error);
    // A failed command can leave a record too: opening an archive with no reader gives error 19
    // and still records computer 0.
    EXPECT_EQ(JournalRecords(), (Records{{c.recorded_code, c.recorded_value}}));
    if (c.selected_begin) {
      EXPECT_EQ(EngineQuery(ENGINE_BEGIN), c.selected_begin);
      EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 1u);
    } else {
      EXPECT_EQ(EngineQuery(ENGINE_HOLDER), 0u);
    }
  }
}

// Uses two disks to show which level each selection moves. Selecting a holder pulls its disk and
// computer along, but selecting a disk does not touch the holder, so disk 1 can be current
// together with a holder of disk 2. Code that has just changed the disk must not take the current
// holder to lie on it.
TEST_F(Interface, SelectingAHolderSelectsItsDiskAndComputer) {
  std::string a = FourPartitions("a.img");
  // One partition covering sectors 2048 to 10239, so that sector 4000, looked up further down,
  // falls inside it.
  std::string b = MakeImage(dir, "b.img", {32ull << 20, "label: dos\nstart=2048, size=8192, type=83\n", {}});
  Start({a, b});
  std::vector<uint32_t> on_b = PartitionIds(2);
  ASSERT_EQ(on_b.size(), 1u);
  // Moves disk and computer away from the second image first; otherwise the holder selection below
  // would have nothing visible to change.
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_COMPUTER, 0);
  EXPECT_EQ(EngineQuery(ENGINE_COMPUTER), 0u);
  EngineCommand(ENGINE_ID, on_b[0]);
  EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 2u);
  EXPECT_EQ(EngineQuery(ENGINE_COMPUTER), 1u);
  // A new disk keeps the old holder until a holder is selected.
  EngineCommand(ENGINE_CUR_DISK, 1);
  EXPECT_EQ(EngineQuery(ENGINE_ID), on_b[0]);
  // The holder handle round-trips; a made-up handle selects nothing.
  uint32_t handle = EngineQuery(ENGINE_HOLDER);
  ASSERT_NE(handle, 0u);
  EngineCommand(ENGINE_ID, 0);
  EngineCommand(ENGINE_HOLDER, handle);
  EXPECT_EQ(EngineQuery(ENGINE_ID), on_b[0]);
  EngineCommand(ENGINE_HOLDER, handle + 12345);
  EXPECT_EQ(EngineQuery(ENGINE_HOLDER), 0u);
  // find_interior moves within the current disk; disk_num selects by position only.
  EngineCommand(ENGINE_CUR_DISK, 2);
  EngineCommand(ENGINE_FIND_INTERIOR, 4000);
  EXPECT_EQ(EngineQuery(ENGINE_ID), on_b[0]);
  EngineCommand(ENGINE_DISK_NUM, 1);
  EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_DISK_NUM), 1u);
  // There are two disks, so number 3 matches none, and the current disk is cleared instead of
  // staying at 1.
  EngineCommand(ENGINE_DISK_NUM, 3);
  EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 0u);
  // disk_next walks the current computer's disks.
  EngineCommand(ENGINE_DISK_NEXT, 0);
  // With no disk current the walk begins at the first one. It goes 0, 1, 2 and back to 0, so a
  // loop can start and stop on the same value.
  EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 1u);
  EngineCommand(ENGINE_DISK_NEXT, 0);
  EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 2u);
  EngineCommand(ENGINE_DISK_NEXT, 0);
  EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 0u);
  // The disk object and the trace disk are handles too.
  EngineCommand(ENGINE_CUR_DISK, 2);
  uint32_t disk_handle = EngineQuery(ENGINE_DISK_OBJECT);
  EngineCommand(ENGINE_TRACE_DISK, disk_handle);
  EXPECT_EQ(EngineQuery(ENGINE_TRACE_DISK), disk_handle);
  EngineCommand(ENGINE_TRACE_DISK, handle);  // a holder handle is no disk
  // The refused handle also clears the trace disk set just before; the old value is not kept.
  EXPECT_EQ(EngineQuery(ENGINE_TRACE_DISK), 0u);
}

// Compares two walks, one through the sorted list and one over all disks, with sfdisk's view of
// the image. The engine starts without its computer so that the empty sort list can be checked,
// and a second EngineInit then brings the disks in.
TEST_F(Interface, WalksInSortOrderAndOverDisks) {
  std::string image = FourPartitions();
  Start({image}, kInitNoLocalComputer);
  EngineCommand(ENGINE_NEXT_SORT, 0);
  EXPECT_EQ(EngineQuery(ENGINE_HOLDER), 0u) << "nothing is sorted before the first sort";
  EXPECT_EQ(EngineQuery(ENGINE_SORT_SIZE), 0u);
  EngineInit(0);
  std::vector<JsonPartition> parts = DataPartitions(SfdiskJson(image));
  // Sorted by begin, descending, free areas skipped: the partitions come last-first.
  EngineCommand(ENGINE_SORT_SKIPFREE, 1);
  EngineCommand(ENGINE_SORT_DESCENDING, 1);
  EngineCommand(ENGINE_SORT_METHOD, 3);
  EXPECT_GT(EngineQuery(ENGINE_SORT_SIZE), 0u);
  std::vector<uint64_t> begins;
  // With no holder current, the first step of the walk lands on the first entry of the sorted
  // list. The walk ends when a step leaves no holder selected.
  EngineCommand(ENGINE_CURRENT, 0);
  for (EngineCommand(ENGINE_NEXT_SORT, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_SORT, 0))
    if (EngineQuery(ENGINE_IS_PARTITION)) begins.push_back(EngineQuery(ENGINE_BEGIN));
  std::vector<uint64_t> expect;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) expect.push_back(it->start);
  EXPECT_EQ(begins, expect);
  // Every holder of every disk, in disk order, and each one's facts as sfdisk sees them.
  size_t matched = 0;
  EngineCommand(ENGINE_HOLDER, 0);
  for (EngineCommand(ENGINE_NEXT_FULL, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_FULL, 0)) {
    if (!EngineQuery(ENGINE_IS_PARTITION)) continue;
    // Partitions are paired by their first sector, since the order of the walk need not be that of
    // sfdisk's list.
    for (const JsonPartition& p : parts) {
      if (p.start != EngineQuery(ENGINE_BEGIN)) continue;
      SCOPED_TRACE(p.number);
      ++matched;
      EXPECT_EQ(EngineQuery(ENGINE_TYPE), p.type);
      EXPECT_EQ(EngineQuery(ENGINE_ACTIVE), p.bootable ? 1u : 0u);
      // In a DOS table the numbers 1 to 4 are the primary slots and logical partitions count from
      // 5.
      EXPECT_EQ(EngineQuery(ENGINE_PRIMARY), p.number <= 4 ? 1u : 0u);
      EXPECT_EQ(EngineQuery(ENGINE_SIZE), p.size);
    }
  }
  // Without this count a walk that met no partition at all would run no checks and still pass.
  EXPECT_EQ(matched, parts.size());
}

// Paths named as disks that are none keep their numbers: a walk up to the highest number meets
// every disk, each answers the number it is shown with, and every such path is there with why.
TEST_F(Interface, AWalkToTheLastDiskNumberMeetsEveryDiskPastTheGaps) {
  const std::string first = FourPartitions("first.img");
  const std::string last = FourPartitions("last.img");
  const std::string tiny = dir.file("tiny.img");
  { std::ofstream(tiny) << "not even a sector"; }
  const std::string link = dir.file("link.img");
  ASSERT_EQ(symlink(first.c_str(), link.c_str()), 0);
  struct Gap {
    std::string path, reason;
  };
  const std::vector<Gap> gaps = {{dir.file("missing.img"), "No such file or directory"},
                                 {dir.path(), "not a disk image or block device"},
                                 {tiny, "smaller than one sector"},
                                 {link, "the same disk as " + first}};
  std::vector<std::string> paths = {first};
  for (const Gap& g : gaps) paths.push_back(g.path);
  paths.push_back(last);
  Start(paths);
  EXPECT_EQ(EngineQuery(ENGINE_DISKS), 2u);
  // Six paths are given: a disk, four unusable paths and another disk. So there are 2 disks while
  // the last number is 6, and the walk below meets just 1 and 6. The disk count is therefore no
  // upper limit for a loop over disk numbers.
  EXPECT_EQ(EngineQuery(ENGINE_DISK_LAST), paths.size());
  std::vector<uint32_t> met, shown;
  for (uint32_t n = 1; n <= EngineQuery(ENGINE_DISK_LAST); ++n) {
    EngineCommand(ENGINE_CUR_DISK, n);
    // Selecting the number of an unusable path leaves no current disk, which is how a caller
    // recognises a gap.
    if (EngineQuery(ENGINE_CUR_DISK) == 0) continue;
    met.push_back(n);
    shown.push_back(EngineQuery(ENGINE_DISK_NUM));
  }
  const std::vector<uint32_t> expect = {1, static_cast<uint32_t>(paths.size())};
  EXPECT_EQ(met, expect);
  EXPECT_EQ(shown, expect) << "each disk is shown with its own number";
  for (size_t i = 0; i < gaps.size(); ++i) {
    SCOPED_TRACE(gaps[i].path);
    // The command takes the position in the list of unusable paths, counted from 1, while the
    // query answers the number the path keeps among all paths. For i = 0 that is 1 sent and 2
    // answered, because the first image holds number 1.
    EngineCommand(ENGINE_UNUSABLE, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(EngineQuery(ENGINE_UNUSABLE), i + 2);
    size_t length = 0;
    const char* path = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_UNUSABLE_PATH), &length));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), gaps[i].path);
    const char* reason = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_UNUSABLE_REASON), &length));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(std::string(reason), gaps[i].reason);
  }
  EngineCommand(ENGINE_UNUSABLE, static_cast<uint32_t>(gaps.size() + 1));
  EXPECT_EQ(EngineQuery(ENGINE_UNUSABLE), 0u) << "past the last one";
  EXPECT_EQ(EngineQuery(ENGINE_UNUSABLE_PATH), 0u);
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineNoDisk));
}

// Sets a flag, clears all flags and sets it again, then walks both disks to see that one holder
// carries it. A flagged holder also shows in the flag of its own disk and not in that of the
// other.
TEST_F(Interface, DiskAndHolderFlags) {
  std::string a = FourPartitions("a.img");
  std::string b = FourPartitions("b.img");
  Start({a, b});
  std::vector<uint32_t> ids = PartitionIds(1);
  EngineCommand(ENGINE_ID, ids[2]);
  // The value sent is not the new state of the flag: sent with 0, the command still leaves the
  // holder flagged, as the walk below finds.
  EngineCommand(ENGINE_FLAG, 0);
  EngineCommand(ENGINE_CLEAR_FLAGS, 0);
  EngineCommand(ENGINE_ID, ids[2]);
  EngineCommand(ENGINE_FLAG, 0);
  for (uint32_t disk = 1; disk <= 2; ++disk) {
    EngineCommand(ENGINE_CUR_DISK, disk);
    EXPECT_EQ(EngineQuery(ENGINE_DISK_FLAG), disk == 1 ? 1u : 0u);
    // Selecting a disk keeps the old holder, so it is cleared here to let the walk start at the
    // beginning of the disk.
    EngineCommand(ENGINE_HOLDER, 0);
    for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0)) {
      bool flagged = disk == 1 && EngineQuery(ENGINE_ID) == ids[2];
      EXPECT_EQ(EngineQuery(ENGINE_FLAG), flagged ? 1u : 0u);
    }
  }
}

// The highest cylinder a partition table can name depends on the highest head. With head 15 the
// limit is 4095, with head 64 it is 1023, and a disk below its limit answers its own highest
// cylinder: 5000 becomes 4095, while 2000 under head 15 stays 2000. The rows do not fix where
// between 15 and 64 the limit changes.
TEST_F(Interface, HighestTableCylinder) {
  std::string image = FourPartitions();
  Start({image});
  EngineCommand(ENGINE_CUR_DISK, 1);
  // The geometry is written straight into the engine's disk object, so no image of such a shape is
  // needed; the queries read the changed fields at once.
  stddisk* d = FindDiskByNumber(1);
  ASSERT_NE(d, nullptr);
  struct Case {
    uint8_t max_head;
    uint32_t max_cylinder, expect;
  } cases[] = {{64, 2000, 1023}, {15, 2000, 2000}, {15, 5000, 4095}, {200, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_head);
    d->max_head = c.max_head;
    d->max_cylinder = c.max_cylinder;
    EXPECT_EQ(EngineQuery(ENGINE_MAX_CYL_PTS), c.expect);
    EXPECT_EQ(EngineQuery(ENGINE_MAX_HEAD), c.max_head);
  }
}

// A text does not fit a 32-bit answer, so the query returns a handle that EngineTextBytes turns
// into a pointer and a length. Handle 0x7FFFFFF0 was never given out and yields null, with the
// length set to 0 rather than left at its old value.
TEST_F(Interface, DiskTextsComeAsHandles) {
  std::string image = FourPartitions();
  Start({image});
  EngineCommand(ENGINE_CUR_DISK, 1);
  size_t length = 0;
  auto* name = static_cast<const char16_t*>(EngineTextBytes(EngineQuery(ENGINE_DISK_SYSNAME), &length));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name), std::u16string(image.begin(), image.end()));
  // The length counts bytes and includes the terminator: a path of 10 characters gives (10 + 1) *
  // 2 = 22.
  EXPECT_EQ(length, (image.size() + 1) * 2);
  // This text has 8-bit characters while the disk name had 16-bit ones. The handle does not tell
  // which, so the caller must know it from the code queried.
  auto* text = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_RESIZER_ERROR_TEXT), &length));
  EXPECT_STREQ(text, "No error");
  EXPECT_EQ(EngineTextBytes(0x7FFFFFF0, &length), nullptr);
  EXPECT_EQ(length, 0u);
}

// A push saves a code together with its present value and a pop puts that value back. The marker
// groups several entries so that one pop restores them all. The test covers the order of
// restoring, what reaches the journal and what happens when the marker is missing.
TEST_F(Interface, ValueStack) {
  std::string image = FourPartitions();
  Start({image});
  std::vector<uint32_t> ids = PartitionIds(1);
  // Pop to the marker: [38, 113] above a marker restore 113 first, then 38, then drop the marker.
  EngineCommand(ENGINE_ID, ids[0]);
  EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_PUSH, ENGINE_ID);
  EngineCommand(ENGINE_PUSH, ENGINE_TMP);
  EXPECT_EQ(EngineQuery(ENGINE_STACK_LEN), 3u);
  // Tmp goes off so that the next selection is recorded; that one record then shows by contrast
  // that the restores add none.
  EngineCommand(ENGINE_TMP, 0);
  EngineCommand(ENGINE_ID, ids[3]);
  EXPECT_EQ(JournalRecords(), (Records{{ENGINE_ID, ids[3]}}));
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_STACK_LEN), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_ID), ids[0]);
  EXPECT_EQ(EngineQuery(ENGINE_TMP), 1u);
  EXPECT_EQ(JournalRecords(), (Records{{ENGINE_ID, ids[3]}})) << "restores and the pop to the marker are not recorded";

  // Push of a selection and pop 0: recorded with tmp off, not with tmp on.
  struct Case {
    uint32_t tmp;
    Records expect;
  } cases[] = {{1, {}}, {0, {{ENGINE_PUSH, ENGINE_ID}, {ENGINE_POP, 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmp);
    FreeJournal();
    EngineCommand(ENGINE_TMP, c.tmp);
    EngineCommand(ENGINE_ID, ids[1]);
    FreeJournal();
    // Two entries go on, and the first pop takes off just the upper one, the sort disk. The saved
    // id stays below it for the second pop, which brings ids[1] back after ids[2] was selected.
    EngineCommand(ENGINE_PUSH, ENGINE_ID);
    EngineCommand(ENGINE_PUSH, ENGINE_SORT_DISK);  // modes are never recorded
    EngineCommand(ENGINE_POP, 0);
    EngineCommand(ENGINE_ID, ids[2]);
    FreeJournal();
    EngineCommand(ENGINE_POP, 0);
    EXPECT_EQ(EngineQuery(ENGINE_ID), ids[1]);
    EXPECT_EQ(EngineQuery(ENGINE_TMP), c.tmp) << "the restore's own tmp switch is undone";
    Records got = JournalRecords();
    // With tmp off the journal gets the pop itself, not the id it restored.
    Records want = c.tmp ? Records{} : Records{{ENGINE_POP, 0}};
    EXPECT_EQ(got, want);
  }
  EngineCommand(ENGINE_TMP, 1);

  // push_sort saves the sort settings except the sort computer; a pop to the marker restores.
  EngineCommand(ENGINE_SORT_DISK, 1);
  EngineCommand(ENGINE_SORT_METHOD, 4);
  EngineCommand(ENGINE_PUSH_SORT, 0);
  // One push_sort leaves nine entries: a marker and eight settings above it. The caller pushes no
  // marker of its own, and a single pop to the marker empties the stack again.
  EXPECT_EQ(EngineQuery(ENGINE_STACK_LEN), 9u);
  EngineCommand(ENGINE_SORT_DISK, 0);
  EngineCommand(ENGINE_SORT_METHOD, 1);
  EngineCommand(ENGINE_SORT_DESCENDING, 1);
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
  EXPECT_EQ(EngineQuery(ENGINE_SORT_DISK), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_SORT_METHOD), 4u);
  EXPECT_EQ(EngineQuery(ENGINE_SORT_DESCENDING), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_STACK_LEN), 0u);
  // An entry without a marker below it: the pop to the marker fails with 14.
  EngineCommand(ENGINE_PUSH, ENGINE_ORIGINAL);
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
  EXPECT_EQ(Error(), 14u);
  // The failed pop has still used up the entry, so the stack is empty afterwards and a second try
  // has nothing to restore.
  EXPECT_EQ(EngineQuery(ENGINE_STACK_LEN), 0u);
}

// In this mode a command compares its value with the engine's state and does not apply it: error 0
// means equal, error 20 different. It lets a recorded sequence be checked against the model
// without changing anything.
TEST_F(Interface, ConsistencyMode) {
  std::string image = FourPartitions();
  Start({image}, kInitTmpOff);
  // This is sfdisk's whole list, not just its data partitions. Index 1 still has to be the
  // partition ids[1], or the rows for same size and same begin would fail.
  std::vector<JsonPartition> parts = SfdiskJson(image);
  std::vector<uint32_t> ids = PartitionIds(1);
  EngineCommand(ENGINE_ID, ids[1]);
  FreeJournal();
  EngineCommand(ENGINE_CONSISTENCY, 1);
  struct Case {
    const char* what;
    uint32_t code, value, error;
  } cases[] = {
      {"same size", ENGINE_SIZE, static_cast<uint32_t>(parts[1].size), 0},
      {"larger size answered", ENGINE_SIZE, static_cast<uint32_t>(parts[1].size - 1), 20},
      {"smaller size answered", ENGINE_SIZE, static_cast<uint32_t>(parts[1].size + 1), 20},
      {"same begin", ENGINE_BEGIN, static_cast<uint32_t>(parts[1].start), 0},
      {"other type", ENGINE_TYPE, 0x83, 20},
      {"selection compared, not made", ENGINE_ID, ids[0], 20},
  };
  // In the size rows, larger and smaller describe the engine's value against the one sent: size -
  // 1 is sent, so the engine's size is the larger.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The return value is 0 for a match and for a mismatch, so a caller has to read the error to
    // tell them apart.
    EXPECT_EQ(EngineCommand(c.code, c.value), 0u);
    EXPECT_EQ(Error(), c.error);
    EXPECT_EQ(EngineQuery(ENGINE_ID), ids[1]);
  }
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u) << "nothing is executed or recorded";
  // Switching the mode off is carried out and not compared; otherwise the mode could not be left.
  EngineCommand(ENGINE_CONSISTENCY, 0);
  EXPECT_EQ(EngineQuery(ENGINE_CONSISTENCY), 0u);
  EngineCommand(ENGINE_ID, ids[0]);
  EXPECT_EQ(EngineQuery(ENGINE_ID), ids[0]);
}

// In store mode a size or begin is remembered under its code instead of being sent. A flush sends
// each remembered code once, with its last value, and ends the mode. Here 5000 is replaced by
// 6000, and begin goes out before size although size was stored first.
TEST_F(Interface, StoreAndFlushResizes) {
  std::string image = FourPartitions();
  Start({image}, kInitTmpOff);
  std::vector<uint32_t> ids = PartitionIds(1);
  EngineCommand(ENGINE_ID, ids[0]);
  EngineCommand(ENGINE_STORE_RESIZES, 1);
  EngineCommand(ENGINE_SIZE, 5000);
  EngineCommand(ENGINE_BEGIN, 4096);
  EngineCommand(ENGINE_SIZE, 6000);  // the last value of a code wins
  // Emptied after the values are stored, so that the records compared next come from the flush.
  FreeJournal();
  EngineCommand(ENGINE_FLUSH_RESIZES, 0);
  // Replayed in ascending code order; the journal shows what was sent.
  EXPECT_EQ(JournalRecords(), (Records{{ENGINE_BEGIN, 4096}, {ENGINE_SIZE, 6000}}));
  FreeJournal();
  EngineCommand(ENGINE_FLUSH_RESIZES, 0);
  EXPECT_TRUE(JournalRecords().empty()) << "flags are cleared as each code is sent";
  // Store mode is off after a flush; a store with 0 forgets what was remembered.
  EngineCommand(ENGINE_SIZE, 7000);
  EngineCommand(ENGINE_STORE_RESIZES, 1);
  // This value is remembered and then dropped by the store with 0. The 7000 before it went through
  // at once because the mode was off, so the flush below has nothing left to send.
  EngineCommand(ENGINE_SIZE, 8000);
  EngineCommand(ENGINE_STORE_RESIZES, 0);
  FreeJournal();
  EngineCommand(ENGINE_FLUSH_RESIZES, 0);
  EXPECT_TRUE(JournalRecords().empty());
}

// Counts the hook's calls. It lives outside the test because the hook is a plain function that
// cannot capture a local.
int postpone_asked = 0;
// Plays the user who postpones when a volume cannot be locked, and counts how often that question
// is asked.
int PostponeLock(uint32_t, uint32_t, void*) {
  ++postpone_asked;
  return kLockPostpone;
}

// Declares a volume on the second partition before the start, then reaches it only through that
// partition: by path, as a backup target, for its name and write counter, and for locking. A
// partition without a volume answers 0 to such queries with no error.
TEST_F(Interface, VolumesAnswerThroughTheirPartition) {
  std::string image = FourPartitions();
  setenv("TABULON_DISKS", image.c_str(), 1);
  glacis_test::VolumeSpec spec;
  spec.extents.push_back({1, 8192, 8192});
  spec.letter = 'E';
  spec.name = u"DataVolume";
  const uint32_t volume = glacis_test::DeclareVolume(spec);
  ASSERT_NE(volume, 0u);
  // The counter is larger than 32 bits on purpose. It is read back in two halves, 5 as the low one
  // and 3 as the high one.
  glacis_test::AddVolumeWrites(volume, (3ull << 32) + 5);
  Start({image}, kInitTmpOff);
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);

  // A path selects the partition of the volume that holds it and is recorded by that id.
  const char16_t no_nul[] = {u'E', u':'};
  // Sizes are in bytes: three characters and a terminator of two bytes each make 8, while the text
  // without its end has just 4. A text with no terminator selects nothing and raises no error.
  struct Case {
    const char* what;
    uint32_t text;
    uint32_t selected;
  } cases[] = {
      {"letter of the volume", EngineText(u"E:\\", 8), ids[1]},
      {"letter without volume", EngineText(u"Q:\\", 8), 0},
      {"text without its end", EngineText(no_nul, sizeof no_nul), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Another partition is selected first, so a path that finds no volume is seen to clear the
    // selection rather than leave it as it was.
    EngineCommand(ENGINE_ID, ids[0]);
    FreeJournal();
    EngineCommand(ENGINE_PATH, c.text);
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(EngineQuery(ENGINE_ID), c.selected);
    EXPECT_EQ(JournalRecords(), (Records{{ENGINE_ID, c.selected}}));
    // The command uses up the text handle, so each path command needs a new EngineText; the backup
    // targets below make theirs one by one for the same reason.
    EXPECT_EQ(EngineTextBytes(c.text, nullptr), nullptr) << "the path text went with the command";
  }
  EngineCommand(ENGINE_TMP, 1);
  FreeJournal();
  struct Target {
    const char16_t* path;
    uint32_t id;
  } targets[] = {{u"E:\\", ids[1]}, {u"Q:\\", 0}};
  for (const Target& t : targets) {
    EngineCommand(ENGINE_BACKUP_TARGET, EngineText(t.path, 8));
    EXPECT_EQ(Error(), 0u);
    // The target is set by a path but read back as a partition id, with 0 for a path that no
    // volume holds.
    EXPECT_EQ(EngineQuery(ENGINE_BACKUP_TARGET), t.id);
  }

  // The partition answers its volume's name and write counter.
  EngineCommand(ENGINE_ID, ids[1]);
  auto* name = static_cast<const char16_t*>(EngineTextBytes(EngineQuery(ENGINE_PATH), nullptr));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::u16string(name), u"DataVolume");
  EXPECT_EQ(EngineQuery(ENGINE_VOL_WRITE_COUNTER), 5u);
  EXPECT_EQ(EngineQuery(ENGINE_VOL_WRITE_COUNTER_HIGH), 3u);
  EngineCommand(ENGINE_ID, ids[0]);
  EXPECT_EQ(EngineQuery(ENGINE_PATH), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_VOL_WRITE_COUNTER), 0u);
  EXPECT_EQ(Error(), 0u);

  // Lock and release through the partition; a lock the user postpones is counted as one that
  // needs a restart first.
  EngineCommand(ENGINE_ID, ids[1]);
  EXPECT_EQ(EngineCommand(ENGINE_LOCK, 1), 1u);
  // Only the bit asked about is compared, since others may be set beside it; after the release the
  // whole value must be 0.
  EXPECT_EQ(EngineQuery(ENGINE_LOCK) & kLockWork, kLockWork);
  EXPECT_EQ(EngineCommand(ENGINE_LOCK, 0), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_LOCK), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_NEED_REBOOT_BEFORE), 0u);
  glacis_test::SetVolumeBusy(volume, true);
  postpone_asked = 0;
  SetLockFailedHook(&PostponeLock);
  // A postponed lock answers 1 just as a real one does. The deferred bit and the restart count are
  // what tell the caller that the volume is not locked yet.
  EXPECT_EQ(EngineCommand(ENGINE_LOCK, 1), 1u);
  // The hook is a global setting, so it is taken out right after the call and cannot answer for
  // later locks.
  SetLockFailedHook(nullptr);
  EXPECT_EQ(postpone_asked, 1);
  EXPECT_EQ(EngineQuery(ENGINE_LOCK) & kLockDeferred, kLockDeferred);
  EXPECT_EQ(EngineQuery(ENGINE_NEED_REBOOT_BEFORE), 1u);
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u) << "locks are never recorded";
}

// A partition read from disk has an information object that keeps the caller's word and the place
// as read, while the holder carries the modelled place. The test moves the holder by hand so that
// the two differ, and then shows that a free area has no such object and answers error 7.
TEST_F(Interface, InformationObjectAndOriginalValues) {
  std::string image = FourPartitions();
  Start({image}, kInitTmpOff);
  std::vector<JsonPartition> parts = DataPartitions(SfdiskJson(image));
  std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), parts.size());
  // The caller's word lives in the partition's information object and is recorded.
  EngineCommand(ENGINE_ID, ids[1]);
  FreeJournal();
  EngineCommand(ENGINE_USER_DATA, 0xC0FFEE);
  EXPECT_EQ(Error(), 0u);
  EXPECT_EQ(JournalRecords(), (Records{{ENGINE_USER_DATA, 0xC0FFEE}}));
  EXPECT_EQ(EngineQuery(ENGINE_USER_DATA), 0xC0FFEEu);
  EXPECT_EQ(EngineQuery(ENGINE_CHECK), 0u) << "nothing was checked yet";
  EXPECT_EQ(Error(), 0u);
  // The object's other words: none set on a partition read from the disk, and no error.
  for (uint32_t code : {ENGINE_BIGEND, ENGINE_BLOCK128, ENGINE_NOFIT, ENGINE_ADV_BOOT}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(EngineQuery(code), 0u);
    EXPECT_EQ(Error(), 0u);
  }
  EngineCommand(ENGINE_TMP, 1);

  // The migrated flag is the disk's; the information list is rebuilt over the same records.
  const uint32_t records = EngineQuery(ENGINE_FS_LEN);
  for (uint32_t migrated : {1u, 0u}) {
    SCOPED_TRACE(migrated);
    EngineCommand(ENGINE_DISK_MIGRATED, migrated);
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(EngineQuery(ENGINE_DISK_MIGRATED), migrated);
    EXPECT_EQ(EngineQuery(ENGINE_FS_LEN), records);
  }
  EngineCommand(ENGINE_ID, ids[1]);

  // With original on, place, number and disk come from the record read from the disk, not
  // from the modelled holder.
  holder* h = FindHolderById(ids[1]);
  ASSERT_NE(h, nullptr);
  const uint32_t number = EngineQuery(ENGINE_NUMBER);
  // Begin 8 sectors later and 16 sectors shorter moves both ends inward by 8, so the changed
  // holder stays inside its old place. Writing the fields directly queues no step.
  h->start += 8;
  h->length -= 16;
  struct Case {
    uint32_t code;
    uint32_t modelled, original;
  } cases[] = {
      {ENGINE_BEGIN, static_cast<uint32_t>(parts[1].start + 8), static_cast<uint32_t>(parts[1].start)},
      {ENGINE_SIZE, static_cast<uint32_t>(parts[1].size - 16), static_cast<uint32_t>(parts[1].size)},
      {ENGINE_NUMBER, number, number},
      {ENGINE_DISK, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EngineCommand(ENGINE_ORIGINAL, 0);
    EXPECT_EQ(EngineQuery(c.code), c.modelled);
    EngineCommand(ENGINE_ORIGINAL, 1);
    EXPECT_EQ(EngineQuery(c.code), c.original);
    EXPECT_EQ(Error(), 0u);
  }
  // Puts the holder back before the free area is looked up, so the rest of the test works on the
  // layout as it is on the disk.
  h->start -= 8;
  h->length += 16;

  // A free area has no information object: no caller word, no original place.
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_FIND_INTERIOR, 100000);  // after the last logical partition
  ASSERT_EQ(EngineQuery(ENGINE_IS_FREE), 1u);
  EngineCommand(ENGINE_ORIGINAL, 0);
  const uint32_t free_begin = EngineQuery(ENGINE_BEGIN);
  EXPECT_GT(free_begin, 0u);
  EngineCommand(ENGINE_ORIGINAL, 1);
  // The free area has a begin in the model, but with original on there is no record to read, so
  // the query gives 0 with error 7 and does not fall back to the modelled value.
  EXPECT_EQ(EngineQuery(ENGINE_BEGIN), 0u);
  EXPECT_EQ(Error(), 7u);
  EngineCommand(ENGINE_ORIGINAL, 0);
  EngineCommand(ENGINE_USER_DATA, 1);
  EXPECT_EQ(Error(), 7u);
  EXPECT_EQ(EngineQuery(ENGINE_USER_DATA), 0u);
  EXPECT_EQ(Error(), 7u);
}

// This thread plays the worker that holds the engine, and a second one plays the window. The
// cancel flag must get through the held lock, or a long operation could not be stopped, while an
// ordinary query has to wait.
TEST_F(Interface, CancelIsSetWhileAnotherThreadHoldsTheEngine) {
  Start({}, kInitNoLocalComputer);
  EngineQuery(ENGINE_SECTOR_SIZE);  // error 3
  std::atomic<bool> done{false};
  {
    std::lock_guard<std::recursive_mutex> worker(EngineLock());
    std::thread gui([&] {
      EngineCommand(ENGINE_CANCEL_FLAG, 1);
      done = true;
    });
    // Joined while the lock is still held: a cancel command that waited for the lock would hang
    // here.
    gui.join();
    EXPECT_TRUE(done.load()) << "the cancel command must not wait for the engine lock";
    EXPECT_TRUE(EngineCancelled());
  }
  EXPECT_EQ(EngineQuery(ENGINE_ERROR), 3u);
  // Every other entry waits for the lock.
  std::atomic<bool> queried{false};
  // A unique_lock, since it must be released by hand before the join below; with the lock still
  // held, the waiting thread could never finish.
  std::unique_lock<std::recursive_mutex> worker(EngineLock());
  std::thread gui([&] {
    EngineQuery(ENGINE_TMP);
    queried = true;
  });
  // Gives the thread time to reach the lock. If it starts late the flag is still false, so slow
  // scheduling cannot fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(queried.load());
  worker.unlock();
  gui.join();
  EXPECT_TRUE(queried.load());
}

// Goes through the engine's life in one run: a start without a computer, later starts that change
// options, a reset and the shutdown. It pins the defaults other code relies on, such as tmp on and
// sort method 3.
TEST_F(Interface, StartAndEnd) {
  std::string image = FourPartitions();
  Start({image}, kInitNoLocalComputer);
  EXPECT_EQ(EngineQuery(ENGINE_DISKS), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_COMPUTER), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_TMP), 1u);
  // A second start with no shutdown between them is allowed; it adds the local computer, and the
  // disk count goes from 0 to 1.
  EngineInit(0);
  EXPECT_EQ(EngineQuery(ENGINE_DISKS), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_COMPUTER_LOCAL), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_SORT_METHOD), 3u);
  EXPECT_EQ(EngineQuery(ENGINE_SORT_LETTERS), 7u);
  EngineInit(kInitTmpOff);
  EXPECT_EQ(EngineQuery(ENGINE_TMP), 0u);
  std::vector<uint32_t> ids = PartitionIds(1);
  QueueStep(u"hiding partition", ids[0], {{ENGINE_HIDDEN, 1}});
  // Leaves an entry on the stack, beside the queued step, so that the reset has both a stack and a
  // history to clear.
  EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
  EXPECT_GT(EngineQuery(ENGINE_HISTORY_LEN), 0u);
  ResetEngineState();
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_STACK_LEN), 0u);
  EXPECT_EQ(EngineQuery(ENGINE_TMP), 0u) << "tmp returns to the default the start chose";
  // The disks are still there after the reset and the partitions keep their ids, so ids read
  // before it still select the same partitions.
  EXPECT_EQ(PartitionIds(1), ids);
  EngineShutdown();
  EXPECT_EQ(EngineQuery(ENGINE_DISKS), 0u);
  // After the shutdown the entry points still answer: selecting disk 1 finds nothing, and the
  // query gives 0 with error 3 as it does when no disk is current.
  EngineCommand(ENGINE_CUR_DISK, 1);
  EXPECT_EQ(EngineQuery(ENGINE_SECTOR_SIZE), 0u);
  EXPECT_EQ(Error(), 3u);
}

}  // namespace
