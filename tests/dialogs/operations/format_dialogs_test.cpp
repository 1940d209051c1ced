// The format, label, letter and convert dialogs and the controls they are made of, driven as the
// command handlers drive them: the browser's preparation, the dialog with the person's input as
// toolkit messages, the browser's queue method, and for format, label and convert the commit,
// judged by blkid, fsck.fat and e2fsck with every file of the untouched volumes intact.
#include "dialogs/operations/format_dialogs.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/operations/dialog_controls.h"
#include "engine/common/handles.h"
#include "engine/common/types.h"
#include "gui/help.h"
#include "tests/dialogs/operations/dialog_fixture.h"
#include "tests/gui/model_helpers.h"

namespace tabulon::test {
namespace {

using namespace FX;

class FormatDialogs : public OperationDialogs {
 protected:
  void SetUp() override {
    OperationDialogs::SetUp();
    image = EverydayDisk(dir);
    Start({image});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
  }
  // The person chooses the item with that value, as a click in the list does.
  static void Choose(FXKPvComboBox* box, uint32_t value) {
    const FXint i = box->findValue(value);
    ASSERT_GE(i, 0) << "no item with value " << value;
    box->setCurrentItem(i, TRUE);
  }
  static std::vector<uint32_t> Values(FXKPvComboBox* box) {
    std::vector<uint32_t> out;
    for (FXint i = 0; i < box->getNumItems(); ++i)
      out.push_back(static_cast<uint32_t>(reinterpret_cast<FXuval>(box->getItemData(i))));
    return out;
  }
  // The person replaces the field's text by typing.
  void Retype(FXDialogBox* dialog, FXKPvLabelField* field, const std::string& text) {
    field->textField()->setFocus();
    Key(dialog, KEY_End);
    for (int i = 0; i < 70; ++i) Key(dialog, KEY_BackSpace);
    Type(dialog, text);
  }
  std::string image;
  std::vector<uint32_t> ids;
};

struct FormatCase {
  const char* name;
  size_t partition;
  Part part;
  uint32_t kind;
  const char* label;
  const char* blkid_type;
};

const FormatCase kFormatCases[] = {
    {"fat16-again", 0, kFat, 5, "NEWVOL", "vfat"},
    {"fat16-to-ext2", 0, kFat, 3, "linuxvol", "ext2"},
};
// A partition without a file system: the engine answers no label for it, so the queue method
// reads none back and the person's label is lost.
const FormatCase kFormatUnformatted = {"raw-to-fat16", 3, kRaw, 5, "RAWFAT", "vfat"};

// The person's part in the format dialog: a file system, a label, Enter.
void FormatWith(OperationDialogs& t, FXKPvFormatDialog& dialog, const FormatCase& c,
                const std::function<void(FXKPvComboBox*, uint32_t)>& choose,
                const std::function<void(FXKPvLabelField*, const std::string&)>& retype) {
  EXPECT_TRUE(dialog.warningRow()->shown());
  EXPECT_TRUE(dialog.okButton()->isEnabled());
  choose(dialog.fileSystemBox(), c.kind);
  retype(dialog.labelField(), c.label);
  EXPECT_EQ(EngineQuery(ENGINE_FS), c.kind);
  (void)t;
}

TEST_F(FormatDialogs, AFormatIsQueuedWithTheChosenFileSystemAndLabel) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.name);
    image = EverydayDisk(dir, std::string(c.name) + ".img");
    Restart({image});
    ids = PartitionIds(1);
    ASSERT_TRUE(browser->prepareFormat(ids[c.partition]));
    FXKPvFormatDialog dialog(owner, browser.get(), kOperationDialogOptions);
    const FXuint result = Run(&dialog, [&] {
      FormatWith(*this, dialog, c, [](FXKPvComboBox* box, uint32_t v) { Choose(box, v); },
                 [&](FXKPvLabelField* field, const std::string& text) { Retype(&dialog, field, text); });
      // Enter in the label field presses OK.
      Key(&dialog, KEY_Return);
    });
    ASSERT_EQ(result, 1u);
    browser->queueFormat();
    browser->resetEngineState();
    EXPECT_EQ(StepNames(), std::vector<std::string>{"formatting"});
    const Records records = JournalRecords();
    EXPECT_NE(std::find(records.begin(), records.end(), std::make_pair(uint32_t{ENGINE_FORMAT}, c.kind)),
              records.end());
    EXPECT_EQ(Query(ids[c.partition], ENGINE_FS), c.kind);
    // The step's label is the person's, in the bytes of the chosen file system.
    std::string queued_label = "(none)";
    for (auto [code, value] : records)
      if (code == ENGINE_LABEL) {
        size_t length = 0;
        const void* bytes = EngineTextBytes(value, &length);
        if (bytes) queued_label = Utf8(engineTextToString(bytes, static_cast<int32_t>(c.kind)));
      }
    EXPECT_EQ(queued_label, c.label);
  }
}

