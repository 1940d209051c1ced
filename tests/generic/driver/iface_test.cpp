/*
 * Checks the driver that stands between partition_info and the file system processors: which
 * processor calls an operation makes, in what order, and what it leaves in the record. Fake
 * processors do what the behaviour table says for their kind and add their calls to log_text,
 * which the tests compare with an expected string. The table, the log and last_params are globals,
 * because the driver creates the fakes itself through the factories. The fixture resets them in
 * SetUp, and several table tests call SetUp again so that each case starts with an empty log.
 * Sectors live in a small MemoryDisk.
 */
#include "generic/driver/iface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "generic/move/safe_move.h"
#include "library/bitmap.h"
#include "tests/support/memory_disk.h"
#include "tests/support/record.h"

using namespace resizer;
using tabulon::test::MemoryDisk;

namespace {

// What a fake processor of each kind does; the log records every call in order.
enum class OpenResult { kAccept, kReject, kBadSuperblock, kForeign };
// The defaults describe a kind that refuses to open but does everything else without error. A test
// therefore sets only the switches it is about, and a kind that is only planned or written to
// needs no open setting.
struct KindBehaviour {
  OpenResult open = OpenResult::kReject;
  bool check_cancels = false;       // reads a sector during the check (the cancel test runs)
  bool check_needs_resize = false;  // the check throws ResizeRequired
  bool label_needs_resize = false;  // SetLabel throws ResizeRequired after writing a sector
  bool plan_rejects_label = false;  // CalculateParameters with has_label: "Format impossible"
  bool copy_fails = false;          // CopyFrom writes one sector, then fails
  int bitmap_extra = 0;             // bits beyond blocks in the snapshot bitmap
  bool snapshot_check_fails = false;
};
// Indexed by kind, the same number as the factory slot.
KindBehaviour behaviour[kFsKindSlots];
// Entries are separated by one space with none at either end, so a test can compare the whole log
// with a literal.
std::string log_text;
// Holds what the latest CalculateParameters call received, which lets a test see parameters the
// driver built itself, as in the label retry.
fs_params last_params;

void Log(const std::string& s) { log_text += (log_text.empty() ? "" : " ") + s; }

// Each method logs its call before it does anything that may throw, so a call that fails is in the
// log too. Entries have the form kind:call, for example "2:Calc(3)" when kind 2 plans a layout
// from a source of kind 3.
class FakeProcessor : public FSProcessor {
 public:
  explicit FakeProcessor(int kind) : kind_(kind), b_(behaviour[kind]) {}
  fs_kind GetFsKind() const override { return static_cast<fs_kind>(kind_); }
  void Open() override {
    Log(Name("Open"));
    // The three throwing results stand for different answers: not this kind, this kind but
    // unusable, and an exception type the engine does not know. Only kAccept goes on to fill in
    // the counts.
    switch (b_.open) {
      case OpenResult::kAccept: break;
      case OpenResult::kReject: throw InvalidFileSystem();
      case OpenResult::kBadSuperblock: throw ErrorInSuperblock(msg::kUnsupportedVersion);
      case OpenResult::kForeign: throw std::runtime_error("not an engine error");
    }
    // One block per sector, so the 200-sector partition of Record() gives 200 blocks, 100 of them
    // free.
    blocks = fs_size;
    blocks_free = fs_size / 2;
    files = 11;
  }
  void Check(bool quick, bool fix, const partition_info* known) override {
    Log(Name(std::string("Check(") + (quick ? "quick" : "full") + (fix ? ",fix" : "") + (known ? ",known" : "") + ")"));
    if (b_.check_needs_resize) throw ResizeRequired();
    if (b_.check_cancels) {
      AlignedBuffer sector(sector_size, sector_size);
      ReadSectors(0, 1, sector.data());
    }
    // Differs from the 11 that Open stores, so the value tells whether a check ran to its end. A
    // cancelled read above leaves by an exception and does not get here.
    files = 22;
  }
  void SnapshotCheck() override {
    Log(Name("SnapshotCheck"));
    if (b_.snapshot_check_fails) throw Error(msg::kFatCorrupted);
  }
  void CalculateParameters(const fs_params& params, FSProcessor* source) override {
    Log(Name("Calc(" + (source ? std::to_string(source->GetFsKind()) : std::string("none")) + ")"));
    last_params = params;
    // Refuses only after the log and last_params have been set, so a rejected plan can still be
    // examined. Without has_label the same kind plans normally.
    if (b_.plan_rejects_label && params.has_label) throw Error(msg::kFormatImpossible);
    blocks = fs_size;
    if (params.has_label) std::memcpy(label, params.label, sizeof label);
  }
  void CopyFrom(FSProcessor* source) override {
    Log(Name("CopyFrom(" + std::to_string(source->GetFsKind()) + ")"));
    AlignedBuffer sector(sector_size, sector_size);
    // The write comes before the failure on purpose: the driver then has to deal with a disk that
    // has already been changed.
    WriteSectors(0, 1, sector.data());
    if (b_.copy_fails) throw Error(msg::kWriteError);
  }
  void Format() override { Log(Name("Format")); }
  void Backup(FSProcessor* target, backup_reader*) override {
    // Logs the target's block size as well, which shows whether the driver prepared the target
    // before handing it over.
    Log(Name("Backup(to " + std::to_string(target->GetFsKind()) + ", block " + std::to_string(target->block) + ")"));
  }
  void UpdateBootSector(const fs_params&) override { Log(Name("UpdateBoot")); }
  void SetInfo(const partition_info& info) override {
    Log(Name("SetInfo"));
    // The base method still does the work, because later calls depend on the fields it sets; the
    // override adds only the log entry.
    FSProcessor::SetInfo(info);
  }
  void SetLabel(const fs_params& params) override {
    Log(Name("SetLabel"));
    // The sector is written before the throw, so the driver learns that the label does not fit
    // when the disk is no longer untouched. LabelThatCannotBePlacedStaysAnError relies on this for
    // its modified flag.
    if (b_.label_needs_resize) {
      AlignedBuffer sector(sector_size, sector_size);
      WriteSectors(0, 1, sector.data());
      throw ResizeRequired();
    }
    std::memcpy(label, params.label, sizeof label);
  }
  void GetSnapshotBitmap(snapshot_boundaries*, bitmap* used) override {
    Log(Name("Bitmap"));
    // An extra of 0 gives exactly one bit per block; any other value gives a size the driver has
    // to refuse.
    used->Resize(blocks + b_.bitmap_extra);
  }

