// The root-directory, i-node, partition-type and cluster-size dialogs over a running engine and a
// disk of FAT16 and ext2 volumes with files: prepared as the command handlers prepare them, edited
// as a person does (arrow keys, typed values, a row chosen), OK, queued, committed, and the image
// judged by the peer tools (minfo, dumpe2fs, sfdisk, fsck.fat, e2fsck) with every file kept.
#include "dialogs/operations/parameter_dialogs.h"

#include <fxkeys.h>

#include <regex>
#include <string>
#include <vector>

#include "dialogs/operations/dialog_controls.h"
#include "engine/common/types.h"
#include "gui/views/browser_view.h"
#include "gui/views/icon_list.h"
#include "gui/widgets/spinner.h"
#include "tests/dialogs/operations/dialog_fixture.h"

namespace tabulon::test {
namespace {

using namespace FX;

// A number the peer tool prints after the words (for example "max available root directory slots"), -1 when none.
long long Field(const std::string& text, const std::string& words) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(words + R"([^0-9\n]*([0-9]+))"))) return -1;
  return std::stoll(m[1]);
}

// A number the peer tool prints before the words (for example "512 root directory entries").
long long CountBefore(const std::string& text, const std::string& words) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("([0-9]+) " + words))) return -1;
  return std::stoll(m[1]);
}

class ParameterDialogs : public OperationDialogs {
 protected:
  void SetUp() override {
    OperationDialogs::SetUp();
    image = EverydayDisk(dir);
    fatFiles = FileManifest(dir, image, kFat, true);
    extFiles = FileManifest(dir, image, kExt, false);
    ASSERT_NE(fatFiles.find("readme.txt"), std::string::npos);
    Start({image});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 4u);
  }
  // The FAT volume's boot sector as fsck.fat reads it (minfo refuses some layouts it can check).
  std::string FatBoot() { return Shell("fsck.fat -v -n " + ShellQuote(Extract(dir, image, kFat, "boot.fat"))); }
  std::string Dumpe2fs() { return Shell("dumpe2fs -h " + ShellQuote(Extract(dir, image, kExt, "dump.ext2"))); }
  void Commit() {
    EngineCommit();
    EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0u);
  }
  // Both volumes clean and every file of each as it was.
  void ExpectFilesKept() {
    ExpectCleanFat(dir, image, kFat);
    ExpectCleanExt2(dir, image, kExt);
    EXPECT_EQ(FileManifest(dir, image, kFat, true), fatFiles);
    EXPECT_EQ(FileManifest(dir, image, kExt, false), extFiles);
  }
  static void PressOk(FXKPvOperationDialog& d) {
    ASSERT_TRUE(d.okButton()->isEnabled());
    d.handle(d.okButton(), FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
  }
  std::string image, fatFiles, extFiles;
  std::vector<uint32_t> ids;
};

TEST_F(ParameterDialogs, TheRootDirectoryGrowsBySectorsOfEntriesAndTheVolumeKeepsItsFiles) {
  const long long before = CountBefore(FatBoot(), "root directory entries");
  ASSERT_EQ(before, 512);
  ASSERT_TRUE(browser->prepareContext(ids[0]));
  FXKPvResizeRootDialog dialog(owner, browser.get(), kOperationDialogOptions);
  const FXuint result = Run(&dialog, [&] {
    EXPECT_EQ(Utf8(dialog.currentLabel()->getText()), "512");
    EXPECT_FALSE(dialog.okButton()->isEnabled()) << "nothing changed yet";
    FXKRootEntryesSpinner* s = dialog.spinner();
    EXPECT_EQ(Utf8(s->textEntry()->getText()), "512") << "the spinner starts from the volume's size";
    // One sector of 512 bytes holds 16 entries: the arrows step by them, within 512..65520.
    EXPECT_EQ(s->getIncrement(), 16);
    EXPECT_EQ(s->getMinimum(), 512);
    EXPECT_EQ(s->getMaximum(), 65520);
    // Four steps: 64 entries more, four sectors, one cluster of the volume (the data area stays
    // where its clusters begin).
    s->textEntry()->setFocus();
    for (int i = 0; i < 4; ++i) Key(&dialog, KEY_Up);
    EXPECT_EQ(EngineQuery(ENGINE_ROOT_ENTRIES), 576u);
    EXPECT_EQ(Utf8(s->textEntry()->getText()), "576");
    EXPECT_EQ(Utf8(dialog.currentLabel()->getText()), "512") << "the present size stays shown";
    PressOk(dialog);
  });
  ASSERT_EQ(result, 1u);
  browser->queueResizeRoot();
  browser->resetEngineState();
  EXPECT_EQ(StepNames(), std::vector<std::string>{"resizing partition"});
  Commit();
  EXPECT_EQ(CountBefore(FatBoot(), "root directory entries"), 576);
  ExpectFilesKept();
}