// A format queued with the person's label makes that volume, also where there was no file system,
// and touches nothing else.
TEST_F(FormatDialogs, AQueuedFormatIsWhatTheJudgesReadAndTheOtherVolumesStayAsTheyWere) {
  for (const FormatCase& c : {kFormatCases[0], kFormatCases[1], kFormatUnformatted}) {
    SCOPED_TRACE(c.name);
    image = EverydayDisk(dir, std::string(c.name) + "-commit.img");
    Restart({image});
    ids = PartitionIds(1);
    const std::string ext_before = FileManifest(dir, image, kExt, false);
    const std::string swap_before = SectorsSha256(image, kSwap.start, kSwap.size);
    ASSERT_TRUE(browser->prepareFormat(ids[c.partition]));
    FXKPvFormatDialog dialog(owner, browser.get(), kOperationDialogOptions);
    ASSERT_EQ(Run(&dialog, [&] {
                FormatWith(*this, dialog, c, [](FXKPvComboBox* box, uint32_t v) { Choose(box, v); },
                           [&](FXKPvLabelField* field, const std::string& text) { Retype(&dialog, field, text); });
                Key(&dialog, KEY_Return);
              }),
              1u);
    browser->queueFormat();
    browser->resetEngineState();
    EngineCommit();
    EXPECT_EQ(EngineQuery(ENGINE_ERROR), 0u);
    EXPECT_EQ(Blkid(image, c.part, "TYPE"), c.blkid_type);
    EXPECT_EQ(Blkid(image, c.part, "LABEL"), c.label);
    if (c.kind == 5)
      ExpectCleanFat(dir, image, c.part);
    else
      ExpectCleanExt2(dir, image, c.part);
    EXPECT_EQ(FileManifest(dir, image, kExt, false), ext_before);
    ExpectCleanExt2(dir, image, kExt);
    EXPECT_EQ(SectorsSha256(image, kSwap.start, kSwap.size), swap_before);
  }
}

TEST_F(FormatDialogs, TheFileSystemListOffersWhatTheEngineCanFillAndPutsTheStartBack) {
  // A format always makes a file system (the one the partition type names where it has none); a
  // conversion may leave a partition without one unformatted.
  struct Case {
    const char* name;
    size_t partition;
    bool format;
    bool unformatted_offered;
  };
  const Case cases[] = {{"format FAT16", 0, true, false},
                        {"format ext2", 1, true, false},
                        {"format without a file system", 3, true, false},
                        {"convert FAT16", 0, false, false},
                        {"convert without a file system", 3, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.format ? browser->prepareFormat(ids[c.partition]) : browser->prepareContext(ids[c.partition]));
    const uint32_t start_fs = EngineQuery(ENGINE_FS), start_block = EngineQuery(ENGINE_BLOCK);
    const uint32_t start_desired = EngineQuery(ENGINE_DESIRED_BLOCK);
    std::unique_ptr<FXKPvOperationDialog> dialog;
    FXKPvFSComboBox* box = nullptr;
    if (c.format) {
      auto* format = new FXKPvFormatDialog(owner, browser.get(), kOperationDialogOptions);
      box = format->fileSystemBox();
      dialog.reset(format);
    } else {
      auto* convert = new FXKPvConvertDialog(owner, browser.get(), kOperationDialogOptions);
      box = convert->fileSystemBox();
      dialog.reset(convert);
    }
    dialog->create();
    dialog->refresh(REFRESH_ALL);
    const std::vector<uint32_t> offered = Values(box);
    // Offered in the browser's order, each one a kind the engine fills the context with.
    std::vector<uint32_t> fillable;
    for (int32_t kind : FXKPvBrowser::fsPreference) {
      if (kind == 0) continue;
      EngineCommand(ENGINE_FS, static_cast<uint32_t>(kind));
      EngineCommand(ENGINE_BLOCK, 0);
      if (EngineQuery(ENGINE_IS_CONTEXT_FILLED)) fillable.push_back(static_cast<uint32_t>(kind));
    }
    EngineCommand(ENGINE_FS, start_fs);
    EngineCommand(ENGINE_BLOCK, start_desired ? start_block : 0);
    std::vector<uint32_t> expected = fillable;
    if (c.unformatted_offered) expected.insert(expected.begin(), 0u);
    EXPECT_EQ(offered, expected);
    // 16 MiB are too few clusters for FAT32.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), 6u), 0);
    dialog->refresh(REFRESH_ALL);
    EXPECT_EQ(EngineQuery(ENGINE_FS), start_fs);
    EXPECT_EQ(EngineQuery(ENGINE_DESIRED_BLOCK), start_desired);
    EXPECT_EQ(box->currentValue(99), start_fs);
    dialog.reset();
    browser->resetEngineState();
  }
}

