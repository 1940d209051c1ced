// The partition wizard on a display of its own over a running engine, played as a person plays
// it. Create: a full disk of a FAT32 and an ext2 volume holding files, "Free space of the existing
// partitions" chosen, both volumes clicked in the list, a size typed, the type, file system and
// label chosen, Finish; then the commit, judged by sfdisk, fsck.fat and e2fsck with every file of
// both volumes kept. Cancel on the last page leaves the engine's journal as it was. Copy: either
// volume copied into the free space of a second disk, judged the same way on both disks.
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/wizard/partition_wizard.h"
#include "dialogs/wizard/wizard_items.h"
#include "gui/browser_item.h"
#include "gui/partition_list.h"
#include "gui/widgets/spinner.h"
#include "tests/dialogs/operations/dialog_fixture.h"

namespace tabulon::test {
namespace {

using namespace FX;

constexpr uint64_t kC = 255 * 63;
constexpr Part kFatPart{63, 31 * kC - 63}, kExtPart{31 * kC, 34 * kC};

std::string At(Part p, const char* type) {
  return "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.size) + ", type=" + type + "\n";
}

class CreateWizard : public OperationDialogs {
 protected:
  void SetUp() override {
    OperationDialogs::SetUp();
    const std::string files = FixtureFiles(dir);
    image = MakeImage(
        dir, "disk.img",
        {512ull << 20,
         "label: dos\n" + At(kFatPart, "c") + At(kExtPart, "83"),
         {{1, "mkfs.vfat -F 32 -s 1 -n OLDFAT"},
          {2, "mke2fs -q -F -t ext2 -b 1024 -I 128 -O ^resize_inode,^dir_index -L oldext -d " + ShellQuote(files)}}});
    Shell("mcopy -s -i " + ShellQuote(image + "@@" + std::to_string(kFatPart.start * 512)) + " " + ShellQuote(files) +
          "/* ::/");
    fatFiles = FileManifest(dir, image, kFatPart, true);
    extFiles = FileManifest(dir, image, kExtPart, false);
    ASSERT_NE(fatFiles.find("readme.txt"), std::string::npos);
    ASSERT_NE(extFiles.find("readme.txt"), std::string::npos);
    Start({image});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 2u);
  }

