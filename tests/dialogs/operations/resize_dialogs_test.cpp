// The resize and create dialogs over a running engine and a disk of FAT16 and ext2 volumes with
// files: prepared as the command handlers prepare them, edited as a person does (the bar dragged,
// sizes typed in MB, arrow keys, Enter and Escape), OK, queued, committed, and the image judged by
// sfdisk, fsck.fat and e2fsck with every file kept. What the dialog shows before OK is what the
// engine then does.
#include "dialogs/operations/resize_dialogs.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/operations/dialog_controls.h"
#include "gui/help.h"
#include "gui/views/follow_box.h"
#include "gui/widgets/spinner.h"
#include "tests/dialogs/operations/dialog_fixture.h"
#include "tests/gui/model_helpers.h"
#include "tests/gui/widgets/pointer_events.h"

namespace tabulon::test {
namespace {

using namespace FX;

// Cylinders of the image's geometry (255 heads, 63 sectors) and the first track.
constexpr uint64_t kC = 16065, kT = 63;
// The disk: a FAT16 volume of six cylinders from cylinder 4, an ext2 one of four from cylinder 14,
// free space before, between and after them.
constexpr Part kFatPart{4 * kC, 6 * kC}, kExtPart{14 * kC, 4 * kC};
constexpr uint64_t kDiskBytes = 256ull << 20;

std::string At(Part p, const char* type) {
  return "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.size) + ", type=" + type + "\n";
}

std::string Sha256(const std::string& path) { return Shell("sha256sum < " + ShellQuote(path)); }

class SizeDialogs : public OperationDialogs {
 protected:
  void SetUp() override {
    OperationDialogs::SetUp();
    static const FatExtDisk made =
      MakeFatExtDisk("sized.img", kDiskBytes, "label: dos\n" + At(kFatPart, "6") + At(kExtPart, "83"), kFatPart,
                     "mkfs.vfat -F 16 -n OLDFAT", kExtPart);
    image = CopyImage(made.image, dir, "disk.img");
    fatFiles = made.fatFiles;
    extFiles = made.extFiles;
    ASSERT_NE(fatFiles.find("readme.txt"), std::string::npos);
    ASSERT_NE(extFiles.find("readme.txt"), std::string::npos);
    Start({image});
  }

