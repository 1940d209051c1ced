/*
 * Opens the local computer on image files named in an environment variable and checks the disks,
 * errors, layouts and volume locks that result. The glacis_test knobs decide what the library
 * underneath reports, and expected tables come from sfdisk or from the bytes of the image itself.
 * The variable and the start-up knobs have to be set before OpenLocalComputer, because once a
 * computer is open a further call returns the same object. Tests that open several times therefore
 * reset the computer globals and the knobs in each case.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "library/endian.h"
#include "engine/model/computer.h"
#include "engine/model/holder.h"
#include "engine/common/hooks.h"
#include "engine/model/layout_seam.h"
#include "engine/model/local_computer.h"
#include "engine/tables/layout.h"
#include "platform/testing/glacis_test_knobs.h"
#include "tests/support/disk_image.h"

using namespace tabulon::test;

namespace {

// The partitions sfdisk lists, extended containers left out (the table writer fits them to
// their logical partitions).
std::vector<std::tuple<int, uint64_t, uint64_t, unsigned, bool>> Listed(const std::string& image) {
  std::vector<std::tuple<int, uint64_t, uint64_t, unsigned, bool>> out;
  for (const auto& e : SfdiskEntries(image))
    if (e.type != 0x05 && e.type != 0x0F) out.emplace_back(e.number, e.start, e.size, e.type, e.bootable);
  return out;
}


class LocalComputer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetComputerGlobals();
    ResetHooks();
    glacis_test::Reset();
  }
  // The variable belongs to the whole process, so it is removed along with the globals; otherwise
  // the next test would open this one's images.
  void TearDown() override {
    ResetComputerGlobals();
    ResetHooks();
    glacis_test::Reset();
    unsetenv("TABULON_DISKS");
  }
  // Joins the paths with colons in order, which also sets the disk order: the first path becomes
  // disk 1. A path must not contain a colon itself. Nothing is opened until OpenLocalComputer
  // reads the variable.
  void UseDisks(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ":") + p;
    setenv("TABULON_DISKS", list.c_str(), 1);
  }
  TempDir dir;
};

TEST_F(LocalComputer, NoVariableNoDisks) {
  unsetenv("TABULON_DISKS");
  local_computer* c = OpenLocalComputer(0);
  ASSERT_NE(c, nullptr);
  // Having no disks is not an error: the start succeeds with an empty list.
  EXPECT_EQ(c->status, 0u);
  EXPECT_EQ(c->disks_first, nullptr);
  // A second open hands back the existing computer, so changed settings are only seen after
  // ResetComputerGlobals.
  EXPECT_EQ(OpenLocalComputer(0), c);
  EXPECT_EQ(c->id, 1u);
}

TEST_F(LocalComputer, BuildsDisksFromImages) {
  std::string plain = MakeImage(dir, "plain.img", {64ull << 20, "label: dos\nstart=2048, type=83\n", {}});
  std::string big = MakeImage(dir, "big.img", {2ull << 30, "label: dos\nstart=63, size=100000, type=7\n", {}});
  std::string blank = MakeImage(dir, "blank.img", {1ull << 20, "", {}});
  UseDisks({plain, big, blank});
  local_computer* c = OpenLocalComputer(0);
  ASSERT_EQ(c->status, 0u);
  struct Expect {
    std::string path;
    // Image sizes are bytes and these are 512-byte sectors, hence a shift smaller by 9: 64 MiB is
    // 64 << 11 = 131072 sectors.
    uint64_t sectors;
  } expect[] = {{plain, 64ull << 11}, {big, 2ull << 21}, {blank, 1ull << 11}};
  stddisk* d = c->disks_first;
  for (uint32_t i = 0; i < 3; ++i, d = d->next) {
    SCOPED_TRACE(expect[i].path);
    // A failed ASSERT leaves the test, so the loop's step to d->next is not reached with a null
    // disk.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->number, i + 1);
    EXPECT_EQ(d->GetDiskIndex(), i + 1);
    EXPECT_EQ(d->SectorCount(), expect[i].sectors);
    EXPECT_EQ(d->sector_size, 512u);
    EXPECT_EQ(d->sectors_per_track, 63);
    // The cylinder in which the last sector falls, so a last cylinder that is only partly there
    // counts too. Whole division drops the remainder at each step.
    EXPECT_EQ(d->max_cylinder, d->last_sector / (d->max_head + 1u) / d->sectors_per_track);
    EXPECT_TRUE(d->opened);
    EXPECT_TRUE(d->read_write);
    EXPECT_TRUE(d->has_bios_number);
    // BIOS numbers follow the list order: 0x80, 0x81, 0x82.
    EXPECT_EQ(d->bios_number, 0x80 + i);
    EXPECT_EQ(std::string(d->system_name.begin(), d->system_name.end()), expect[i].path);
  }
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(FindFirstBiosDisk(c->disks_last)->number, 1u);
}

TEST_F(LocalComputer, DriveDescriptionsAreClampedOrRefused) {
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i)
    paths.push_back(MakeImage(dir, std::string("d").append(std::to_string(i)).append(".img"), {1ull << 20, "", {}}));
  UseDisks(paths);
  // The editor changes the raw description of each drive, numbered from 1, before the engine sees
  // it, so it must be installed before the open. In drive 6 the low half of the sector count is 0
  // and the high half 2, that is 2 * 2^32 = 2^33.
  glacis_test::SetDriveInfoEditor([](uint32_t index, uint8_t* r) {
    switch (index) {
      case 1: put_le32(r + 16, 300); put_le32(r + 20, 90); put_le32(r + 812, 1); put_le32(r + 816, 0); break;  // no BIOS view
      case 2: put_le32(r + 8, 0); put_le32(r + 12, 0); break;              // 0 sectors
      case 3: put_le32(r + 20, 0); break;                                  // no sectors per track
      case 4: put_le32(r + 812, 0); break;                                 // description not valid
      case 5: put_le32(r + 812, 1 | 1u << 6); break;                       // not for the engine
      case 6: put_le32(r + 8, 0); put_le32(r + 12, 2); put_le32(r + 812, 1); break;  // 2^33 sectors
    }
  });
  local_computer* c = OpenLocalComputer(0);
  std::vector<stddisk*> disks;
  for (stddisk* d = c->disks_first; d; d = d->next) disks.push_back(d);
  // Drives 2 to 5 are refused, so disks[0] is drive 1 and disks[1] is drive 6.
  ASSERT_EQ(disks.size(), 2u);
  // Out-of-range values are clamped rather than refused: 300 heads end at highest head 255, and 90
  // sectors per track at 63.
  EXPECT_EQ(disks[0]->max_head, 255);
  EXPECT_EQ(disks[0]->sectors_per_track, 63);
  EXPECT_EQ(disks[1]->last_sector, 0xFFFFFFFFu);
  EXPECT_EQ(disks[1]->SectorCount(), 1ull << 32);
  // The model is clamped and nothing past it is ever reached: the image behind it has 2048
  // sectors, and a write at the clamp's edge is refused before it reaches the library.
  std::vector<uint8_t> buf(512);
  // The first sector is the last one addressable and the second would be number 2^32. The buffer
  // holds one sector only, so the refusal has to come before any data is taken from it.
  EXPECT_FALSE(disks[1]->Io(kOpWrite, 0xFFFFFFFFull, buf.data(), 2, nullptr));
}

TEST_F(LocalComputer, LibraryStatusDecidesTheStart) {
  std::string plain = MakeImage(dir, "plain.img", {1ull << 20, "", {}});
  UseDisks({plain});
  struct Case {
    const char* name;
    bool fail;
    // Bit 0 of the status word is missing exclusive access, forgiven by open flag 2; bit 1 is the
    // missing driver, forgiven by open flag 1. Unforgiven, they give status 3 and 1. A library
    // that does not start gives 2. Whenever the status is not 0 the disk list stays empty.
    uint32_t status_word, system_word, open_flags;
    uint32_t status;
    size_t disks;
    // The system word picks the letter scheme: 3 gives scheme 2, 1 gives scheme 3, and 0 or 4 give
    // scheme 7. The slot is 7 only where the start succeeds under scheme 7, otherwise 8.
    uint32_t os_letter_scheme, os_letters_slot;
    uint8_t set_layout;
  } cases[] = {
      {"library does not start", true, 0, 0, 0, 2, 0, 7, 8, 0},
      {"no exclusive access", false, 1, 0, 0, 3, 0, 7, 8, 0},
      {"no exclusive access, allowed", false, 1, 0, 2, 0, 1, 7, 7, 0},
      {"driver missing", false, 2, 0, 0, 1, 0, 7, 8, 0},
      {"driver missing, allowed", false, 2, 0, 1, 0, 1, 7, 7, 0},
      {"9x letters, scheme 2", false, 0, 3, 0, 0, 1, 2, 8, 0},
      {"9x letters, scheme 3", false, 0, 1, 0, 0, 1, 3, 8, 0},
      {"NT with set layout", false, 0, 4, 0, 0, 1, 7, 7, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Without this the open would return the previous case's computer and the new answers would go
    // unused. The environment variable survives, so each case sees the same image.
    ResetComputerGlobals();
    glacis_test::Reset();
    glacis_test::SetInitAnswer(k.fail, k.status_word, k.system_word);
    local_computer* c = OpenLocalComputer(k.open_flags);
    EXPECT_EQ(c->status, k.status);
    size_t n = 0;
    for (stddisk* d = c->disks_first; d; d = d->next) ++n;
    EXPECT_EQ(n, k.disks);
    EXPECT_EQ(c->os_letter_scheme, k.os_letter_scheme);
    EXPECT_EQ(c->os_letters_slot, k.os_letters_slot);
    EXPECT_EQ(c->set_layout, k.set_layout);
    if (n) {
      // A disk opened without exclusive access is read-only; a missing driver alone does not take
      // writing away.
      EXPECT_EQ(c->disks_first->read_write, (k.status_word & 1) ? 0 : 1);
    }
  }
}

// At file level because the error hook is a plain function, which cannot capture the test's
// locals. Each case sets the answer and clears the count before its read.
int io_answer = kIoAbort;
int questions = 0;
int Answer(uint32_t, int, uint64_t) {
  ++questions;
  return io_answer;
}

TEST_F(LocalComputer, FailingSectorsGoThroughTheQuestion) {
  std::string image = MakeImage(dir, "bad.img", {4ull << 20, "", {}});
  UseDisks({image});
  glacis_test::AddBadSector(1, 100);
  // The third argument limits the failures: this sector fails twice and then reads normally, while
  // sector 100 keeps failing.
  glacis_test::AddBadSector(1, 200, 2);
  local_computer* c = OpenLocalComputer(0);
  stddisk* d = c->disks_first;
  ASSERT_NE(d, nullptr);
  SetIoErrorHook(&Answer);
  std::vector<uint8_t> buf(8 * 512, 0x5A);
  struct Case {
    const char* name;
    uint64_t sector;
    int answer;
    bool ok;
    // Eight sectors from 98 cover bad sector 100, and from 198 cover 200. Skipping still reports
    // success with all 8 sectors done. In the retry case two failures lead to one question, so one
    // of them is dealt with without asking.
    int questions;
  } cases[] = {
      {"abort", 98, kIoAbort, false, 1},
      {"skip", 98, kIoSkip, true, 1},
      {"retry heals a sector that fails twice", 198, kIoRetry, true, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    io_answer = k.answer;
    questions = 0;
    uint32_t done = 0;
    EXPECT_EQ(d->Io(kOpRead, k.sector, buf.data(), 8, &done), k.ok);
    EXPECT_EQ(questions, k.questions);
    if (k.ok) {
      EXPECT_EQ(done, 8u);
    }
  }
  // Nothing was written, so telling the OS about new tables needs no library call.
  EXPECT_TRUE(d->Io(kOpInvalidate, 0, nullptr, 0, nullptr));
  EXPECT_TRUE(glacis_test::Invalidations().empty());
  // A write marks the disk, and the next invalidation then calls the library once and clears the
  // mark.
  EXPECT_TRUE(d->Io(kOpWrite, 10, buf.data(), 1, nullptr));
  EXPECT_TRUE(d->Io(kOpInvalidate, 0, nullptr, 0, nullptr));
  EXPECT_EQ(glacis_test::Invalidations().size(), 1u);
  EXPECT_FALSE(d->written);
}

TEST_F(LocalComputer, OverlayDiskIsUnsupported) {
  // sfdisk reads the type as hexadecimal, so this is 0x55, the overlay type.
  std::string image = MakeImage(dir, "ez.img", {8ull << 20, "label: dos\nstart=63, size=1000, type=55\n", {}});
  UseDisks({image});
  local_computer* c = OpenLocalComputer(0);
  ASSERT_NE(c->disks_first, nullptr);
  // Opening has already run the overlay detection; the test does not call it.
  EXPECT_EQ(c->disks_first->GetUnsupportedType(), 0);  // sector 1 holds no boot record
  EXPECT_TRUE(c->disks_first->IsMbrRelocated());
}

// The layout handed to the OS when it takes one: four records per table level, from the master
// boot record down the chain of extended levels, each as the table on disk says (sfdisk wrote it).
TEST_F(LocalComputer, TellingTheOsAboutNewTablesHandsOverTheLayoutOnDisk) {
  std::string image = MakeImage(dir, "layout.img",
                                {64ull << 20,
                                 "label: dos\n"
                                 "start=2048, size=20480, type=c, bootable\n"
                                 "start=22528, size=40960, type=5\n"
                                 "start=24576, size=8192, type=17\n"
                                 "start=34816, size=8192, type=83\n",
                                 {}});
  UseDisks({image});
  // The partitions before any case runs; each case must leave exactly these, whatever the OS
  // answered.
  auto before = Listed(image);
  struct Case {
    const char* name;
    // What the library answers to the layout. Needing a restart counts as success but sets
    // need_reboot_after, while a refusal leaves the disk marked as written.
    uint32_t answer;
    bool ok;
    bool written_after;
    uint8_t need_reboot;
  } cases[] = {
      {"taken", kGsOk, true, false, 0},
      {"only after a restart", kGsErrRestartNeeded, true, false, 1},
      {"refused", kGsErrIo, false, true, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ResetComputerGlobals();
    // The table layer's analysis writes the layout; a program's start hands it down to the model.
    SetLayoutAnalysis(&AnalyseLayout);
    glacis_test::Reset();
    // System word 4 is the one that sets set_layout, without which no layout would be handed over.
    glacis_test::SetInitAnswer(false, 0, 4);  // the OS takes a drive layout
    glacis_test::SetInvalidateAnswer(k.answer);
    local_computer* c = OpenLocalComputer(0);
    ASSERT_EQ(c->set_layout, 1);
    stddisk* d = c->disks_first;
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(d->Io(kOpRead, 100, sector.data(), 1, nullptr));
    // Writes back what was just read, so the disk counts as written while its contents stay the
    // same. Sector 100 lies ahead of the first partition at 2048.
    ASSERT_TRUE(d->Io(kOpWrite, 100, sector.data(), 1, nullptr));
    EXPECT_EQ(d->Io(kOpInvalidate, 0, nullptr, 0, nullptr), k.ok);
    EXPECT_EQ(d->written, k.written_after);
    EXPECT_EQ(c->need_reboot_after, k.need_reboot);

    auto calls = glacis_test::Invalidations();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].with_layout);
    const std::vector<uint8_t>& layout = calls[0].layout;
    // Walk the tables on disk the way the OS would: the master boot record, then each
    // extended level through its link entry.
    std::vector<uint64_t> levels = {0};
    uint64_t extended_start = 0;
    for (size_t l = 0; l < levels.size(); ++l) {
      std::vector<uint8_t> t = PeekBytes(image, levels[l] * 512 + 446, 64);
      for (int i = 0; i < 4; ++i) {
        const uint8_t* e = t.data() + 16 * i;
        // The second condition lets each level add one further level at most, through its first
        // link entry.
        if ((e[4] == 0x05 || e[4] == 0x0F) && l + 1 == levels.size()) {
          // The link in the master boot record is an absolute sector; later ones count from the
          // start of the extended partition. With that start at 22528, a link of 10240 would lead
          // to 32768.
          uint64_t at = (l == 0 ? 0 : extended_start) + le32(e + 8);
          if (l == 0) extended_start = at;
          levels.push_back(at);
        }
      }
    }
    ASSERT_EQ(levels.size(), 3u);
    // An 8-byte header and four 32-byte records for each of three levels: 8 + 32 * 12 = 392 bytes.
    // The header's first word is the record count, 12.
    ASSERT_EQ(layout.size(), 8 + 32 * 4 * levels.size());
    EXPECT_EQ(le32(layout.data()), 4 * levels.size());
    EXPECT_EQ(le32(layout.data() + 4), 0u);
    for (size_t l = 0; l < levels.size(); ++l) {
      std::vector<uint8_t> t = PeekBytes(image, levels[l] * 512 + 446, 64);
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "level " << l << " entry " << i);
        const uint8_t* e = t.data() + 16 * i;
        // Records follow level by level, unused entries included, so level 1 entry 2 is at 8 + 32
        // * 6 = 200.
        const uint8_t* r = layout.data() + 8 + 32 * (4 * l + i);
        bool link = l > 0 && (e[4] == 0x05 || e[4] == 0x0F);
        // The base depends on the entry: 0 in the master boot record, the extended partition's
        // start for a link, and the level's own sector for a logical partition. The first logical
        // one is 22528 + 2048 = 24576, handed over in bytes as 12582912. Unused entries must be 0.
        uint64_t start = e[4] == 0 ? 0 : (l == 0 ? 0 : link ? extended_start : levels[l]) + le32(e + 8);
        EXPECT_EQ(le64(r), start * 512);
        EXPECT_EQ(le64(r + 8), uint64_t{le32(e + 12)} * 512);
        // The start as the entry has it, relative and in sectors, unlike the absolute byte offset
        // at the front of the record.
        EXPECT_EQ(le32(r + 16), le32(e + 8));
        EXPECT_EQ(r[24], e[4]) << "the type as it stands on disk, hidden types included";
        EXPECT_EQ(r[25], e[0] >= 0x80 ? 1 : 0);
        EXPECT_EQ(r[27], e[4] ? 1 : 0);
      }
    }
    // The engine wrote its own tables again, all three levels, over whatever the OS made of
    // the layout; the partitions are where they were.
    EXPECT_EQ(glacis_test::DriveCounters(1).writes, 1u + levels.size());
    EXPECT_EQ(Listed(image), before);
  }
}

// Counts the calls of the wait hook and answers 0 each time, so in the cancelled case the stop
// comes from the flag handed to LockDiskVolumes.
int waits = 0;
int CountWait(uint32_t, uint32_t, uint32_t) {
  ++waits;
  return 0;
}

// Locking every volume of a disk: all or nothing, and a cancelled series is a failed one.
TEST_F(LocalComputer, LockingADisksVolumesIsAllOrNothing) {
  std::string image = MakeImage(dir, "vols.img",
                                {32ull << 20, "label: dos\nstart=2048, size=8192, type=83\nstart=10240, size=8192, type=83\n", {}});
  UseDisks({image});
  struct Case {
    const char* name;
    bool second_busy;
    uint8_t cancel;
    bool ok;
    bool locked;
  } cases[] = {
      {"both lock", false, 0, true, true},
      {"second busy: first let go", true, 0, false, false},
      {"cancelled: nothing stays locked", false, 1, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ResetComputerGlobals();
    ResetHooks();
    glacis_test::Reset();
    // Declared after the reset and before the open, on drive 1 with the same start and size as the
    // image's two partitions. An id of 0 would mean the volume was not accepted.
    uint32_t first = glacis_test::DeclareVolume({{{1, 2048, 8192}}, 'E', 0, u""});
    uint32_t second = glacis_test::DeclareVolume({{{1, 10240, 8192}}, 'F', 0, u""});
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    // It is the second volume that is busy, so the first can be locked already when the failure
    // comes and has to be released again.
    glacis_test::SetVolumeBusy(second, k.second_busy);
    local_computer* c = OpenLocalComputer(0);
    stddisk* d = c->disks_first;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(CountUnlockedVolumes(d), 2u);
    waits = 0;
    SetWaitHook(&CountWait);
    // Set before the series begins, so the cancelled case must end with both volumes unlocked.
    std::atomic<uint8_t> cancel{k.cancel};
    EXPECT_EQ(LockDiskVolumes(d, 1, &cancel, false), k.ok);
    // Asked of the library's own record of the volume, so the engine's count is not the only
    // witness.
    EXPECT_EQ(glacis_test::Volume(first)->locked, k.locked);
    EXPECT_EQ(glacis_test::Volume(second)->locked, k.locked);
    EXPECT_EQ(CountUnlockedVolumes(d), k.locked ? 0u : 2u);
    EXPECT_GE(waits, 1) << "the end of the series is reported";
    // Both counters have to return to 0 after a failed or cancelled series as well as a complete
    // one.
    EXPECT_EQ(GetWaitCounters()[0], 0u);
    EXPECT_EQ(GetWaitCounters()[1], 0u);
    // Runs in each case, including those where nothing is locked, and must end with both volumes
    // unlocked.
    UnlockDiskVolumes(d, 1, nullptr);
    EXPECT_FALSE(glacis_test::Volume(first)->locked);
    EXPECT_EQ(CountUnlockedVolumes(d), 2u);
  }
}

}  // namespace