  // Runs the wizard modally, as the Wizards menu does, while body plays the person's part.
  FXuint RunWizard(FXKCreatePartitionWizard* wizard, const std::function<void()>& body) {
    ModalScript script;
    script.dialog = wizard;
    script.body = [&] {
      // The window manager's part: the wizard gets the keyboard focus.
      FXEvent focus{};
      wizard->handle(wizard, FXSEL(SEL_FOCUSIN, 0), &focus);
      Settle(wizard);
      body();
    };
    app->addTimeout(&script, ModalScript::ID_PLAY, 20);
    app->addTimeout(&script, ModalScript::ID_GIVE_UP, 60000);
    const FXuint result = wizard->execute(PLACEMENT_OWNER);
    app->removeTimeout(&script, ModalScript::ID_PLAY);
    app->removeTimeout(&script, ModalScript::ID_GIVE_UP);
    EXPECT_FALSE(script.gave_up) << "the wizard was still open";
    return result;
  }
  // The window laid out as the person sees it after the last change.
  void Settle(FXKCreatePartitionWizard* wizard) {
    app->forceRefresh();
    wizard->layout();
    app->forceRefresh();
  }
  // A left click in the middle of the window (or at x, y in it).
  static void Click(FXWindow* w, FXint x = -1, FXint y = -1) {
    ASSERT_NE(w, nullptr);
    FXEvent e{};
    e.win_x = x < 0 ? w->getWidth() / 2 : x;
    e.win_y = y < 0 ? w->getHeight() / 2 : y;
    e.click_count = 1;
    e.code = LEFTBUTTON;
    e.type = SEL_LEFTBUTTONPRESS;
    w->handle(w, FXSEL(SEL_LEFTBUTTONPRESS, 0), &e);
    e.type = SEL_LEFTBUTTONRELEASE;
    w->handle(w, FXSEL(SEL_LEFTBUTTONRELEASE, 0), &e);
  }
  void Next(FXKCreatePartitionWizard* wizard) {
    ASSERT_TRUE(wizard->nextButton()->isEnabled()) << "on page " << wizard->currentPage();
    Click(wizard->nextButton());
    Settle(wizard);
  }
  // The control of the sub-item with that id in the current page's items.
  static FXWindow* Control(FXKCreatePartitionWizard* wizard, int32_t id, int item = -1) {
    FXKWizardPageInfo* info = wizard->pageInfo(wizard->currentPage());
    int n = 0;
    for (FXKWizardBaseItem* i = info ? info->items : nullptr; i; i = i->next, ++n)
      if (item < 0 || item == n)
        if (FXKWizardBaseSubitem* s = i->subitem(id)) return s->control;
    return nullptr;
  }
  // Clicks the row of the partition list that shows the partition with that id.
  static void ClickRow(FXKPvPartitionList* list, uint32_t id) {
    ClickRowOf(list, [&](const FXKPvHolder& h) { return h.id == id; }, "partition " + std::to_string(id));
  }
  // Clicks the first row of the partition list whose holder answers true.
  static void ClickRowOf(FXKPvPartitionList* list, const std::function<bool(const FXKPvHolder&)>& wanted,
                         const std::string& what) {
    ASSERT_NE(list, nullptr);
    for (FXint y = 0; y < list->getHeight(); y += 3) {
      FXKBrowserViewItem* row = list->itemAt(20, y);
      const auto* h = row ? dynamic_cast<const FXKPvHolder*>(row->item) : nullptr;
      if (h && wanted(*h)) {
        Click(list, 20, y);
        return;
      }
    }
    int rows = 0;
    for (auto it = list->firstItem(); !(it == list->endItem()); ++it) ++rows;
    ADD_FAILURE() << "no row shows " << what << " (list " << list->getWidth() << "x" << list->getHeight() << ", "
                  << rows << " rows, shown " << list->shown() << ")";
  }
  // Pages 0 to 10 as the person goes through them; ends on the last page with the steps queued.
  void PlayToLastPage(FXKCreatePartitionWizard* w) {
    // The disk is full, so the engine can make no partition on unallocated space: the method page
    // is skipped for the free space of the partitions, and with one disk there is no disk to
    // choose.
    ASSERT_EQ(w->currentPage(), FXKCreatePartitionWizard::PAGE_SHRINK);
    EXPECT_EQ(w->plan().kind, FXKWizardPlacement::kCreateFromFree);
    EXPECT_FALSE(w->backButton()->isEnabled()) << "Back on the first page shown";
    EXPECT_FALSE(w->nextButton()->isEnabled()) << "nothing marked and no free space";
    auto* list = dynamic_cast<FXKPvPartitionList*>(Control(w, 1));
    ClickRow(list, ids[0]);
    ClickRow(list, ids[1]);
    Settle(w);
    Next(w);
    ASSERT_EQ(w->currentPage(), FXKCreatePartitionWizard::PAGE_SIZE);
    EXPECT_EQ(w->plan().marked.size(), 2u);
    EXPECT_GT(w->plan().maximumSize, 150ll << 20);
    Type(w, "150 MB");
    Key(w, KEY_Return);
    Settle(w);
    EXPECT_EQ(w->plan().size, 150ll << 20);
    Next(w);
    ASSERT_EQ(w->currentPage(), FXKCreatePartitionWizard::PAGE_TYPE);
    Click(Control(w, 1, 1));  // "&Primary"
    Settle(w);
    EXPECT_EQ(w->plan().partitionType, 1);
    Next(w);
    ASSERT_EQ(w->currentPage(), FXKCreatePartitionWizard::PAGE_FILE_SYSTEM);
    FXListBox* box = w->fileSystemBox()->box();
    for (FXint i = 0; i < box->getNumItems(); ++i)
      if (reinterpret_cast<intptr_t>(box->getItemData(i)) == 6) box->setCurrentItem(i, TRUE);
    Settle(w);
    EXPECT_EQ(w->plan().fsKind, 6);
    Next(w);
    if (w->currentPage() == FXKCreatePartitionWizard::PAGE_LETTER) Next(w);
    ASSERT_EQ(w->currentPage(), FXKCreatePartitionWizard::PAGE_LABEL);
    Type(w, "NEWONE");
    Settle(w);
    Next(w);
    ASSERT_EQ(w->currentPage(), FXKCreatePartitionWizard::PAGE_PREVIEW);
    EXPECT_EQ(Utf8(w->nextButton()->getText()), "Finish");
  }