 public:
  int64_t Q(uint32_t code) { return EngineQuery(code); }
  // The place and size the engine holds in the open context.
  Part ContextPart() { return {static_cast<uint64_t>(Q(ENGINE_FULL_BEGIN)), static_cast<uint64_t>(Q(ENGINE_FULL_SIZE))}; }
  // The spinners show the engine's place and size (aligned, as it will do them).
  void ExpectShown(const FXKSizeAndPosition& c) {
    const Part p = ContextPart();
    const int64_t freeBegin = Q(ENGINE_FREE_BEGIN), freeEnd = freeBegin + Q(ENGINE_FREE_SIZE);
    EXPECT_EQ(Utf8(c.size->textEntry()->getText()), Utf8(c.size->formatValue(static_cast<int64_t>(p.size) * 512)));
    EXPECT_EQ(Utf8(c.before->textEntry()->getText()),
              Utf8(c.before->formatValue((static_cast<int64_t>(p.start) - freeBegin) * 512)));
    EXPECT_EQ(Utf8(c.after->textEntry()->getText()),
              Utf8(c.after->formatValue((freeEnd - static_cast<int64_t>(p.start + p.size)) * 512)));
    EXPECT_EQ(c.resizer->getBegin(), static_cast<int64_t>(p.start) - freeBegin);
    EXPECT_EQ(c.resizer->getEnd() - c.resizer->getBegin(), static_cast<int64_t>(p.size));
  }
  // The sfdisk entry of the partition with that number.
  SfdiskEntry Entry(int number) {
    for (const SfdiskEntry& e : SfdiskEntries(image))
      if (e.number == number) return e;
    ADD_FAILURE() << "no partition " << number;
    return {};
  }
  // The other volume is where it was, with its files.
  void ExpectUntouched(bool fat) {
    if (fat) {
      EXPECT_EQ(FileManifest(dir, image, kFatPart, true), fatFiles);
      ExpectCleanFat(dir, image, kFatPart);
    } else {
      EXPECT_EQ(FileManifest(dir, image, kExtPart, false), extFiles);
      ExpectCleanExt2(dir, image, kExtPart);
    }
  }
  void Commit() {
    EngineCommit();
    EXPECT_EQ(Q(ENGINE_RESIZER_ERROR), 0);
  }
  // The free space after the ext2 volume made the current item, as a click in a view makes it,
  // and a create prepared there.
  void PrepareCreateAfterExt2() {
    std::unique_ptr<FXKBrowserItem> area;
    auto disks = Children(*browser, nullptr);
    ASSERT_EQ(disks.size(), 1u);
    for (auto& item : Children(*browser, disks[0].get())) {
      auto* h = dynamic_cast<FXKPvHolder*>(item.get());
      if (h && h->kind() == KIND_UNALLOCATED && h->begin >= kExtPart.start) area = std::move(item);
    }
    ASSERT_TRUE(area);
    browser->setCurrentItem(area.get(), false);
    ASSERT_TRUE(browser->prepareCreate());
  }
  std::string image, fatFiles, extFiles;
};

// ---- resize

struct ResizeCase {
  const char* what;
  bool fat;  // the FAT16 volume, else the ext2 one
  // The person's part; ends by closing the dialog with OK (by keyboard or button).
  std::function<void(FXKPvResizePartitionDialog&, SizeDialogs&)> edit;
};

void PressOk(FXKPvOperationDialog& d) {
  ASSERT_TRUE(d.okButton()->isEnabled());
  d.handle(d.okButton(), FXSEL(SEL_COMMAND, FXDialogBox::ID_ACCEPT), nullptr);
}

TEST_F(SizeDialogs, AResizeDoesWhatTheDialogShowedAndKeepsEveryFile) {
  const std::vector<ResizeCase> cases = {
      {"FAT16 shrunk to a size typed in MB, Enter to see it, Enter for OK", true,
       [](FXKPvResizePartitionDialog& d, SizeDialogs& t) {
         Key(&d, KEY_s, ALTMASK, "s");  // "Partition &size:"
         Type(&d, "30 MB");
         Key(&d, KEY_Return);
         // The engine's size, aligned, is shown before OK.
         EXPECT_NE(t.ContextPart().size, 30u * 2048);
         EXPECT_LE(t.ContextPart().size - 30u * 2048, kC);
         t.ExpectShown(d.controls());
         EXPECT_TRUE(d.okButton()->isEnabled());
         Key(&d, KEY_Return);
       }},
      {"FAT16 grown to the next volume by its right edge", true,
       [](FXKPvResizePartitionDialog& d, SizeDialogs& t) {
         DragFar(d.controls().resizer, RightGrip(d.controls().resizer), +1);
         EXPECT_EQ(t.ContextPart().start + t.ContextPart().size, kExtPart.start);
         t.ExpectShown(d.controls());
         PressOk(d);
       }},
      {"FAT16 moved on by a space before typed in MB", true,
       [](FXKPvResizePartitionDialog& d, SizeDialogs& t) {
         Key(&d, KEY_u, ALTMASK, "u");  // "&Unallocated space before:"
         Type(&d, "40 MB");
         Key(&d, KEY_Return);
         EXPECT_GT(t.ContextPart().start, kFatPart.start);
         EXPECT_EQ(t.ContextPart().size, kFatPart.size);
         t.ExpectShown(d.controls());
         PressOk(d);
       }},
      {"FAT16 begun at the disk's first track by its left edge, its end kept", true,
       [](FXKPvResizePartitionDialog& d, SizeDialogs& t) {
         DragFar(d.controls().resizer, LeftGrip(d.controls().resizer), -1);
         EXPECT_LT(t.ContextPart().start, kC);
         EXPECT_EQ(t.ContextPart().start + t.ContextPart().size, kFatPart.start + kFatPart.size);
         t.ExpectShown(d.controls());
         PressOk(d);
       }},
      {"ext2 moved left to the FAT16 volume's end by its body", false,
       [](FXKPvResizePartitionDialog& d, SizeDialogs& t) {
         DragFar(d.controls().resizer, Body(d.controls().resizer), -1);
         EXPECT_EQ(t.ContextPart().start, kFatPart.start + kFatPart.size);
         EXPECT_EQ(t.ContextPart().size, kExtPart.size);
         t.ExpectShown(d.controls());
         PressOk(d);
       }},
      {"ext2 grown two cylinders by the up arrow key", false,
       [](FXKPvResizePartitionDialog& d, SizeDialogs& t) {
         Key(&d, KEY_s, ALTMASK, "s");
         Key(&d, KEY_Up);
         Key(&d, KEY_Up);
         EXPECT_EQ(t.ContextPart().size, kExtPart.size + 2 * kC);
         t.ExpectShown(d.controls());
         Key(&d, KEY_Return);
       }},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Part before = c.fat ? kFatPart : kExtPart;
    ASSERT_TRUE(browser->prepareOperation(PartitionId(c.fat ? 0 : 1)));
    FXKPvResizePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
    Part shown{};
    const FXuint result = Run(&dialog, [&] {
      EXPECT_FALSE(dialog.okButton()->isEnabled()) << "nothing changed yet";
      c.edit(dialog, *this);
      shown = ContextPart();
    });
    ASSERT_NE(result, 0u);
    EXPECT_NE(shown.start + shown.size, 0u);
    browser->queueResizeMove();
    browser->resetEngineState();
    EXPECT_EQ(StepNames().size(), 1u);
    Commit();
    const SfdiskEntry e = Entry(c.fat ? 1 : 2);
    EXPECT_EQ(e.start, shown.start);
    EXPECT_EQ(e.size, shown.size);
    EXPECT_NE(e.start, before.start + before.size) << "nothing happened";
    // The volume at its new place: clean, and every file as it was.
    if (c.fat) {
      ExpectCleanFat(dir, image, shown);
      EXPECT_EQ(FileManifest(dir, image, shown, true), fatFiles);
    } else {
      ExpectCleanExt2(dir, image, shown);
      EXPECT_EQ(FileManifest(dir, image, shown, false), extFiles);
    }
    ExpectUntouched(!c.fat);
    // The next case starts from the disk as made.
    TearDown();
    SetUp();
  }
}

// A size typed past the field's limits is cut to the limit in the open, and a text that is no number
// leaves the size: the dialog's note line says what the field took and what it takes. A bare
// number is in the unit the field shows (MB here).
TEST_F(SizeDialogs, ASizePastTheLimitsIsCutWithANoteThatSaysSo) {
  ASSERT_TRUE(browser->prepareOperation(PartitionId(0)));
  FXKPvResizePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
  Run(&dialog, [&] {
    const FXKSizeAndPosition& c = dialog.controls();
    auto note = [&] {
      FXLabel* line = dialog.noteLine();
      std::string text = line && line->shown() ? Utf8(line->getText()) : std::string();
      for (char& ch : text)
        if (ch == '\n') ch = ' ';
      return text;
    };
    const std::string largest = Utf8(c.size->formatValue(c.size->getMaximum()));
    const std::string smallest = Utf8(c.size->formatValue(c.size->getMinimum()));
    ASSERT_NE(largest.find(" MB"), std::string::npos);
    EXPECT_EQ(note(), "");
    Key(&dialog, KEY_s, ALTMASK, "s");
    Type(&dialog, "300");
    Key(&dialog, KEY_Return);
    EXPECT_EQ(Q(ENGINE_FULL_SIZE) * 512, c.size->getMaximum());
    const std::string taken = Utf8(c.size->textEntry()->getText());
    EXPECT_EQ(note(), "300 MB is more than this field takes, at most " + largest + ": " + taken + " taken.");
    // A picture for a person to look at: the note under the fields, whole.
    app->forceRefresh();
    app->runWhileEvents();
    app->repaint();
    app->flush();
    if (const char* bin = std::getenv("TABULON_BINARY_DIR"))
      Shell(std::string("mkdir -p ") + bin + "/screenshots && xwd -root -silent | convert xwd:- " + bin +
            "/screenshots/resize-size-note.png");
    Key(&dialog, KEY_s, ALTMASK, "s");
    Type(&dialog, "abc");
    Key(&dialog, KEY_Return);
    EXPECT_EQ(Utf8(c.size->textEntry()->getText()), taken);
    EXPECT_EQ(note(), "What was typed is not a number: " + taken + " kept. This field takes " + smallest + " to " +
                          largest + ".");
    Key(&dialog, KEY_s, ALTMASK, "s");
    Type(&dialog, "-5");
    Key(&dialog, KEY_Return);
    // The smallest size the engine makes, a whole cylinder.
    EXPECT_GE(Q(ENGINE_FULL_SIZE) * 512, c.size->getMinimum());
    EXPECT_LT(Q(ENGINE_FULL_SIZE) * 512 - c.size->getMinimum(), static_cast<int64_t>(kC) * 512);
    EXPECT_EQ(note().rfind("-5 MB is less than this field takes, at least " + smallest + ": ", 0), 0u) << note();
    // A size within the limits is taken as typed, and the note goes.
    Key(&dialog, KEY_s, ALTMASK, "s");
    Type(&dialog, "30");
    Key(&dialog, KEY_Return);
    EXPECT_EQ(note(), "");
    Key(&dialog, KEY_Escape);
  });
  browser->resetEngineState();
}

TEST_F(SizeDialogs, CancelOrEscapeQueuesNothingAndLeavesTheDiskAsItWas) {
  const std::string sum = Sha256(image);
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Cancel");
    ASSERT_TRUE(browser->prepareOperation(PartitionId(0)));
    FXKPvResizePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
    const FXuint result = Run(&dialog, [&] {
      DragFar(dialog.controls().resizer, RightGrip(dialog.controls().resizer), +1);
      EXPECT_NE(ContextPart().size, kFatPart.size);
      if (escape)
        Key(&dialog, KEY_Escape);
      else
        dialog.handle(dialog.cancelButton(), FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
    });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(Q(ENGINE_CONTEXT_OP), 0) << "the context is closed";
    browser->resetEngineState();
    EXPECT_TRUE(StepNames().empty());
    EXPECT_EQ(PendingCount(), 0u);
  }
  Commit();
  EXPECT_EQ(Sha256(image), sum);
}

TEST_F(SizeDialogs, OkIsOffWhileThePlaceAndSizeAreAsTheyWere) {
  ASSERT_TRUE(browser->prepareOperation(PartitionId(1)));
  FXKPvResizePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
  Run(&dialog, [&] {
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    Key(&dialog, KEY_s, ALTMASK, "s");
    Key(&dialog, KEY_Up);
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    Key(&dialog, KEY_Down);
    EXPECT_EQ(ContextPart().size, kExtPart.size);
    EXPECT_FALSE(dialog.okButton()->isEnabled()) << "put back by hand";
    // The free-space display shows what the engine says is free inside the volume.
    EXPECT_EQ(Utf8(dialog.controls().free->textEntry()->getText()),
              Utf8(dialog.controls().free->formatValue(Q(ENGINE_FREE) * 512)));
    Key(&dialog, KEY_Escape);
  });
  browser->resetEngineState();
}

// A resize that leaves the partition where it was and as large as it was changes nothing: it is
// not queued, and its context is closed as a cancel closes it.
TEST_F(SizeDialogs, AResizeThatChangesNothingIsNotQueued) {
  const struct {
    const char* what;
    std::function<void()> edit;
  } cases[] = {
      {"nothing asked", [] {}},
      {"the same place and size asked again",
       [&] {
         EngineCommand(ENGINE_BEGIN, static_cast<uint32_t>(kExtPart.start));
         EngineCommand(ENGINE_SIZE, static_cast<uint32_t>(kExtPart.size));
       }},
      {"grown, then put back",
       [&] {
         EngineCommand(ENGINE_SIZE, static_cast<uint32_t>(kExtPart.size + kC));
         ASSERT_EQ(ContextPart().size, kExtPart.size + kC);
         EngineCommand(ENGINE_SIZE, static_cast<uint32_t>(kExtPart.size));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(browser->prepareOperation(PartitionId(1)));
    c.edit();
    EXPECT_EQ(ContextPart().start, kExtPart.start);
    EXPECT_EQ(ContextPart().size, kExtPart.size);
    EXPECT_FALSE(browser->queueResizeMove());
    EXPECT_EQ(Q(ENGINE_CONTEXT_OP), 0) << "the context is closed";
    browser->resetEngineState();
    EXPECT_TRUE(StepNames().empty());
    EXPECT_EQ(PendingCount(), 0u);
  }
  // A real change is still queued.
  ASSERT_TRUE(browser->prepareOperation(PartitionId(1)));
  EngineCommand(ENGINE_SIZE, static_cast<uint32_t>(kExtPart.size + kC));
  EXPECT_TRUE(browser->queueResizeMove());
  browser->resetEngineState();
  EXPECT_EQ(StepNames().size(), 1u);
}

TEST_F(SizeDialogs, KeyboardAloneAndAllOfItAt640By480) {
  ASSERT_TRUE(browser->prepareOperation(PartitionId(0)));
  FXKPvResizePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
  Run(&dialog, [&] {
    EXPECT_LE(dialog.getDefaultWidth(), 640);
    EXPECT_LE(dialog.getDefaultHeight(), 480);
    EXPECT_GE(dialog.getDefaultWidth(), 400);
    EXPECT_EQ(dialog.helpButton(), nullptr);
    auto focused = [&] {
      FXWindow* w = &dialog;
      while (w->getFocus()) w = w->getFocus();
      return w;
    };
    const FXKSizeAndPosition& c = dialog.controls();
    // From the first spinner Tab goes through the others; the read-only sizes are passed over.
    Key(&dialog, KEY_u, ALTMASK, "u");
    std::vector<FXWindow*> order = {focused()};
    for (int i = 0; i < 2; ++i) {
      Key(&dialog, KEY_Tab);
      order.push_back(focused());
    }
    const std::vector<FXWindow*> expected = {c.before->textEntry(), c.size->textEntry(), c.after->textEntry()};
    EXPECT_EQ(order, expected);
    // Each caption's letter reaches its spinner.
    Key(&dialog, KEY_a, ALTMASK, "a");
    EXPECT_EQ(focused(), c.after->textEntry());
    Key(&dialog, KEY_s, ALTMASK, "s");
    EXPECT_EQ(focused(), c.size->textEntry());
    Key(&dialog, KEY_u, ALTMASK, "u");
    EXPECT_EQ(focused(), c.before->textEntry());
    // From the last spinner Tab goes on to the buttons (OK is off while nothing changed).
    Key(&dialog, KEY_a, ALTMASK, "a");
    Key(&dialog, KEY_Tab);
    EXPECT_EQ(focused(), dialog.cancelButton());
    Key(&dialog, KEY_Escape);
  });
  browser->resetEngineState();
}

// Nothing is clicked: OK is off while nothing changed, so the first control that takes the keys
// has them, the first spinner, its value selected so that typing replaces it.
TEST_F(SizeDialogs, TheFirstSpinnerHasTheKeysAsSoonAsTheDialogOpens) {
  ASSERT_TRUE(browser->prepareOperation(PartitionId(0)));
  FXKPvResizePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
  Run(&dialog, [&] {
    const FXKSizeAndPosition& c = dialog.controls();
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    EXPECT_EQ(focusedWindow(&dialog), c.before->textEntry()) << focusedWindow(&dialog)->getClassName();
    Type(&dialog, "1");
    EXPECT_EQ(Utf8(c.before->textEntry()->getText()), "1");
    Key(&dialog, KEY_Escape);
  });
  browser->resetEngineState();
}

// ---- a table made for 1 MiB alignment

// The layout partitioning tools make today: a FAT16 volume from sector 2048, a FAT32 one right
// after it and a third partition right after that, none of them on the cylinder grid. A resize
// that keeps a partition's start must keep it there and give the size asked for: a start moved to
// the grid would move every byte of the volume, which nobody asked for.
constexpr Part kAlpha{2048, 65536}, kBravo{67584, 139264}, kCharlie{206848, 81920};

class OffGridDialogs : public SizeDialogs {
 protected:
  void SetUp() override {
    OperationDialogs::SetUp();
    static const std::pair<std::string, std::string> made = [] {
      const TempDir& once = ProgramTempDir();
      const std::string files = FixtureFiles(once);
      const std::string made_image =
          MakeImage(once, "grid.img",
                    {kDiskBytes, "label: dos\n" + At(kAlpha, "6") + At(kBravo, "c") + At(kCharlie, "83"),
                     {{1, "mkfs.vfat -F 16 -n ALPHA"}, {2, "mkfs.vfat -F 32 -n BRAVO"}}});
      Shell("mcopy -s -i " + ShellQuote(made_image + "@@" + std::to_string(kAlpha.start * 512)) + " " +
            ShellQuote(files) + "/* ::/");
      return std::pair{made_image, FileManifest(once, made_image, kAlpha, true)};
    }();
    image = CopyImage(made.first, dir, "grid.img");
    fatFiles = made.second;
    ASSERT_NE(fatFiles.find("readme.txt"), std::string::npos);
    Start({image});
  }
};

TEST_F(OffGridDialogs, TheDialogShowsThePartitionsOwnRoomAndFreeSpace) {
  for (const auto& row : {std::pair{size_t{0}, kAlpha}, std::pair{size_t{1}, kBravo}}) {
    const size_t index = row.first;
    const auto& part = row.second;
    SCOPED_TRACE(index);
    ASSERT_TRUE(browser->prepareOperation(PartitionId(index)));
    FXKPvResizePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
    Run(&dialog, [&] {
      const FXKSizeAndPosition& c = dialog.controls();
      EXPECT_EQ(ContextPart().start, part.start);
      EXPECT_EQ(ContextPart().size, part.size);
      // Its neighbours leave it no room beyond its own sectors (and the first one the sectors
      // after the disk's first track).
      const int64_t room = static_cast<int64_t>(part.start + part.size - (index == 0 ? kT : part.start));
      EXPECT_LE(Q(ENGINE_MAXIMUM), room);
      EXPECT_EQ(Utf8(c.maximum->textEntry()->getText()), Utf8(c.maximum->formatValue(Q(ENGINE_MAXIMUM) * 512)));
      // Free space inside the volume is less than the volume.
      EXPECT_LT(Q(ENGINE_FREE), static_cast<int64_t>(part.size));
      EXPECT_EQ(Utf8(c.free->textEntry()->getText()), Utf8(c.free->formatValue(Q(ENGINE_FREE) * 512)));
      ExpectShown(c);
      Key(&dialog, KEY_Escape);
    });
    browser->resetEngineState();
  }
}

// "Free space on partition" is what stays free in the volume at the size asked, and the sizes the
// dialog only shows are shown whole, not cut to their last characters ("23.54 MB" read as "54 MB").
TEST_F(OffGridDialogs, TheSizesShownFollowTheSizeAskedAndShowWhole) {
  ASSERT_TRUE(browser->prepareOperation(PartitionId(0)));
  FXKPvResizePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
  Run(&dialog, [&] {
    const FXKSizeAndPosition& c = dialog.controls();
    const int64_t used = static_cast<int64_t>(kAlpha.size) * 512 - c.free->getValue();
    ASSERT_GT(used, 0);
    for (int megabytes : {24, 20, 30}) {
      SCOPED_TRACE(megabytes);
      Key(&dialog, KEY_s, ALTMASK, "s");
      Type(&dialog, std::to_string(megabytes) + " MB");
      Key(&dialog, KEY_Tab);
      const int64_t size = static_cast<int64_t>(ContextPart().size) * 512;
      ASSERT_EQ(size, megabytes * 1048576ll);
      const int64_t shown = c.free->getValue();
      EXPECT_LT(shown, size - used + 1048576);
      EXPECT_GT(shown, size - used - 1048576);
      for (FXKSpinnerPV* display : {c.minimum, c.maximum, c.free}) {
        FXTextField* field = display->textEntry();
        const FXint room = field->getWidth() - field->getPadLeft() - field->getPadRight() - 2 * field->getBorderWidth();
        EXPECT_LE(field->getFont()->getTextWidth(field->getText()), room) << Utf8(field->getText());
      }
    }
    Key(&dialog, KEY_Escape);
  });
  browser->resetEngineState();
}

TEST_F(OffGridDialogs, AShrinkKeepsTheStartAndTheSizeAskedAndEveryFile) {
  const std::vector<ResizeCase> cases = {
      {"24 MB typed, Enter to see it, Enter for OK", true,
       [](FXKPvResizePartitionDialog& d, SizeDialogs& t) {
         Key(&d, KEY_s, ALTMASK, "s");
         Type(&d, "24 MB");
         Key(&d, KEY_Return);
         EXPECT_EQ(t.ContextPart().start, kAlpha.start);
         EXPECT_EQ(t.ContextPart().size, 24u * 2048);
         t.ExpectShown(d.controls());
         Key(&d, KEY_Return);
       }},
      {"20 MB typed, Tab to see it", true,
       [](FXKPvResizePartitionDialog& d, SizeDialogs& t) {
         Key(&d, KEY_s, ALTMASK, "s");
         Type(&d, "20 MB");
         Key(&d, KEY_Tab);
         EXPECT_EQ(t.ContextPart().start, kAlpha.start);
         EXPECT_EQ(t.ContextPart().size, 20u * 2048);
         t.ExpectShown(d.controls());
         PressOk(d);
       }},
      {"a cylinder less by the down arrow", true,
       [](FXKPvResizePartitionDialog& d, SizeDialogs& t) {
         Key(&d, KEY_s, ALTMASK, "s");
         Key(&d, KEY_Down);
         EXPECT_EQ(t.ContextPart().start, kAlpha.start);
         EXPECT_EQ(t.ContextPart().size, kAlpha.size - kC);
         t.ExpectShown(d.controls());
         Key(&d, KEY_Return);
       }},
      {"the right edge dragged to the left", true,
       [](FXKPvResizePartitionDialog& d, SizeDialogs& t) {
         DragFar(d.controls().resizer, RightGrip(d.controls().resizer), -1);
         EXPECT_EQ(t.ContextPart().start, kAlpha.start);
         EXPECT_LT(t.ContextPart().size, kAlpha.size);
         t.ExpectShown(d.controls());
         PressOk(d);
       }},
  };
  for (const ResizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(browser->prepareOperation(PartitionId(0)));
    FXKPvResizePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
    Part shown{};
    const FXuint result = Run(&dialog, [&] {
      c.edit(dialog, *this);
      shown = ContextPart();
    });
    ASSERT_NE(result, 0u);
    browser->queueResizeMove();
    browser->resetEngineState();
    EXPECT_EQ(StepNames().size(), 1u);
    Commit();
    const SfdiskEntry e = Entry(1);
    EXPECT_EQ(e.start, kAlpha.start);
    EXPECT_EQ(e.size, shown.size);
    EXPECT_LT(e.size, kAlpha.size);
    EXPECT_EQ(Entry(2).start, kBravo.start);
    const Part now{e.start, e.size};
    ExpectCleanFat(dir, image, now);
    EXPECT_EQ(FileManifest(dir, image, now, true), fatFiles);
    TearDown();
    SetUp();
  }
}

// ---- create

struct CreateCase {
  const char* what;
  bool primary;
  uint32_t fs;          // 0 unformatted, 5 FAT16, 3 ext2
  const char* label;    // typed into the label field
  int megabytes;        // typed into the size spinner
};

TEST_F(SizeDialogs, ACreateInFreeSpaceQueuesWhatTheDialogShowed) {
  const std::vector<CreateCase> cases = {
      {"a primary FAT16 volume with a label", true, 5, "NEWFAT", 40},
      {"a logical ext2 volume with a label", false, 3, "newext", 30},
      {"a primary partition without a file system", true, 0, "", 20},
      {"a logical FAT16 volume without a label", false, 5, "", 50},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(PrepareCreateAfterExt2());
    FXKPvCreatePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
    Part shown{};
    uint32_t shownPrimary = 2;
    const FXuint result = Run(&dialog, [&] {
      EXPECT_TRUE(dialog.okButton()->isEnabled()) << "a create may be taken as offered";
      EXPECT_EQ(dialog.helpButton(), nullptr);
      EXPECT_LE(dialog.getDefaultWidth(), 640);
      EXPECT_LE(dialog.getDefaultHeight(), 480);
      auto choose = [](FXKPvComboBox* box, uint32_t value) {
        const FXint i = box->findValue(value);
        ASSERT_GE(i, 0) << "no item with value " << value;
        box->setCurrentItem(i, TRUE);
      };
      choose(dialog.kindBox(), c.primary ? 1 : 0);
      choose(dialog.fileSystemBox(), c.fs);
      if (*c.label) {
        Key(&dialog, KEY_l, ALTMASK, "l");  // "Partition &label:"
        Type(&dialog, c.label);
      }
      Key(&dialog, KEY_s, ALTMASK, "s");
      Type(&dialog, std::to_string(c.megabytes) + " MB");
      Key(&dialog, KEY_Return);
      ExpectShown(dialog.controls());
      shown = ContextPart();
      shownPrimary = static_cast<uint32_t>(Q(ENGINE_PRIMARY));
      EXPECT_EQ(Q(ENGINE_FS), c.fs);
      EXPECT_LE(std::llabs(static_cast<int64_t>(shown.size) - c.megabytes * 2048), static_cast<int64_t>(kC));
      Key(&dialog, KEY_Return);
    });
    ASSERT_NE(result, 0u);
    EXPECT_EQ(shownPrimary, c.primary ? 1u : 0u);
    browser->queueCreate();
    browser->resetEngineState();
    EXPECT_EQ(StepNames().size(), 1u);
    // The pending operation is the create the dialog showed: its place, size, kind and file system.
    EngineCommand(ENGINE_OP_MODE, 1);
    bool planned = false;
    for (EngineCommand(ENGINE_OP_NEXT, 0); EngineQuery(ENGINE_OP_NEXT); EngineCommand(ENGINE_OP_NEXT, 1)) {
      if (EngineQuery(ENGINE_OP_CODE) != ENGINE_CREATE) continue;
      EngineCommand(ENGINE_OP_PART, 0);
      planned = true;
      // A logical partition's place and size as shown include the track of its own table.
      const uint64_t table = c.primary ? 0 : kT;
      EXPECT_EQ(EngineQuery(ENGINE_BEGIN), shown.start + table);
      EXPECT_EQ(EngineQuery(ENGINE_SIZE), shown.size - table);
    }
    EngineCommand(ENGINE_OP_MODE, 0);
    EXPECT_TRUE(planned);
    // Committed, the disk holds the partition the dialog showed, with its file system and label.
    const size_t before = SfdiskEntries(image).size();
    Commit();
    const std::vector<SfdiskEntry> entries = SfdiskEntries(image);
    ASSERT_EQ(entries.size(), before + (c.primary ? 1 : 2))
        << "the new partition is on the disk";
    const uint64_t table = c.primary ? 0 : kT;
    bool found = false;
    for (const SfdiskEntry& e : entries) {
      if (e.start != shown.start + table) continue;
      found = true;
      EXPECT_EQ(e.size, shown.size - table);
      const Part made{e.start, e.size};
      if (c.fs) {
        EXPECT_EQ(Blkid(image, made, "TYPE"), c.fs == 5 ? "vfat" : "ext2");
        EXPECT_EQ(Blkid(image, made, "LABEL"), c.label);
        if (c.fs == 5)
          ExpectCleanFat(dir, image, made);
        else
          ExpectCleanExt2(dir, image, made);
      }
    }
    EXPECT_TRUE(found) << "no partition at the place shown";
    ExpectUntouched(true);
    ExpectUntouched(false);
    TearDown();
    SetUp();
  }
}

// Alt and each caption's underlined letter reach the control the caption names: no two captions
// of the create dialog share a letter.
TEST_F(SizeDialogs, EveryCaptionOfTheCreateDialogHasALetterOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(PrepareCreateAfterExt2());
  FXKPvCreatePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
  Run(&dialog, [&] {
    auto focused = [&] {
      FXWindow* w = &dialog;
      while (w->getFocus()) w = w->getFocus();
      return w;
    };
    ASSERT_TRUE(dialog.kindBox()->isEnabled()) << "both kinds fit the area";
    const FXKSizeAndPosition& c = dialog.controls();
    struct Row {
      FXuint key;
      const char* letter;
      FXWindow* control;
    } rows[] = {
        {KEY_l, "l", dialog.labelField()},     {KEY_f, "f", dialog.fileSystemBox()},
        {KEY_r, "r", dialog.kindBox()},        {KEY_u, "u", c.before},
        {KEY_s, "s", c.size},                  {KEY_a, "a", c.after},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.letter);
      Key(&dialog, r.key, ALTMASK, r.letter);
      FXWindow* now = focused();
      EXPECT_TRUE(now == r.control || now->isChildOf(r.control)) << now->getClassName();
    }
    Key(&dialog, KEY_Escape);
  });
  browser->resetEngineState();
  EXPECT_TRUE(StepNames().empty());
}

TEST_F(SizeDialogs, ACreateCancelledQueuesNothing) {
  ASSERT_NO_FATAL_FAILURE(PrepareCreateAfterExt2());
  FXKPvCreatePartitionDialog dialog(owner, browser.get(), kOperationDialogOptions);
  const FXuint result = Run(&dialog, [&] {
    Key(&dialog, KEY_l, ALTMASK, "l");
    Type(&dialog, "GONE");
    Key(&dialog, KEY_Escape);
  });
  EXPECT_EQ(result, 0u);
  browser->resetEngineState();
  EXPECT_TRUE(StepNames().empty());
  EXPECT_EQ(PendingCount(), 0u);
}

}  // namespace
}  // namespace tabulon::test
