// The partition wizard's placement rules against the engine alone (no window):
// disks made by the system's tools, the person's choices set as the wizard's pages would set them,
// and what the rules answer: the size limits, the one step queued, and the layout after it. A
// shrunk partition never goes below the minimum the engine answers for its file system.
#include "engine/planning/placement.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>

#include <algorithm>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "dialogs/operations/operation_dialog.h"
#include "gui/display_text.h"
#include "program/operation_report.h"
#include "engine/interface/engine_start.h"
#include "generic/move/safe_move.h"
#include "platform/glacis.h"
#include "tests/dialogs/operations/dialog_fixture.h"
#include "tests/engine/interface_fixture.h"
#include "tests/ntfs/ntfs_fixture.h"

namespace tabulon::test {
namespace {

constexpr uint64_t kC = 255 * 63;  // a cylinder of the images' geometry
constexpr int64_t kMiB = 1 << 20;

std::u16string U16(const FXWString& t) { return std::u16string(t.getBuffer(), static_cast<size_t>(t.length())); }

// The plan as the wizard sets it up: its steps named in the catalog's words.
struct Plan : FXKWizardPlacement {
  Plan() {
    createStepName = U16(messageText(MSG_STEP_CREATING));
    increaseStepName = U16(messageText(MSG_STEP_INCREASING));
    copyStepName = U16(messageText(MSG_STEP_COPYING));
  }
};

// The label a person types, as the wizard hands it over.
std::function<bool(int32_t, uint8_t[64])> LabelOf(const char16_t* text) {
  return [label = FXWString(text)](int32_t kind, uint8_t out[64]) {
    engineLabelBytes(label, kind, out);
    return true;
  };
}

std::string Entry(uint64_t start, uint64_t size, const char* type) {
  return "start=" + std::to_string(start) + ", size=" + std::to_string(size) + ", type=" + type + "\n";
}

// The layouts of the table: 512 MiB disks, every one full unless said so.
enum class Layout { kFatExt, kFatSwap, kFatFreeTail };

ImageSpec Spec(Layout l) {
  const std::string fat = Entry(63, 31 * kC - 63, "c");
  switch (l) {
    case Layout::kFatExt:
      return {512ull << 20,
              "label: dos\n" + fat + Entry(31 * kC, 34 * kC, "83"),
              {{1, "mkfs.vfat -F 32 -s 1 -n WIZFAT"},
               {2,
                "mke2fs -q -F -t ext2 -b 1024 -I 128 -O "
                "^resize_inode,^dir_index -L wizext"}}};
    case Layout::kFatSwap:
      return {512ull << 20,
              "label: dos\n" + fat + Entry(31 * kC, 34 * kC, "82"),
              {{1, "mkfs.vfat -F 32 -s 1 -n WIZFAT"}, {2, "mkswap"}}};
    case Layout::kFatFreeTail:
      return {512ull << 20, "label: dos\n" + fat, {{1, "mkfs.vfat -F 32 -s 1 -n WIZFAT"}}};
  }
  return {};
}

struct Holder {
  bool partition;
  uint32_t id, begin, size, fs;
};

class WizardPlacement : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH));
    RegisterFileSystems();
  }
  void StartOn(Layout l) {
    image = MakeImage(dir, "disk.img", Spec(l));
    Start({image});
    ids = PartitionIds(1);
    EngineCommand(ENGINE_CUR_DISK, 1);
    ASSERT_NE(EngineCommand(ENGINE_DISK_LOCK, 1), 0u);
    ASSERT_NE(EngineCommand(ENGINE_DISK_CHECK, 0), 0u);
    for (uint32_t id : ids) minimum.push_back(Minimum(id));
  }
  // The smallest size the engine allows the partition, from a context opened in temporary mode.
  uint32_t Minimum(uint32_t id) {
    EngineCommand(ENGINE_CUR_DISK, 1);
    EngineCommand(ENGINE_ID, id);
    EXPECT_NE(EngineCommand(ENGINE_LOCK, 1), 0u);
    if (!EngineQuery(ENGINE_CHECK)) EngineCommand(ENGINE_CHECK, 0);
    const uint32_t type = EngineQuery(ENGINE_TYPE);
    EngineCommand(ENGINE_CONTEXT, 0);
    EngineCommand(ENGINE_TYPE,
                  type);  // the context's first change makes it work out its limits
    const uint32_t m = EngineQuery(ENGINE_MINIMUM);
    EngineCommand(ENGINE_FLUSH, 0);
    return m;
  }
  // The disk's holders in disk order, the table levels left out.
  std::vector<Holder> Holders() {
    std::vector<Holder> out;
    EngineCommand(ENGINE_CUR_DISK, 1);
    EngineCommand(ENGINE_HOLDER, 0);
    for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0)) {
      if (EngineQuery(ENGINE_IS_TABLE)) continue;
      const bool p = EngineQuery(ENGINE_IS_PARTITION) != 0;
      out.push_back({p, EngineQuery(ENGINE_ID), EngineQuery(ENGINE_BEGIN), EngineQuery(ENGINE_SIZE),
                     p ? EngineQuery(ENGINE_FS) : 0});
    }
    return out;
  }
  std::vector<Holder> Partitions() {
    std::vector<Holder> out;
    for (const Holder& h : Holders())
      if (h.partition) out.push_back(h);
    return out;
  }
  // The gathered create both commit tests queue: 150 MiB of FAT32 made from the room of every
  // partition of disk 1 (their ids are read after the start).
  // Empty when queued, else what refused it.
  std::string QueueGatheredCreate(FXKWizardPlacement& w, const char16_t* label) {
    ids = PartitionIds(1);
    w.kind = FXKWizardPlacement::kCreateFromFree;
    w.targetDisk = 1;
    w.partitionType = 1;
    w.fsKind = 6;
    w.assignLetter = 0;
    if (label) w.labelBytes = LabelOf(label);
    w.marked = ids;
    EngineCommand(ENGINE_CUR_DISK, 1);
    if (const int limits = w.computeSizeLimits(); limits != FXKWizardPlacement::kLimitsOk)
      return "size limits answered " + std::to_string(limits);
    w.size = 150 * kMiB;
    return w.finish() ? "" : "the wizard could not queue the step";
  }
  // The wizard set for a copy of partition `id` of disk 1 to disk 2: the source's file system and
  // size as the copy's own, as its first page leaves them.
  static void CopyToSecondDisk(FXKWizardPlacement& w, uint32_t id) {
    w.kind = FXKWizardPlacement::kCopy;
    w.sourceDisk = 1;
    w.sourceId = static_cast<int32_t>(id);
    EngineCommand(ENGINE_CUR_DISK, 1);
    EngineCommand(ENGINE_ID, id);
    w.sourceFs = w.fsKind = static_cast<int32_t>(EngineQuery(ENGINE_FS));
    w.sourceSize = int64_t{EngineQuery(ENGINE_SIZE)} * 512;
    w.targetDisk = 2;
  }
  std::string image;
  std::vector<uint32_t> ids, minimum;
};

// ---- the table

