// Labels written by the engine and read by mtools and dosfstools, and the other way round.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat/fat16.h"
#include "fat/fat32.h"
#include "tests/fat/fat_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::fat;

namespace {

class FatLabel : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  static Message SetLabel(const std::string& image, const char* text, uint8_t* modified) {
    ImageDisk disk(image);
    partition_info info = Whole(disk);
    if (Message m = info.Refresh()) return m;
    fs_params params;
    params.has_label = 1;
    std::memset(params.label, 0, sizeof params.label);
    std::memcpy(params.label, text, std::strlen(text));
    return info.SetLabel(params, modified);
  }
  static std::string EngineLabel(const std::string& image) {
    ImageDisk disk(image);
    partition_info info = Whole(disk);
    EXPECT_EQ(Text(info.Refresh()), "(success)");
    return std::string(info.label, 11);
  }
  static std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
    return s;
  }
  TempDir dir_;
};

TEST_F(FatLabel, RoundTripWithMtoolsAndDosfstools) {
  struct Case {
    const char* name;
    const char* mkfs;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"FAT12 without a label", "-F 12", 4 << 20},
      {"FAT16 with a label", "-F 16 -n BEFORE", 32 << 20},
      {"FAT32 with a label", "-F 32 -n BEFORE", 64 << 20},
      {"FAT32 without a label", "-F 32 -s 1", 40 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeImage(dir_, "label.img", {c.bytes, "", {}});
    Sh(std::string("mkfs.fat ") + c.mkfs + " " + ShellQuote(image));
    WriteFile(dir_.file("x"), 5000, 3);
    Sh("mcopy -i " + ShellQuote(image) + " " + ShellQuote(dir_.file("x")) + " '::/a file.txt'");

    uint8_t modified = 9;
    ASSERT_EQ(Text(SetLabel(image, "ENGINE", &modified)), "(success)");
    EXPECT_EQ(Sh("mlabel -s -i " + ShellQuote(image) + " ::"), " Volume label is ENGINE     \n");
    EXPECT_EQ(Trimmed(Sh("fatlabel " + ShellQuote(image))), "ENGINE");
    EXPECT_EQ(BlkidValue(image, "LABEL"), "ENGINE");
    const FsckCounts judge = Fsck(image);
    EXPECT_EQ(judge.rc, 0) << judge.output;
    EXPECT_EQ(judge.output.find("differ"), std::string::npos) << judge.output;

    // Again, over the label just written: one label entry, not two.
    ASSERT_EQ(Text(SetLabel(image, "SECOND ONE", &modified)), "(success)");
    EXPECT_EQ(Trimmed(Sh("fatlabel " + ShellQuote(image))), "SECOND ONE");
    EXPECT_EQ(Fsck(image).rc, 0);

    Sh("mlabel -i " + ShellQuote(image) + " ::BYMTOOLS");
    EXPECT_EQ(EngineLabel(image), "BYMTOOLS   ");
    Sh("fatlabel " + ShellQuote(image) + " BYFATLABEL");
    EXPECT_EQ(EngineLabel(image), "BYFATLABEL ");
    EXPECT_EQ(Trimmed(Sh("mtype -i " + ShellQuote(image) + " '::/a file.txt' | wc -c")), "5000");
  }
}