TEST_F(FormatDialogs, TheClusterListStartsAutomaticAndAFileSystemChoiceResetsIt) {
  ASSERT_TRUE(browser->prepareFormat(ids[0]));
  FXKPvFormatDialog dialog(owner, browser.get(), kOperationDialogOptions);
  dialog.create();
  dialog.refresh(REFRESH_ALL);
  FXKPvClusterComboBox* cluster = dialog.clusterBox();
  ASSERT_GT(cluster->getNumItems(), 1);
  EXPECT_EQ(Values(cluster).front(), 0u);
  EXPECT_EQ(Utf8(cluster->getItemText(0)).rfind("Auto (", 0), 0u) << Utf8(cluster->getItemText(0));
  EXPECT_TRUE(cluster->isEnabled());
  // A size of the person's: the engine keeps it as desired.
  const uint32_t chosen = Values(cluster).back();
  Choose(cluster, chosen);
  EXPECT_EQ(EngineQuery(ENGINE_BLOCK), chosen);
  EXPECT_NE(EngineQuery(ENGINE_DESIRED_BLOCK), 0u);
  EXPECT_EQ(cluster->currentValue(99), chosen);
  // Another file system starts with the automatic size again.
  Choose(dialog.fileSystemBox(), 3);
  EXPECT_EQ(EngineQuery(ENGINE_DESIRED_BLOCK), 0u);
  EXPECT_EQ(cluster->currentValue(99), 0u);
  // Linux swap has no cluster size: the list is empty and disabled; its label none.
  Choose(dialog.fileSystemBox(), 7);
  EXPECT_EQ(cluster->getNumItems(), 0);
  EXPECT_FALSE(cluster->isEnabled());
  EXPECT_FALSE(dialog.labelField()->textField()->isEnabled());
  browser->resetEngineState();
}

TEST_F(FormatDialogs, TheLabelFieldTakesAsManyCharactersAsTheFileSystemKeeps) {
  ASSERT_TRUE(browser->prepareFormat(ids[0]));
  FXKPvFormatDialog dialog(owner, browser.get(), kOperationDialogOptions);
  struct Case {
    uint32_t kind;
    int columns;
  };
  const Case cases[] = {{5, 11}, {4, 32}, {3, 16}, {5, 11}};
  Run(&dialog, [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      if (dialog.fileSystemBox()->findValue(c.kind) < 0) continue;  // the engine cannot make it here
      Choose(dialog.fileSystemBox(), c.kind);
      EXPECT_EQ(dialog.labelField()->textField()->getNumColumns(), c.columns);
      Retype(&dialog, dialog.labelField(), std::string(40, 'x'));
      EXPECT_EQ(dialog.labelField()->textField()->getText().length(), c.columns);
      // What the field hands to the engine.
      EXPECT_EQ(Utf8(dialog.labelField()->labelText()), std::string(static_cast<size_t>(c.columns), 'x'));
    }
    Key(&dialog, KEY_Escape);
  });
  browser->resetEngineState();
}

TEST_F(FormatDialogs, APendingFormatHidesTheWarning) {
  ASSERT_TRUE(browser->prepareFormat(ids[0]));
  {
    FXKPvFormatDialog dialog(owner, browser.get(), kOperationDialogOptions);
    ASSERT_EQ(Run(&dialog, [&] { Key(&dialog, KEY_Return); }), 1u);
    browser->queueFormat();
    browser->resetEngineState();
  }
  ASSERT_TRUE(browser->prepareFormat(ids[0]));
  FXKPvFormatDialog again(owner, browser.get(), kOperationDialogOptions);
  Run(&again, [&] {
    EXPECT_FALSE(again.warningRow()->shown());
    Key(&again, KEY_Escape);
  });
  browser->resetEngineState();
}

