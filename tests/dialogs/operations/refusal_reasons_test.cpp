// What the operation windows say when the engine refuses a volume or a disk: the reason the engine
// gave, where the person acts (the move or copy dialog's first page, the resize dialog, the message
// a resize answers with instead of a dialog), not "not enough free space". The volumes are made by
// their own tools and damaged by hand (tests/support/spoilt_volumes.h).
#include <algorithm>
#include <functional>
#include <string>

#include "dialogs/operations/copy_dialog.h"
#include "dialogs/operations/resize_dialogs.h"
#include "tests/dialogs/operations/dialog_fixture.h"
#include "tests/support/spoilt_volumes.h"

namespace tabulon::test {
namespace {

using namespace FX;

// Whether a shown label of the window's tree reads the text.
bool ShowsText(FXWindow* window, const std::string& text) {
  for (FXWindow* child = window->getFirst(); child; child = child->getNext()) {
    if (!child->shown()) continue;
    if (auto* label = dynamic_cast<FXLabel*>(child); label && Utf8(label->getText()) == text) return true;
    if (ShowsText(child, text)) return true;
  }
  return false;
}

enum class Action { kMove, kCopy, kResize };

struct Case {
  const char* what;
  std::string sfdisk;
  const char* mkfs;
  std::function<void(const std::string&)> spoil;  // the first partition's volume; none: as made
  Action action;
  bool opens;  // a resize whose preparation opens its dialog (as raw sectors)
  const char* reason;
};

using RefusalReasons = OperationDialogs;

TEST_F(RefusalReasons, TheEnginesReasonIsShownWhereThePersonActs) {
  const std::string onePartition = "label: dos\nstart=2048, size=40960, type=";
  const Case cases[] = {
      {"move of a FAT16 volume with cross-linked files", onePartition + "6\n", "mkfs.fat -F 16 -s 4", CrossLinkFat,
       Action::kMove, false, "The volume has errors: FAT corrupted; check it first."},
      {"resize of an NTFS volume with a damaged file record", onePartition + "7\n", "mkntfs -Q -F -q", SpoilMftRecord,
       Action::kResize, false, "The volume has errors: File record corrupted; check it first."},
      {"resize of an ext2 volume as mke2fs makes it today", onePartition + "83\n", "mke2fs -q -F -t ext2", nullptr,
       Action::kResize, true,
       "Kestrin Tabulon reads this file system but does not change it: Unsupported FS version (256-byte "
       "inodes, resize_inode, dir_index)."},
      {"copy onto the only disk, whose four primary entries are used",
       "label: dos\nstart=2048, size=16384, type=6\nstart=18432, size=16384, type=83\n"
       "start=34816, size=16384, type=83\nstart=51200, size=16384, type=83\n",
       "mkfs.fat -F 16 -s 1", nullptr, Action::kCopy, false,
       "The partition table has no free entry for the partition at that place: a disk holds at most four primary "
       "partitions, or three and an extended partition, and a logical partition lies inside the extended partition."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    const std::string image = MakeImage(here, "disk.img", {64ull << 20, c.sfdisk, {{1, c.mkfs}}});
    if (c.spoil) SpoilPartition(here, image, 2048, 40960, c.spoil);
    Restart({image});
    const uint32_t id = PartitionId(0);
    if (c.action == Action::kResize) {
      ASSERT_EQ(browser->prepareOperation(id), c.opens);
      EXPECT_EQ(Utf8(browser->volumeReason()), c.reason);
      if (c.opens) {
        FXKPvResizePartitionDialog resize(owner, browser.get(), kOperationDialogOptions);
        Run(&resize, [&] {
          EXPECT_TRUE(ShowsText(&resize, c.reason)) << "the resize dialog says why";
          Key(&resize, KEY_Escape);
        });
      }
    } else {
      ASSERT_TRUE(browser->prepareChecked(id));
      FXKPvCopyPartitionDialog dialog(owner, browser.get(), c.action == Action::kCopy, kOperationDialogOptions);
      Run(&dialog, [&] {
        ASSERT_NE(dialog.noSpaceLabel(), nullptr);
        EXPECT_TRUE(dialog.noSpaceLabel()->shown()) << "no area is offered";
        FXLabel* label = dialog.noSpaceLabel();
        std::string shown = Utf8(label->getText());
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        EXPECT_EQ(shown, c.reason) << "the whole reason, in lines";
        FXint x = 0, y = 0;
        label->getParent()->translateCoordinatesTo(x, y, &dialog, label->getX(), label->getY());
        EXPECT_LE(x + label->getDefaultWidth(), dialog.getWidth()) << "every line inside the dialog";
        EXPECT_FALSE(dialog.nextButton()->isEnabled());
        Key(&dialog, KEY_Escape);
      });
    }
    browser->resetEngineState();
  }
}

}  // namespace
}  // namespace tabulon::test