struct PlacementCase {
  const char* why;
  Layout layout;
  int32_t kind;
  std::vector<int> marked;  // indexes into the disk's partitions in begin order
  int64_t request;          // bytes asked for the new partition; 0 keeps the offered maximum
  FXKWizardPlacement::Limits limits;
  bool queued;
};

void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.why; }

class PlacementRules : public WizardPlacement, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementRules, ProposesOnlyWhatTheEngineAllows) {
  const PlacementCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartOn(c.layout));
  const std::vector<Holder> before = Partitions();
  const Records journal = JournalRecords();

  Plan w;
  w.kind = c.kind;
  w.targetDisk = 1;
  w.partitionType = 1;
  w.fsKind = 6;
  w.assignLetter = 0;
  for (int i : c.marked) w.marked.push_back(ids[static_cast<size_t>(i)]);
  EngineCommand(ENGINE_CUR_DISK, 1);
  ASSERT_EQ(w.computeSizeLimits(), c.limits);
  // Working out the limits leaves nothing to undo and, its probes dropped from the redo part as the
  // wizard drops them, the journal and the layout as they were.
  EXPECT_TRUE(EngineUndoRedoEmpty(false));
  EngineCommand(ENGINE_DISCARD_REDO, 0);
  EXPECT_EQ(JournalRecords(), journal);
  EXPECT_EQ(Partitions().size(), before.size());
  if (c.limits != FXKWizardPlacement::kLimitsOk) return;
  EXPECT_GT(w.maximumSize, 0);
  EXPECT_LE(w.minimumSize, w.maximumSize);
  if (c.request) w.size = c.request;

  ASSERT_EQ(w.finish(), c.queued);
  EngineCommand(ENGINE_FLUSH, 0);
  if (!c.queued) {
    // A refused step leaves nothing behind.
    EngineCommand(ENGINE_DISCARD_REDO, 0);
    EXPECT_EQ(JournalRecords(), journal);
    EXPECT_TRUE(EngineUndoRedoEmpty(false));
    return;
  }
  // The neighbours' changes and the result are one step, the only one in the journal.
  ASSERT_EQ(w.stepsQueued(), 1);
  EXPECT_EQ(Utf8(FXWString(EngineStepText(false, 0))), Utf8(messageText(MSG_STEP_CREATING)));
  EXPECT_EQ(EngineStepText(false, 1), nullptr);

  const std::vector<Holder> after = Partitions();
  ASSERT_EQ(after.size(), before.size() + 1);
  // The new partition is as large as asked; every old one keeps its file system and is never
  // smaller than its minimum; the unmarked ones keep their size.
  uint64_t newSize = 0;
  for (const Holder& h : after) {
    const auto old = std::find(ids.begin(), ids.end(), h.id);
    if (old == ids.end()) {
      newSize = h.size;
      continue;
    }
    const size_t o = static_cast<size_t>(old - ids.begin());
    EXPECT_EQ(h.fs, before[o].fs);
    EXPECT_GE(h.size, minimum[o]) << "partition " << o << " shrunk below its minimum";
    const bool isMarked = std::find(c.marked.begin(), c.marked.end(), static_cast<int>(o)) != c.marked.end();
    if (!isMarked) {
      // One that leaves the disk's first track starts on a cylinder in its new place, and the
      // engine adds that track at its end; no other change of size.
      const uint32_t track = before[o].begin == 63 && h.begin != 63 ? 63 : 0;
      EXPECT_EQ(h.size, before[o].size + track) << "unmarked partition " << o << " resized";
    }
  }
  // Asked sizes end on the engine's cylinder grid, so the result is at most a cylinder larger.
  if (c.request) {
    EXPECT_GE(newSize * 512, static_cast<uint64_t>(c.request));
    EXPECT_LT(newSize * 512, static_cast<uint64_t>(c.request) + kC * 512);
  } else {
    EXPECT_GE(newSize * 512, static_cast<uint64_t>(w.maximumSize) - kC * 512);
  }

  // Taking the wizard's step back leaves the layout as it was.
  EXPECT_TRUE(EngineUndoRedo(false, false, 0));
  EXPECT_TRUE(EngineUndoRedoEmpty(false));
  const std::vector<Holder> undone = Partitions();
  ASSERT_EQ(undone.size(), before.size());
  for (size_t i = 0; i < undone.size(); ++i) {
    EXPECT_EQ(undone[i].begin, before[i].begin);
    EXPECT_EQ(undone[i].size, before[i].size);
  }
}

const PlacementCase kCases[] = {
    {"a full disk: both neighbours marked give 100 MiB",
     Layout::kFatExt,
     FXKWizardPlacement::kCreateFromFree,
     {0, 1},
     100 * kMiB,
     FXKWizardPlacement::kLimitsOk,
     true},
    {"a full disk: only the ext2 neighbour marked gives 100 MiB",
     Layout::kFatExt,
     FXKWizardPlacement::kCreateFromFree,
     {1},
     100 * kMiB,
     FXKWizardPlacement::kLimitsOk,
     true},
    {"a full disk with nothing marked: nothing may shrink, so there is no "
     "place",
     Layout::kFatExt,
     FXKWizardPlacement::kCreateFromFree,
     {},
     0,
     FXKWizardPlacement::kLimitsNoPlace,
     false},
    {"a full disk whose only marked partition is swap: swap never shrinks",
     Layout::kFatSwap,
     FXKWizardPlacement::kCreateFromFree,
     {1},
     0,
     FXKWizardPlacement::kLimitsNoPlace,
     false},
    {"more than the marked partitions can give above their minimums: nothing "
     "is queued",
     Layout::kFatExt,
     FXKWizardPlacement::kCreateFromFree,
     {0, 1},
     480 * kMiB,
     FXKWizardPlacement::kLimitsOk,
     false},
    {"free space at the end: the offered maximum goes in without touching the "
     "partition",
     Layout::kFatFreeTail,
     FXKWizardPlacement::kCreate,
     {},
     0,
     FXKWizardPlacement::kLimitsOk,
     true},
};

INSTANTIATE_TEST_SUITE_P(Table, PlacementRules, ::testing::ValuesIn(kCases));

// The wizard's create of 450 MiB on an empty disk: the place the pending list gives for it is the
// place the commit writes (sfdisk's table), the engine's own rounding included.
TEST_F(WizardPlacement, ThePendingListGivesTheSectorsTheCreateWrites) {
  image = MakeImage(dir, "empty.img", {1ull << 30, "label: dos\n", {}});
  Start({image});
  Plan w;
  w.kind = FXKWizardPlacement::kCreate;
  w.targetDisk = 1;
  w.partitionType = 1;
  w.fsKind = 6;
  w.assignLetter = 0;
  EngineCommand(ENGINE_CUR_DISK, 1);
  ASSERT_EQ(w.computeSizeLimits(), FXKWizardPlacement::kLimitsOk);
  w.size = 450 * kMiB;
  ASSERT_TRUE(w.finish());
  EngineCommand(ENGINE_FLUSH, 0);
  std::string listed;
  pendingOperationsText().toUTF8String(listed);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(listed, m, std::regex("sectors (\\d+) to (\\d+)"))) << listed;
  const uint64_t first = std::stoull(m[1]), last = std::stoull(m[2]);
  EXPECT_NE(listed.find("Creating partition"), std::string::npos) << listed;
  EngineCommit();
  EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0u);
  const std::vector<SfdiskEntry> parts = SfdiskEntries(image);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].start, first) << listed;
  EXPECT_EQ(parts[0].start + parts[0].size - 1, last) << listed;
}