TEST_F(FormatDialogs, ANewLabelIsWhatBlkidReadsAndACancelPutsTheOldOneBack) {
  struct Case {
    const char* name;
    size_t partition;
    Part part;
    bool fat;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"FAT16", 0, kFat, true, "OLDNAME", "NEWFAT"},
      {"ext2", 1, kExt, false, "extlabel", "sixteen-chars-ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string files_before = FileManifest(dir, image, c.part, c.fat);
    // A cancel after several edits leaves the old label and no step.
    ASSERT_TRUE(browser->prepareMountedOrLocked(ids[c.partition]));
    {
      FXKPvLabelDialog dialog(owner, browser.get(), kOperationDialogOptions);
      EXPECT_EQ(Run(&dialog, [&] {
                  EXPECT_FALSE(dialog.okButton()->isEnabled());
                  Retype(&dialog, dialog.labelField(), "first");
                  EXPECT_TRUE(dialog.okButton()->isEnabled());
                  Retype(&dialog, dialog.labelField(), "second");
                  Key(&dialog, KEY_Escape);
                }),
                0u);
    }
    browser->resetEngineState();
    EngineCommand(ENGINE_ID, ids[c.partition]);
    EXPECT_EQ(Utf8(engineTextToString()), c.before);
    // Typing the old label back disables OK again; a new one is queued on OK.
    ASSERT_TRUE(browser->prepareMountedOrLocked(ids[c.partition]));
    FXKPvLabelDialog dialog(owner, browser.get(), kOperationDialogOptions);
    ASSERT_EQ(Run(&dialog, [&] {
                Retype(&dialog, dialog.labelField(), "x");
                Retype(&dialog, dialog.labelField(), c.before);
                EXPECT_FALSE(dialog.okButton()->isEnabled());
                Retype(&dialog, dialog.labelField(), c.after);
                EXPECT_TRUE(dialog.okButton()->isEnabled());
                Key(&dialog, KEY_Return);
              }),
              1u);
    browser->queueLabel();
    browser->resetEngineState();
  }
  EXPECT_EQ(StepNames(), (std::vector<std::string>{"changing label", "changing label"}));
  EngineCommit();
  ASSERT_EQ(EngineQuery(ENGINE_ERROR), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Blkid(image, c.part, "LABEL"), c.after);
  }
  ExpectCleanFat(dir, image, kFat);
  ExpectCleanExt2(dir, image, kExt);
}

// The label field refuses what FAT forbids in a label as it refuses more characters than the
// label holds, typed or pasted, in the format dialog and in the label dialog alike; the engine
// refuses such a label when it is queued; and the label the person ends with reaches the volume as
// one fsck.fat passes.
TEST_F(FormatDialogs, TheLabelFieldRefusesWhatFatForbids) {
  struct Case {
    std::string typed, kept;
  };
  std::vector<Case> cases = {{"my*label?to", "mylabelto"}, {" LEAD", "LEAD"}, {"lower", "lower"}};
  for (char c : std::string("*?.,;:/\\|+=<>[]\"")) cases.push_back({std::string("A") + c + "B", "AB"});
  // A paste comes whole, and is refused whole when it holds what FAT forbids: control characters
  // and letters outside ASCII too (fsck.fat refuses those in a label as well).
  const std::vector<Case> pasted = {{"A\tB", ""},           {"A\x01" "B", ""}, {"A\x7f" "B", ""},
                                    {"CAF\xC3\xA9", ""},    {"my*label?to", ""}, {"GOOD ONE", "GOOD ONE"}};
  auto paste = [](FXKPvLabelField* field, const std::string& text) {
    FXTextField* edit = field->textField();
    edit->handle(edit, FXSEL(SEL_COMMAND, FXTextField::ID_INSERT_STRING), const_cast<char*>(text.c_str()));
  };
  auto judge = [&](FXDialogBox* dialog, FXKPvLabelField* field) {
    for (const Case& c : cases) {
      SCOPED_TRACE("typed \"" + c.typed + "\"");
      Retype(dialog, field, c.typed);
      EXPECT_EQ(field->textField()->getText().text(), c.kept);
      EXPECT_EQ(Utf8(field->labelText()), c.kept);
      EXPECT_EQ(Utf8(engineTextToString()), c.kept);
    }
    for (const Case& c : pasted) {
      SCOPED_TRACE("pasted \"" + c.typed + "\"");
      Retype(dialog, field, "");
      paste(field, c.typed);
      EXPECT_EQ(field->textField()->getText().text(), c.kept);
      EXPECT_EQ(Utf8(engineTextToString()), c.kept);
    }
  };
  ASSERT_TRUE(browser->prepareFormat(ids[0]));
  {
    FXKPvFormatDialog dialog(owner, browser.get(), kOperationDialogOptions);
    Run(&dialog, [&] {
      Choose(dialog.fileSystemBox(), 5);
      judge(&dialog, dialog.labelField());
      Key(&dialog, KEY_Escape);
    });
  }
  browser->resetEngineState();
  ASSERT_TRUE(browser->prepareMountedOrLocked(ids[0]));
  {
    FXKPvLabelDialog dialog(owner, browser.get(), kOperationDialogOptions);
    ASSERT_EQ(Run(&dialog, [&] {
                judge(&dialog, dialog.labelField());
                Retype(&dialog, dialog.labelField(), "my*label?to");
                Key(&dialog, KEY_Return);
              }),
              1u);
    browser->queueLabel();
    browser->resetEngineState();
  }
  // Handed to the engine past the field, the label is refused and no step is queued.
  EngineCommand(ENGINE_ID, ids[0]);
  uint8_t bad[64] = {'M', 'Y', '*', 'L', 'A', 'B', 'E', 'L'};
  EngineCommand(ENGINE_LABEL, EngineText(bad, sizeof bad));
  EXPECT_EQ(EngineQuery(ENGINE_ERROR), 13u);
  browser->resetEngineState();
  EXPECT_EQ(StepNames(), std::vector<std::string>{"changing label"});
  EngineCommit();
  ASSERT_EQ(EngineQuery(ENGINE_ERROR), 0u);
  EXPECT_EQ(Blkid(image, kFat, "LABEL"), "mylabelto");
  ExpectCleanFat(dir, image, kFat);
}