  std::string image, fatFiles, extFiles;
  std::vector<uint32_t> ids;
};

TEST_F(CreateWizard, GathersSpaceFromFat32AndExt2AndKeepsEveryFileWhenCommitted) {
  FXKCreatePartitionWizard wizard(owner, 0);
  std::vector<std::string> steps;
  const FXuint result = RunWizard(&wizard, [&] {
    PlayToLastPage(&wizard);
    steps = StepNames();
    Next(&wizard);  // Finish
  });
  ASSERT_EQ(result, 1u);
  // The neighbours' changes and the new partition wait as ordinary pending steps.
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps.back(), Utf8(messageText(1540)));
  EXPECT_EQ(StepNames(), steps);

  EngineCommit();
  EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0u);
  const std::vector<SfdiskEntry> parts = SfdiskEntries(image);
  ASSERT_EQ(parts.size(), 3u);
  std::vector<Part> old;
  const SfdiskEntry* made = nullptr;
  for (const SfdiskEntry& e : parts) {
    if (e.type == 0x0c && e.size * 512 >= (150ull << 20) && e.size * 512 < (150ull << 20) + kC * 512 &&
        Blkid(image, {e.start, e.size}, "LABEL") == "NEWONE")
      made = &e;
    else
      old.push_back({e.start, e.size});
  }
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(old.size(), 2u);
  EXPECT_LT(old[0].size, kFatPart.size);
  EXPECT_LT(old[1].size, kExtPart.size);
  EXPECT_EQ(FileManifest(dir, image, old[0], true), fatFiles);
  EXPECT_EQ(FileManifest(dir, image, old[1], false), extFiles);
  ExpectCleanFat(dir, image, old[0]);
  ExpectCleanExt2(dir, image, old[1]);
  ExpectCleanFat(dir, image, {made->start, made->size});
}

TEST_F(CreateWizard, CancelOnTheLastPageLeavesTheJournalAsItWas) {
  const Records journal = JournalRecords();
  FXKCreatePartitionWizard wizard(owner, 0);
  const FXuint result = RunWizard(&wizard, [&] {
    PlayToLastPage(&wizard);
    EXPECT_FALSE(StepNames().empty());
    Click(wizard.cancelButton());
  });
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(StepNames().empty());
  EXPECT_EQ(JournalRecords(), journal);
  EXPECT_TRUE(EngineUndoRedoEmpty(false));
  EXPECT_TRUE(EngineUndoRedoEmpty(true));
}

// The application's worker as the program has one: the call runs on a thread of its own.
class WorkerServices : public DialogServices {
 public:
  int runOnWorker(FXKCallFunction function, void* data) override {
    ++calls;
    int result = 0;
    std::thread worker([&] {
      offThread = std::this_thread::get_id() != gui;
      result = function(data);
    });
    worker.join();
    return result;
  }
  std::thread::id gui = std::this_thread::get_id();
  int calls = 0;
  bool offThread = false;
};

// The size page: its limits are worked out on the worker, and the slider and the spinner follow
// each other, whichever the person moves.
TEST_F(CreateWizard, SizeLimitsComeFromTheWorkerAndTheSliderAndSpinnerFollowEachOther) {
  WorkerServices worker;
  worker.app = app;
  FXKAppServices* previous = FXKAppServices::makeCurrent(&worker);
  FXKCreatePartitionWizard wizard(owner, 0);
  RunWizard(&wizard, [&] {
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_SHRINK);
    auto* list = dynamic_cast<FXKPvPartitionList*>(Control(&wizard, 1));
    ClickRow(list, ids[0]);
    ClickRow(list, ids[1]);
    Settle(&wizard);
    Next(&wizard);
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_SIZE);
    EXPECT_EQ(worker.calls, 1);
    EXPECT_TRUE(worker.offThread);
    const FXKWizardPlacement& plan = wizard.plan();
    ASSERT_GT(plan.maximumSize, 150ll << 20);
    FXSlider* slider = wizard.sizeSlider()->slider();
    ASSERT_NE(slider, nullptr);
    const int64_t unit = wizard.sliderUnit();
    FXint low = 0, high = 0;
    slider->getRange(low, high);
    EXPECT_EQ(low, plan.minimumSize / unit);
    EXPECT_EQ(high, plan.maximumSize / unit);
    EXPECT_EQ(slider->getValue(), plan.size / unit);

    // The slider dragged to the middle: the size and the spinner follow.
    const FXint middle = low + (high - low) / 2;
    slider->setValue(middle, TRUE);
    Settle(&wizard);
    EXPECT_EQ(plan.size, std::max<int64_t>(int64_t{middle} * unit, plan.minimumSize));
    EXPECT_EQ(wizard.sizeSpinner()->spinner()->getValue(), plan.size);

    // A size typed into the spinner: the slider follows.
    Type(&wizard, "150 MB");
    Key(&wizard, KEY_Return);
    Settle(&wizard);
    EXPECT_EQ(plan.size, 150ll << 20);
    EXPECT_EQ(slider->getValue(), (150ll << 20) / unit);
    Click(wizard.cancelButton());
  });
  FXKAppServices::makeCurrent(previous);
  EXPECT_TRUE(StepNames().empty());
}