// The room-gathering step at Finish finds too little room (the partitions it may take room from
// are no longer marked when the step is made): the person reads why, never the engine's empty
// "no error", and nothing is left in the journal.
struct GatherFailCase {
  const char* why;
  int32_t kind;
};

void PrintTo(const GatherFailCase& c, std::ostream* os) { *os << c.why; }

class GatherFails : public WizardPlacement, public ::testing::WithParamInterface<GatherFailCase> {};

TEST_P(GatherFails, TheRefusalNamesAReasonAndNothingIsQueued) {
  ASSERT_NO_FATAL_FAILURE(StartOn(Layout::kFatExt));
  const Records journal = JournalRecords();
  FXKWizardPlacement w;
  w.kind = GetParam().kind;
  w.targetDisk = 1;
  w.partitionType = 1;
  w.fsKind = 6;
  w.assignLetter = 0;
  w.marked = ids;
  if (w.kind == FXKWizardPlacement::kIncrease) {
    w.growId = ids[0];
    w.marked = {ids[1]};
    w.fsKind = static_cast<int32_t>(Partitions()[0].fs);
  }
  EngineCommand(ENGINE_CUR_DISK, 1);
  ASSERT_EQ(w.computeSizeLimits(), FXKWizardPlacement::kLimitsOk);
  w.size = w.kind == FXKWizardPlacement::kIncrease ? w.maximumSize : 100 * kMiB;
  w.marked.clear();

  ASSERT_FALSE(w.finish());
  const std::string why = Utf8(planRefusalText(w.refusal));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(why.find("No error"), std::string::npos) << why;
  EXPECT_NE(why, Utf8(messageText(MSG_UNKNOWN_RESIZE_ERROR)));
  EXPECT_EQ(w.stepsQueued(), 0);
  EngineCommand(ENGINE_FLUSH, 0);
  EngineCommand(ENGINE_DISCARD_REDO, 0);
  EXPECT_EQ(JournalRecords(), journal);
}

INSTANTIATE_TEST_SUITE_P(Table, GatherFails,
                         ::testing::Values(GatherFailCase{"a create from the room of the partitions",
                                                          FXKWizardPlacement::kCreateFromFree},
                                           GatherFailCase{"an increase of the first partition",
                                                          FXKWizardPlacement::kIncrease}));

// A size no place of the chosen kind holds any more at Finish (the disk changed since the limits
// were read): the refusal names the missing room, never an empty reason or the engine's cleared
// "no error", and nothing is queued.
TEST_F(WizardPlacement, ASizeNoPlaceHoldsAtFinishIsRefusedForWantOfRoom) {
  ASSERT_NO_FATAL_FAILURE(StartOn(Layout::kFatExt));
  const Records journal = JournalRecords();
  FXKWizardPlacement w;
  w.kind = FXKWizardPlacement::kCreateFromFree;
  w.targetDisk = 1;
  w.partitionType = 1;
  w.fsKind = 6;
  w.assignLetter = 0;
  w.marked = ids;
  EngineCommand(ENGINE_CUR_DISK, 1);
  ASSERT_EQ(w.computeSizeLimits(), FXKWizardPlacement::kLimitsOk);
  w.size = w.maximumSize * 2;

  ASSERT_FALSE(w.finish());
  const std::string why = Utf8(planRefusalText(w.refusal));
  EXPECT_EQ(why, Utf8(messageText(MSG_NO_PLACE_FOR_PARTITION)));
  EXPECT_EQ(w.stepsQueued(), 0);
  EngineCommand(ENGINE_FLUSH, 0);
  EngineCommand(ENGINE_DISCARD_REDO, 0);
  EXPECT_EQ(JournalRecords(), journal);
}

// The gathered create carried out: both neighbours shrunk and moved, the new partition made, and
// the disk judged by sfdisk, fsck.fat and e2fsck with every file of both neighbours kept.
TEST_F(WizardPlacement, GatheredCreateKeepsEveryFileWhenCommitted) {
  const std::string files = FixtureFiles(dir);
  ImageSpec spec = Spec(Layout::kFatExt);
  spec.filesystems[1].mkfs += " -d " + ShellQuote(files);
  image = MakeImage(dir, "disk.img", spec);
  const Part fatPart{63, 31 * kC - 63}, extPart{31 * kC, 34 * kC};
  Shell("mcopy -s -i " + ShellQuote(image + "@@" + std::to_string(fatPart.start * 512)) + " " + ShellQuote(files) +
        "/* ::/");
  const std::string fatFiles = FileManifest(dir, image, fatPart, true);
  const std::string extFiles = FileManifest(dir, image, extPart, false);
  ASSERT_NE(fatFiles.find("readme.txt"), std::string::npos);
  ASSERT_NE(extFiles.find("readme.txt"), std::string::npos);
  Start({image});

  Plan w;
  ASSERT_EQ(QueueGatheredCreate(w, u"NEWONE"), "");
  EngineCommand(ENGINE_FLUSH, 0);
  // Both neighbours shrink and move within the create's one step.
  ASSERT_EQ(w.stepsQueued(), 1);
  EXPECT_EQ(EngineStepText(false, 1), nullptr);
  EngineCommit();
  size_t length = 0;
  const auto* text = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_RESIZER_ERROR_TEXT), &length));
  EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0u) << std::string(text ? text : "", length);

  std::vector<SfdiskEntry> parts = SfdiskEntries(image);
  ASSERT_EQ(parts.size(), 3u);
  const SfdiskEntry* made = nullptr;
  std::vector<const SfdiskEntry*> old;
  for (const SfdiskEntry& e : parts) {
    if (e.size * 512 >= static_cast<uint64_t>(150 * kMiB) &&
        e.size * 512 < static_cast<uint64_t>(150 * kMiB) + kC * 512)
      made = &e;
    else
      old.push_back(&e);
  }
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(old.size(), 2u);
  EXPECT_EQ(Blkid(image, {made->start, made->size}, "LABEL"), "NEWONE");
  const Part fatNow{old[0]->start, old[0]->size}, extNow{old[1]->start, old[1]->size};
  EXPECT_LT(fatNow.size, fatPart.size);
  EXPECT_LT(extNow.size, extPart.size);
  EXPECT_EQ(FileManifest(dir, image, fatNow, true), fatFiles);
  EXPECT_EQ(FileManifest(dir, image, extNow, false), extFiles);
  ExpectCleanFat(dir, image, fatNow);
  ExpectCleanExt2(dir, image, extNow);
  ExpectCleanFat(dir, image, {made->start, made->size});
}