TEST_F(FormatDialogs, TheLetterListEndsWithNoneAndACancelPutsTheLetterBack) {
  image = EverydayDisk(dir, "lettered.img");
  StartWithVolume(image, kFat.start, kFat.size, 'D');
  ids = PartitionIds(1);
  ASSERT_TRUE(browser->prepareLocked(ids[0]));
  const uint32_t letter = EngineQuery(ENGINE_LETTER);
  FXKPvLetterDialog dialog(owner, browser.get(), kOperationDialogOptions);
  uint32_t chosen = 0;
  EXPECT_EQ(Run(&dialog, [&] {
              FXKPvLetterComboBox* box = dialog.letterBox();
              const std::vector<uint32_t> values = Values(box);
              ASSERT_FALSE(values.empty());
              EXPECT_EQ(values.back(), FXKPvLetterComboBox::kNoLetterValue);
              EXPECT_LE(box->getNumVisible(), 10);
              EXPECT_EQ(Utf8(dialog.currentLetterLabel()->getText()), Utf8(driveLetterText(letter & 0xffff)));
              // The partition's own letter is listed, and it is the current item.
              EXPECT_EQ(box->currentValue(), (letter & 0xffff) >= 'C' && (letter & 0xffff) <= 'Z'
                                                 ? (letter & 0xffff)
                                                 : FXKPvLetterComboBox::kNoLetterValue);
              EXPECT_FALSE(dialog.okButton()->isEnabled());
              // Another choice by keyboard: the list moves with the arrow keys.
              box->setFocus();
              Key(&dialog, box->getCurrentItem() == 0 ? KEY_Down : KEY_Up);
              chosen = box->currentValue();
              EXPECT_NE(EngineQuery(ENGINE_LETTER), letter);
              EXPECT_TRUE(dialog.okButton()->isEnabled());
              Key(&dialog, KEY_Escape);
            }),
            0u);
  EXPECT_NE(chosen, 0u);
  EXPECT_EQ(EngineQuery(ENGINE_LETTER), letter);
  browser->resetEngineState();
}