 private:
  std::string Name(const std::string& what) const { return std::to_string(kind_) + ":" + what; }
  int kind_;
  // A reference and not a copy, so a switch changed by a test also reaches a processor that
  // already exists.
  const KindBehaviour& b_;
};

// A factory is called without arguments, so the kind has to be part of the function itself:
// MakeFake<3> builds a processor of kind 3.
template <int K>
FSProcessor* MakeFake() {
  return new FakeProcessor(K);
}

std::string Text(Message m) { return m ? MessageText(m) : "(success)"; }

// Slot 0 keeps the real raw processor; slots 1-7 hold fakes that reject everything unless a
// test says otherwise; slot 8 stays empty.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < kFsKindSlots; ++k) saved_[k] = GetFSProcessorFactory(k);
    RegisterNoFSProcessor();
    // The first entry only keeps index and kind equal. The loop below starts at 1, so the raw
    // processor registered above stays in slot 0.
    const fs_processor_factory fakes[] = {nullptr,       &MakeFake<1>, &MakeFake<2>, &MakeFake<3>,
                                          &MakeFake<4>,  &MakeFake<5>, &MakeFake<6>, &MakeFake<7>};
    for (int k = 1; k <= 7; ++k) SetFSProcessorFactory(k, fakes[k]);
    SetFSProcessorFactory(8, nullptr);
    for (auto& b : behaviour) b = KindBehaviour{};
    log_text.clear();
    last_params = fs_params{};
    // A case stands for a step of its own: a move an earlier case finished has had its table
    // written by then, and a disk keeps one move record.
    ForgetFinishedMoves();
  }
  void TearDown() override {
    for (int k = 0; k < kFsKindSlots; ++k) SetFSProcessorFactory(k, saved_[k]);
    ForgetFinishedMoves();
  }

  // The default place covers sectors 100 to 299 of the 1000 on the disk, which leaves room for a
  // second partition that either overlaps it or stands clear of it.
  partition_info Record(int32_t fs, uint32_t begin = 100, uint32_t size = 200) {
    return Place(disk_, begin, size, fs);
  }

  MemoryDisk disk_{512, 1000};
  fs_processor_factory saved_[kFsKindSlots];
};