// The root size the dialog shows once chosen, the one the queued step plans and the one the commit
// writes are one and the same, whether or not it is a whole number of the volume's clusters.
TEST_F(ParameterDialogs, TheRootSizeShownIsTheOnePlannedAndTheOneWritten) {
  ASSERT_EQ(CountBefore(FatBoot(), "bytes per cluster"), 2048) << "the fixture's cluster holds 64 entries";
  for (const uint32_t asked : {528u, 544u, 560u, 576u, 1040u}) {
    SCOPED_TRACE(asked);
    ASSERT_TRUE(browser->prepareContext(ids[0]));
    EngineCommand(ENGINE_ROOT_ENTRIES, asked);
    const uint32_t shown = EngineQuery(ENGINE_ROOT_ENTRIES);
    EXPECT_EQ(shown, asked) << "whole sectors of entries are taken as they are";
    browser->queueResizeRoot();
    browser->resetEngineState();
    EXPECT_EQ(Query(PartitionIds(1).at(0), ENGINE_ROOT_ENTRIES), shown) << "the plan";
    Commit();
    EXPECT_EQ(CountBefore(FatBoot(), "root directory entries"), shown) << "what was written";
    ExpectFilesKept();
    ids = PartitionIds(1);
  }
}

TEST_F(ParameterDialogs, TheInodeSpinnerStepsDownToTheNextSizeTheEngineMakesAndTheCommitMakesIt) {
  const std::string dump = Dumpe2fs();
  const long long blocks = Field(dump, "Block count:"), blockSize = Field(dump, "Block size:");
  const long long inodes = Field(dump, "Inode count:");
  ASSERT_GT(inodes, 0);
  ASSERT_TRUE(browser->prepareContext(ids[1]));
  FXKPvChangeInodeDialog dialog(owner, browser.get(), kOperationDialogOptions);
  uint32_t chosen = 0;
  const FXuint result = Run(&dialog, [&] {
    const uint32_t now = EngineQuery(ENGINE_INODE_BYTES);
    EXPECT_EQ(Utf8(dialog.currentLabel()->getText()), std::to_string(now));
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    // The spinner starts from the volume's value, shown whole.
    FXTextField* entry = dialog.spinner()->textEntry();
    EXPECT_EQ(Utf8(entry->getText()), Utf8(dialog.spinner()->formatValue(now)));
    EXPECT_GE(entry->getWidth(), entry->getFont()->getTextWidth(entry->getText()) + entry->getPadLeft() +
                                     entry->getPadRight() + 2 * entry->getBorderWidth());
    dialog.spinner()->textEntry()->setFocus();
    Key(&dialog, KEY_Down);
    chosen = EngineQuery(ENGINE_INODE_BYTES);
    EXPECT_LT(chosen, now) << "one step down lands on a smaller size";
    // Nothing between: a request just above it comes back as the present size or larger.
    EngineCommand(ENGINE_INODE_BYTES, chosen + 1);
    EXPECT_GE(EngineQuery(ENGINE_INODE_BYTES), now);
    EngineCommand(ENGINE_INODE_BYTES, chosen);
    dialog.refresh(REFRESH_CONTROL);
    EXPECT_EQ(Utf8(dialog.spinner()->textEntry()->getText()), Utf8(dialog.spinner()->formatValue(chosen)));
    PressOk(dialog);
  });
  ASSERT_EQ(result, 1u);
  browser->queueChangeInode();
  browser->resetEngineState();
  EXPECT_EQ(StepNames(), std::vector<std::string>{"changing bytes per INODES"});
  Commit();
  const std::string after = Dumpe2fs();
  const long long inodesAfter = Field(after, "Inode count:");
  EXPECT_GT(inodesAfter, inodes) << "fewer bytes per i-node make more i-nodes";
  // The volume has as many i-nodes as its bytes give at the chosen size, to a group's rounding.
  const long long groups = Field(after, "Inodes per group:");
  EXPECT_NEAR(static_cast<double>(inodesAfter), static_cast<double>(blocks * blockSize / chosen),
              static_cast<double>(groups));
  ExpectFilesKept();
}