TEST_F(FormatDialogs, AConvertIsEnabledOnlyByAChangeAndKeepsEveryFile) {
  // A logical FAT16 volume holding the files, made primary.
  constexpr Part kLogical{4096, 32768};
  image = MakeImage(dir, "logical.img",
                    {64ull << 20, "label: dos\nstart=2048, size=49152, type=5\nstart=4096, size=32768, type=6\n",
                     {{5, "mkfs.vfat -F 16 -n LOGICAL"}}});
  Shell("mcopy -s -i " + ShellQuote(image + "@@" + std::to_string(kLogical.start * 512)) + " " +
        ShellQuote(FixtureFiles(dir)) + "/* ::/");
  const std::string files_before = FileManifest(dir, image, kLogical, true);
  Restart({image});
  ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(browser->prepareContext(ids[0]));
  FXKPvConvertDialog dialog(owner, browser.get(), kOperationDialogOptions);
  ASSERT_EQ(Run(&dialog, [&] {
              EXPECT_FALSE(dialog.okButton()->isEnabled());
              FXKPvPTComboBox* primary = dialog.primaryBox();
              EXPECT_EQ(primary->currentValue(), 0u);
              ASSERT_TRUE(primary->isEnabled()) << "the engine makes a logical partition primary";
              EXPECT_EQ(dialog.fileSystemBox()->findValue(0), -1) << "a formatted volume is not offered unformatted";
              Choose(primary, 1);
              EXPECT_EQ(EngineQuery(ENGINE_PRIMARY), 1u);
              EXPECT_TRUE(dialog.okButton()->isEnabled());
              Choose(primary, 0);
              EXPECT_FALSE(dialog.okButton()->isEnabled());
              // By keyboard this time.
              primary->setFocus();
              Key(&dialog, KEY_Down);
              EXPECT_EQ(EngineQuery(ENGINE_PRIMARY), 1u);
              EXPECT_TRUE(dialog.okButton()->isEnabled());
              dialog.okButton()->setFocus();
              Key(&dialog, KEY_Return);
            }),
            1u);
  browser->queueConvert();
  browser->resetEngineState();
  EXPECT_EQ(StepNames(), std::vector<std::string>{"converting partition"});
  EngineCommit();
  ASSERT_EQ(EngineQuery(ENGINE_ERROR), 0u);
  const std::vector<JsonPartition> after = DataPartitions(SfdiskJson(image));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_LE(after[0].number, 4) << "a primary partition";
  const Part now{after[0].start, after[0].size};
  EXPECT_EQ(FileManifest(dir, image, now, true), files_before);
  ExpectCleanFat(dir, image, now);
  EXPECT_EQ(Blkid(image, now, "LABEL"), "LOGICAL");
}