// The gathered create's one step killed at points spread over its commit (the FAT32 volume's shrink,
// the ext2 volume's shrink and move, the new volume's format): the next start leaves a table
// sfdisk accepts, both old volumes whole where it names them (every file as before, the checkers
// clean) and no progress record. Kills fall in the first neighbour's move, after it, and in the
// second's.
TEST_F(WizardPlacement, AGatheredCreateKilledPartWayLeavesBothNeighboursWholeAtTheNextStart) {
  const std::string files = FixtureFiles(dir);
  ImageSpec spec = Spec(Layout::kFatExt);
  spec.filesystems[1].mkfs += " -d " + ShellQuote(files);
  const std::string pristine = MakeImage(dir, "pristine.img", spec);
  const Part fatPart{63, 31 * kC - 63}, extPart{31 * kC, 34 * kC};
  Shell("mcopy -s -i " + ShellQuote(pristine + "@@" + std::to_string(fatPart.start * 512)) + " " +
        ShellQuote(files) + "/* ::/");
  const std::string fatFiles = FileManifest(dir, pristine, fatPart, true);
  const std::string extFiles = FileManifest(dir, pristine, extPart, false);
  image = dir.file("disk.img");
  const std::string count = dir.file("requests");
  // The wizard's step queued and committed in a child, as a program killed part way; the hook
  // sees every request to the disk.
  auto commitInChild = [&](const std::function<uint32_t(uint32_t, char, uint64_t, uint64_t)>& hook) {
    Shell("cp --sparse=always " + ShellQuote(pristine) + " " + ShellQuote(image));
    // The killed program had the disk to itself: this one's start over the last image lets it go,
    // or its lock would keep the child's disk read-only.
    ResetEngineGlobals();
    glacis_test::Reset();
    const pid_t pid = fork();
    if (pid == 0) {
      Start({image});
      Plan w;
      if (!QueueGatheredCreate(w, nullptr).empty()) _exit(4);
      EngineCommand(ENGINE_FLUSH, 0);
      glacis_test::SetRequestHook(hook);
      EngineCommit();
      _exit(EngineQuery(ENGINE_RESIZER_ERROR) == 0 ? 0 : 3);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    return WIFSIGNALED(status);
  };
  ASSERT_FALSE(commitInChild([&, seen = 0](uint32_t drive, char, uint64_t, uint64_t) mutable -> uint32_t {
    if (drive == 1) {
      FILE* f = fopen(count.c_str(), "w");
      if (f) fprintf(f, "%d\n", ++seen), fclose(f);
    }
    return kGsOk;
  }));
  const int total = std::stoi(Shell("cat " + ShellQuote(count)));
  ASSERT_GT(total, 20);

  int firstCut = 0, between = 0, secondCut = 0;
  std::string seen;  // what each start said, for a failure's message
  for (int j = 1; j <= 9; ++j) {
    const int k = total * j / 10;
    SCOPED_TRACE("killed at request " + std::to_string(k) + " of " + std::to_string(total));
    ASSERT_TRUE(commitInChild([k, seen = 0](uint32_t drive, char, uint64_t, uint64_t) mutable -> uint32_t {
      if (drive == 1 && ++seen == k) raise(SIGKILL);
      return kGsOk;
    }));
    ResetEngineGlobals();
    glacis_test::Reset();
    Start({image});
    bool takenBack = false;
    for (const std::string& notice : resizer::TakeMoveNotices()) {
      seen.append(" ").append(std::to_string(j)).append(": ").append(notice, 0, notice.find(':'));
      takenBack = takenBack || notice.find("has been taken back") != std::string::npos;
    }
    int rc = 0;
    const std::string verify = RunCommand("sfdisk --verify " + ShellQuote(image) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << verify;
    EXPECT_EQ(RunCommand("ls -A " + ShellQuote(dir.file("moves")) + " 2>/dev/null"), "") << "a record stayed";
    const SfdiskEntry* fat = nullptr;
    const SfdiskEntry* ext = nullptr;
    const std::vector<SfdiskEntry> parts = SfdiskEntries(image);
    for (const SfdiskEntry& e : parts) {
      const std::string label = Blkid(image, {e.start, e.size}, "LABEL");
      if (label == "WIZFAT") fat = &e;
      if (label == "wizext") ext = &e;
    }
    ASSERT_NE(fat, nullptr) << "no FAT32 volume where the table names one";
    ASSERT_NE(ext, nullptr) << "no ext2 volume where the table names one";
    const Part fatNow{fat->start, fat->size}, extNow{ext->start, ext->size};
    EXPECT_EQ(FileManifest(dir, image, fatNow, true), fatFiles);
    EXPECT_EQ(FileManifest(dir, image, extNow, false), extFiles);
    ExpectCleanFat(dir, image, fatNow);
    ExpectCleanExt2(dir, image, extNow);
    const bool fatChanged = fatNow.start != fatPart.start || fatNow.size != fatPart.size;
    const bool extChanged = extNow.start != extPart.start || extNow.size != extPart.size;
    if (!fatChanged && !extChanged && takenBack) ++firstCut;
    if (fatChanged != extChanged) (takenBack ? secondCut : between)++;
    seen += fatChanged ? " FAT32 changed," : " FAT32 as it was,";
    seen += extChanged ? " ext2 changed;" : " ext2 as it was;";
    ResetEngineGlobals();
  }
  // The neighbour behind moves first, then the one in front into the room it left.
  EXPECT_GT(firstCut, 0) << "no kill fell in the first move:" << seen;
  EXPECT_GT(between, 0) << "no kill fell after the first move, before the second:" << seen;
  EXPECT_GT(secondCut, 0) << "no kill fell in the second move:" << seen;
}

// Increase Free Space carried out: an NTFS volume grown into the room its ext2 neighbour gives up
// (shrunk, and moved when it lies behind), then the commit, judged by sfdisk, ntfsresize and
// e2fsck with every file of both volumes kept.
struct IncreaseCase {
  const char* why;
  uint64_t diskBytes;
  std::string table;  // sfdisk's script
  int ntfsNumber, extNumber;   // as sfdisk numbers them
  size_t ntfsIndex, extIndex;  // among the engine's partitions in begin order
  int64_t growBy;              // bytes; 0 grows as far as offered
  std::vector<PartitionFs> others;  // the other partitions' file systems
};

void PrintTo(const IncreaseCase& c, std::ostream* os) { *os << c.why; }

class IncreaseNtfs : public WizardPlacement, public ::testing::WithParamInterface<IncreaseCase> {};

const SfdiskEntry* Numbered(const std::vector<SfdiskEntry>& entries, int number) {
  for (const SfdiskEntry& e : entries)
    if (e.number == number) return &e;
  return nullptr;
}

TEST_P(IncreaseNtfs, GrowsIntoTheExt2NeighboursRoomAndKeepsEveryFileWhenCommitted) {
  const IncreaseCase& c = GetParam();
  if (!ntfs::CanMount()) GTEST_SKIP() << "filling the NTFS volume needs root and /dev/fuse for ntfs-3g";
  const std::string files = FixtureFiles(dir);
  ImageSpec spec{c.diskBytes,
                 "label: dos\n" + c.table,
                 {{c.extNumber, "mke2fs -q -F -t ext2 -b 1024 -I 128 -O ^resize_inode,^dir_index -L wizext -d " +
                                    ShellQuote(files)}}};
  spec.filesystems.insert(spec.filesystems.end(), c.others.begin(), c.others.end());
  image = MakeImage(dir, "disk.img", spec);
  const std::vector<SfdiskEntry> before = SfdiskEntries(image);
  ASSERT_NE(Numbered(before, c.ntfsNumber), nullptr);
  ASSERT_NE(Numbered(before, c.extNumber), nullptr);
  const Part ntfsPart{Numbered(before, c.ntfsNumber)->start, Numbered(before, c.ntfsNumber)->size};
  const Part extPart{Numbered(before, c.extNumber)->start, Numbered(before, c.extNumber)->size};
  // The NTFS volume is made and filled on a file of its own, then put in its place.
  const std::string volume = MakeImage(dir, "ntfs.vol", {ntfsPart.size * 512, "", {}});
  Shell("mkntfs -Q -F -q -H 255 -S 63 -p " + std::to_string(ntfsPart.start) + " -L WIZNTFS " + ShellQuote(volume));
  ntfs::WithMount(dir, volume, [&](const std::string& mp) { Shell("cp -r " + ShellQuote(files) + "/. " + ShellQuote(mp)); });
  Shell(DdSectors(volume, 0, image, ntfsPart.start, 0, "conv=notrunc,sparse"));
  const std::string ntfsFiles = ntfs::Manifest(Extract(dir, image, ntfsPart, "before.ntfs"));
  const std::string extFiles = FileManifest(dir, image, extPart, false);
  ASSERT_NE(ntfsFiles.find("readme.txt"), std::string::npos);
  ASSERT_NE(extFiles.find("readme.txt"), std::string::npos);
  Start({image});
  ids = PartitionIds(1);
  ASSERT_GT(ids.size(), std::max(c.ntfsIndex, c.extIndex));

  Plan w;
  w.kind = FXKWizardPlacement::kIncrease;
  w.targetDisk = 1;
  w.growId = ids[c.ntfsIndex];
  w.marked = {ids[c.extIndex]};
  EngineCommand(ENGINE_CUR_DISK, 1);
  ASSERT_EQ(w.computeSizeLimits(), FXKWizardPlacement::kLimitsOk);
  const int64_t grownBytes = static_cast<int64_t>(ntfsPart.size * 512) + c.growBy;
  ASSERT_GE(w.maximumSize, grownBytes);
  w.size = c.growBy ? grownBytes : w.maximumSize;
  ASSERT_TRUE(w.finish());
  EngineCommand(ENGINE_FLUSH, 0);
  EXPECT_EQ(Utf8(FXWString(EngineStepText(false, 0))), Utf8(messageText(MSG_STEP_INCREASING)));
  EXPECT_EQ(EngineStepText(false, 1), nullptr) << "the neighbour's change is in the grow's step";
  EngineCommit();
  size_t length = 0;
  const auto* text = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_RESIZER_ERROR_TEXT), &length));
  ASSERT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0u) << std::string(text ? text : "", length);

  const std::vector<SfdiskEntry> parts = SfdiskEntries(image);
  ASSERT_EQ(parts.size(), before.size());
  const SfdiskEntry* ntfsNow = Numbered(parts, c.ntfsNumber);
  const SfdiskEntry* extNow = Numbered(parts, c.extNumber);
  ASSERT_NE(ntfsNow, nullptr);
  ASSERT_NE(extNow, nullptr);
  EXPECT_EQ(ntfsNow->type, 0x07u);
  EXPECT_GE(ntfsNow->size * 512, static_cast<uint64_t>(w.size));
  EXPECT_LT(ntfsNow->size * 512, static_cast<uint64_t>(w.size) + kC * 512);
  EXPECT_LT(extNow->size, extPart.size);
  const std::string after = Extract(dir, image, {ntfsNow->start, ntfsNow->size}, "after.ntfs");
  ntfs::ExpectToolsAccept(after);
  EXPECT_EQ(ntfs::Manifest(after), ntfsFiles);
  EXPECT_EQ(FileManifest(dir, image, {extNow->start, extNow->size}, false), extFiles);
  ExpectCleanExt2(dir, image, {extNow->start, extNow->size});
  // An extended partition still holds every logical one with its table sector in front, and no
  // primary reaches into it.
  for (const SfdiskEntry& box : parts) {
    if (box.type != 0x05 && box.type != 0x0f && box.type != 0x85) continue;
    for (const SfdiskEntry& e : parts) {
      if (&e == &box) continue;
      if (e.number >= 5) {
        EXPECT_GT(e.start, box.start) << "logical " << e.number << " at or before its extended partition";
        EXPECT_LE(e.start + e.size, box.start + box.size) << "logical " << e.number << " past its extended partition";
      } else {
        EXPECT_TRUE(e.start + e.size <= box.start || e.start >= box.start + box.size)
            << "primary " << e.number << " overlaps the extended partition";
      }
    }
  }
}