TEST_F(ParameterDialogs, TheTypeListOffersWhatTheEngineKeepsAndACancelPutsTheStartingTypeBack) {
  ASSERT_TRUE(browser->prepareLocked(ids[0]));
  FXKPvChangeTypeDialog dialog(owner, browser.get(), kOperationDialogOptions);
  const FXuint result = Run(&dialog, [&] {
    const std::vector<uint8_t>& offered = dialog.offeredTypes();
    ASSERT_FALSE(offered.empty());
    const bool primary = EngineQuery(ENGINE_PRIMARY) != 0;
    for (uint8_t t : offered) {
      EXPECT_TRUE(IsChangeablePartitionType(t, primary)) << int{t};
      EXPECT_FALSE(IsExtendedPartitionType(t)) << int{t};
      EXPECT_NE(t, 0);
    }
    // The rows' texts, as the person reads them; the present type's row is chosen.
    std::vector<std::string> texts;
    for (auto it = dialog.typeList()->firstItem(); !it.atEnd(); ++it)
      texts.push_back(Utf8(static_cast<FXKIconItem*>(*it)->getColumnText(0)));
    for (const char* seen : {"6h", "0Bh", "0Eh", "83h"})
      EXPECT_NE(std::find(texts.begin(), texts.end(), seen), texts.end()) << seen;
    EXPECT_EQ(EngineQuery(ENGINE_TYPE), 6u) << "the tries leave the present type";
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    ASSERT_TRUE(dialog.chooseType(0x0E));
    EXPECT_EQ(EngineQuery(ENGINE_TYPE), 0x0Eu);
    ASSERT_TRUE(dialog.chooseType(0x83));
    EXPECT_EQ(EngineQuery(ENGINE_TYPE), 0x83u);
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    Key(&dialog, KEY_Escape);
  });
  EXPECT_EQ(result, 0u);
  browser->resetEngineState();
  EXPECT_EQ(Query(ids[0], ENGINE_TYPE), 6u);
  EXPECT_TRUE(StepNames().empty());
  Commit();
  EXPECT_EQ(SfdiskJson(image)[0].type, 6u);
}