TEST_F(Driver, DetectionTriesThePreferredKindThenOneToSeven) {
  struct Case {
    const char* name;
    int32_t preferred;
    int accepting;  // 0: none
    int bad_superblock;
    const char* tried;
    int32_t fs;
    const char* outcome;
  };
  // A preferred kind is tried first and then left out of the run from 1 to 7: with 5 preferred the
  // order is 5 1 2 3 4 6 7. A plain rejection moves on to the next kind, but a bad superblock ends
  // the search with that kind recorded, so in the last case kind 6 is not reached although it
  // would accept. Finding nothing is an error only if a kind was preferred.
  const Case cases[] = {
      {"nothing matches, no preference: raw", 0, 0, 0, "1:Open 2:Open 3:Open 4:Open 5:Open 6:Open 7:Open", 0,
       "(success)"},
      {"nothing matches the preferred FAT16", 5, 0, 0, "5:Open 1:Open 2:Open 3:Open 4:Open 6:Open 7:Open", 0,
       "Invalid format"},
      {"preferred kind matches at once", 3, 3, 0, "3:Open", 3, "(success)"},
      {"a later kind matches", 0, 6, 0, "1:Open 2:Open 3:Open 4:Open 5:Open 6:Open", 6, "(success)"},
      {"preferred swap matches after nothing else", 7, 7, 0, "7:Open", 7, "(success)"},
      {"an unusable superblock stops detection", 2, 6, 4, "2:Open 1:Open 3:Open 4:Open", 4,
       "Unsupported FS version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Zero means that no slot is changed, so all the fakes keep rejecting.
    if (c.accepting) behaviour[c.accepting].open = OpenResult::kAccept;
    if (c.bad_superblock) behaviour[c.bad_superblock].open = OpenResult::kBadSuperblock;
    partition_info info = Record(c.preferred);
    info.detect = 1;
    Message m = info.Refresh();
    EXPECT_EQ(Text(m), c.outcome);
    // Only the kinds tried are in the log before the check of the one that matched.
    EXPECT_EQ(log_text.substr(0, std::strlen(c.tried)), c.tried);
    EXPECT_EQ(info.fs, c.fs);
    // The record keeps the very message that was returned, null on success.
    EXPECT_EQ(info.fs_error, m);
    EXPECT_EQ(info.begin, 100u);
    EXPECT_EQ(info.size, 200u);
  }
}

TEST_F(Driver, ForeignExceptionsBecomeTheUnhandledExceptionMessage) {
  // std::runtime_error is not one of the engine's exceptions. It must still come back as a message
  // and not leave Refresh as an exception.
  behaviour[3].open = OpenResult::kForeign;
  partition_info info = Record(3);
  Message m = info.Refresh();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(MessageCode(m), 0x01);
  EXPECT_STREQ(MessageText(m), "Internal error: unhandled exception");
}

TEST_F(Driver, RefreshOfAnEmptyPartitionRecordsInvalidSize) {
  partition_info info = Record(3, 100, 0);
  info.check = 1;
  info.detect = 1;
  Message m = info.Refresh();
  EXPECT_STREQ(MessageText(m), "Invalid partition size");
  EXPECT_EQ(info.fs_error, m);
  // Both flags were set to 1 above, so zeros here show that the refusal itself clears them.
  EXPECT_EQ(info.check, 0);
  EXPECT_EQ(info.detect, 0);
}

TEST_F(Driver, CancelledCheckLeavesTheRecordAsItWas) {
  behaviour[3].open = OpenResult::kAccept;
  behaviour[3].check_cancels = true;
  // The flag is up from the start, but the fake's Open reads no sector, so the cancel is noticed
  // at the read inside the check. By then the processor already holds 200 blocks and 11 files. The
  // old 77 and 5 in the record show that results are taken over only when the operation succeeds.
  cancel_flag cancel{1};
  partition_info info = Record(3);
  info.cancel = &cancel;
  info.blocks = 77;
  info.files = 5;
  info.check = 1;
  std::strcpy(info.label, "KEEP");
  Message m = info.Check();
  EXPECT_STREQ(MessageText(m), "Operation canceled by user");
  EXPECT_EQ(info.blocks, 77u);
  EXPECT_EQ(info.files, 5u);
  EXPECT_EQ(info.check, 1);
  EXPECT_EQ(info.fs_error, nullptr);
  EXPECT_STREQ(info.label, "KEEP");
}

// Which processor calls each flag combination makes, and what lands in the destination.
TEST_F(Driver, FlagMatrix) {
  struct Case {
    const char* name;
    uint32_t flags;
    int32_t params_kind;
    int32_t source_fs;
    bool source_checked;
    bool source_damaged;
    bool source_has_disk;
    bool destination_has_disk;
    const char* log;
    const char* outcome;
    int32_t destination_fs;  // -1: not looked at
    int destination_check;   // -1: not looked at
  };
  // The flags add up. 0x147 is open (0x1), check (0x2), full (0x4), plan (0x40) and copy (0x100),
  // which gives Open, Check(full), Calc and CopyFrom in the log. 0x10 loads the source from its
  // record through SetInfo instead of opening it. A planned copy is marked checked only if its
  // source was, and a damaged source can be planned only as a raw copy.
  const Case cases[] = {
      {"refresh", 0x3, 0, 3, false, false, true, true, "3:Open 3:Check(quick)", "(success)", 3, 0},
      {"full check marks checked", 0x7, 0, 3, false, false, true, true, "3:Open 3:Check(full)", "(success)", 3, 1},
      {"check with fix", 0xF, 0, 3, false, false, true, true, "3:Open 3:Check(full,fix)", "(success)", 3, 1},
      {"checked source is known to the check", 0x7, 0, 3, true, false, true, true, "3:Open 3:Check(full,known)",
       "(success)", 3, 1},
      {"snapshot check", 0x1005, 0, 3, false, false, true, true, "3:Open 3:SnapshotCheck", "(success)", 3, 1},
      {"open without a disk", 0x3, 0, 3, false, false, false, true, "",
       "Internal error: source drive not specified in generic\\iface", 0, -1},
      {"plan a format", 0x40, 2, 0, false, false, true, false, "2:Calc(none)", "(success)", 2, 1},
      {"plan a copy", 0x50, 2, 3, true, false, true, false, "3:SetInfo 2:Calc(3)", "(success)", 2, 1},
      {"plan a copy of an unchecked source", 0x50, 2, 3, false, false, true, false, "3:SetInfo 2:Calc(3)",
       "(success)", 2, 0},
      {"plan a copy of a damaged source", 0x50, 2, 3, true, true, true, false, "", "Resize impossible", 0, -1},
      {"plan a raw copy of a damaged source", 0x50, 0, 3, true, true, true, false, "", "(success)", 0, 1},
      {"format", 0xC0, 2, 0, false, false, true, true, "2:Calc(none) 2:Format", "(success)", 2, 1},
      {"format without a destination disk", 0xC0, 2, 0, false, false, true, false, "",
       "Internal error: destination drive not specified in generic\\iface", 0, -1},
      {"format and copy with no source processor", 0x1C0, 2, 3, false, false, true, true, "",
       "Internal error: source drive not specified in generic\\iface", 0, -1},
      {"copy", 0x147, 2, 3, false, false, true, true, "3:Open 3:Check(full) 2:Calc(3) 2:CopyFrom(3)", "(success)", 2,
       1},
      {"raw copy opens the source raw", 0x147, 0, 3, false, false, true, true, "", "(success)", 0, 1},
      {"label", 0x21, 0, 3, false, false, true, true, "3:Open 3:SetLabel", "(success)", -1, -1},
      {"boot update from the record", 0x410, 2, 3, true, false, true, true, "3:SetInfo 3:UpdateBoot", "(success)", -1,
       -1},
      {"backup of an unchecked source", 0x210, 2, 3, false, false, true, true, "",
       "Internal error: unable to backup unchecked filesystem in generic\\iface", -1, -1},
      {"backup", 0x210, 2, 3, true, false, true, true, "3:SetInfo 3:Backup(to 0, block 4)", "(success)", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Kind 2 keeps its default of rejecting Open. Its cases still succeed because a destination is
    // planned and written, not opened.
    behaviour[3].open = OpenResult::kAccept;
    MemoryDisk backup(512, 1000);
    partition_info source = Record(c.source_fs, 100, 200);
    source.disk = c.source_has_disk ? &disk_ : nullptr;
    source.check = c.source_checked;
    source.fs_error = c.source_damaged ? msg::kFatCorrupted : nullptr;
    // The three values agree with each other, 50 blocks of 4 sectors being 200 sectors. The 4
    // turns up again in the backup case as the block size given to the target.
    source.block = 4;
    source.blocks = 50;
    source.fs_size = 200;
    // Sectors 400 to 699 do not touch the source at 100 to 299, so no case here involves an
    // overlapping move.
    partition_info destination = Record(0, 400, 300);
    destination.disk = c.destination_has_disk ? &disk_ : nullptr;
    fs_params params;
    params.kind = c.params_kind;
    std::strcpy(params.label, "NEW");
    std::string outcome = Text(CatchToMessage(
        [&] { RunFSOperation(c.flags, &params, &source, &destination, nullptr, &backup, nullptr, nullptr, nullptr); }));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(log_text, c.log);
    if (c.outcome == std::string("(success)")) {
      if (c.destination_fs >= 0) { EXPECT_EQ(destination.fs, c.destination_fs); }
      if (c.destination_check >= 0) { EXPECT_EQ(destination.check, c.destination_check); }
      if (c.flags == 0x21) { EXPECT_STREQ(destination.label, "NEW"); }
      // A plan alone describes a layout without a place: the begin of 400 becomes 0, while the
      // size of 300 stays.
      if (c.flags == 0x40 || c.flags == 0x50) {
        EXPECT_EQ(destination.disk, nullptr);
        EXPECT_EQ(destination.begin, 0u);
        EXPECT_EQ(destination.size, 300u);
      }
    } else {
      EXPECT_EQ(destination.fs, 0);  // a failure before fill leaves the destination alone
    }
  }
}

TEST_F(Driver, SnapshotBitmapMustCoverEveryBlock) {
  behaviour[3].open = OpenResult::kAccept;
  // The fake has 200 blocks here, so the bitmaps are 200 and 201 bits long. A single bit too many
  // is already refused.
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    behaviour[3].bitmap_extra = extra;
    partition_info source = Record(3), destination;
    bitmap used;
    std::string outcome = Text(CatchToMessage(
        [&] { RunFSOperation(0x801, nullptr, &source, &destination, nullptr, nullptr, nullptr, &used, nullptr); }));
    EXPECT_EQ(outcome, extra ? "Internal error: invalid bitmap size in generic\\iface" : "(success)");
  }
}

// A copy onto a destination that overlaps its source cannot be cancelled; a failure of the
// processor after the driver moved the data takes the move back, so the source is whole again
// and not marked damaged.
TEST_F(Driver, OverlapDisablesCancelAndMarksDamage) {
  struct Case {
    const char* name;
    uint32_t destination_begin;
    bool cancel;
    bool copy_fails;
    const char* outcome;
    uint8_t modified;
  };
  // The source covers sectors 100 to 299. A destination at 150 shares sectors 150 to 299 with it;
  // one at 400 shares none, so there a cancel or a failed write leaves the source untouched.
  const Case cases[] = {
      {"overlap, cancel set", 150, true, false, "(success)", 0},
      {"overlap, copy fails after writing", 150, false, true, "Write error", 0},
      {"disjoint, cancel set", 400, true, false, "Operation canceled by user", 0},
      {"disjoint, copy fails after writing", 400, false, true, "Write error", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    behaviour[2].copy_fails = c.copy_fails;
    cancel_flag cancel{0};
    partition_info source = Record(0, 100, 200);
    source.cancel = &cancel;
    partition_info destination = Record(0, c.destination_begin, 200);
    // The raw source opens without the cancel flag set; it is raised before the copy.
    fs_params params;
    params.kind = 2;
    behaviour[3].open = OpenResult::kAccept;
    source.fs = 3;
    cancel.store(c.cancel);
    // Starts as neither 0 nor 1, so the expected 0 can only come from CopyFrom having set it.
    uint8_t modified = 7;
    Message m = destination.CopyFrom(source, params, &modified);
    EXPECT_EQ(Text(m), c.outcome);
    EXPECT_EQ(modified, c.modified);
  }
}

// A disk keeps one move record. While a finished move there still waits for the table that names
// its new place, a copy onto another file system's own place of that disk (a resize where it
// stands), which needs a record of its own to be taken back, is refused before it writes: the
// move stays whole and can still be taken back. Once the move's table is on the medium the same
// copy goes through.
TEST_F(Driver, ARewriteInPlaceWaitsUntilTheFinishedMoveOnItsDiskIsNamedByATable) {
  // Marks the first byte of each sector. Since 7 is odd, the values repeat only after 256 sectors,
  // so data out of place shows up: sector 600 gets 105 and sector 650 gets 199.
  for (uint32_t i = 0; i < 1000; ++i) disk_.data[size_t{i} * 512] = static_cast<uint8_t>(i * 7 + 1);
  const std::vector<uint8_t> was = disk_.data;
  bool split = false;
  // Both places are 200 sectors long and share sectors 650 to 799, so the move overwrites part of
  // the old place and can be undone only through its record.
  MoveOverlapping(&disk_, 600, 650, 200, nullptr, &split);
  ASSERT_TRUE(FinishedMovePending(&disk_));
  behaviour[3].open = OpenResult::kAccept;
  partition_info source = Record(3, 100, 200);
  // Same begin as the source but 150 sectors instead of 200: the copy would write over the file
  // system it reads from.
  partition_info destination = Record(0, 100, 150);
  fs_params params;
  params.kind = 2;
  // Only calls made from here on are examined, because the move above has writes of its own. Reads
  // by the refused copy are allowed.
  const size_t calls = disk_.calls.size();
  uint8_t modified = 7;
  const std::string refused = Text(destination.CopyFrom(source, params, &modified));
  EXPECT_NE(refused.find("a finished move is pending on the disk"), std::string::npos) << refused;
  EXPECT_EQ(modified, 0);
  for (size_t i = calls; i < disk_.calls.size(); ++i) EXPECT_NE(disk_.calls[i].op, kOpWrite) << "call " << i;
  EXPECT_TRUE(std::equal(was.begin() + 100 * 512, was.begin() + 300 * 512, disk_.data.begin() + 100 * 512))
      << "the file system stands as it was";
  // Taking the move back also proves that the refused copy left its record usable. It has to come
  // before the second move below, which starts again from the original sectors.
  EXPECT_TRUE(TakeBackFinishedMoves());
  EXPECT_TRUE(std::equal(was.begin() + 600 * 512, was.begin() + 800 * 512, disk_.data.begin() + 600 * 512))
      << "the move is taken back whole";

  MoveOverlapping(&disk_, 600, 650, 200, nullptr, &split);
  // Stands for the step in which the partition table is written: dropping the record makes the
  // move final and frees the disk's one record for the copy.
  ForgetFinishedMovesWhere([&](simpledisk* d, const move_record&) { return d == &disk_; });
  EXPECT_EQ(Text(destination.CopyFrom(source, params, &modified)), "(success)");
}

TEST_F(Driver, LabelThatDoesNotFitIsRetriedAsACopyOfTheSameKind) {
  behaviour[5].open = OpenResult::kAccept;
  behaviour[5].label_needs_resize = true;
  partition_info info = Record(5);
  fs_params params;
  params.has_label = 1;
  // A value the test can recognise in last_params, to show that the retry passes on the caller's
  // parameters and changes only the kind.
  params.base = 63;
  std::strcpy(params.label, "LONGLABEL");
  uint8_t modified = 0;
  Message m = info.SetLabel(params, &modified);
  EXPECT_EQ(Text(m), "(success)");
  // The first two calls are the label change that gave up. The rest is a complete copy of kind 5
  // onto its own place, which opens the source again and checks it in full before planning.
  EXPECT_EQ(log_text, "5:Open 5:SetLabel 5:Open 5:Check(full) 5:Calc(5) 5:CopyFrom(5)");
  EXPECT_EQ(last_params.kind, 5);
  EXPECT_EQ(last_params.has_label, 1);
  EXPECT_EQ(last_params.base, 63u);
  EXPECT_STREQ(last_params.label, "LONGLABEL");
  EXPECT_EQ(info.fs, 5);
  EXPECT_STREQ(info.label, "LONGLABEL");
  // The failed label change did write a sector, but the copy that followed succeeded, so nothing
  // is reported as damaged.
  EXPECT_EQ(modified, 0);
}

TEST_F(Driver, LabelThatCannotBePlacedStaysAnError) {
  behaviour[5].open = OpenResult::kAccept;
  behaviour[5].label_needs_resize = true;
  behaviour[5].plan_rejects_label = true;
  partition_info info = Record(5);
  info.check = 1;
  fs_params params;
  // The test does not set has_label itself. The retry's plan must carry it all the same, or the
  // fake would not refuse and the copy would go through.
  std::strcpy(params.label, "LONGLABEL");
  uint8_t modified = 0;
  Message m = info.SetLabel(params, &modified);
  EXPECT_STREQ(MessageText(m), "Format impossible");
  EXPECT_EQ(info.fs, 5);
  // The new label must not show in the record when it did not reach the disk as a finished change.
  EXPECT_EQ(info.label[0], 0);
  // The label write had put a sector on the disk before it gave up; the source may be damaged.
  EXPECT_EQ(modified, 1);
}

TEST_F(Driver, LabelRetryOfAGuessedKindLaysOutTheDetectedKind) {
  behaviour[5].open = OpenResult::kAccept;
  behaviour[5].label_needs_resize = true;
  partition_info info = Record(0);
  // The record names no kind, so kinds 1 to 4 are tried and refused before 5 accepts. The retry
  // must lay out the kind that was found, not the 0 the record began with.
  info.detect = 1;
  fs_params params;
  params.has_label = 1;
  std::strcpy(params.label, "LONGLABEL");
  uint8_t modified = 0;
  Message m = info.SetLabel(params, &modified);
  EXPECT_EQ(Text(m), "(success)");
  EXPECT_NE(log_text.find("5:SetLabel"), std::string::npos) << log_text;
  // Only the end of the log is compared, because the opens made by detection come before it.
  EXPECT_EQ(log_text.substr(log_text.size() - std::strlen("5:Calc(5) 5:CopyFrom(5)")), "5:Calc(5) 5:CopyFrom(5)")
      << log_text;
  EXPECT_EQ(last_params.kind, 5);
  EXPECT_EQ(info.fs, 5);
  EXPECT_STREQ(info.label, "LONGLABEL");
}

TEST_F(Driver, ResizeRequiredOutsideALabelChangeIsInternal) {
  behaviour[3].open = OpenResult::kAccept;
  // A check has no label to place, so there is no copy to fall back on and the exception is
  // reported as an internal error.
  behaviour[3].check_needs_resize = true;
  partition_info info = Record(3);
  EXPECT_STREQ(MessageText(info.Check()), "Internal error: unexpected ResizeRequired exception in generic\\iface");
}

TEST_F(Driver, KindsWithoutAProcessorAreInvalidFormat) {
  // 8 is the slot SetUp leaves empty. A negative kind has to be refused before it is used as an
  // index into the factory table.
  for (int32_t kind : {8, 9, -1}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Text(CatchToMessage([&] { CreateFSProcessor(kind); })), "Invalid format");
  }
}

// A snapshot of a mounted volume: the fake processors never read it.
class FakeSnapshot : public simpledisk, public snapshot_source {
 public:
  // Fails every transfer, so a driver that tried to read the snapshot itself would not get the
  // expected result.
  bool Io(int, uint64_t, void*, uint32_t, uint32_t*) override { return false; }
  void Start(uint64_t, uint32_t, const uint8_t*) override {}
  int64_t GetReadPosition() override { return -1; }
  // 50 sectors fewer than the 200 of Record(), which makes the two sizes distinguishable in the
  // result.
  uint64_t SectorCount() const override { return 150; }
};

TEST_F(Driver, SnapshotCheckResultReplacesTheRecord) {
  struct Case {
    const char* name;
    bool fails;
    const char* outcome;
    uint8_t check;
  };
  const Case cases[] = {
      {"check passes", false, "(success)", 1},
      {"check finds damage", true, "FAT corrupted", 0},
  };
  // The maker ignores the volume handle, so the test can pass a null one, and it returns a new
  // snapshot for each case.
  SetSnapshotDiskMaker([](vol_handler*) -> std::unique_ptr<simpledisk> { return std::make_unique<FakeSnapshot>(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    behaviour[3].open = OpenResult::kAccept;
    behaviour[3].snapshot_check_fails = c.fails;
    partition_info info = Record(3);
    info.check = 1;  // checked before: the record is taken as known
    info.detect = 1;
    Message m = info.SnapshotCheck(nullptr);
    EXPECT_EQ(Text(m), c.outcome);
    EXPECT_EQ(log_text, "3:Open 3:SnapshotCheck");
    // Unlike a cancelled check, a check that finds damage does change the record: the error goes
    // in and the earlier passed check is withdrawn.
    EXPECT_EQ(info.fs_error, m);
    // A record that carries an error never claims a passed check.
    EXPECT_EQ(info.check, c.check);
    EXPECT_EQ(info.detect, 0);
    // The check ran on the snapshot, but the record must still name the partition's own disk and
    // place afterwards.
    EXPECT_EQ(info.disk, &disk_);
    EXPECT_EQ(info.begin, 100u);
    EXPECT_EQ(info.size, 200u);
    // The snapshot is shorter than the partition: the check saw only what it holds.
    if (!c.fails) { EXPECT_EQ(info.fs_size, 150u); }
  }
  // The maker is global. Left in place, it would hand a snapshot to the next test, which expects
  // that none can be made.
  SetSnapshotDiskMaker(nullptr);
}

TEST_F(Driver, SnapshotCheckWithoutSnapshotSupportLeavesTheRecord) {
  behaviour[3].open = OpenResult::kAccept;
  partition_info info = Record(3);
  info.files = 9;
  EXPECT_STREQ(MessageText(info.SnapshotCheck(nullptr)), "Unable to create volume snapshot");
  // An opened processor would have reported 11 files. The old 9 and the empty log show that the
  // refusal comes before any processor is called.
  EXPECT_EQ(info.files, 9u);
  EXPECT_EQ(log_text, "");
}

}  // namespace