const IncreaseCase kIncreaseCases[] = {
    {"NTFS behind: the ext2 volume in front gives up its end, and NTFS moves left into it", 512ull << 20,
     Entry(63, 31 * kC - 63, "83") + Entry(31 * kC, 34 * kC, "7"), 2, 1, 1, 0, 100 * kMiB, {}},
    {"NTFS in front, grown as far as offered: the ext2 volume behind moves further than its new size", 512ull << 20,
     Entry(63, 31 * kC - 63, "7") + Entry(31 * kC, 34 * kC, "83"), 1, 2, 0, 1, 0, {}},
    {"on MiB bounds, NTFS in front grown by 100 MiB: the ext2 volume moves further than its new size",
     512ull << 20, Entry(2048, 262144, "7") + Entry(264192, 614400, "83"), 1, 2, 0, 1, 100 * kMiB, {}},
    {"on MiB bounds, NTFS in front grown as far as offered: the ext2 volume lands clear of its old place",
     512ull << 20, Entry(2048, 262144, "7") + Entry(264192, 614400, "83"), 1, 2, 0, 1, 0, {}},
    {"NTFS in front of an extended partition: the logical ext2 volume gives up its start, and the extended "
     "partition's start moves behind it",
     512ull << 20, Entry(63, 31 * kC - 63, "7") + Entry(31 * kC, 34 * kC, "5") + Entry(31 * kC + 63, 34 * kC - 63, "83"),
     1, 5, 0, 1, 100 * kMiB, {}},
    {"NTFS in front of an extended partition running to the disk's end past its last cylinder, grown as far "
     "as offered: the logical volume, shrunk before it moves, still ends at the disk's end",
     512ull << 20, Entry(63, 31 * kC - 63, "7") + Entry(31 * kC, (1 << 20) - 31 * kC, "5") +
     Entry(31 * kC + 63, (1 << 20) - 31 * kC - 63, "83"),
     1, 5, 0, 1, 0, {}},
    {"on MiB bounds, NTFS in front of an extended partition running to the disk's end, grown by 100 MiB",
     512ull << 20, Entry(2048, 262144, "7") + Entry(264192, 784384, "5") + Entry(266240, 782336, "83"),
     1, 5, 0, 1, 100 * kMiB, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, IncreaseNtfs, ::testing::ValuesIn(kIncreaseCases));

// The copy's room gathered on a disk that holds a FAT32 and an ext2 volume with free space between
// and behind them: the partitions in front of the place move to the start of their free range, the
// ones behind it to the end of theirs, and the copy lands right behind the place. The moves and the
// copy are one step, which one undo takes back; none gets smaller.
struct CopyGatherCase {
  const char* why;
  int32_t copyIndex;      // partitions of the target disk in front of the place
  std::vector<int> order;  // the target disk's partitions after, in begin order: 0 FAT32, 1 ext2, 2 the copy
  int moved;               // the neighbours that move
};

void PrintTo(const CopyGatherCase& c, std::ostream* os) { *os << c.why; }

class CopyGather : public WizardPlacement, public ::testing::WithParamInterface<CopyGatherCase> {};

// 1 GiB: the FAT32 volume on cylinders 0-9, free 10-29, the ext2 volume on 30-39, free 40-129.
constexpr uint64_t kTargetEnd = 130 * kC;

TEST_P(CopyGather, TheNeighboursMakeRoomRightBehindThePlace) {
  const CopyGatherCase& c = GetParam();
  image = MakeImage(dir, "disk.img", Spec(Layout::kFatExt));
  const std::string target =
      MakeImage(dir, "target.img",
                {1ull << 30, "label: dos\n" + Entry(63, 10 * kC - 63, "c") + Entry(30 * kC, 10 * kC, "83"),
                 {{1, "mkfs.vfat -F 32 -s 1 -n TFAT"},
                  {2, "mke2fs -q -F -t ext2 -b 1024 -I 128 -O ^resize_inode,^dir_index -L text"}}});
  Start({image, target});
  ids = PartitionIds(1);
  std::vector<uint32_t> targetIds = PartitionIds(2);
  ASSERT_EQ(targetIds.size(), 2u);
  EngineCommand(ENGINE_CUR_DISK, 2);
  std::vector<uint32_t> sizesBefore, beginsBefore;
  for (uint32_t id : targetIds) {
    EngineCommand(ENGINE_ID, id);
    sizesBefore.push_back(EngineQuery(ENGINE_SIZE));
    beginsBefore.push_back(EngineQuery(ENGINE_BEGIN));
  }

  Plan w;
  CopyToSecondDisk(w, ids[0]);
  w.copyIndex = c.copyIndex;
  w.partitionType = 1;
  w.assignLetter = 0;
  EngineCommand(ENGINE_CUR_DISK, 2);
  ASSERT_EQ(w.computeSizeLimits(), FXKWizardPlacement::kLimitsOk);
  EXPECT_EQ(w.size, w.sourceSize) << "the gathered room takes the whole copy";
  ASSERT_TRUE(w.finish());
  EngineCommand(ENGINE_FLUSH, 0);

  ASSERT_EQ(w.stepsQueued(), 1);
  EXPECT_EQ(Utf8(FXWString(EngineStepText(false, 0))), Utf8(messageText(MSG_STEP_COPYING)));
  EXPECT_EQ(EngineStepText(false, 1), nullptr) << "the moves are in the copy's step";

  auto planned = [] {
    std::vector<Holder> out;
    EngineCommand(ENGINE_CUR_DISK, 2);
    EngineCommand(ENGINE_HOLDER, 0);
    for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
      if (EngineQuery(ENGINE_IS_PARTITION))
        out.push_back({true, EngineQuery(ENGINE_ID), EngineQuery(ENGINE_BEGIN), EngineQuery(ENGINE_SIZE), 0});
    return out;
  };
  const std::vector<Holder> after = planned();
  ASSERT_EQ(after.size(), 3u);
  std::vector<int> order;
  int moved = 0;
  for (const Holder& h : after) {
    const auto old = std::find(targetIds.begin(), targetIds.end(), h.id);
    order.push_back(old == targetIds.end() ? 2 : static_cast<int>(old - targetIds.begin()));
    if (old == targetIds.end()) continue;
    if (h.begin != beginsBefore[static_cast<size_t>(old - targetIds.begin())]) ++moved;
    // Only moved: the FAT32 volume, leaving the first track, gets that track at its end.
    const size_t o = static_cast<size_t>(old - targetIds.begin());
    EXPECT_EQ(h.size, sizesBefore[o] + (o == 0 && h.begin != 63 ? 63 : 0)) << "partition " << o;
  }
  EXPECT_EQ(order, c.order);
  EXPECT_EQ(moved, c.moved);
  // Packed from the disk's start up to the copy, and from behind it to the disk's last cylinder.
  const size_t copyAt = static_cast<size_t>(c.copyIndex);
  EXPECT_EQ(after[0].begin, 63u);
  for (size_t i = 1; i <= copyAt; ++i) EXPECT_EQ(after[i].begin, after[i - 1].begin + after[i - 1].size) << i;
  if (copyAt + 1 < after.size()) {
    EXPECT_EQ(after.back().begin + after.back().size, kTargetEnd);
  }
  for (size_t i = copyAt + 1; i + 1 < after.size(); ++i)
    EXPECT_EQ(after[i].begin + after[i].size, after[i + 1].begin) << i;

  // One undo takes the moves back with the copy.
  EXPECT_TRUE(EngineUndoRedo(false, false, 0));
  EXPECT_TRUE(EngineUndoRedoEmpty(false));
  const std::vector<Holder> undone = planned();
  ASSERT_EQ(undone.size(), 2u);
  for (size_t i = 0; i < undone.size(); ++i) {
    EXPECT_EQ(undone[i].begin, beginsBefore[i]) << i;
    EXPECT_EQ(undone[i].size, sizesBefore[i]) << i;
  }
}

const CopyGatherCase kCopyGatherCases[] = {
    {"the disk's start: both volumes move to the disk's end, the FAT32 one off the first track", 0, {2, 0, 1}, 2},
    {"behind the FAT32 volume: the gap is too small, the ext2 volume moves to the disk's end", 1, {0, 2, 1}, 1},
    {"behind the ext2 volume: it moves to the FAT32 volume's end", 2, {0, 1, 2}, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, CopyGather, ::testing::ValuesIn(kCopyGatherCases));

}  // namespace
}  // namespace tabulon::test