// The copy wizard: the volume at the row's index copied into the free space of a second, empty
// disk, then committed.
struct CopyCase {
  const char* why;
  size_t source;  // index into the first disk's partitions
  bool fat;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.why; }

class CopyWizard : public CreateWizard, public ::testing::WithParamInterface<CopyCase> {
 protected:
  void SetUp() override {
    CreateWizard::SetUp();
    if (HasFatalFailure()) return;
    target = MakeImage(dir, "target.img", {512ull << 20, "label: dos\n", {}});
    Restart({image, target});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 2u);
  }
  std::string target;
};

TEST_P(CopyWizard, CopiesIntoTheFreeSpaceOfAnotherDiskAndKeepsEveryFileWhenCommitted) {
  const CopyCase& c = GetParam();
  const Part source = c.source == 0 ? kFatPart : kExtPart;
  const std::string& files = c.fat ? fatFiles : extFiles;
  const std::vector<SfdiskEntry> before = SfdiskEntries(image);
  FXKCreatePartitionWizard wizard(owner, FXKWizardPlacement::kCopy);
  std::vector<std::string> steps;
  const FXuint result = RunWizard(&wizard, [&] {
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_COPY_SOURCE);
    EXPECT_FALSE(wizard.nextButton()->isEnabled()) << "no partition chosen yet";
    ClickRow(dynamic_cast<FXKPvPartitionList*>(Control(&wizard, 1)), ids[c.source]);
    Settle(&wizard);
    Next(&wizard);
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_COPY_PLACE);
    EXPECT_EQ(wizard.plan().sourceId, static_cast<int32_t>(ids[c.source]));
    ClickRowOf(
        dynamic_cast<FXKPvPartitionList*>(Control(&wizard, 1)),
        [](const FXKPvHolder& h) { return h.disk == 2 && h.kind() == KIND_UNALLOCATED; }, "the second disk's free space");
    Settle(&wizard);
    Next(&wizard);
    // The second disk holds no partition to take room from: the size page follows at once.
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_SIZE);
    EXPECT_EQ(wizard.plan().targetDisk, 2);
    EXPECT_EQ(wizard.plan().size, static_cast<int64_t>(source.size * 512));
    Next(&wizard);
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_TYPE);
    Click(Control(&wizard, 1, 1));  // "&Primary"
    Settle(&wizard);
    Next(&wizard);
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_FILE_SYSTEM);
    EXPECT_EQ(wizard.plan().fsKind, wizard.plan().sourceFs);
    while (wizard.currentPage() != FXKCreatePartitionWizard::PAGE_PREVIEW && !HasFatalFailure()) Next(&wizard);
    steps = StepNames();
    Next(&wizard);  // Finish
  });
  ASSERT_EQ(result, 1u);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), Utf8(messageText(1538)));
  EXPECT_EQ(StepNames(), steps);

  EngineCommit();
  size_t length = 0;
  const auto* text = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_RESIZER_ERROR_TEXT), &length));
  ASSERT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), 0u) << std::string(text ? text : "", length);
  // The first disk is as it was; the second holds the copy, as large as the source.
  EXPECT_EQ(SfdiskEntries(image), before);
  EXPECT_EQ(FileManifest(dir, image, source, c.fat), files);
  const std::vector<SfdiskEntry> made = SfdiskEntries(target);
  ASSERT_EQ(made.size(), 1u);
  const Part copy{made[0].start, made[0].size};
  EXPECT_GE(copy.size, source.size);
  EXPECT_LT(copy.size, source.size + kC);
  EXPECT_EQ(made[0].type, before[c.source].type);
  EXPECT_EQ(FileManifest(dir, target, copy, c.fat), files);
  if (c.fat)
    ExpectCleanFat(dir, target, copy);
  else
    ExpectCleanExt2(dir, target, copy);
}

const CopyCase kCopyCases[] = {
    {"a FAT32 volume", 0, true},
    {"an ext2 volume", 1, false},
};

INSTANTIATE_TEST_SUITE_P(Table, CopyWizard, ::testing::ValuesIn(kCopyCases));

}  // namespace
}  // namespace tabulon::test
