#include <gtest/gtest.h>

#include <cstring>

#include "library/errors.h"
#include "tests/engine/table_fixture.h"

namespace tabulon::test {
namespace {

class TableWrite : public TableTest {
 protected:
  // A fresh computer over the image, scanned.
  ImageDisk* Rescan(const std::string& image) {
    ResetComputerGlobals();
    computer = nullptr;
    ImageDisk* d = Attach(image);
    EXPECT_TRUE(ScanComputer(computer));
    return d;
  }
  bool Verified(const std::string& image) {
    int rc = -1;
    RunCommand("sfdisk -V " + ShellQuote(image) + " 2>&1", &rc);
    return rc == 0;
  }
  // parted's own partition numbers, read from its machine-readable listing.
  std::vector<int> PartedNumbers(const std::string& image) {
    int rc = -1;
    std::string out = RunCommand("parted -s -m " + ShellQuote(image) + " unit s print 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
    std::vector<int> numbers;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) numbers.push_back(std::stoi(line));
    return numbers;
  }
};

TEST_F(TableWrite, RewritingAnUnchangedTableKeepsEveryByte) {
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"one-active-fat16-at-63", "label: dos\n63,20M,6,*\n"},
      {"primaries-and-05-chain", "label: dos\n,20M,83,*\n,20M,7\n,,5\n,20M,6\n,20M,16\n,,83\n"},
      {"0f-chain", "label: dos\n,20M,b,*\n,,f\n,30M,7\n,30M,1c\n,,82\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = Image(std::string(c.name) + ".img", 200, c.script);
    std::string original = CopyImage(dir, image, std::string(c.name) + ".orig");
    ImageDisk* disk = Rescan(image);
    RewriteDiskTables(disk);
    EXPECT_GE(disk->write_calls, 1);
    EXPECT_TRUE(SameFile(image, original)) << "master boot record rewritten differently";

    // Every level: only the checksummed record the writer adds to extended records may differ.
    RewriteAllLevels(disk);
    std::vector<uint64_t> ebrs;
    for (table_holder* t : Levels(disk))
      if (t->parent) ebrs.push_back(t->start);
    for (uint64_t at : DifferingBytes(image, original)) {
      bool in_record = false;
      for (uint64_t s : ebrs) in_record = in_record || (at >= s * 512 + 426 && at < s * 512 + 440);
      EXPECT_TRUE(in_record) << "byte " << at;
    }
    EXPECT_EQ(SfdiskEntries(image).size(), SfdiskEntries(original).size());
    EXPECT_EQ(JudgeListed(image), JudgeListed(original));
    EXPECT_TRUE(Verified(image));

    // A table the engine wrote comes back byte for byte.
    std::string written = CopyImage(dir, image, std::string(c.name) + ".written");
    disk = Rescan(image);
    RewriteAllLevels(disk);
    EXPECT_TRUE(SameFile(image, written));
  }
}


TEST_F(TableWrite, ChecksummedRecordForms) {
  const std::string script = "label: dos\n,20M,7,*\n,20M,83\n,20M,83\n,20M,83\n";
  struct Case {
    const char* name;
    // Bytes poked into sector 0 at the given offsets.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pokes;
    bool mbr_ext;
    uint8_t type1, type2, type3;
    uint32_t hidden1, hidden2;
    uint32_t location;
  } cases[] = {
      {"short form",
       {{446 + 16 + 4, {0xBB}}, {446 + 32 + 4, {0x00}}, {426, ShortRecord({0, 0x83, 0x82, 0}, 43008, 0x80)}},
       true, 0x83, 0x82, 0x83, kHiddenByType, kHiddenByZeroType, 43008},
      {"short form with a bad sum",
       {{446 + 16 + 4, {0xBB}}, {426, [] { auto r = ShortRecord({0, 0x83, 0, 0}, 43008, 0x80); r[11] ^= 1; return r; }()}},
       false, 0xBB, 0x83, 0x83, kVisible, kVisible, 0},
      {"long form",
       {{446 + 16 + 4, {0xBB}},
        {424, {0, 0x83, 0, 0, 0x80, 0x00, 0xA8, 0x00, 0x00, 0, 0, 0, 0, 0, 16, 0}},
        {424 + 13, {static_cast<uint8_t>(-(0x83 + 0x80 + 0xA8 + 16))}}},
       true, 0x83, 0x83, 0x83, kHiddenByType, kVisible, 43008},
      {"marker form", {{428, {0x78, 0x56, 0x80, 0x00, 0x01, 0x02}}}, true, 0x83, 0x83, 0x83, kVisible, kVisible,
       2 * 255 * 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = Image("record.img", 100, script);
    for (const auto& [offset, bytes] : c.pokes) PokeBytes(image, offset, bytes);
    ImageDisk* disk = Rescan(image);
    auto parts = Partitions(disk);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(disk->IsMbrExt(), c.mbr_ext);
    EXPECT_EQ(parts[1]->GetType(), c.type1);
    EXPECT_EQ(parts[2]->GetType(), c.type2);
    EXPECT_EQ(parts[3]->GetType(), c.type3);
    EXPECT_EQ(parts[1]->GetHiddenMode(), c.hidden1);
    EXPECT_EQ(parts[2]->GetHiddenMode(), c.hidden2);
    EXPECT_EQ(le32(disk->GetBootManagerRecord()), c.location);

    // Written back, the record is the short form and says the same.
    std::string before = CopyImage(dir, image, "record.before");
    RewriteDiskTables(disk);
    auto sector = PeekBytes(image, 0, 512);
    checksummed_record back = ReadChecksummedRecord(sector.data(), disk);
    if (c.mbr_ext) {
      EXPECT_EQ(back.form, checksummed_record::kShort);
      EXPECT_EQ(back.location_sector, c.location);
      if (c.hidden1 == kHiddenByType) {
        EXPECT_EQ(sector[446 + 16 + 4], 0xBB);
      }
    } else {
      EXPECT_TRUE(SameFile(image, before));
    }
    if (std::string(c.name) == "short form") {
      EXPECT_TRUE(SameFile(image, before));
    }
  }
}

TEST_F(TableWrite, MasterBootRecordWithoutSignatureGetsTheEnginesBootCode) {
  std::string image = Image("blank.img", 100, "");
  PokeBytes(image, 0, std::vector<uint8_t>(446, 0xE5));
  ImageDisk* disk = Rescan(image);
  EXPECT_TRUE(disk->GetTopTable()->flags & kHolderNoSignature);
  ASSERT_NE(CreatePartition(63, 63, 16065 * 2 - 63, true, disk, 0x06, nullptr, true, -1), nullptr);
  auto sector = PeekBytes(image, 0, 512);
  EXPECT_TRUE(std::equal(kBuiltInBootCode, kBuiltInBootCode + 426, sector.begin()));
  EXPECT_TRUE(std::all_of(sector.begin() + 426, sector.begin() + 446, [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(disk->GetTopTable()->flags & kHolderNoSignature);
  EXPECT_EQ(JudgeListed(image), (std::vector<Listed>{{1, 63, 16065 * 2 - 63, 0x06, true}}));
  EXPECT_TRUE(Verified(image));
}

TEST_F(TableWrite, WriterMakesTheFirstFatPrimaryActive) {
  std::string image = Image("inactive.img", 100, "label: dos\n,20M,83\n,20M,7\n,20M,6\n,,b\n");
  ImageDisk* disk = Rescan(image);
  RewriteDiskTables(disk);
  auto listed = JudgeListed(image);
  ASSERT_EQ(listed.size(), 4u);
  for (const Listed& l : listed) EXPECT_EQ(l.bootable, l.number == 3) << l;
}

TEST_F(TableWrite, EmptiedTableHasNoBootFlagLeft) {
  std::string image = Image("emptied.img", 100, "label: dos\n,20M,83,*\n");
  ImageDisk* disk = Rescan(image);
  Partitions(disk)[0]->RemoveEntry(true, false, nullptr, false);
  EXPECT_TRUE(SfdiskEntries(image).empty());
  EXPECT_EQ(PeekBytes(image, 446, 64), std::vector<uint8_t>(64, 0));
}

TEST_F(TableWrite, LevelWithOnlyALinkLeavesTheChain) {
  std::string image = Image("link.img", 200, "label: dos\n,20M,83,*\n,,5\n,20M,83\n,20M,7\n,20M,6\n");
  auto all = SfdiskEntries(image);
  uint64_t second_ebr = all[3].start - 2048;
  PokeBytes(image, second_ebr * 512 + 446, std::vector<uint8_t>(16, 0));
  auto judged = JudgeListed(image);
  ImageDisk* disk = Rescan(image);
  EXPECT_EQ(ModelListed(disk), judged);
  EXPECT_EQ(disk->write_calls, 0);
  AnalyseLayout(computer, disk, kLayoutAnalyse | kLayoutWrite);
  EXPECT_GE(disk->write_calls, 1);
  EXPECT_EQ(JudgeListed(image), judged);
  EXPECT_TRUE(Verified(image));
  for (table_holder* t : Levels(disk)) EXPECT_NE(t->start, second_ebr);
}

TEST_F(TableWrite, CreatedAndDeletedLogicalsSatisfySfdiskAndParted) {
  std::string image = Image("create.img", 300, "label: dos\n,20M,83,*\n,,5\n,20M,83\n");
  ImageDisk* disk = Rescan(image);
  const uint32_t cylinder = 255 * 63;
  // Two logicals in the space after the last one, placed by the engine's cylinder rules.
  for (int n = 0; n < 2; ++n) {
    holder* room = nullptr;
    for (holder* f : FreeHolders(disk))
      if (CanCreateLogicalHere(f) && f->start > 43008) room = f;
    ASSERT_NE(room, nullptr);
    uint32_t level = room->start;
    ASSERT_TRUE(AlignSector(kAlignUpToCylinder, &level, disk->Geometry()));
    uint32_t start = level + 63, length = 2 * cylinder - 63;
    partition_holder* p = CreatePartition(start, 63, length, false, disk, 0x07, nullptr, true, -1);
    ASSERT_NE(p, nullptr);
    // The track between the new record and its partition is no free area.
    for (holder* f : FreeHolders(disk)) EXPECT_FALSE(f->start >= level && f->start < start);
    auto listed = SfdiskEntries(image);
    const SfdiskEntry& container = listed[1];
    EXPECT_EQ(container.start + container.size, uint64_t{start} + length) << "extended ends with the new logical";
    EXPECT_EQ(listed.back().start, start);
    EXPECT_EQ(listed.back().size, length);
    EXPECT_TRUE(Verified(image));
  }
  EXPECT_EQ(PartedNumbers(image), (std::vector<int>{1, 2, 5, 6, 7}));
  EXPECT_EQ(ModelListed(disk), JudgeListed(image));

  // Deleting the middle logical takes its record out of the chain on disk.
  auto parts = Partitions(disk);
  ASSERT_EQ(parts.size(), 4u);
  uint32_t gone = parts[2]->start;
  parts[2]->RemoveEntry(true, false, nullptr, false);
  EXPECT_TRUE(Verified(image));
  EXPECT_EQ(PartedNumbers(image), (std::vector<int>{1, 2, 5, 6}));
  for (const Listed& l : JudgeListed(image)) EXPECT_NE(l.start, gone);
  EXPECT_EQ(ModelListed(disk), JudgeListed(image));
  ImageDisk* again = Rescan(image);
  EXPECT_EQ(ModelListed(again), JudgeListed(image));
}

TEST_F(TableWrite, ChainRunningBackwardsKeepsItsHeadWhenTheFirstLogicalGoes) {
  // The chain's second record lies above its third; links count from the head, so the head may
  // only move to a record that no later record lies below.
  std::string image = Image("backwards.img", 300, "label: dos\n,20M,83,*\n,,5\n100M,20M,83\n200M,20M,83\n50M,20M,83\n");
  ImageDisk* disk = Rescan(image);
  auto parts = Partitions(disk);
  ASSERT_EQ(parts.size(), 4u);
  parts[1]->RemoveEntry(true, false, nullptr, false);
  EXPECT_TRUE(Verified(image));
  auto listed = JudgeListed(image);
  EXPECT_EQ(listed, (std::vector<Listed>{{1, 2048, 40960, 0x83, true}, {5, 409600, 40960, 0x83, false},
                                         {6, 102400, 40960, 0x83, false}}));
  EXPECT_EQ(ModelListed(Rescan(image)), listed);
}

TEST_F(TableWrite, LogicalBeforeTheExtendedPartitionBecomesTheHeadOfTheChain) {
  std::string image = Image("head.img", 300, "label: dos\n,20M,83,*\n100M,,5\n101M,20M,7\n122M,20M,6\n");
  ImageDisk* disk = Rescan(image);
  const uint32_t cylinder = 255 * 63;
  uint32_t level = 5 * cylinder;  // free space before the extended partition
  ASSERT_TRUE(AlignSector(kAlignUpToCylinder, &level, disk->Geometry()));
  ASSERT_NE(CreatePartition(level + 63, 63, 2 * cylinder - 63, false, disk, 0x83, nullptr, true, -1), nullptr);
  EXPECT_TRUE(Verified(image));
  auto all = SfdiskEntries(image);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1].start, level) << "the extended partition starts at the new record";
  EXPECT_EQ(all[1].start + all[1].size, all[4].start + all[4].size);
  EXPECT_EQ(all[2].start, level + 63);
  EXPECT_EQ(ModelListed(Rescan(image)), JudgeListed(image));
}

TEST_F(TableWrite, FailedWriteIsReportedAndStaysPending) {
  std::string image = Image("fail.img", 100, "label: dos\n,20M,83,*\n,20M,6\n");
  std::string original = CopyImage(dir, image, "fail.orig");
  ImageDisk* disk = Rescan(image);
  auto parts = Partitions(disk);
  disk->fail_writes = true;
  try {
    parts[1]->SetActive(true);
    FAIL() << "a failed table write answered success";
  } catch (const resizer::Error& e) {
    EXPECT_EQ(e.message(), resizer::msg::kWriteError);
  }
  table_holder* top = disk->GetTopTable();
  EXPECT_TRUE(top->IsChanged());
  EXPECT_TRUE(top->flags & kHolderWriteFailed);
  EXPECT_TRUE(SameFile(image, original));
  disk->fail_writes = false;
  AnalyseLayout(computer, disk, kLayoutWrite);
  EXPECT_FALSE(top->IsChanged());
  auto listed = JudgeListed(image);
  EXPECT_FALSE(listed[0].bootable);
  EXPECT_TRUE(listed[1].bootable);
}

TEST_F(TableWrite, FailedRecordWriteLeavesTheLevelsAboveItUnwritten) {
  std::string image = Image("chainfail.img", 300, "label: dos\n,20M,83,*\n,,5\n,20M,83\n");
  std::string original = CopyImage(dir, image, "chainfail.orig");
  ImageDisk* disk = Rescan(image);
  const uint32_t level = 10 * 16065, start = level + 63, length = 2 * 16065 - 63;
  disk->fail_sector = level;
  EXPECT_THROW(CreatePartition(start, 63, length, false, disk, 0x07, nullptr, true, -1), resizer::Error);
  // Neither the record before it nor the master boot record may link to a record not written.
  EXPECT_TRUE(SameFile(image, original));
  for (table_holder* t : Levels(disk)) EXPECT_TRUE(t->IsChanged()) << t->start;
  // Once the sector takes writes again the whole change lands.
  disk->fail_sector = UINT64_MAX;
  AnalyseLayout(computer, disk, kLayoutWrite);
  EXPECT_TRUE(Verified(image));
  auto listed = JudgeListed(image);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed.back(), (Listed{6, start, length, 0x07, false}));
}

TEST_F(TableWrite, DisksThatMustNotBeAlteredAreShownAndNeverWritten) {
  auto loop_back = [](const std::string& image) {
    auto all = SfdiskEntries(image);
    uint64_t first_ebr = all[1].start, third_ebr = all[4].start - 2048;
    PokeBytes(image, third_ebr * 512 + 446 + 16, {0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
    (void)first_ebr;  // relative start 0 names the first record of the chain
  };
  auto link_past_end = [](const std::string& image) {
    auto all = SfdiskEntries(image);
    PokeBytes(image, all[1].start * 512 + 446 + 16 + 8, {0, 0, 0, 0x10});
  };
  auto link_outside_extended = [](const std::string& image) {
    auto all = SfdiskEntries(image);
    // The extended partition shrinks to its first logical; the link now points past its end.
    PokeBytes(image, 446 + 16 + 12, {0x00, 0x58, 0, 0});
  };
  auto last_record = [](const std::string& image) -> uint64_t { return SfdiskEntries(image).back().start - 2048; };
  auto garbage = [](const std::string& image) {
    std::vector<uint8_t> bytes(64);
    uint32_t x = 12345;
    for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
    PokeBytes(image, 446, bytes);
  };
  struct Case {
    const char* name;
    std::string script;
    void (*damage)(const std::string&);
    uint8_t unsupported;
    size_t judged_prefix;  // how many of sfdisk's partitions the model must show as they are
    uint64_t (*unreadable)(const std::string&) = nullptr;  // a sector the disk cannot read
  } cases[] = {
      {"gpt", "label: gpt\n,20M\n,20M\n", nullptr, 0xEE, 0},
      {"chain loops", "label: dos\n,20M,83,*\n,,5\n,20M,83\n,20M,83\n,20M,83\n", loop_back, 0x05, 4},
      {"link past the end", "label: dos\n,20M,83,*\n,,5\n,20M,83\n,20M,83\n", link_past_end, 0x05, 2},
      {"link outside the extended", "label: dos\n,20M,83,*\n,,5\n,20M,83\n,20M,83\n", link_outside_extended, 0x05, 2},
      {"garbage table", "label: dos\n,20M,83,*\n", garbage, 0x05, 0},
      {"unreadable record in the chain", "label: dos\n,20M,83,*\n,,5\n,20M,83\n,20M,83\n,20M,83\n", nullptr, 0x05, 3,
       last_record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string image = Image("bad.img", 100, c.script);
    if (c.damage) c.damage(image);
    std::string original = CopyImage(dir, image, "bad.orig");
    ResetComputerGlobals();
    computer = nullptr;
    ImageDisk* disk = Attach(image);
    if (c.unreadable) {
      disk->fail_sector = c.unreadable(image);
      disk->fail_sector_reads = true;
    }
    EXPECT_EQ(ScanComputer(computer), c.unreadable == nullptr);
    EXPECT_EQ(disk->GetUnsupportedType(), c.unsupported);
    EXPECT_FALSE(disk->CanCreatePrimary());
    EXPECT_FALSE(disk->CanCreateLogical());
    if (c.judged_prefix) {
      auto judged = JudgeListed(image);
      auto model = ModelListed(disk);
      ASSERT_GE(judged.size(), c.judged_prefix);
      ASSERT_EQ(model.size(), c.judged_prefix);
      EXPECT_EQ(model, std::vector<Listed>(judged.begin(), judged.begin() + c.judged_prefix));
    }
    EXPECT_THROW(RewriteAllLevels(disk), resizer::Error);
    EXPECT_EQ(CreatePartition(63, 63, 100, true, disk, 0x83, nullptr, true, -1), nullptr);
    EXPECT_EQ(disk->write_calls, 0);
    EXPECT_TRUE(SameFile(image, original));
  }
}

}  // namespace
}  // namespace tabulon::test