namespace tabulon::test {
namespace {

// A FAT32 volume of disk 1 copied to the start of disk 2, before the logical FAT16 volume that
// fills that disk's extended partition, the FAT16 volume giving the room: 23.53 MB, labelled
// TINYCOPY, as a person plans it in the Copy Partition wizard.
class CopyWithDonor : public WizardPlacement {
 protected:
  // The images made and the plan set up to its size; the file system still the source's.
  void PlanTheCopy() {
    const std::string files = FixtureFiles(dir);
    image = MakeImage(dir, "disk.img",
                      {64ull << 20, "label: dos\n" + Entry(63, 5 * kC - 63, "c"), {{1, "mkfs.vfat -F 32 -s 1 -n SRCFAT"}}});
    Shell("mcopy -s -i " + ShellQuote(image + "@@" + std::to_string(source.start * 512)) + " " + ShellQuote(files) +
          "/* ::/");
    sourceFiles = FileManifest(dir, image, source, true);
    ASSERT_NE(sourceFiles.find("readme.txt"), std::string::npos);
    target = MakeImage(dir, "target.img",
                       {8 * kC * 512, "label: dos\n" + Entry(kC, 7 * kC, "5") + Entry(donor.start, donor.size, "6"),
                        {{5, "mkfs.vfat -F 16 -n DONOR16"}}});
    Shell("mcopy -s -i " + ShellQuote(target + "@@" + std::to_string(donor.start * 512)) + " " + ShellQuote(files) +
          "/* ::/");
    donorFiles = FileManifest(dir, target, donor, true);
    Start({image, target});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 1u);
    const std::vector<uint32_t> targetIds = PartitionIds(2);
    ASSERT_EQ(targetIds.size(), 1u);  // the logical FAT16 volume
    CopyToSecondDisk(w, ids[0]);
    w.copyIndex = 0;
    w.marked = {targetIds[0]};
    w.partitionType = 0;
    w.assignLetter = 0;
    w.labelBytes = LabelOf(u"TINYCOPY");
    EngineCommand(ENGINE_CUR_DISK, 2);
    ASSERT_EQ(w.computeSizeLimits(), FXKWizardPlacement::kLimitsOk);
    w.size = static_cast<int64_t>(23.53 * kMiB);
    ASSERT_GE(w.size, w.minimumSize);
  }
  // The file-system page's choice: the source's kind where a place holds it at that size, else the
  // first kind offered.
  void ChooseFileSystem() {
    const uint32_t offered = w.fittingFileSystems(w.partitionType);
    ASSERT_NE(offered, 0u);
    if (!(offered & (1u << w.fsKind))) w.fsKind = __builtin_ctz(offered);
  }
  const Part source{63, 5 * kC - 63}, donor{kC + 63, 7 * kC - 63};
  std::string target, sourceFiles, donorFiles;
  Plan w;
};

// The file-system page offers no kind that cannot have the size: a FAT32 volume needs 65536
// clusters (some 32 MB), so a FAT32 copy of 23.53 MB is not offered, and the kinds offered queue.
TEST_F(CopyWithDonor, TheFileSystemPageOffersNoKindThatCannotHaveTheSize) {
  PlanTheCopy();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(w.fittingFileSystems(w.partitionType) & (1u << w.sourceFs)) << "a FAT32 copy of 23.53 MB offered";
  ChooseFileSystem();
  EXPECT_NE(w.fsKind, w.sourceFs);
  EXPECT_TRUE(w.finish());
  EngineCommand(ENGINE_FLUSH, 0);
}

// Then a label change on disk 1, and the commit: every step reaches the disks (judged on both
// images by sfdisk, blkid, fsck.fat and mtools). The copy's label once stopped the commit at the
// copy's step with every operation left queued.
TEST_F(CopyWithDonor, TheCopyAndTheLaterLabelReachTheDisksWhenCommitted) {
  PlanTheCopy();
  if (HasFatalFailure()) return;
  ChooseFileSystem();
  ASSERT_TRUE(w.finish());
  EngineCommand(ENGINE_FLUSH, 0);
  std::vector<uint8_t> label(64, 0);  // the engine's label buffer, whole
  std::copy_n("LATER", 5, label.begin());
  ASSERT_EQ(QueueStep(u"changing label", ids[0], {{ENGINE_LABEL, EngineText(label.data(), label.size())}}), 0u);

  EngineCommit();
  EXPECT_EQ(EngineQuery(ENGINE_ERROR), 0u);
  EXPECT_EQ(PendingCount(), 0u) << "operations still queued after the commit";
  EXPECT_EQ(Blkid(image, source, "LABEL"), "LATER");
  const std::vector<SfdiskEntry> made = SfdiskEntries(target);
  ASSERT_EQ(made.size(), 3u) << "the copy is not on disk 2";
  const SfdiskEntry* copy = nullptr;
  const SfdiskEntry* shrunk = nullptr;
  for (const SfdiskEntry& e : made) {
    if (e.type == 5) continue;
    const std::string l = Blkid(target, {e.start, e.size}, "LABEL");
    if (l == "TINYCOPY") copy = &e;
    if (l == "DONOR16") shrunk = &e;
  }
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(shrunk, nullptr);
  EXPECT_LT(copy->start, shrunk->start);
  EXPECT_EQ(FileManifest(dir, target, {copy->start, copy->size}, true), sourceFiles);
  ExpectCleanFat(dir, target, {copy->start, copy->size});
  EXPECT_EQ(FileManifest(dir, target, {shrunk->start, shrunk->size}, true), donorFiles);
  ExpectCleanFat(dir, target, {shrunk->start, shrunk->size});
}

}  // namespace
}  // namespace tabulon::test