TEST_F(ParameterDialogs, AChosenTypeIsWrittenToTheTableAndNothingElseChanges) {
  struct TypeCase {
    const char* what;
    uint8_t type;
    bool warned;  // the type does not match the file system: the person was warned and went on
  } const cases[] = {{"FAT16 LBA for a FAT16 volume", 0x0E, false}, {"Linux for a FAT16 volume", 0x83, true}};
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A person who ticked the warning's box earlier is not asked again.
    services.registry.writeIntEntry("DontShow", "ChangeTypeWarning", c.warned ? 1 : 0);
    ASSERT_TRUE(browser->prepareLocked(ids[0]));
    FXKPvChangeTypeDialog dialog(owner, browser.get(), kOperationDialogOptions);
    const FXuint result = Run(&dialog, [&] {
      ASSERT_TRUE(dialog.chooseType(c.type));
      EXPECT_EQ(PartitionTypeMatchesFsKind(static_cast<int32_t>(EngineQuery(ENGINE_FS)), c.type), !c.warned);
      PressOk(dialog);
    });
    ASSERT_EQ(result, 1u);
    browser->queueChangeType();
    browser->resetEngineState();
    EXPECT_EQ(StepNames(), std::vector<std::string>{"changing partition type"});
    Commit();
    const std::vector<JsonPartition> parts = SfdiskJson(image);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].type, c.type);
    EXPECT_EQ(parts[0].start, kFat.start);
    EXPECT_EQ(parts[0].size, kFat.size);
    EXPECT_EQ(parts[1].type, 0x83u);
    ExpectFilesKept();
    Restart({image});
    ids = PartitionIds(1);
  }
}

TEST_F(ParameterDialogs, TheClusterTableIsMadeOnceAndTheChosenSizeIsCommitted) {
  const long long before = CountBefore(FatBoot(), "bytes per cluster") / 512;
  ASSERT_GT(before, 0);
  ASSERT_TRUE(browser->prepareLocked(ids[0]));
  FXKPvResizeClusterDialog dialog(owner, browser.get(), kOperationDialogOptions);
  const uint32_t wanted = before == 4 ? 8 : 4;
  const FXuint result = Run(&dialog, [&] {
    // Four header cells, then four cells for each of the eight sizes from one sector to 64 KB.
    ASSERT_EQ(dialog.table()->numChildren(), 36);
    auto cell = [&](int row, int column) { return dialog.table()->childAtIndex(4 * (row + 1) + column); };
    EXPECT_EQ(Utf8(static_cast<FXLabel*>(cell(0, 0))->getText()), Utf8(formatSize(512)));
    FXKPvClusterComboBox* box = dialog.clusterBox();
    // A size the engine can make shows its useful part as a bar and is offered below; one it
    // cannot says so in its row and is not offered.
    int offered = 0;
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      const bool bar = dynamic_cast<FXProgressBar*>(cell(i, 1)) != nullptr;
      EXPECT_EQ(bar, box->findValue(1u << i) >= 0);
      if (bar) {
        ++offered;
        continue;
      }
      EXPECT_EQ(Utf8(static_cast<FXLabel*>(cell(i, 1))->getText()), Utf8(messageText(MSG_TOO_MUCH_DATA)));
      EXPECT_EQ(Utf8(static_cast<FXLabel*>(cell(i, 3))->getText()), Utf8(messageText(MSG_NOT_ENABLED)));
    }
    EXPECT_GT(offered, 1);
    const int children = dialog.table()->numChildren();
    const FXint at = box->findValue(wanted);
    ASSERT_GE(at, 0);
    box->setCurrentItem(at, TRUE);
    EXPECT_EQ(EngineQuery(ENGINE_BLOCK), wanted);
    EXPECT_EQ(dialog.table()->numChildren(), children) << "the table stays as it was made";
    EXPECT_EQ(Utf8(dialog.newSizeLabel()->getText()),
              Utf8(formatSize(static_cast<double>(EngineQuery(ENGINE_FULL_SIZE)) * 512)));
    PressOk(dialog);
  });
  ASSERT_EQ(result, 1u);
  browser->queueClusterSize();
  browser->resetEngineState();
  EXPECT_EQ(StepNames(), std::vector<std::string>{"changing cluster size"});
  Commit();
  EXPECT_EQ(CountBefore(FatBoot(), "bytes per cluster") / 512, static_cast<long long>(wanted));
  ExpectFilesKept();
}

}  // namespace
}  // namespace tabulon::test
