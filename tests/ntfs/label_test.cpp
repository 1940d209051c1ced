// Labels written by the engine and read by ntfslabel and ntfsinfo; a label that does not fit is
// an error and writes nothing.
#include <gtest/gtest.h>

#include "library/endian.h"
#include "ntfs/fs_ntfs.h"
#include "ntfs/records.h"
#include "tests/ntfs/ntfs_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::ntfs;

namespace {

class NtfsLabel : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  static fs_params LabelParams(const std::u16string& text) {
    fs_params params;
    params.has_label = 1;
    // Text past 32 units, the size of the field, is cut off here and never reaches the engine.
    for (size_t i = 0; i < text.size() && i < 32; ++i) put_le16(reinterpret_cast<uint8_t*>(params.label) + 2 * i, text[i]);
    return params;
  }
  static Message SetLabel(const std::string& image, const std::u16string& text) {
    ImageDisk disk(image);
    partition_info info = Whole(disk);
    // Whole leaves the file system as FS_NONE, so Refresh has to find it before a label can be
    // set; its error is returned as it is.
    if (Message m = info.Refresh()) return m;
    return info.SetLabel(LabelParams(text), nullptr);
  }
  static std::string ToolLabel(const std::string& image) {
    // Errors go to /dev/null so that warnings of the tool do not mix with the label, whose closing
    // newline is then removed.
    std::string out = Sh("ntfslabel -f " + ShellQuote(image), false);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  TempDir dir_;
};

TEST_F(NtfsLabel, RoundTripWithNtfslabel) {
  struct Case {
    const char* name;
    const char* mkntfs_label;
    std::u16string label;
    // What ntfslabel should print, in UTF-8, while label is the same text in UTF-16 units.
    const char* seen;
  };
  const Case cases[] = {
      {"shorter", "ORIGINAL", u"new", "new"},
      {"longer", "A", u"A much longer volume label", "A much longer volume label"},
      {"32 characters, the most", "ORIGINAL", u"abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345"},
      {"beyond the first 256 code points", "ORIGINAL", u"Daten \u00c4\u00d6\u00dc \u20ac", "Daten \xc3\x84\xc3\x96\xc3\x9c \xe2\x82\xac"},
      {"cleared", "ORIGINAL", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = MakeNtfs(dir_, "vol.img", 32 << 20, 4096, c.mkntfs_label);
    if (CanMount()) WithMount(dir_, image, [&](const std::string& mp) { WriteFile(mp + "/kept.bin", 50000, 7); });
    // Taken before the label changes, so the comparison below shows that file names, sizes and
    // contents are untouched.
    const std::string manifest = Manifest(image);
    EXPECT_EQ(Text(SetLabel(image, c.label)), "(success)");
    EXPECT_EQ(ToolLabel(image), c.seen);
    EXPECT_EQ(Manifest(image), manifest);
    ExpectToolsAccept(image);
    ImageDisk disk(image);
    partition_info info = Whole(disk);
    ASSERT_EQ(Text(info.Check()), "(success)");
    // Compares the whole field and not just the text, so the rest of ORIGINAL left behind "new"
    // would be noticed.
    EXPECT_EQ(std::memcmp(info.label, LabelParams(c.label).label, 64), 0);
  }
}

// $Volume's record filled to its end by a longer attribute before the name: a label longer
// than the one there has no room.
TEST_F(NtfsLabel, NoRoomIsAnErrorAndWritesNothing) {
  const std::string image = MakeNtfs(dir_, "vol.img", 32 << 20, 4096, "OLD");
  {
    ImageDisk disk(image);
    NTFSProcessor p;
    p.SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
    p.Open();
    p.LoadMFT();
    FileRecord r(&p);
    // Record 3 is $Volume, and attribute 0x70 in it is the volume information.
    r.Load(3);
    uint8_t* info = r.FindAttr(0x70, 0, nullptr);
    ASSERT_NE(info, nullptr);
    // The free bytes at the end of the record: 1024 with 400 in use would leave 624. Growing the
    // attribute by exactly that much leaves none for a longer name.
    const uint32_t room = r.Bytes() - le32(r.Header() + rec::kBytesInUse);
    r.ResizeAttribute(info, le32(info + attr::kLength) + room);
    r.Save();
  }
  // The stretched record must still be valid to the tools, or the refusal below could come from
  // damage and not from lack of room.
  ExpectToolsAccept(image);
  EXPECT_EQ(ToolLabel(image), "OLD");
  const std::string before = Sh("sha256sum < " + ShellQuote(image));
  // LabelParams cuts this to 32 characters, a length the field allows, so the error comes from the
  // full record.
  EXPECT_EQ(Text(SetLabel(image, u"a label of forty characters, far too long")), "Unable to set volume label");
  EXPECT_EQ(Sh("sha256sum < " + ShellQuote(image)), before);
  // One of the same rounded length still fits.
  EXPECT_EQ(Text(SetLabel(image, u"NEW")), "(success)");
  EXPECT_EQ(ToolLabel(image), "NEW");
  ExpectToolsAccept(image);
}

}  // namespace