// A primary FAT32 volume beside an extended partition with free space after its logical, converted
// to FAT16 with Enter on the file-system list for OK. The volume keeps the LBA form of its type
// (0x0C becomes 0x0E), as the engine's type rules keep it for any entry that had it. The extended
// entry is written to end at its last logical, as the engine fits it; the free space the person
// saw after the logical is still there, whole, and still takes a logical partition.
TEST_F(FormatDialogs, AConvertByKeyboardKeepsTheFreeSpaceThePersonSaw) {
  constexpr Part kFat32{2048, 139264}, kLogical{143360, 32768};
  constexpr uint64_t kExtendedStart = 141312;
  image = MakeImage(dir, "extended.img",
                    {256ull << 20,
                     "label: dos\nstart=2048, size=139264, type=c\nstart=141312, size=131072, type=5\n"
                     "start=143360, size=32768, type=83\n",
                     {{1, "mkfs.vfat -F 32 -n BRAVO"},
                      {5, "mke2fs -q -F -t ext2 -b 1024 -I 128 -O ^resize_inode,^dir_index -L delta"}}});
  Shell("mcopy -s -i " + ShellQuote(image + "@@" + std::to_string(kFat32.start * 512)) + " " +
        ShellQuote(FixtureFiles(dir)) + "/* ::/");
  const std::string files_before = FileManifest(dir, image, kFat32, true);
  Restart({image});
  // The free areas as the views show them: (begin, size) of every unallocated item.
  auto freeAreas = [&] {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    auto disks = Children(*browser, nullptr);
    for (auto& item : Children(*browser, disks.at(0).get())) {
      auto* h = dynamic_cast<FXKPvHolder*>(item.get());
      if (h && h->kind() == KIND_UNALLOCATED && h->begin >= kLogical.start) out.emplace_back(h->begin, h->size);
    }
    return out;
  };
  const auto seen = freeAreas();
  ASSERT_EQ(seen.size(), 1u);
  ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_TRUE(browser->prepareContext(ids[0]));
  FXKPvConvertDialog dialog(owner, browser.get(), kOperationDialogOptions);
  ASSERT_EQ(Run(&dialog, [&] {
              Key(&dialog, KEY_f, ALTMASK, "f");  // "&File system:"
              FXKPvFSComboBox* fs = dialog.fileSystemBox();
              while (fs->currentValue() != 5 && fs->getCurrentItem() + 1 < fs->getNumItems()) Key(&dialog, KEY_Down);
              while (fs->currentValue() != 5 && fs->getCurrentItem() > 0) Key(&dialog, KEY_Up);
              ASSERT_EQ(EngineQuery(ENGINE_FS), 5u);
              ASSERT_TRUE(dialog.okButton()->isEnabled());
              Key(&dialog, KEY_Return);
            }),
            1u);
  browser->queueConvert();
  browser->resetEngineState();
  EngineCommit();
  ASSERT_EQ(EngineQuery(ENGINE_ERROR), 0u);
  std::vector<std::string> table;
  for (const SfdiskEntry& e : SfdiskEntries(image))
    table.push_back(std::to_string(e.number) + ":" + std::to_string(e.start) + "+" + std::to_string(e.size) + ":" +
                    std::to_string(e.type));
  EXPECT_EQ(table, (std::vector<std::string>{
                       "1:2048+139264:14",
                       "2:141312+" + std::to_string(kLogical.start + kLogical.size - kExtendedStart) + ":5",
                       "5:143360+32768:131"}));
  EXPECT_EQ(Blkid(image, kFat32, "VERSION"), "FAT16");
  EXPECT_EQ(FileManifest(dir, image, kFat32, true), files_before);
  ExpectCleanFat(dir, image, kFat32);
  ExpectCleanExt2(dir, image, kLogical);
  // Read again from the disk, the free space is what the person saw, and a logical partition fits.
  Restart({image});
  browser = std::make_unique<FXKPvBrowser>(app);
  EXPECT_EQ(freeAreas(), seen);
  auto disks = Children(*browser, nullptr);
  std::unique_ptr<FXKBrowserItem> area;
  for (auto& item : Children(*browser, disks.at(0).get()))
    if (item->kind() == KIND_UNALLOCATED) area = std::move(item);
  ASSERT_TRUE(area);
  browser->setCurrentItem(area.get(), false);
  ASSERT_TRUE(browser->prepareCreate());
  EngineCommand(ENGINE_PRIMARY, 0);
  EngineCommand(ENGINE_FS, 3);
  EXPECT_EQ(EngineQuery(ENGINE_IS_CONTEXT_FILLED), 1u);
  EXPECT_EQ(EngineQuery(ENGINE_PRIMARY), 0u);
  EngineCommand(ENGINE_FLUSH, 0);
  browser->resetEngineState();
}

TEST_F(FormatDialogs, EveryDialogFitsASmallScreenAndItsCaptionsCarryAccelerators) {
  ASSERT_TRUE(browser->prepareFormat(ids[0]));
  std::vector<std::unique_ptr<FXKPvOperationDialog>> dialogs;
  dialogs.emplace_back(new FXKPvFormatDialog(owner, browser.get(), kOperationDialogOptions));
  dialogs.emplace_back(new FXKPvLabelDialog(owner, browser.get(), kOperationDialogOptions));
  dialogs.emplace_back(new FXKPvLetterDialog(owner, browser.get(), kOperationDialogOptions));
  dialogs.emplace_back(new FXKPvConvertDialog(owner, browser.get(), kOperationDialogOptions));
  for (auto& d : dialogs) {
    SCOPED_TRACE(d->getClassName());
    d->create();
    d->refresh(REFRESH_ALL);
    EXPECT_LE(d->getDefaultWidth(), 640);
    EXPECT_LE(d->getDefaultHeight(), 480);
    EXPECT_GE(d->getDefaultWidth(), 350);
    EXPECT_EQ(d->helpButton(), nullptr);
  }
  auto* format = static_cast<FXKPvFormatDialog*>(dialogs[0].get());
  format->show(PLACEMENT_OWNER);
  auto focused = [&] {
    FXWindow* w = format;
    while (w->getFocus()) w = w->getFocus();
    return w;
  };
  // The window manager gives the shown dialog the focus; the default button has it from the
  // start, and Tab goes from control to control, from the last button round to the first control.
  FXEvent focus{};
  format->handle(format, FXSEL(SEL_FOCUSIN, 0), &focus);
  EXPECT_EQ(focused(), format->okButton()) << focused()->getClassName();
  Key(format, KEY_Tab);
  EXPECT_EQ(focused(), format->cancelButton()) << focused()->getClassName();
  Key(format, KEY_Tab);
  EXPECT_EQ(focused(), format->labelField()->textField()) << focused()->getClassName();
  Key(format, KEY_Tab);
  EXPECT_TRUE(focused()->isChildOf(format->fileSystemBox())) << focused()->getClassName();
  // Alt and a caption's underlined letter move the focus to the control it names.
  Key(format, KEY_t, ALTMASK, "t");
  EXPECT_TRUE(focused()->isChildOf(format->clusterBox())) << focused()->getClassName();
  Key(format, KEY_l, ALTMASK, "l");
  EXPECT_EQ(focused(), format->labelField()->textField()) << focused()->getClassName();
  Key(format, KEY_f, ALTMASK, "f");
  EXPECT_TRUE(focused()->isChildOf(format->fileSystemBox())) << focused()->getClassName();
  format->hide();
  browser->resetEngineState();
}

