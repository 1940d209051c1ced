// Labels through the numbered interface, kind by kind: the query answers the whole label as its
// file system stores it (NTFS in UTF-16), and a label set and committed is what blkid reads and
// what the query answers afterwards.
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/codes.h"
#include "engine/common/context.h"
#include "engine/common/hooks.h"
#include "engine/operations/runner.h"
#include "library/errors.h"
#include "tests/engine/interface_fixture.h"

using namespace tabulon::test;

namespace {

constexpr uint32_t kPartSectors = 80 * 1024;  // 40 MiB each: room for mkntfs and mkreiserfs

struct KindCase {
  const char* name;
  int number;  // sfdisk's partition number
  const char* type;
  std::string mkfs;
  bool wide;              // the label is UTF-16 on the disk
  std::string made;       // what mkfs wrote
  std::string set;        // what the engine writes
};

// The label as the engine answers it, decoded by the kind (UTF-16 code units of ASCII text
// for NTFS, bytes otherwise), cut at the first zero and stripped of FAT's trailing spaces.
std::string Decode(const void* bytes, size_t length, bool wide) {
  std::string out;
  const auto* b = static_cast<const uint8_t*>(bytes);
  if (wide) {
    for (size_t i = 0; i + 1 < length; i += 2) {
      const unsigned unit = b[i] | (b[i + 1] << 8);
      if (unit == 0) break;
      out += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
  } else {
    for (size_t i = 0; i < length && b[i]; ++i) out += static_cast<char>(b[i]);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The label bytes a caller hands over for the kind: all 64 bytes of the engine's buffer.
std::vector<uint8_t> Encode(const std::string& text, bool wide) {
  std::vector<uint8_t> out(64, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (wide) {
      out.at(2 * i) = static_cast<uint8_t>(text[i]);
    } else {
      out.at(i) = static_cast<uint8_t>(text[i]);
    }
  }
  return out;
}

class Labels : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
  static std::vector<KindCase> Cases() {
    return {
        {"FAT16", 1, "6", "mkfs.fat -F 16 -n FATLABEL", false, "FATLABEL", "NEWFAT"},
        {"ext2", 2, "83", "mke2fs -q -t ext2 -I 128 -O ^resize_inode,^dir_index -L ext2label", false, "ext2label",
         "sixteen-chars-ok"},
        {"NTFS", 3, "7", "mkntfs -Q -F -q -L WindowsSys", true, "WindowsSys", "A longer label for NTFS"},
        {"ReiserFS", 5, "83", "mkreiserfs -f -f -q --format 3.6 -l reiserlabel", false, "reiserlabel", "new reiser"},
    };
  }
  std::string MakeDisk() {
    std::string script = "label: dos\n";
    uint64_t at = 2048;
    for (int i = 0; i < 3; ++i, at += kPartSectors)
      script += "start=" + std::to_string(at) + ", size=" + std::to_string(kPartSectors) + ", type=" +
                (i == 0 ? "6" : i == 1 ? "83" : "7") + "\n";
    script += "start=" + std::to_string(at) + ", type=5\n";
    script += "start=" + std::to_string(at + 2048) + ", size=" + std::to_string(kPartSectors) + ", type=83\n";
    std::vector<PartitionFs> filesystems;
    for (const KindCase& c : Cases()) filesystems.push_back({c.number, c.mkfs});
    return MakeImage(dir, "disk.img", {512ull << 20, script, filesystems});
  }
  // The label blkid reads in the partition of that sfdisk number.
  static std::string BlkidLabel(const std::string& image, int number) {
    for (const SfdiskEntry& e : SfdiskEntries(image))
      if (e.number == number) {
        std::string out = RunCommand("blkid -p -o value -s LABEL -O " + std::to_string(e.start * 512) + " " +
                                     ShellQuote(image));
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
      }
    return "(no partition)";
  }
  std::string QueryLabel(uint32_t id, bool wide) {
    EngineCommand(ENGINE_ID, id);
    size_t length = 0;
    const void* bytes = EngineTextBytes(EngineQuery(ENGINE_LABEL), &length);
    return bytes ? Decode(bytes, length, wide) : "(no answer)";
  }
};

TEST_F(Labels, TheQueryAnswersTheWholeLabelAndASetLabelIsWhatBlkidReads) {
  const std::string image = MakeDisk();
  const std::vector<KindCase> cases = Cases();
  for (const KindCase& c : cases) ASSERT_EQ(BlkidLabel(image, c.number), c.made) << c.name;
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(QueryLabel(ids[i], cases[i].wide), cases[i].made);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::vector<uint8_t> bytes = Encode(cases[i].set, cases[i].wide);
    QueueStep(u"changing label", ids[i], {{ENGINE_LABEL, EngineText(bytes.data(), bytes.size())}});
    ASSERT_EQ(Error(), 0u) << cases[i].name;
    EXPECT_EQ(QueryLabel(ids[i], cases[i].wide), cases[i].set) << cases[i].name << ": the pending label";
  }
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(BlkidLabel(image, cases[i].number), cases[i].set);
    EXPECT_EQ(QueryLabel(ids[i], cases[i].wide), cases[i].set);
  }
  // A second start reads the labels from the disk again.
  Start({image});
  const std::vector<uint32_t> again = PartitionIds(1);
  ASSERT_EQ(again.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(QueryLabel(again[i], cases[i].wide), cases[i].set) << cases[i].name;
}

// A label given with a format or a create, as the dialogs queue them (the label after the
// context is open), belongs to the volume the step makes: the committed volume carries it.
TEST_F(Labels, AFormatOrACreateWithALabelMakesTheVolumeWithThatLabel) {
  const std::string image = MakeDisk();
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  const struct {
    const char* name;
    size_t index;  // of the partition in the engine's order
    int number;    // sfdisk's
    uint32_t kind;
    const char* blkid_type;
    bool wide;
    std::string label;
  } rows[] = {
      {"FAT16 over FAT16", 0, 1, 5, "vfat", false, "FMTFAT"},
      {"ext2 over ext2", 1, 2, 3, "ext2", false, "formatted-ext2"},
      {"NTFS over NTFS", 2, 3, 4, "ntfs", true, "Formatted NTFS"},
      {"FAT16 over ReiserFS", 3, 5, 5, "vfat", false, "WASREISER"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<uint8_t> bytes = Encode(r.label, r.wide);
    QueueStep(u"formatting", ids[r.index],
              {{ENGINE_FORMAT, r.kind}, {ENGINE_CONTEXT, 0}, {ENGINE_LABEL, EngineText(bytes.data(), bytes.size())},
               {ENGINE_BLOCK, 0}});
    ASSERT_EQ(Error(), 0u);
    EXPECT_EQ(QueryLabel(ids[r.index], r.wide), r.label) << "the pending label";
  }
  // A logical ext2 volume with its label in the free space after the last logical.
  const uint64_t free_begin = 2048 + 3 * uint64_t{kPartSectors} + 2048 + kPartSectors + 4096;
  const std::vector<uint8_t> created = Encode("new-logical", false);
  QueueDiskStep(u"creating", 1,
                {{ENGINE_CREATE, 0}, {ENGINE_DISK, 1}, {ENGINE_BEGIN, static_cast<uint32_t>(free_begin)},
                 {ENGINE_SIZE, kPartSectors}, {ENGINE_PRIMARY, 0}, {ENGINE_FS, 3},
                 {ENGINE_LABEL, EngineText(created.data(), created.size())}});
  ASSERT_EQ(Error(), 0u);
  ASSERT_EQ(PartitionIds(1).size(), 5u);
  EXPECT_EQ(QueryLabel(PartitionIds(1)[4], false), "new-logical") << "the pending label";
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(BlkidLabel(image, r.number), r.label);
  }
  EXPECT_EQ(BlkidLabel(image, 6), "new-logical");
  for (const SfdiskEntry& e : SfdiskEntries(image)) {
    if (e.number != 2 && e.number != 6) continue;
    const std::string part = dir.file("part" + std::to_string(e.number));
    RunCommand(DdSectors(image, e.start, part, 0, e.size, "conv=sparse"));
    int code = 0;
    const std::string out = RunCommand("e2fsck -fn " + ShellQuote(part) + " 2>&1", &code);
    EXPECT_EQ(code, 0) << "partition " << e.number << ": " << out;
  }
}

// The commit answers its own outcome: not the message an earlier probe left behind (a wizard's
// placement tried at the source's kind leaves "Format impossible" with no error), and, when a
// command of it fails without a message of its own, a message naming that command, so that the
// failure is never read as done.
struct OwnAnswerCase {
  const char* why;
  bool fails;  // the label command fails at the commit, telling no message
};

void PrintTo(const OwnAnswerCase& c, std::ostream* os) { *os << c.why; }

class CommitAnswer : public Labels, public ::testing::WithParamInterface<OwnAnswerCase> {};

int FailTheLabel(int code) {
  if (code == ENGINE_LABEL) EngineState().error = kEngineLabelFailed;
  return 0;
}

TEST_P(CommitAnswer, TheCommitAnswersItsOwnOutcome) {
  const OwnAnswerCase& c = GetParam();
  const std::string image = MakeDisk();
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_FALSE(ids.empty());
  const std::vector<uint8_t> bytes = Encode("NEWFAT", false);
  QueueStep(u"changing label", ids[0], {{ENGINE_LABEL, EngineText(bytes.data(), bytes.size())}});
  ASSERT_EQ(Error(), 0u);
  EngineState().last_error = resizer::msg::kFormatImpossible;
  const StepHook kept = GetStepHook();
  if (c.fails) SetStepHook(FailTheLabel);
  operation_runner::Commit();
  SetStepHook(kept);
  const uint32_t error = Error();  // read first: any later command starts with no error
  size_t length = 0;
  const auto* text = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_RESIZER_ERROR_TEXT), &length));
  const std::string said(text ? text : "", text ? strnlen(text, length) : 0);
  if (!c.fails) {
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0u) << said;
    EXPECT_EQ(BlkidLabel(image, 1), "NEWFAT");
    return;
  }
  EXPECT_NE(error, 0u);
  EXPECT_NE(EngineQuery(ENGINE_RESIZER_ERROR), 0u);
  EXPECT_EQ(said.find("Format impossible"), std::string::npos) << said;
  EXPECT_NE(said.find("label"), std::string::npos) << said;
  EXPECT_EQ(PendingCount(), 1u) << "the failed step stays queued";
}

const OwnAnswerCase kOwnAnswerCases[] = {
    {"a commit that carries every step out answers no message", false},
    {"a command failing without a message is named", true},
};

INSTANTIATE_TEST_SUITE_P(Table, CommitAnswer, ::testing::ValuesIn(kOwnAnswerCases));

}  // namespace