namespace tabulon::test {
namespace {

// A copy made at the very minimum the size page offers: the page offers the least over every place
// and every kind the copy may take, which can be well under what the source's clusters hold (a copy
// with smaller clusters wastes less of each small file's last cluster). Whatever the source, the copy
// at that minimum holds every file, as the judges read it.
struct MinimumCopyCase {
  const char* why;
  uint64_t cylinders;  // the source partition's, from the disk's first track
  const char* mkfs;
  int smallFiles;          // spread over 20 folders, 1..smallBytes bytes each
  int smallBytes;
  int bigFiles;            // in the root, bigMiB each
  int bigMiB;
};

void PrintTo(const MinimumCopyCase& c, std::ostream* os) { *os << c.why; }

class CopyAtMinimum : public WizardPlacement, public ::testing::WithParamInterface<MinimumCopyCase> {};

TEST_P(CopyAtMinimum, TheCopyAtTheOfferedMinimumHoldsEveryFile) {
  const MinimumCopyCase& c = GetParam();
  const Part source{63, c.cylinders * kC - 63};
  const std::string files = dir.file("many");
  Shell("mkdir -p " + ShellQuote(files) + " && cd " + ShellQuote(files) + " && for d in $(seq 0 19); do mkdir d$d; done" +
        " && i=0; while [ $i -lt " + std::to_string(c.smallFiles) + " ]; do head -c $(( (i * 7919) % " +
        std::to_string(c.smallBytes) + " + 1 )) /dev/urandom > d$((i % 20))/small$i.bin; i=$((i + 1)); done" +
        " && i=0; while [ $i -lt " + std::to_string(c.bigFiles) + " ]; do head -c " + std::to_string(c.bigMiB) +
        "M /dev/urandom > big$i.bin; i=$((i + 1)); done");
  image = MakeImage(dir, "disk.img",
                    {(c.cylinders + 1) * kC * 512, "label: dos\n" + Entry(source.start, source.size, "c"), {{1, c.mkfs}}});
  Shell("mcopy -s -i " + ShellQuote(image + "@@" + std::to_string(source.start * 512)) + " " + ShellQuote(files) +
        "/* ::/");
  const std::string sourceFiles = FileManifest(dir, image, source, true);
  const std::string target = MakeImage(dir, "target.img", {512ull << 20, "label: dos\n", {}});
  Start({image, target});
  ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);