// Nothing is clicked: the keys reach a control from the moment the dialog opens. The default
// button takes the focus when it is on; else the first control does.
TEST_F(FormatDialogs, TheKeysReachAControlAsSoonAsTheDialogOpens) {
  struct Case {
    const char* name;
    std::function<bool()> prepare;
    std::function<FXKPvOperationDialog*()> make;
    std::function<FXWindow*(FXKPvOperationDialog*)> expected;
    // The person's keys, what they did, and the key that ends the dialog with `result`.
    std::function<void(FXKPvOperationDialog*)> keys;
    FXuint result;
  };
  const Case cases[] = {
      {"label: OK is off, the label field takes the typing",
       [&] { return browser->prepareMountedOrLocked(ids[0]); },
       [&] { return new FXKPvLabelDialog(owner, browser.get(), kOperationDialogOptions); },
       [](FXKPvOperationDialog* d) -> FXWindow* { return static_cast<FXKPvLabelDialog*>(d)->labelField()->textField(); },
       [](FXKPvOperationDialog* d) {
         auto* label = static_cast<FXKPvLabelDialog*>(d);
         const std::string before = Utf8(label->labelField()->textField()->getText());
         Type(d, "Q");
         EXPECT_EQ(Utf8(label->labelField()->textField()->getText()).size(), before.size() + 1);
         EXPECT_NE(Utf8(label->labelField()->textField()->getText()).find('Q'), std::string::npos);
         EXPECT_TRUE(d->okButton()->isEnabled());
         Key(d, KEY_Escape);
       },
       0u},
      {"format: OK is on and the default button, Space presses it",
       [&] { return browser->prepareFormat(ids[0]); },
       [&] { return new FXKPvFormatDialog(owner, browser.get(), kOperationDialogOptions); },
       [](FXKPvOperationDialog* d) -> FXWindow* { return d->okButton(); },
       [](FXKPvOperationDialog* d) { Key(d, KEY_space, 0, " "); },
       1u},
      {"letter: OK is off, the letter list moves with the arrow keys",
       // A volume with a letter: the list then has free letters besides "None".
       [&] {
         image = EverydayDisk(dir, "lettered.img");
         StartWithVolume(image, kFat.start, kFat.size, 'D');
         ids = PartitionIds(1);
         return browser->prepareLocked(ids[0]);
       },
       [&] { return new FXKPvLetterDialog(owner, browser.get(), kOperationDialogOptions); },
       [](FXKPvOperationDialog* d) -> FXWindow* { return static_cast<FXKPvLetterDialog*>(d)->letterBox(); },
       [](FXKPvOperationDialog* d) {
         FXKPvLetterComboBox* box = static_cast<FXKPvLetterDialog*>(d)->letterBox();
         const uint32_t before = box->currentValue();
         Key(d, box->getCurrentItem() == 0 ? KEY_Down : KEY_Up);
         EXPECT_NE(box->currentValue(), before);
         EXPECT_TRUE(d->okButton()->isEnabled());
         Key(d, KEY_Escape);
       },
       0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.prepare());
    std::unique_ptr<FXKPvOperationDialog> dialog(c.make());
    FXWindow* expected = c.expected(dialog.get());
    EXPECT_EQ(Run(dialog.get(), [&] {
                FXWindow* focused = focusedWindow(dialog.get());
                ASSERT_NE(focused, dialog.get()) << "nothing has the focus";
                EXPECT_TRUE(focused == expected || focused->isChildOf(expected)) << focused->getClassName();
                c.keys(dialog.get());
              }),
              c.result);
    browser->resetEngineState();
  }
}

}  // namespace
}  // namespace tabulon::test