// A root with no free entry for the label: the label write answers that a resize is needed,
// and since a copy cannot give the root more room yet, the operation ends in that error
// without writing anything.
TEST_F(FatLabel, FullRootNeedsAResize) {
  struct Case {
    const char* name;
    const char* mkfs;
    uint64_t bytes;
    int entries;
  };
  const Case cases[] = {
      {"FAT16 root of 512 entries, all used", "-F 16 -r 512", 16 << 20, 512},
      {"FAT32 root of one full cluster", "-F 32 -s 1", 40 << 20, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeImage(dir_, "full.img", {c.bytes, "", {}});
    Sh(std::string("mkfs.fat ") + c.mkfs + " " + ShellQuote(image));
    std::string names;
    for (int k = 0; k < c.entries; ++k) {
      const std::string f = dir_.file(std::string("F").append(std::to_string(k)));
      WriteFile(f, 0, k);
      names.append(" ").append(ShellQuote(f));
    }
    Sh("mcopy -i " + ShellQuote(image) + names + " ::/");
    const std::string listing = "mdir -/ -a -i " + ShellQuote(image) + " :: | grep -v 'bytes free' | tail -n +2";
    const std::string before = Sh(listing);
    // The label takes a slot the root does not have: the volume is copied onto its own place
    // with a root that holds it.
    uint8_t modified = 9;
    EXPECT_EQ(Text(SetLabel(image, "NOROOM", &modified)), "(success)");
    EXPECT_EQ(Trimmed(Sh("fatlabel " + ShellQuote(image))), "NOROOM");
    EXPECT_EQ(Fsck(image).rc, 0);
    EXPECT_EQ(Sh(listing), before);

    // One entry fewer leaves the slot the label takes.
    Sh("mdel -i " + ShellQuote(image) + " ::/F0");
    ASSERT_EQ(Text(SetLabel(image, "ROOM", &modified)), "(success)");
    EXPECT_EQ(Trimmed(Sh("fatlabel " + ShellQuote(image))), "ROOM");
    EXPECT_EQ(Fsck(image).rc, 0);
  }
}

// The bytes a FAT label may not hold, by the label writer and by a format with a label: each is
// refused with the label error and nothing reaches the volume, which fsck.fat still passes with
// its old label. A byte of 128 or more is refused too: fsck.fat takes any for a broken label.
// Lower case is kept as given.
TEST_F(FatLabel, ForbiddenCharactersAreRefusedAndNothingIsWritten) {
  std::vector<std::string> refused;
  for (char c : std::string("*?.,;:/\\|+=<>[]\"")) refused.push_back(std::string("MY") + c + "LABEL");
  for (char c : {'\x01', '\x09', '\x1f', '\x7f'}) refused.push_back(std::string("A") + c + "B");
  refused.push_back(" LEADING");
  refused.push_back("my*label?to");
  refused.push_back("CAF\x82");
  const std::string image = MakeImage(dir_, "label.img", {32 << 20, "", {}});
  Sh("mkfs.fat -F 16 -n BEFORE " + ShellQuote(image));
  const std::string before = Sh("sha256sum < " + ShellQuote(image));
  for (const std::string& label : refused) {
    SCOPED_TRACE("label \"" + label + "\"");
    uint8_t modified = 9;
    EXPECT_EQ(Text(SetLabel(image, label.c_str(), &modified)), "Unable to set volume label");
    EXPECT_EQ(Sh("sha256sum < " + ShellQuote(image)), before);
    const std::string fresh = MakeImage(dir_, "fresh.img", {32 << 20, "", {}});
    {
      ImageDisk disk(fresh);
      partition_info info = Whole(disk);
      fs_params params;
      params.kind = FS_FAT16;
      params.has_label = 1;
      std::memcpy(params.label, label.data(), label.size());
      EXPECT_EQ(Text(info.Format(params)), "Unable to set volume label");
    }
    EXPECT_EQ(Sh("blkid -p -o value -s TYPE " + ShellQuote(fresh) + " || true"), "");
  }
  EXPECT_EQ(Fsck(image).rc, 0);
  EXPECT_EQ(EngineLabel(image), "BEFORE     ");
  for (const char* kept : {"my label", "A-B_C!#$%&"}) {
    SCOPED_TRACE(kept);
    uint8_t modified = 9;
    ASSERT_EQ(Text(SetLabel(image, kept, &modified)), "(success)");
    const FsckCounts judge = Fsck(image);
    EXPECT_EQ(judge.rc, 0) << judge.output;
    EXPECT_EQ(Trimmed(EngineLabel(image)), kept);
  }
}

}  // namespace