  Plan w;
  CopyToSecondDisk(w, ids[0]);
  w.copyIndex = 0;
  w.assignLetter = 0;
  EngineCommand(ENGINE_CUR_DISK, 2);
  ASSERT_EQ(w.computeSizeLimits(), FXKWizardPlacement::kLimitsOk);
  w.size = w.minimumSize;
  // The place whose least the page offers: its kind and entry are the ones the later pages take.
  const FXKCreatePartitionWizardPlace* least = nullptr;
  for (const FXKCreatePartitionWizardPlace& p : w.places)
    if (int64_t{p.minimum} * 512 == w.minimumSize) least = &p;
  ASSERT_NE(least, nullptr);
  w.partitionType = least->primary;
  w.fsKind = least->fs;
  ASSERT_TRUE(w.fits(*least));
  ASSERT_TRUE(w.finish()) << Utf8(planRefusalText(w.refusal));
  EngineCommand(ENGINE_FLUSH, 0);

  EngineCommit();
  EXPECT_EQ(EngineQuery(ENGINE_ERROR), 0u);
  EXPECT_EQ(PendingCount(), 0u) << "the copy is still queued after the commit";
  const std::vector<SfdiskEntry> made = SfdiskEntries(target);
  const SfdiskEntry* copy = nullptr;
  for (const SfdiskEntry& e : made)
    if (e.type != 5) copy = &e;
  ASSERT_NE(copy, nullptr) << "the copy is not on disk 2";
  // The committed copy is the size offered, give or take the rounding to a cylinder end.
  EXPECT_LE(copy->size * 512, uint64_t(w.minimumSize) + kC * 512);
  EXPECT_EQ(FileManifest(dir, target, {copy->start, copy->size}, true), sourceFiles);
  ExpectCleanFat(dir, target, {copy->start, copy->size});
  std::printf("%s: minimum offered %.2f MiB (kind %d, %s), source partition %.2f MiB\n", c.why,
              double(w.minimumSize) / kMiB, least->fs, least->primary ? "primary" : "logical",
              double(source.size * 512) / kMiB);
}

const MinimumCopyCase kMinimumCopyCases[] = {
    {"FAT32 of 512-byte clusters holding some 39 MB: small files and big ones", 7, "mkfs.vfat -F 32 -s 1", 1500, 3000, 4,
     9},
    {"FAT32 of 4 KiB clusters whose small files fill most of their clusters' room", 35, "mkfs.vfat -F 32 -s 8", 2000, 900,
     2, 8},
    {"FAT16 of 16 KiB clusters full of small files", 15, "mkfs.vfat -F 16 -s 32", 2000, 1500, 3, 6},
};

INSTANTIATE_TEST_SUITE_P(Table, CopyAtMinimum, ::testing::ValuesIn(kMinimumCopyCases));

}  // namespace
}  // namespace tabulon::test

namespace tabulon::test {
namespace {

// Every size the size page offers a logical partition with is one the engine takes at Finish: the
// wizard's limits for a place are the engine's own, the extended partition's table room included.
// Each size at the edges of what a logical place is offered for, copied or created, is queued.
struct LogicalOfferCase {
  const char* why;
  FXKWizardPlacement::Kind kind;
  std::string targetTable;  // disk 2, 512 MiB
};

void PrintTo(const LogicalOfferCase& c, std::ostream* os) { *os << c.why; }

class LogicalOffers : public WizardPlacement, public ::testing::WithParamInterface<LogicalOfferCase> {};

TEST_P(LogicalOffers, EverySizeOfferedForALogicalPartitionIsQueuedAtFinish) {
  const LogicalOfferCase& c = GetParam();
  image = MakeImage(dir, "disk.img", Spec(Layout::kFatFreeTail));
  const std::string target = MakeImage(dir, "target.img", {512ull << 20, c.targetTable, {}});
  Start({image, target});
  ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  int tried = 0;
  auto plan = [&](FXKWizardPlacement& w) {
    if (c.kind == FXKWizardPlacement::kCopy) {
      CopyToSecondDisk(w, ids[0]);
      w.copyIndex = static_cast<int32_t>(PartitionIds(2).size());
      EngineCommand(ENGINE_CUR_DISK, 2);
    } else {
      w.kind = c.kind;
      w.targetDisk = 2;
      EngineCommand(ENGINE_CUR_DISK, 2);
    }
    w.assignLetter = 0;
  };
  FXKWizardPlacement probe;
  plan(probe);
  ASSERT_EQ(probe.computeSizeLimits(), FXKWizardPlacement::kLimitsOk);
  for (const FXKCreatePartitionWizardPlace& p : probe.places) {
    if (p.primary) continue;
    // The edges: the place's own least and most, and a track either side of them; and the size the
    // size page starts a copy at, the source's own.
    const int64_t own = probe.sourceSize / 512;
    for (int64_t sectors : {int64_t{p.minimum} - 63, int64_t{p.minimum}, int64_t{p.maximum}, int64_t{p.maximum} + 63, own}) {
      const int64_t bytes = sectors * 512;
      if (bytes < probe.minimumSize || bytes > probe.maximumSize) continue;
      Plan w;
      plan(w);
      ASSERT_EQ(w.computeSizeLimits(), FXKWizardPlacement::kLimitsOk);
      w.size = bytes;
      w.partitionType = 0;
      w.fsKind = p.fs;
      EngineCommand(ENGINE_CUR_DISK, 2);
      if (!w.fits(p)) continue;
      ++tried;
      EXPECT_TRUE(w.finish()) << "kind " << p.fs << ", " << sectors << " sectors offered (place " << p.minimum
                              << ".." << p.maximum << "): " << Utf8(planRefusalText(w.refusal));
      EngineCommand(ENGINE_FLUSH, 0);
      if (w.stepsQueued()) {
        EXPECT_TRUE(w.undoQueued());
      }
    }
  }
  EXPECT_GT(tried, 0) << "no logical place offered";
}

const LogicalOfferCase kLogicalOffers[] = {
    {"a copy to an empty disk", FXKWizardPlacement::kCopy, "label: dos\n"},
    {"a copy behind a primary partition", FXKWizardPlacement::kCopy,
     "label: dos\n" + Entry(63, 10 * kC - 63, "83")},
    {"a create on an empty disk", FXKWizardPlacement::kCreate, "label: dos\n"},
    {"a create behind a primary partition", FXKWizardPlacement::kCreate, "label: dos\n" + Entry(63, 10 * kC - 63, "83")},
};

INSTANTIATE_TEST_SUITE_P(Table, LogicalOffers, ::testing::ValuesIn(kLogicalOffers));

}  // namespace
}  // namespace tabulon::test
