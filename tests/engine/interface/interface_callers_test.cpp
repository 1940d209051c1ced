// What the dialogs and views will ask of the engine next, through EngineQuery and EngineCommand
// only, judged on sfdisk-made images: the disk and computer queries, the holder predicates and
// letter flags, the disk lock, the planned place of an open create context, and how a commit
// stops (the cancel command between records, a refused user step, a failed apply).
#include <string>
#include <vector>

#include "engine/common/context.h"
#include "engine/common/hooks.h"
#include "library/endian.h"
#include "tests/engine/interface_fixture.h"
#include "engine/interface/engine_start_testing.h"

using namespace tabulon::test;

namespace {

// What the judges say of one image: sfdisk's geometry and disk identifier, the file's size.
struct ImageFacts {
  uint64_t sectors = 0;
  uint32_t cylinders = 0, heads = 0, per_track = 0;
  uint32_t disk_id = 0;
};

ImageFacts Judge(const std::string& image) {
  ImageFacts f;
  int rc = 0;
  std::string g = RunCommand("sfdisk -g " + ShellQuote(image), &rc);
  EXPECT_EQ(rc, 0) << g;
  EXPECT_EQ(std::sscanf(g.c_str() + g.find(": ") + 2, "%u cylinders, %u heads, %u sectors/track", &f.cylinders,
                        &f.heads, &f.per_track),
            3)
      << g;
  std::string id = RunCommand("sfdisk --disk-id " + ShellQuote(image) + " 2>/dev/null", &rc);
  f.disk_id = id.empty() ? 0 : static_cast<uint32_t>(std::stoul(id, nullptr, 16));
  f.sectors = std::stoull(RunCommand("stat -c %s " + ShellQuote(image), &rc)) / 512;
  return f;
}

std::string Text(uint32_t handle) {
  size_t length = 0;
  const auto* bytes = static_cast<const char*>(EngineTextBytes(handle, &length));
  return bytes ? std::string(bytes) : std::string();
}

class CallerQueries : public EngineOverImages {
 protected:
  // Every holder of the disk in disk order: (begin, size) selected one after the other; fn
  // runs with each selected.
  template <typename Fn>
  void EachHolder(uint32_t disk, Fn fn) {
    EngineCommand(ENGINE_CUR_DISK, disk);
    EngineCommand(ENGINE_HOLDER, 0);
    for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
      fn(EngineQuery(ENGINE_BEGIN), EngineQuery(ENGINE_SIZE));
  }
  // Sets the disk list first, so that volumes can be declared on it before the engine starts.
  void UseDisks(const std::vector<std::string>& images) {
    std::string list;
    for (const auto& p : images) list += (list.empty() ? "" : ":") + p;
    setenv("TABULON_DISKS", list.c_str(), 1);
  }
};

TEST_F(CallerQueries, DiskQueriesAgreeWithTheImages) {
  const std::string a = FourPartitions("a.img");
  const std::string b = MakeImage(dir, "b.img", {32ull << 20, "", {}});
  Start({a, b});
  const ImageFacts facts[] = {Judge(a), Judge(b)};
  for (uint32_t disk = 1; disk <= 2; ++disk) {
    SCOPED_TRACE(disk);
    const ImageFacts& f = facts[disk - 1];
    const uint32_t cylinder = f.heads * f.per_track;
    const uint32_t last = static_cast<uint32_t>(f.sectors - 1);
    EngineCommand(ENGINE_CUR_DISK, disk);
    ASSERT_EQ(Error(), 0u);
    struct Row {
      const char* what;
      uint32_t code, expect;
    } rows[] = {
        {"position in the disk list", ENGINE_DISK_NUM, disk},
        {"sector size", ENGINE_SECTOR_SIZE, 512},
        {"last sector", ENGINE_DISK_SIZE1, last},
        {"highest head", ENGINE_MAX_HEAD, f.heads - 1},
        {"sectors per track", ENGINE_MAX_SECT, f.per_track},
        {"highest cylinder, a partial one included", ENGINE_MAX_CYL, last / cylinder},
        {"highest cylinder a table may name", ENGINE_MAX_CYL_PTS, last / cylinder},
        {"last sector CHS reaches: the end of the last whole cylinder", ENGINE_DISK_MSDOS_SIZE1,
         f.cylinders * cylinder - 1},
        {"disk signature", ENGINE_DISK_NT_SERIAL, f.disk_id},
        {"BIOS number in list order", ENGINE_DISK_BIOS_NUM, 0x7F + disk},
        {"BIOS number known", ENGINE_DISK_HAS_BIOS_NUM, 1},
        {"interface: image file", ENGINE_DISK_IFACE_TYPE, 1},
        {"interface target", ENGINE_DISK_IFACE_TARGET, disk - 1},
        {"interface host", ENGINE_DISK_IFACE_HOST, 0},
        {"interface bus", ENGINE_DISK_IFACE_BUS, 0},
        {"open for writing", ENGINE_DISK_IS_READ_WRITE, 1},
        {"an ordinary disk", ENGINE_DISK_UNSUP, 0},
        {"no checksummed record in an sfdisk table", ENGINE_DISK_IS_MBR_EXT, 0},
        {"a disk with tables is a copy", ENGINE_DISK_IS_COPIED, 1},
        {"addressed by LBA through the BIOS", ENGINE_DISK_IS_BIOS_EXT, 1},
        {"no BIOS hard-disk value", ENGINE_DISK_BIOS_HDD, 0},
        {"no BIOS EDD value", ENGINE_DISK_BIOS_EDD, 0},
        {"no Linux IDE block", ENGINE_LINUX_IDE, 0},
        {"nothing written at the start", ENGINE_DISK_COUNTER_WRITE, 0},
        {"sectors read, as the stand-in counted them",
         ENGINE_DISK_COUNTER_READ, static_cast<uint32_t>(glacis_test::DriveCounters(disk).sectors_read)},
        {"not migrated", ENGINE_DISK_MIGRATED, 0},
        {"no backup mark", ENGINE_BACKUP_DISK, 0},
        {"no caller's flag", ENGINE_DISK_FLAG, 0},
        {"no caller's word", ENGINE_DISK_DATA, 0},
        {"every partition is locked or has no volume", ENGINE_DISK_LOCK, 1},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      EXPECT_EQ(EngineQuery(r.code), r.expect);
      EXPECT_EQ(Error(), 0u);
    }
    EXPECT_EQ(Text(EngineQuery(ENGINE_DISK_MODEL)), "Disk image");
    EXPECT_NE(EngineQuery(ENGINE_DISK_OBJECT), 0u);
    EXPECT_GE(EngineQuery(ENGINE_DISK_SPEED), 1u);
    // A table whose partitions were never checked needs its check; a disk without partitions does not.
    EXPECT_EQ(EngineQuery(ENGINE_DISK_CHECK), disk == 1 ? 0u : 1u);
  }
  // The caller's words are kept per disk and are no journal matter.
  EngineCommand(ENGINE_CUR_DISK, 2);
  EngineCommand(ENGINE_DISK_DATA, 77);
  EngineCommand(ENGINE_CUR_DISK, 1);
  EXPECT_EQ(EngineQuery(ENGINE_DISK_DATA), 0u);
  EngineCommand(ENGINE_CUR_DISK, 2);
  EXPECT_EQ(EngineQuery(ENGINE_DISK_DATA), 77u);
}

TEST_F(CallerQueries, ComputerQueriesFollowTheStandInsVolumes) {
  const std::string a = FourPartitions("a.img");
  UseDisks({a});
  ASSERT_NE(glacis_test::DeclareVolume({{{1, 8192, 8192}}, 'E', 0, u""}), 0u);
  ASSERT_NE(glacis_test::DeclareVolume({{{1, 2048, 4096}}, 'Z', 0, u""}), 0u);
  Start({a});
  // Free letters as the engine keeps them: bit 0 = C .. bit 23 = Z, less what the volumes hold.
  uint32_t free = 0;
  for (char c = 'C'; c <= 'Z'; ++c) free |= 1u << (c - 'C');
  for (const auto& v : glacis_test::Volumes()) free &= ~(1u << (v.letter - 'C'));
  struct Row {
    const char* what;
    uint32_t code, expect;
  } rows[] = {
      {"the local computer", ENGINE_COMPUTER_LOCAL, 1},
      {"no archive", ENGINE_COMPUTER_ARCHIVE, 0},
      {"started without trouble", ENGINE_COMPUTER_STATUS, 0},
      {"letters can be given", ENGINE_CAN_SET_LETTER, 1},
      {"the OS's letters are scheme 7", ENGINE_OS_LETTERS, 7},
      {"free letters", ENGINE_FREE_LETTERS, free},
      {"no restart needed", ENGINE_NEED_REBOOT_AFTER, 0},
      {"a free area can take a partition", ENGINE_CAN_CREATE, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(EngineQuery(r.code), r.expect);
    EXPECT_EQ(Error(), 0u);
  }
}

TEST_F(CallerQueries, HolderPredicatesOverEveryHolder) {
  const std::string a = FourPartitions("a.img");
  // Four primary entries in use, room behind them: no entry is left for a new partition.
  const std::string full = MakeImage(dir, "full.img",
                                     {64ull << 20,
                                      "label: dos\nstart=2048, size=2048\nstart=4096, size=2048\n"
                                      "start=6144, size=2048\nstart=8192, size=2048\n",
                                      {}});
  const std::string blank = MakeImage(dir, "blank.img", {32ull << 20, "", {}});
  UseDisks({a, full, blank});
  ASSERT_NE(glacis_test::DeclareVolume({{{1, 8192, 8192}}, 'E', 0, u""}), 0u);
  Start({a, full, blank});

  enum Kind { kMbr, kLevel, kPartition, kVolume, kFree, kFullFree };
  struct Expect {
    uint32_t is_mbr, is_table, is_partition, is_free, is_volume, creatable, creatable_pri, creatable_log, lock;
  };
  const Expect kExpect[] = {
      /* kMbr */ {1, 1, 0, 0, 0, 0, 0, 0, 0},
      /* kLevel */ {0, 1, 0, 0, 0, 0, 0, 0, 0},
      /* kPartition: a handler without OS volume, lock state 2 */ {0, 0, 1, 0, 1, 0, 0, 0, 2},
      /* kVolume: an OS volume, not locked */ {0, 0, 1, 0, 2, 0, 0, 0, 0},
      /* kFree, with an entry left */ {0, 0, 0, 1, 0, 1, 1, 1, 0},
      /* kFullFree, every entry used */ {0, 0, 0, 1, 0, 0, 0, 0, 0},
  };
  // What each holder is, judged by sfdisk's listing and the extended boot records on the image.
  auto kind_of = [&](const std::string& image, uint32_t begin, uint32_t size, bool entries_left) {
    if (begin == 0) return kMbr;
    for (const JsonPartition& p : image == blank ? std::vector<JsonPartition>{} : DataPartitions(SfdiskJson(image)))
      if (p.start == begin && p.size == size) return begin == 8192 && image == a ? kVolume : kPartition;
    const std::vector<uint8_t> sector = PeekBytes(image, uint64_t{begin} * 512, 512);
    if (size == 1 && sector[510] == 0x55 && sector[511] == 0xAA) return kLevel;
    return entries_left ? kFree : kFullFree;
  };
  const struct Disk {
    const std::string* image;
    bool entries_left;
    std::vector<Kind> kinds;  // as the walk must meet them
  } disks[] = {
      {&a, true, {kMbr, kPartition, kVolume, kLevel, kPartition, kLevel, kPartition, kFree}},
      {&full, false, {kMbr, kPartition, kPartition, kPartition, kPartition, kFullFree}},
      {&blank, true, {kMbr, kFree}},
  };
  for (uint32_t d = 1; d <= 3; ++d) {
    const Disk& disk = disks[d - 1];
    SCOPED_TRACE(*disk.image);
    std::vector<Kind> met;
    EachHolder(d, [&](uint32_t begin, uint32_t size) {
      SCOPED_TRACE(begin);
      const Kind k = kind_of(*disk.image, begin, size, disk.entries_left);
      met.push_back(k);
      const Expect& e = kExpect[k];
      EXPECT_EQ(EngineQuery(ENGINE_IS_MBR), e.is_mbr);
      EXPECT_EQ(EngineQuery(ENGINE_IS_TABLE), e.is_table);
      EXPECT_EQ(EngineQuery(ENGINE_IS_PARTITION), e.is_partition);
      EXPECT_EQ(EngineQuery(ENGINE_IS_FREE), e.is_free);
      EXPECT_EQ(EngineQuery(ENGINE_IS_VOLUME), e.is_volume);
      EXPECT_EQ(EngineQuery(ENGINE_IS_CREATABLE), e.creatable);
      EXPECT_EQ(EngineQuery(ENGINE_IS_CREATABLE_PRI), e.creatable_pri);
      EXPECT_EQ(EngineQuery(ENGINE_IS_CREATABLE_LOG), e.creatable_log);
      if (e.is_partition) {
        EXPECT_EQ(EngineQuery(ENGINE_LOCK), e.lock);
      }
      EXPECT_EQ(Error(), 0u);
    });
    EXPECT_EQ(met, disk.kinds);
  }
}

// Letter flags under the schemes that check what the BIOS reaches: a FAT16 partition ending
// past the last sector CHS addresses gets bit 1 beside bit 0.
TEST_F(CallerQueries, LetterFlagsMarkWhatTheBiosCannotReach) {
  const std::string big = MakeImage(
      dir, "big.img",
      {16ull << 30, "label: dos\nstart=63, size=100000, type=6\nstart=20000000, size=100000, type=6\n", {}});
  Start({big});
  const ImageFacts f = Judge(big);
  const uint64_t chs_last = uint64_t{std::min(f.cylinders, 1024u)} * f.heads * f.per_track - 1;
  const std::vector<JsonPartition> parts = DataPartitions(SfdiskJson(big));
  ASSERT_EQ(parts.size(), 2u);
  const bool far_beyond = parts[1].start + parts[1].size - 1 > chs_last;
  ASSERT_TRUE(far_beyond) << "the fixture's second partition must lie past the CHS limit";
  ASSERT_LE(parts[0].start + parts[0].size - 1, chs_last);
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  struct Row {
    const char* what;
    uint32_t scheme;
    uint32_t near_letter, near_flags, far_letter, far_flags;
  } rows[] = {
      {"scheme 1: all primaries, reach checked", 1, 'C', 1, 'D', 3},
      {"scheme 2: first primary, then the rest, reach checked", 2, 'C', 1, 'D', 3},
      {"scheme 3: as 2 with the LBA types", 3, 'C', 1, 'D', 3},
      {"scheme 4: one primary per disk", 4, 'C', 1, 0x7F, 0},
      {"scheme 6: no reach check", 6, 'C', 0, 'D', 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EngineCommand(ENGINE_SORT_LETTERS, r.scheme);
    EngineCommand(ENGINE_ID, ids[0]);
    EXPECT_EQ(EngineQuery(ENGINE_LETTER), r.near_letter);
    EXPECT_EQ(EngineQuery(ENGINE_LETTER_FLAGS), r.near_flags);
    EngineCommand(ENGINE_ID, ids[1]);
    EXPECT_EQ(EngineQuery(ENGINE_LETTER), r.far_letter);
    EXPECT_EQ(EngineQuery(ENGINE_LETTER_FLAGS), r.far_flags);
  }
}

// The disk lock through the interface: every volume of the disk or none, and the query follows.
TEST_F(CallerQueries, DiskLockLocksEveryVolumeOrNone) {
  const std::string a = FourPartitions("a.img");
  struct Row {
    const char* what;
    bool second_busy;
    uint32_t locked_result;
    bool locked;
  } rows[] = {{"both idle: both locked", false, 1, true}, {"one busy: none stays locked", true, 0, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ResetEngineGlobals();
    glacis_test::Reset();
    UseDisks({a});
    const uint32_t first = glacis_test::DeclareVolume({{{1, 2048, 4096}}, 'E', 0, u""});
    const uint32_t second = glacis_test::DeclareVolume({{{1, 8192, 8192}}, 'F', 0, u""});
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    glacis_test::SetVolumeBusy(second, r.second_busy);
    Start({a});
    EngineCommand(ENGINE_CUR_DISK, 1);
    EXPECT_EQ(EngineQuery(ENGINE_DISK_LOCK), 0u) << "two volumes not locked yet";
    EXPECT_EQ(EngineCommand(ENGINE_DISK_LOCK, 1), r.locked_result);
    EXPECT_EQ(glacis_test::Volume(first)->locked, r.locked);
    EXPECT_EQ(glacis_test::Volume(second)->locked, r.locked);
    EXPECT_EQ(EngineQuery(ENGINE_DISK_LOCK), r.locked ? 1u : 0u);
    EXPECT_EQ(EngineCommand(ENGINE_DISK_LOCK, 0), 1u) << "a release always succeeds";
    EXPECT_FALSE(glacis_test::Volume(first)->locked);
    EXPECT_FALSE(glacis_test::Volume(second)->locked);
    EXPECT_EQ(EngineQuery(ENGINE_DISK_LOCK), 0u);
    EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 0u) << "a lock is no journal matter";
  }
  // Without a disk the lock is refused with error 3.
  ResetEngineGlobals();
  Start({}, kInitNoLocalComputer);
  EXPECT_EQ(EngineCommand(ENGINE_DISK_LOCK, 1), 0u);
  EXPECT_EQ(Error(), 3u);
}

// A partition being created has no holder yet: its type, begin, size and disk come from the
// context's plan. The places follow the placement rules on the geometry sfdisk reports.
TEST_F(CallerQueries, AnOpenCreateContextAnswersItsPlannedPlace) {
  const std::string a = FourPartitions("a.img");
  const std::string b = MakeImage(dir, "b.img", {32ull << 20, "", {}});
  Start({a, b});
  RegisterFileSystems();  // the swap processor plans the kind asked for below
  const ImageFacts f = Judge(a);
  const uint32_t T = f.per_track, C = f.heads * f.per_track;
  auto cylinder_end = [&](uint32_t s) { return (s / C + 1) * C - 1; };
  // The free area behind the last logical partition of the first disk.
  uint32_t free_begin = 0;
  EachHolder(1, [&](uint32_t begin, uint32_t) {
    if (EngineQuery(ENGINE_IS_FREE)) free_begin = begin;
  });
  ASSERT_NE(free_begin, 0u);
  const uint32_t logical_table = (free_begin + C - 1) / C * C;

  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  EXPECT_EQ(EngineQuery(ENGINE_TYPE), 0u);
  EXPECT_EQ(Error(), 7u) << "no holder and no context";
  EngineCommand(ENGINE_CREATE, 0);
  struct Step {
    const char* what;
    uint32_t code, value;
    uint32_t type, begin, size, disk, primary;
  } steps[] = {
      {"swap over the whole free area, a logical a track after its table", ENGINE_FS, 7, 0x82, logical_table + T,
       cylinder_end(f.cylinders * C - 1) - logical_table - T + 1, 1, 0},
      {"a size: the end goes up to a cylinder end", ENGINE_SIZE, 20000, 0x82, logical_table + T,
       cylinder_end(logical_table + T + 20000 - 1) - logical_table - T + 1, 1, 0},
      {"a begin inside the area rounds down to its cylinder", ENGINE_BEGIN, logical_table + C + 500, 0x82,
       logical_table + C + T, cylinder_end(logical_table + C + T + 20000 - 1) - logical_table - C - T + 1, 1, 0},
      {"a type of the caller's", ENGINE_TYPE, 0x83, 0x83, logical_table + C + T,
       cylinder_end(logical_table + C + T + 20000 - 1) - logical_table - C - T + 1, 1, 0},
      {"another disk: a primary at its first track", ENGINE_DISK, 2, 0x83, T, cylinder_end(T + 20000 - 1) - T + 1, 2,
       1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EngineCommand(s.code, s.value);
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 1u);
    EXPECT_EQ(EngineQuery(ENGINE_HOLDER), 0u) << "nothing is selected while a partition is placed";
    EXPECT_EQ(EngineQuery(ENGINE_TYPE), s.type);
    EXPECT_EQ(EngineQuery(ENGINE_BEGIN), s.begin);
    EXPECT_EQ(EngineQuery(ENGINE_SIZE), s.size);
    EXPECT_EQ(EngineQuery(ENGINE_DISK), s.disk);
    EXPECT_EQ(EngineQuery(ENGINE_PRIMARY), s.primary);
    EXPECT_EQ(Error(), 0u);
  }
  EngineCommand(ENGINE_FLUSH, 0);
  EXPECT_EQ(EngineQuery(ENGINE_BEGIN), 0u);
  EXPECT_EQ(Error(), 7u) << "closed, the plan is gone";
}

// ---- how a commit stops ----

// The types sfdisk reads back, in its order (extended containers included).
std::vector<unsigned> Types(const std::string& image) {
  std::vector<unsigned> out;
  for (const SfdiskEntry& e : SfdiskEntries(image)) out.push_back(e.type);
  return out;
}

// The application's answer to a user-defined step at commit: cancel the run, refuse, or accept.
enum class UserAnswer { kAcceptAndCancel, kRefuse };
UserAnswer user_answer = UserAnswer::kRefuse;
int user_questions = 0;
int AnswerUserStep(uint32_t, uint32_t, uint32_t*) {
  ++user_questions;
  if (user_answer == UserAnswer::kRefuse) return 0;
  // The progress window's cancel arrives while the step runs; the runner sees it after the record.
  EngineCommand(ENGINE_CANCEL_FLAG, 1);
  return 1;
}

class CommitStops : public EngineOverImages {
 protected:
  void TearDown() override {
    SetOperationQueryHook(nullptr);
    EngineOverImages::TearDown();
  }
};

// Partitions of types 83 (bootable), 07, extended, 82, 83. Three steps: a type change of the first
// partition, a user step on the second, a type change of the last; the answer to the user step
// decides where the commit stops. Whatever stops it, the steps before are on the disk, the rest
// are not and stay queued, record for record, and the run reports its stop.
TEST_F(CommitStops, ACancelBetweenRecordsOrARefusedUserStepStopsTheRun) {
  struct Row {
    const char* what;
    UserAnswer answer;
    bool type_after_user_step;  // the user step's own step also changes a type, after it
    uint32_t error;
    std::vector<unsigned> types;
    uint32_t records_left;
  } rows[] = {
      {"cancel at the end of a step: that step is done", UserAnswer::kAcceptAndCancel, false, kEngineApplyFailed,
       {0x8E, 0x07, 0x05, 0x82, 0x83}, 3},
      {"cancel inside a step: the step stays queued, its rest undone", UserAnswer::kAcceptAndCancel, true,
       kEngineApplyFailed,
       {0x8E, 0x07, 0x05, 0x82, 0x83}, 4 + 3},
      {"a refused user step: error 23, it and the rest stay queued", UserAnswer::kRefuse, false,
       kEngineUserRefused, {0x8E, 0x07, 0x05, 0x82, 0x83}, 3 + 3},
  };
  int row = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // No FAT type: a type change re-derives the disk's FAT types for its LBA mode, which would
    // change an entry of its own.
    const std::string image = FourPartitions("disk" + std::to_string(++row) + ".img", "83");
    Start({image});
    const std::vector<uint32_t> ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
    QueueStep(u"type", ids[0], {{ENGINE_TYPE, 0x8E}});
    if (r.type_after_user_step)
      QueueStep(u"user", ids[1], {{ENGINE_USER_PROPERTY, 5}, {ENGINE_TYPE, 0x17}});
    else
      QueueStep(u"user", ids[1], {{ENGINE_USER_PROPERTY, 5}});
    QueueStep(u"type", ids[3], {{ENGINE_TYPE, 0x0B}});
    ASSERT_EQ(Error(), 0u);

    user_answer = r.answer;
    user_questions = 0;
    SetOperationQueryHook(&AnswerUserStep);
    operation_runner::Commit();
    SetOperationQueryHook(nullptr);
    EXPECT_EQ(Error(), r.error);
    // A cancelled run that left steps undone is no success: error 8 with the cancel's message.
    if (r.answer == UserAnswer::kAcceptAndCancel) {
      EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0x22u);
    }
    EXPECT_EQ(user_questions, 1);
    EXPECT_EQ(Types(image), r.types);
    EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), r.records_left);
    EXPECT_EQ(EngineQuery(ENGINE_CANCEL_FLAG), 0u) << "the next command starts without the cancel";
    // What stays queued is shown over what the disk now holds.
    EngineCommand(ENGINE_ID, ids[3]);
    EXPECT_EQ(EngineQuery(ENGINE_TYPE), 0x0Bu);
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

// A move that fails on the disk: the step before it is done, the model of the failed step is
// rolled back to the disk (after undoing what stays queued, queries answer what sfdisk reads),
// and the data at the old place is untouched.
TEST_F(CommitStops, AFailedApplyLeavesTheModelAsTheDiskIs) {
  const ImageFacts f = Judge(MakeImage(dir, "probe.img", {512ull << 20, "label: dos\n", {}}));
  const uint32_t T = f.per_track, C = f.heads * f.per_track;
  auto n = [](uint64_t v) { return std::to_string(v); };
  const std::string image = MakeImage(dir, "disk.img",
                                      {512ull << 20,
                                       "label: dos\nstart=" + n(C) + ", size=" + n(C + 5000) + ", type=83\n" +
                                           "start=" + n(6 * C) + ", size=" + n(10 * C) + ", type=5\n" +
                                           "start=" + n(6 * C + T) + ", size=" + n(2 * C - T) + ", type=82\n",
                                       {}});
  std::vector<uint8_t> data(512 * 64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29 + 3);
  PokeBytes(image, uint64_t{C} * 512, data);
  const std::string sha = SectorsSha256(image, C, C + 5000);
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  QueueStep(u"type", ids[1], {{ENGINE_TYPE, 0x83}});
  QueueStep(u"move", ids[0], {{ENGINE_BEGIN, 3 * C}});
  QueueStep(u"type", ids[1], {{ENGINE_TYPE, 0x8E}});
  ASSERT_EQ(Error(), 0u);
  glacis_test::AddBadSector(1, 3 * C + 100);

  operation_runner::Commit();
  EXPECT_EQ(Error(), static_cast<uint32_t>(kEngineApplyFailed));
  const std::vector<SfdiskEntry> after = SfdiskEntries(image);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].start, C) << "the partition stays where it was";
  EXPECT_EQ(after[2].type, 0x83u) << "the step before the failure is on the disk";
  EXPECT_EQ(SectorsSha256(image, C, C + 5000), sha);
  EXPECT_EQ(EngineQuery(ENGINE_HISTORY_LEN), 3u + 3u) << "the failed step and the one after stay queued";
  ASSERT_TRUE(UndoRedo(false, true, 0));
  EngineCommand(ENGINE_ID, ids[0]);
  EXPECT_EQ(EngineQuery(ENGINE_BEGIN), after[0].start);
  EXPECT_EQ(EngineQuery(ENGINE_SIZE), after[0].size);
  EngineCommand(ENGINE_ID, ids[1]);
  EXPECT_EQ(EngineQuery(ENGINE_BEGIN), after[2].start);
  EXPECT_EQ(EngineQuery(ENGINE_TYPE), after[2].type);
}

}  // namespace
