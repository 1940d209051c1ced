// The partition wizard on a display of its own over a running engine, played as a person plays
// it. Create: a full disk of a FAT32 and an ext2 volume holding files, "Free space of the existing
// partitions" chosen, both volumes clicked in the list, a size typed, the type, file system and
// label chosen, Finish; then the commit, judged by sfdisk, fsck.fat and e2fsck with every file of
// both volumes kept. Cancel on the last page leaves the engine's journal as it was. Copy: either
// volume copied into the free space of a second disk, judged the same way on both disks; beside a
// volume on the second disk, the target list's "Copy of" row follows the person's clicks and the
// committed copy lies where the row stood; beside a FAT32 and an ext2 volume with free space between
// them, the volumes behind the place move away to make the copy's room, keeping every file. Help: on
// every page of each wizard the help key opens the focused button's or control's topic, and the Help
// command the page's.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/operations/copy_partition_list.h"
#include "dialogs/wizard/partition_wizard.h"
#include "dialogs/wizard/wizard_items.h"
#include "gui/browser_item.h"
#include "gui/help.h"
#include "gui/views/partition_list.h"
#include "gui/widgets/spinner.h"
#include "tests/dialogs/operations/dialog_fixture.h"
#include "tests/support/help_record.h"
#include "tests/support/spoilt_volumes.h"

namespace tabulon::test {
namespace {

using namespace FX;

constexpr uint64_t kC = 255 * 63;
constexpr Part kFatPart{63, 31 * kC - 63}, kExtPart{31 * kC, 34 * kC};

std::string At(Part p, const char* type) {
  return "start=" + std::to_string(p.start) + ", size=" + std::to_string(p.size) + ", type=" + type + "\n";
}

// Commits what is pending: empty when the commit succeeded, else its code and the engine's text.
std::string CommitError() {
  EngineCommit();
  const auto code = EngineQuery(ENGINE_RESIZER_ERROR);
  if (code == 0) return "";
  size_t length = 0;
  const auto* text = static_cast<const char*>(EngineTextBytes(EngineQuery(ENGINE_RESIZER_ERROR_TEXT), &length));
  return "error " + std::to_string(code) + ": " + std::string(text ? text : "", length);
}

// The image's partitions in the order they lie on the disk.
std::vector<SfdiskEntry> EntriesByStart(const std::string& image) {
  std::vector<SfdiskEntry> entries = SfdiskEntries(image);
  std::sort(entries.begin(), entries.end(),
            [](const SfdiskEntry& a, const SfdiskEntry& b) { return a.start < b.start; });
  return entries;
}

class CreateWizard : public OperationDialogs {
 protected:
  void SetUp() override {
    OperationDialogs::SetUp();
    static const FatExtDisk made =
      MakeFatExtDisk("full.img", 512ull << 20, "label: dos\n" + At(kFatPart, "c") + At(kExtPart, "83"), kFatPart,
                     "mkfs.vfat -F 32 -s 1 -n OLDFAT", kExtPart);
    image = CopyImage(made.image, dir, "disk.img");
    fatFiles = made.fatFiles;
    extFiles = made.extFiles;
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
  // The copy wizard's target list on its page.
  static FXKPvCopyPartitionList* CopyList(FXKCreatePartitionWizard* wizard) {
    return dynamic_cast<FXKPvCopyPartitionList*>(Control(wizard, 1));
  }
  // Where the copy row stands: the disk it is shown on and the names of that disk's rows, in
  // order, the copy's among them.
  struct CopyPlace {
    int32_t disk = 0;
    std::vector<std::string> rows;
  };
  static CopyPlace PlaceOf(FXKPvCopyPartitionList* list) {
    CopyPlace place;
    if (!list || !list->copyRow()) return place;
    auto* group = static_cast<FXKBrowserViewGroup*>(list->copyRow()->getContainer());
    place.disk = group->key;
    for (FXKTerminal* t : group->children())
      place.rows.push_back(Utf8(static_cast<FXKIconItem*>(t)->getColumnText(0)));
    return place;
  }
  // The name the list shows for the partition with that id.
  static std::string SourceName(FXKPvCopyPartitionList* list, uint32_t id) {
    for (auto it = list ? list->firstItem() : FXKBrowserView::Iterator(); !it.atEnd(); ++it)
      if (const auto* h = dynamic_cast<const FXKPvHolder*>((*it)->item); h && h->id == id)
        return Utf8(static_cast<FXKIconItem*>(*it)->getColumnText(0));
    ADD_FAILURE() << "no row shows partition " << id;
    return {};
  }

  // Marks both partitions in the shrink page's list as the ones to give room.
  void MarkBoth(FXKCreatePartitionWizard* w) {
    auto* list = dynamic_cast<FXKPvPartitionList*>(Control(w, 1));
    ClickRow(list, ids[0]);
    ClickRow(list, ids[1]);
    Settle(w);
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
    MarkBoth(w);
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
  // The neighbours' changes and the new partition wait as one pending step, which one undo takes
  // back whole and one redo brings back.
  const std::vector<std::string> one{Utf8(messageText(MSG_STEP_CREATING))};
  EXPECT_EQ(steps, one);
  EXPECT_EQ(StepNames(), one);
  auto places = [&] {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (uint32_t id : PartitionIds(1)) {
      EngineCommand(ENGINE_ID, id);
      out.emplace_back(EngineQuery(ENGINE_BEGIN), EngineQuery(ENGINE_SIZE));
    }
    return out;
  };
  const std::vector<std::pair<uint64_t, uint64_t>> queued = places();
  ASSERT_EQ(queued.size(), 3u);
  ASSERT_TRUE(EngineUndoRedo(false, false, 0));
  EXPECT_TRUE(StepNames().empty());
  EXPECT_TRUE(EngineUndoRedoEmpty(false));
  const std::vector<std::pair<uint64_t, uint64_t>> was{{kFatPart.start, kFatPart.size}, {kExtPart.start, kExtPart.size}};
  EXPECT_EQ(places(), was);
  ASSERT_TRUE(EngineUndoRedo(true, false, 0));
  EXPECT_EQ(StepNames(), one);
  EXPECT_EQ(places(), queued);

  ASSERT_EQ(CommitError(), "");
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

// The buttons' underlined letters press them: Alt+N Next, Alt+B Back, Alt+C Cancel.
TEST_F(CreateWizard, TheButtonsUnderlinedLettersPressThem) {
  FXKCreatePartitionWizard wizard(owner, 0);
  bool closedByKey = false;
  const FXuint result = RunWizard(&wizard, [&] {
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_SHRINK);
    MarkBoth(&wizard);
    Key(&wizard, KEY_n, ALTMASK);
    Settle(&wizard);
    EXPECT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_SIZE) << "Alt+N";
    Key(&wizard, KEY_b, ALTMASK);
    Settle(&wizard);
    EXPECT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_SHRINK) << "Alt+B";
    Key(&wizard, KEY_c, ALTMASK);
    closedByKey = !wizard.shown();
    if (!closedByKey) Click(wizard.cancelButton());
  });
  EXPECT_TRUE(closedByKey) << "Alt+C";
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(StepNames().empty());
}

// The ways a person leaves the wizard on its last page without Finish.
enum class Leave { kCancelButton, kEscapeKey, kCloseBox };

struct CancelCase {
  const char* why;
  Leave leave;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.why; }

class CancelWizard : public CreateWizard, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelWizard, CancelOnTheLastPageLeavesTheJournalAsItWas) {
  const Records journal = JournalRecords();
  FXKCreatePartitionWizard wizard(owner, 0);
  const FXuint result = RunWizard(&wizard, [&] {
    PlayToLastPage(&wizard);
    EXPECT_FALSE(StepNames().empty());
    switch (GetParam().leave) {
      case Leave::kCancelButton:
        Click(wizard.cancelButton());
        break;
      case Leave::kEscapeKey:
        Key(&wizard, KEY_Escape);
        break;
      case Leave::kCloseBox:
        wizard.handle(&wizard, FXSEL(SEL_CLOSE, 0), nullptr);
        break;
    }
    // A wizard that stayed open is closed by the give-up timer, which the run reports.
    Settle(&wizard);
  });
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(StepNames().empty());
  EXPECT_EQ(JournalRecords(), journal);
  EXPECT_TRUE(EngineUndoRedoEmpty(false));
  EXPECT_TRUE(EngineUndoRedoEmpty(true));
  EXPECT_EQ(EngineQuery(ENGINE_NO_RELOCK), 0u) << "the wizard's hold on relocking was not given back";
}

const CancelCase kCancelCases[] = {
    {"the Cancel button", Leave::kCancelButton},
    {"the Escape key, as in every dialog", Leave::kEscapeKey},
    {"the window's close box", Leave::kCloseBox},
};

INSTANTIATE_TEST_SUITE_P(Table, CancelWizard, ::testing::ValuesIn(kCancelCases));

// Back from the last page takes the queued steps back; Next queues them anew, the same steps.
TEST_F(CreateWizard, BackFromTheLastPageTakesTheStepsBackAndNextQueuesThemAnew) {
  FXKCreatePartitionWizard wizard(owner, 0);
  std::vector<std::string> queued, afterBack, again;
  const FXuint result = RunWizard(&wizard, [&] {
    PlayToLastPage(&wizard);
    queued = StepNames();
    Click(wizard.backButton());
    Settle(&wizard);
    EXPECT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_LABEL);
    afterBack = StepNames();
    EXPECT_TRUE(EngineUndoRedoEmpty(false)) << "Back left steps to undo";
    Next(&wizard);
    EXPECT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_PREVIEW);
    again = StepNames();
    Next(&wizard);  // Finish
  });
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(queued, std::vector<std::string>{Utf8(messageText(MSG_STEP_CREATING))});
  EXPECT_TRUE(afterBack.empty());
  EXPECT_EQ(again, queued);
  EXPECT_EQ(StepNames(), queued);
}

// Cancel on the size page, after the limits were worked out by probing the engine, leaves neither
// a step nor a probe to redo.
TEST_F(CreateWizard, CancelOnTheSizePageLeavesNothingToUndoOrRedo) {
  const Records journal = JournalRecords();
  FXKCreatePartitionWizard wizard(owner, 0);
  const FXuint result = RunWizard(&wizard, [&] {
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_SHRINK);
    MarkBoth(&wizard);
    Next(&wizard);
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_SIZE);
    Click(wizard.cancelButton());
  });
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(StepNames().empty());
  EXPECT_EQ(JournalRecords(), journal);
  EXPECT_TRUE(EngineUndoRedoEmpty(false));
  EXPECT_TRUE(EngineUndoRedoEmpty(true));
  EXPECT_EQ(EngineQuery(ENGINE_NO_RELOCK), 0u);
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
    MarkBoth(&wizard);
    Next(&wizard);
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_SIZE);
    EXPECT_EQ(worker.calls, 1);
    EXPECT_TRUE(worker.offThread);
    const FXKWizardPlacement& plan = wizard.plan();
    ASSERT_GT(plan.maximumSize, 150ll << 20);
    FXSlider* slider = wizard.sizeSlider()->slider();
    ASSERT_NE(slider, nullptr);
    // The slider takes the row's room beside the smallest and the largest size's texts.
    FXWindow* sliderFrame = slider->getParent();
    for (FXWindow* w = sliderFrame->getParent()->getFirst(); w; w = w->getNext())
      if (w != sliderFrame) {
        EXPECT_GE(slider->getWidth(), w->getWidth()) << "the slider beside a text";
      }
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

    // A size typed into the spinner, with the update passes the running program makes between the
    // keys and before Enter: the text typed stays, and the slider follows.
    for (char c : std::string("150 MB")) {
      Type(&wizard, std::string(1, c));
      Settle(&wizard);
    }
    EXPECT_EQ(Utf8(wizard.sizeSpinner()->spinner()->textEntry()->getText()), "150 MB");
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
    // The list opens with the copy at the start of the last disk, the empty one.
    const CopyPlace place = PlaceOf(CopyList(&wizard));
    EXPECT_EQ(place.disk, 2);
    EXPECT_EQ(place.rows, std::vector<std::string>{"Copy of " + SourceName(CopyList(&wizard), ids[c.source])});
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
  EXPECT_EQ(steps, std::vector<std::string>{Utf8(messageText(MSG_STEP_COPYING))});
  EXPECT_EQ(StepNames(), steps);

  ASSERT_EQ(CommitError(), "");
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

// A second disk that already holds an ext2 volume at its start: the copy's row in the target list
// goes where the person points, and the committed copy lies on the disk where the row stood.
constexpr Part kKeptPart{63, 5 * kC - 63};

class CopyBesideAPartition : public CreateWizard {
 protected:
  void SetUp() override {
    CreateWizard::SetUp();
    if (HasFatalFailure()) return;
    target = MakeImage(dir, "target.img",
                       {512ull << 20,
                        "label: dos\n" + At(kKeptPart, "83"),
                        {{1, "mke2fs -q -F -t ext2 -b 1024 -I 128 -O ^resize_inode,^dir_index -L kept -d " +
                                 ShellQuote(FixtureFiles(dir))}}});
    keptFiles = FileManifest(dir, target, kKeptPart, false);
    ASSERT_NE(keptFiles.find("readme.txt"), std::string::npos);
    Restart({image, target});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 2u);
    const std::vector<uint32_t> second = PartitionIds(2);
    ASSERT_EQ(second.size(), 1u);
    keptId = second[0];
  }
  // Picks the FAT32 volume to copy and goes on to the target list.
  void ToTargetList(FXKCreatePartitionWizard* w) {
    ClickRow(dynamic_cast<FXKPvPartitionList*>(Control(w, 1)), ids[0]);
    Settle(w);
    Next(w);
    ASSERT_EQ(w->currentPage(), FXKCreatePartitionWizard::PAGE_COPY_PLACE);
    ASSERT_NE(CopyList(w), nullptr);
  }
  // The row of the partition with that id, or the copy row for id 1.
  static FXKBrowserViewItem* RowOf(FXKPvCopyPartitionList* list, uint32_t id) {
    if (id == 1) return list->copyRow();
    for (auto it = list->firstItem(); !it.atEnd(); ++it)
      if (const auto* h = dynamic_cast<const FXKPvHolder*>((*it)->item); h && h->id == id) return *it;
    return nullptr;
  }
  // A click in the upper or the lower half of a row.
  static void ClickHalf(FXKPvCopyPartitionList* list, FXKBrowserViewItem* row, bool upper) {
    ASSERT_NE(row, nullptr);
    FXPoint top(0, 0);
    row->toWindow(top);
    Click(list, 20, upper ? top.y + 2 : top.y + row->h - 3);
  }
  // What the wizard's browser marks as the place: a holder's id, or 0 with the disk's number.
  static std::pair<uint32_t, uint32_t> Marked(FXKCreatePartitionWizard* w) {
    const FXKBrowserItemList& marks = w->browserC()->markedItems();
    if (marks.size() != 1) return {~0u, static_cast<uint32_t>(marks.size())};
    if (const auto* h = dynamic_cast<const FXKPvHolder*>(marks.at(0))) return {h->id, h->disk};
    if (const auto* d = dynamic_cast<const FXKPvDisk*>(marks.at(0))) return {0, d->disk};
    return {~0u, ~0u};
  }

  std::string target, keptFiles;
  uint32_t keptId = 0;
};

TEST_F(CopyBesideAPartition, TheCopyRowGoesBetweenTheRowsThePersonPointsAt) {
  FXKCreatePartitionWizard wizard(owner, FXKWizardPlacement::kCopy);
  RunWizard(&wizard, [&] {
    ToTargetList(&wizard);
    FXKPvCopyPartitionList* list = CopyList(&wizard);
    const std::string fat = SourceName(list, ids[0]), ext = SourceName(list, ids[1]), kept = SourceName(list, keptId);
    const std::string copy = "Copy of " + fat;
    enum Where { OPENING, UPPER, LOWER, BELOW_THE_ROWS };
    struct Step {
      const char* why;
      Where where;
      uint32_t row;  // holder id; 1: the copy row
      int32_t disk;
      std::vector<std::string> rows;
      std::pair<uint32_t, uint32_t> marked;  // holder id and disk; id 0: the disk itself
    };
    const Step steps[] = {
        // The copy goes right behind the place: what stands behind it moves away to make room.
        {"the list opens on the last disk, at its start", OPENING, 0, 2, {copy, kept}, {0, 2}},
        {"the lower half of a row: the copy follows it", LOWER, keptId, 2, {kept, copy}, {keptId, 2}},
        {"the upper half of a disk's first row: the disk", UPPER, keptId, 2, {copy, kept}, {0, 2}},
        {"the upper half of a row: the copy follows the row above", UPPER, ids[1], 1, {fat, copy, ext}, {ids[0], 1}},
        {"the copy row itself: nothing moves", LOWER, 1, 1, {fat, copy, ext}, {ids[0], 1}},
        {"the upper half of the row under the copy: nothing moves", UPPER, ids[1], 1, {fat, copy, ext}, {ids[0], 1}},
        {"the lower half of a disk's last row", LOWER, ids[1], 1, {fat, ext, copy}, {ids[1], 1}},
        {"the upper half of the first row: the disk's start", UPPER, ids[0], 1, {copy, fat, ext}, {0, 1}},
        {"below the rows: the copy follows the last row", BELOW_THE_ROWS, 0, 2, {kept, copy}, {keptId, 2}},
    };
    for (const Step& step : steps) {
      if (step.where == BELOW_THE_ROWS) {
        FXKBrowserViewItem* last = *list->lastItem();
        ASSERT_NE(last, nullptr);
        FXPoint top(0, 0);
        last->toWindow(top);
        ASSERT_LT(top.y + last->h + 3, list->getViewportHeight()) << "no room below the rows";
        Click(list, 20, top.y + last->h + 3);
      } else if (step.where != OPENING)
        ClickHalf(list, RowOf(list, step.row), step.where == UPPER);
      Settle(&wizard);
      const CopyPlace place = PlaceOf(list);
      EXPECT_EQ(place.disk, step.disk) << step.why;
      EXPECT_EQ(place.rows, step.rows) << step.why;
      EXPECT_EQ(Marked(&wizard), step.marked) << step.why;
      EXPECT_TRUE(wizard.nextButton()->isEnabled()) << step.why;
    }
    Click(wizard.cancelButton());
  });
  EXPECT_TRUE(StepNames().empty());
}

struct CopyPlaceCase {
  const char* why;
  bool behind;          // the lower half of the kept volume's row clicked; else the list's opening place
  size_t copyShownAt;   // the copy row's place among the second disk's rows
};

void PrintTo(const CopyPlaceCase& c, std::ostream* os) { *os << c.why; }

class CopyPlaceCommitted : public CopyBesideAPartition, public ::testing::WithParamInterface<CopyPlaceCase> {};

TEST_P(CopyPlaceCommitted, TheCopyLiesOnTheDiskWhereItsRowStood) {
  const CopyPlaceCase& c = GetParam();
  const std::vector<SfdiskEntry> before = SfdiskEntries(image);
  FXKCreatePartitionWizard wizard(owner, FXKWizardPlacement::kCopy);
  std::vector<std::string> shown;
  const FXuint result = RunWizard(&wizard, [&] {
    ToTargetList(&wizard);
    if (c.behind) ClickHalf(CopyList(&wizard), RowOf(CopyList(&wizard), keptId), false);
    Settle(&wizard);
    shown = PlaceOf(CopyList(&wizard)).rows;
    Next(&wizard);
    while (wizard.currentPage() != FXKCreatePartitionWizard::PAGE_PREVIEW && !HasFatalFailure()) {
      if (wizard.currentPage() == FXKCreatePartitionWizard::PAGE_TYPE) {
        Click(Control(&wizard, 1, 1));  // "&Primary"
        Settle(&wizard);
      }
      Next(&wizard);
    }
    Next(&wizard);  // Finish
  });
  ASSERT_EQ(result, 1u);
  ASSERT_EQ(shown.size(), 2u);
  const size_t copyShownAt = shown[0].rfind("Copy of ", 0) == 0 ? 0 : 1;
  EXPECT_EQ(copyShownAt, c.copyShownAt);

  ASSERT_EQ(CommitError(), "");
  EXPECT_EQ(SfdiskEntries(image), before);
  const std::vector<SfdiskEntry> made = EntriesByStart(target);
  ASSERT_EQ(made.size(), 2u);
  // On the disk as in the list: the copy where its row stood, the kept volume beside it whole.
  const Part copy{made[copyShownAt].start, made[copyShownAt].size};
  const Part kept{made[1 - copyShownAt].start, made[1 - copyShownAt].size};
  EXPECT_EQ(made[copyShownAt].type, before[0].type);
  EXPECT_EQ(Blkid(target, copy, "LABEL"), "OLDFAT");
  EXPECT_EQ(FileManifest(dir, target, copy, true), fatFiles);
  ExpectCleanFat(dir, target, copy);
  EXPECT_EQ(Blkid(target, kept, "LABEL"), "kept");
  if (copyShownAt == 1) {
    EXPECT_EQ(kept.start, kKeptPart.start);
    EXPECT_EQ(kept.size, kKeptPart.size);
  } else {
    // Moved off the first track to the end of the disk's last cylinder, it gains that track.
    EXPECT_EQ(kept.start + kept.size, 65 * kC);
    EXPECT_EQ(kept.size, kKeptPart.size + 63);
  }
  EXPECT_EQ(FileManifest(dir, target, kept, false), keptFiles);
  ExpectCleanExt2(dir, target, kept);
}

const CopyPlaceCase kCopyPlaceCases[] = {
    {"behind the kept volume: the lower half of its row clicked", true, 1},
    {"the disk, where the list opens: the copy at its start, the kept volume moved to the disk's end", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, CopyPlaceCommitted, ::testing::ValuesIn(kCopyPlaceCases));

// A second disk holding a FAT32 and an ext2 volume with free space between and behind them: the
// copy goes right behind the place the person points at, the volumes behind it moving to the end of
// their free range and the ones in front to its start. Committed, every volume lies where the
// wizard's pending layout put it and in the order the list showed, each with all its files.
struct CopyGatherCase {
  const char* why;
  Part fat, ext;         // the FAT32 and the ext2 volume on the second disk
  uint64_t cylinders;    // the second disk's whole cylinders
  int place;                       // 0: the disk (where the list opens); 1, 2: the lower half of that volume's row
  std::vector<std::string> order;  // the labels on the disk after, in begin order
};

void PrintTo(const CopyGatherCase& c, std::ostream* os) { *os << c.why; }

class CopyGathersRoom : public CreateWizard, public ::testing::WithParamInterface<CopyGatherCase> {
 protected:
  void SetUp() override {
    CreateWizard::SetUp();
    if (HasFatalFailure()) return;
    const CopyGatherCase& c = GetParam();
    const std::string files = FixtureFiles(dir);
    target = MakeImage(dir, "target.img",
                       {(c.cylinders * kC + 100) * 512,
                        "label: dos\n" + At(c.fat, "c") + At(c.ext, "83"),
                        {{1, "mkfs.vfat -F 32 -s 1 -n NEARFAT"},
                         {2, "mke2fs -q -F -t ext2 -b 1024 -I 128 -O ^resize_inode,^dir_index -L nearext -d " +
                                 ShellQuote(files)}}});
    Shell("mcopy -s -i " + ShellQuote(target + "@@" + std::to_string(c.fat.start * 512)) + " " +
          ShellQuote(files) + "/* ::/");
    nearFatFiles = FileManifest(dir, target, c.fat, true);
    nearExtFiles = FileManifest(dir, target, c.ext, false);
    ASSERT_NE(nearFatFiles.find("readme.txt"), std::string::npos);
    ASSERT_NE(nearExtFiles.find("readme.txt"), std::string::npos);
    Restart({image, target});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 2u);
    targetIds = PartitionIds(2);
    ASSERT_EQ(targetIds.size(), 2u);
  }
  // The second disk's partitions as the engine plans them: begin and size, in begin order.
  static std::vector<Part> Planned() {
    std::vector<Part> out;
    EngineCommand(ENGINE_CUR_DISK, 2);
    EngineCommand(ENGINE_HOLDER, 0);
    for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
      if (EngineQuery(ENGINE_IS_PARTITION)) out.push_back({EngineQuery(ENGINE_BEGIN), EngineQuery(ENGINE_SIZE)});
    return out;
  }
  std::string target, nearFatFiles, nearExtFiles;
  std::vector<uint32_t> targetIds;
};

TEST_P(CopyGathersRoom, TheCopyLandsRightBehindThePlaceAndTheMovedVolumesKeepTheirFiles) {
  const CopyGatherCase& c = GetParam();
  const std::vector<SfdiskEntry> before = SfdiskEntries(image);
  FXKCreatePartitionWizard wizard(owner, FXKWizardPlacement::kCopy);
  std::vector<std::string> shown, steps;
  std::string copyName;
  const FXuint result = RunWizard(&wizard, [&] {
    ClickRow(dynamic_cast<FXKPvPartitionList*>(Control(&wizard, 1)), ids[0]);
    Settle(&wizard);
    Next(&wizard);
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_COPY_PLACE);
    FXKPvCopyPartitionList* list = CopyList(&wizard);
    ASSERT_NE(list, nullptr);
    if (c.place > 0) {
      const uint32_t id = targetIds[static_cast<size_t>(c.place - 1)];
      FXKBrowserViewItem* row = nullptr;
      for (auto it = list->firstItem(); !it.atEnd(); ++it)
        if (const auto* h = dynamic_cast<const FXKPvHolder*>((*it)->item); h && h->id == id) row = *it;
      ASSERT_NE(row, nullptr);
      FXPoint top(0, 0);
      row->toWindow(top);
      Click(list, 20, top.y + row->h - 3);
      Settle(&wizard);
    }
    const CopyPlace place = PlaceOf(list);
    EXPECT_EQ(place.disk, 2);
    shown = place.rows;
    copyName = "Copy of " + SourceName(list, ids[0]);
    Next(&wizard);
    while (wizard.currentPage() != FXKCreatePartitionWizard::PAGE_PREVIEW && !HasFatalFailure()) {
      if (wizard.currentPage() == FXKCreatePartitionWizard::PAGE_SIZE) {
        EXPECT_EQ(wizard.plan().size, static_cast<int64_t>(kFatPart.size * 512)) << "the gathered room takes it whole";
      }
      if (wizard.currentPage() == FXKCreatePartitionWizard::PAGE_TYPE) {
        Click(Control(&wizard, 1, 1));  // "&Primary"
        Settle(&wizard);
      }
      Next(&wizard);
    }
    steps = StepNames();
    Next(&wizard);  // Finish
  });
  ASSERT_EQ(result, 1u);
  // The list showed the copy where the labels say it lies.
  ASSERT_EQ(shown.size(), 3u);
  const size_t copyAt = static_cast<size_t>(std::find(c.order.begin(), c.order.end(), "OLDFAT") - c.order.begin());
  ASSERT_LT(copyAt, shown.size());
  EXPECT_EQ(shown[copyAt], copyName);
  // The neighbours' moves are in the copy's one step.
  EXPECT_EQ(steps, std::vector<std::string>{Utf8(messageText(MSG_STEP_COPYING))});
  const std::vector<Part> planned = Planned();
  ASSERT_EQ(planned.size(), 3u);

  ASSERT_EQ(CommitError(), "");
  EXPECT_EQ(SfdiskEntries(image), before);
  const std::vector<SfdiskEntry> made = EntriesByStart(target);
  ASSERT_EQ(made.size(), 3u);
  std::vector<std::string> labels;
  for (size_t i = 0; i < made.size(); ++i) {
    const Part p{made[i].start, made[i].size};
    EXPECT_EQ(p.start, planned[i].start) << i;
    EXPECT_EQ(p.size, planned[i].size) << i;
    labels.push_back(Blkid(target, p, "LABEL"));
  }
  EXPECT_EQ(labels, c.order);
  // Packed from the disk's start through the copy, and from behind it to the disk's end.
  EXPECT_EQ(made[0].start, 63u);
  for (size_t i = 1; i <= copyAt; ++i) EXPECT_EQ(made[i].start, made[i - 1].start + made[i - 1].size) << i;
  if (copyAt + 1 < made.size()) {
    EXPECT_EQ(made.back().start + made.back().size, c.cylinders * kC);
  }
  for (size_t i = copyAt + 1; i + 1 < made.size(); ++i)
    EXPECT_EQ(made[i].start + made[i].size, made[i + 1].start) << i;
  for (size_t i = 0; i < made.size(); ++i) {
    const Part p{made[i].start, made[i].size};
    if (labels[i] == "OLDFAT") {
      EXPECT_EQ(made[i].type, before[0].type);
      EXPECT_EQ(FileManifest(dir, target, p, true), fatFiles);
      ExpectCleanFat(dir, target, p);
    } else if (labels[i] == "NEARFAT") {
      // Only moved: off the first track it gains that track at its end.
      EXPECT_EQ(p.size, c.fat.size + (p.start != 63 ? 63 : 0));
      EXPECT_EQ(FileManifest(dir, target, p, true), nearFatFiles);
      ExpectCleanFat(dir, target, p);
    } else if (labels[i] == "nearext") {
      EXPECT_EQ(p.size, c.ext.size);
      EXPECT_EQ(FileManifest(dir, target, p, false), nearExtFiles);
      ExpectCleanExt2(dir, target, p);
    }
  }
}

// 1 GiB: the FAT32 volume on cylinders 0-9, free 10-29, the ext2 volume on 30-39, free 40-129.
constexpr Part kNearFat{63, 10 * kC - 63}, kNearExt{30 * kC, 10 * kC};
// Two volumes of 40 cylinders and 35 free behind them: making the copy's 31 cylinders at the start
// moves each over its own place.
constexpr Part kWideFat{63, 40 * kC - 63}, kWideExt{40 * kC, 40 * kC};

const CopyGatherCase kCopyGatherCases[] = {
    {"the disk, where the list opens: both volumes move to its end", kNearFat, kNearExt, 130, 0,
     {"OLDFAT", "NEARFAT", "nearext"}},
    {"behind the FAT32 volume, whose gap is too small: the ext2 volume moves to the end", kNearFat, kNearExt, 130, 1,
     {"NEARFAT", "OLDFAT", "nearext"}},
    {"behind the ext2 volume: it moves to the FAT32 volume's end", kNearFat, kNearExt, 130, 2,
     {"NEARFAT", "nearext", "OLDFAT"}},
    {"the disk, with little room behind: both volumes move over their own places", kWideFat, kWideExt, 115, 0,
     {"OLDFAT", "NEARFAT", "nearext"}},
};

INSTANTIATE_TEST_SUITE_P(Table, CopyGathersRoom, ::testing::ValuesIn(kCopyGatherCases));

// ---- help

// What help opens on one page: the anchor of the Help command (the page's named topic, or the
// wizard's own number where the page names none) and the help ids of the page's controls.
struct PageHelp {
  int32_t page;
  std::string anchor;
  std::set<std::string> controls;
};

struct HelpCase {
  const char* why;
  int32_t kind;
  bool secondDisk;  // an empty second disk beside the full one
  // The pages the walk must show, in order, leaving out the letter and label pages, which show
  // only where the engine offers a letter or the file system takes a label.
  std::vector<int32_t> pages;
  std::vector<PageHelp> help;
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.why; }

class WizardHelp : public CreateWizard, public ::testing::WithParamInterface<HelpCase> {
 protected:
  void SetUp() override {
    CreateWizard::SetUp();
    if (HasFatalFailure() || !GetParam().secondDisk) return;
    target = MakeImage(dir, "target.img", {512ull << 20, "label: dos\n", {}});
    Restart({image, target});
    ids = PartitionIds(1);
    ASSERT_EQ(ids.size(), 2u);
  }
  // The anchor of the one address the help opener was given by `ask` ("" when it was given none or
  // several).
  static std::string Opened(const std::function<void()>& ask) {
    OpenedHelp().clear();
    ask();
    if (OpenedHelp().size() != 1) return {};
    const std::string& url = OpenedHelp()[0];
    const size_t hash = url.rfind('#');
    EXPECT_EQ(url.substr(0, hash), "file:///help/wizard.html");
    return hash == std::string::npos ? std::string() : url.substr(hash + 1);
  }
  // The help key with the focus on `w` (on the first window inside it that takes the focus, as
  // the person's Tab key puts it there).
  static std::string HelpKeyOn(FXKCreatePartitionWizard* wizard, FXWindow* w) {
    FXWindow* focus = FirstFocusable(w);
    if (!focus) return {};
    focus->setFocus();
    FXWindow* innermost = focusedWindow(wizard);
    EXPECT_TRUE(innermost == focus || innermost->isChildOf(focus));
    return Opened([&] { Key(wizard, KEY_F1); });
  }
  static FXWindow* FirstFocusable(FXWindow* w) {
    if (!w || !w->shown()) return nullptr;
    if (w->canFocus()) return w;
    for (FXWindow* c = w->getFirst(); c; c = c->getNext())
      if (FXWindow* f = FirstFocusable(c)) return f;
    return nullptr;
  }
  // The person's least choice on each page, enough for Next.
  void Choose(FXKCreatePartitionWizard* w) {
    switch (w->currentPage()) {
      case FXKCreatePartitionWizard::PAGE_SHRINK:
        for (uint32_t id : ids)
          if (!(w->plan().kind == FXKWizardPlacement::kIncrease && id == ids[0]))
            ClickRow(dynamic_cast<FXKPvPartitionList*>(Control(w, 1)), id);
        break;
      case FXKCreatePartitionWizard::PAGE_INCREASE:
      case FXKCreatePartitionWizard::PAGE_COPY_SOURCE:
        ClickRow(dynamic_cast<FXKPvPartitionList*>(Control(w, 1)), ids[0]);
        break;
      case FXKCreatePartitionWizard::PAGE_COPY_PLACE:
        // The copy stays where the list opens: the start of the empty second disk.
        break;
      case FXKCreatePartitionWizard::PAGE_TYPE:
        Click(Control(w, 1, 1));  // "&Primary"
        break;
      default:
        break;
    }
    Settle(w);
  }
  std::string target;
};

// On every page: the Help command opens the page's named topic; the help key opens the topic of
// the focused button or control, and where the focused part names none (a text, the colour
// legend) the page's topic as the Help command does; neither leaves the page. Every anchor opened is
// in the help pages shipped with the program.
TEST_P(WizardHelp, TheHelpKeyOpensTheFocusedControlsTopicAndHelpThePagesTopic) {
  const HelpCase& c = GetParam();
  FXRegistry& settings = programSettings(app);
  settings.writeStringEntry("SETTINGS", "HelpFile", "/help/wizard.html");
  FXKHelpOpener saved = setHelpOpener(RecordHelp);
  std::vector<int32_t> pages;
  struct Seen {
    int32_t page;
    std::string command, next, back, cancel;
    std::set<std::string> controls;  // what the help key opened on each control of the page
  };
  std::vector<Seen> seen;
  FXKCreatePartitionWizard wizard(owner, c.kind);
  RunWizard(&wizard, [&] {
    for (int guard = 0; guard < 12 && !HasFatalFailure(); ++guard) {
      const int32_t page = wizard.currentPage();
      if (page != FXKCreatePartitionWizard::PAGE_LETTER && page != FXKCreatePartitionWizard::PAGE_LABEL)
        pages.push_back(page);
      Seen s{page, {}, {}, {}, {}, {}};
      s.command = Opened([&] { wizard.handle(&wizard, FXSEL(SEL_COMMAND, FXKWizardDialog::ID_HELP), nullptr); });
      FXKWizardPageInfo* info = wizard.pageInfo(page);
      for (FXKWizardBaseItem* i = info ? info->items : nullptr; i; i = i->next)
        for (const auto& sub : i->subitems())
          if (FirstFocusable(sub->control)) s.controls.insert(HelpKeyOn(&wizard, sub->control));
      s.back = HelpKeyOn(&wizard, wizard.backButton());
      s.cancel = HelpKeyOn(&wizard, wizard.cancelButton());
      s.next = HelpKeyOn(&wizard, wizard.nextButton());
      // The Help command's number is the toolkit's accept in a dialog box: help neither closes
      // nor leaves the page.
      EXPECT_TRUE(wizard.shown()) << "help closed the wizard on page " << page;
      EXPECT_EQ(wizard.currentPage(), page);
      seen.push_back(s);
      if (page == FXKCreatePartitionWizard::PAGE_PREVIEW) break;
      Choose(&wizard);
      Next(&wizard);
      if (wizard.currentPage() == page) break;  // the wizard stayed: the pages below tell
    }
    Click(wizard.cancelButton());
  });
  setHelpOpener(saved);
  settings.deleteEntry("SETTINGS", "HelpFile");
  EXPECT_EQ(pages, c.pages);
  std::ifstream in(TABULON_HELP_PAGES);
  const std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(shipped.empty());
  for (const Seen& s : seen) {
    const auto want = std::find_if(c.help.begin(), c.help.end(), [&](const PageHelp& h) { return h.page == s.page; });
    ASSERT_NE(want, c.help.end()) << "page " << s.page << " shown";
    EXPECT_EQ(s.command, want->anchor) << "Help on page " << s.page;
    EXPECT_EQ(s.next, s.page == FXKCreatePartitionWizard::PAGE_PREVIEW ? "1004" : "1002") << "page " << s.page;
    EXPECT_EQ(s.back, "1003") << "page " << s.page;
    EXPECT_EQ(s.cancel, "1001") << "page " << s.page;
    std::set<std::string> controls = s.controls;
    controls.erase(want->anchor);  // parts without a topic of their own
    EXPECT_EQ(controls, want->controls) << "controls of page " << s.page;
    std::set<std::string> anchors = s.controls;
    anchors.insert({s.command, s.next, s.back, s.cancel});
    for (const std::string& a : anchors)
      EXPECT_NE(shipped.find("id=\"" + a + "\""), std::string::npos) << "anchor \"" << a << "\" of page " << s.page;
  }
  EXPECT_TRUE(StepNames().empty());
}

const std::vector<PageHelp> kCreateHelp = {
    {0, "10201", {"10204"}},  // the method page's id names no topic: the wizard's own serves
    {1, "ID_WIZARD_CREATE_NEW_SELECT_HARD_DISK", {"10209"}},
    {2, "ID_WIZARD_CREATE_NEW_SELECT_PARTITION", {"10210"}},
    {6, "ID_WIZARD_CREATE_NEW_PARTITION_SIZE", {"10205", "1009"}},
    {7, "ID_WIZARD_CREATE_NEW_PARTITION_TYPE", {"10206"}},
    {8, "ID_WIZARD_CREATE_NEW_FILE_SYSTEM", {"10109"}},
    {9, "ID_WIZARD_CREATE_NEW_DRIVE_LETTER", {"10207", "10112"}},
    {10, "ID_WIZARD_CREATE_NEW_LABEL", {"10108"}},
    {11, "ID_WIZARD_CREATE_NEW_PREVIEW", {"10208"}},
};

const HelpCase kHelpCases[] = {
    {"create on a full disk: the method page skipped for the partitions' free space", FXKWizardPlacement::kCreate,
     false, {2, 6, 7, 8, 11}, kCreateHelp},
    {"create beside an empty disk: the method page, then unallocated space", FXKWizardPlacement::kCreate, true,
     {0, 6, 7, 8, 11}, kCreateHelp},
    {"increase the FAT32 volume's free space from the ext2 volume", FXKWizardPlacement::kIncrease, false,
     {3, 2, 6, 11},
     {{2, "ID_WIZARD_INCREASE_NEW_SELECT_PARTITION", {"10212"}},
      {3, "ID_WIZARD_INCREASE_NEW_SELECT_PARTITION_TO_INCREASE_FREE_SPACE", {"10213"}},
      {6, "ID_WIZARD_INCREASE_NEW_PARTITION_SIZE", {"10205", "1009"}},
      {11, "ID_WIZARD_INCREASE_NEW_PREVIEW", {"10208"}}}},
    {"copy the FAT32 volume to the empty disk", FXKWizardPlacement::kCopy, true, {4, 5, 6, 7, 8, 11},
     {{2, "ID_WIZARD_COPY_NEW_SELECT_PARTITIONS", {"10211"}},
      {4, "ID_WIZARD_COPY_NEW_SELECT_PARTITION_TO_COPY", {"10214"}},
      {5, "ID_WIZARD_COPY_NEW_SELECT_PLACE_FOR_PARTITION", {"10215"}},
      {6, "ID_WIZARD_COPY_NEW_PARTITION_SIZE", {"10205", "1009"}},
      {7, "ID_WIZARD_COPY_NEW_PARTITION_TYPE", {"10206"}},
      {8, "ID_WIZARD_COPY_NEW_FILE_SYSTEM", {"10109"}},
      {9, "ID_WIZARD_COPY_NEW_DRIVE_LETTER", {"10207", "10112"}},
      {10, "ID_WIZARD_COPY_NEW_LABEL", {"10108"}},
      {11, "ID_WIZARD_COPY_NEW_PREVIEW", {"10208"}}}},
};

INSTANTIATE_TEST_SUITE_P(Table, WizardHelp, ::testing::ValuesIn(kHelpCases));


// The copy wizard where the engine refuses: the reason the engine gave reaches the person, on the
// page where they act, never "not enough free space" for a refusal that is not about room; the
// wizard stays open on that page with the person's choices.
class WizardRefusals : public CreateWizard {
 protected:
  // The one message the wizard showed, or a failure.
  std::string OnlyBox() {
    EXPECT_EQ(services.boxes.size(), 1u);
    return services.boxes.empty() ? std::string() : Utf8(services.boxes.back().text);
  }
  // Source page to the size page: the partition with that id copied to the place the list
  // offers first, and the shrink page, where it shows, passed with the source marked.
  void PlayToSize(FXKCreatePartitionWizard* w, uint32_t source) {
    ASSERT_EQ(w->currentPage(), FXKCreatePartitionWizard::PAGE_COPY_SOURCE);
    ClickRow(dynamic_cast<FXKPvPartitionList*>(Control(w, 1)), source);
    Settle(w);
    Next(w);
    ASSERT_EQ(w->currentPage(), FXKCreatePartitionWizard::PAGE_COPY_PLACE);
    Next(w);
    if (w->currentPage() == FXKCreatePartitionWizard::PAGE_SHRINK) {
      if (!w->nextButton()->isEnabled()) ClickRow(dynamic_cast<FXKPvPartitionList*>(Control(w, 1)), source);
      Settle(w);
      Next(w);
    }
  }
};

struct SizeRefusalCase {
  const char* why;
  std::string sfdisk;
  const char* mkfs;
  std::function<void(const std::string&)> spoil;  // the first partition's volume; none: as made
  bool secondDisk;                                 // an empty disk to copy to
  uint32_t reason;                                 // the catalog text the person reads, if one stands alone
  const char* detail;                              // the volume's own words in it, if any
};

void PrintTo(const SizeRefusalCase& c, std::ostream* os) { *os << c.why; }

class CopyWizardRefusal : public WizardRefusals, public ::testing::WithParamInterface<SizeRefusalCase> {};

TEST_P(CopyWizardRefusal, TheSizePageSaysTheEnginesReasonAndTheWizardStaysWhereThePersonActs) {
  const SizeRefusalCase& c = GetParam();
  const std::string disk = MakeImage(dir, "refused.img", {64ull << 20, c.sfdisk, {{1, c.mkfs}}});
  if (c.spoil) SpoilPartition(dir, disk, 2048, 40960, c.spoil);
  std::vector<std::string> images{disk};
  if (c.secondDisk) images.push_back(MakeImage(dir, "empty.img", {64ull << 20, "label: dos\n", {}}));
  Restart(images);
  ids = PartitionIds(1);
  ASSERT_FALSE(ids.empty());
  FXKCreatePartitionWizard wizard(owner, FXKWizardPlacement::kCopy);
  const FXuint result = RunWizard(&wizard, [&] {
    PlayToSize(&wizard, ids[0]);
    EXPECT_NE(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_SIZE) << "the size page opened";
    EXPECT_TRUE(wizard.shown());
    const std::string box = OnlyBox();
    EXPECT_EQ(box.find(Utf8(messageText(MSG_NO_PLACE_FOR_PARTITION))), std::string::npos) << box;
    if (c.reason) {
      EXPECT_NE(box.find(Utf8(messageText(c.reason))), std::string::npos) << box;
    }
    if (c.detail) {
      EXPECT_NE(box.find(c.detail), std::string::npos) << box;
    }
    Key(&wizard, KEY_Escape);
  });
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(StepNames().empty());
}

// The engine turns down the copy at Finish: while the wizard stood on its last page, a partition
// queued elsewhere took the target disk's room but a cylinder, where no copy of the source fits.
TEST_F(WizardRefusals, FinishTheEngineRefusesSaysWhyAndKeepsThePersonsChoices) {
  const std::string target = MakeImage(dir, "target.img", {512ull << 20, "label: dos\n", {}});
  Restart({image, target});
  ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 2u);
  FXKCreatePartitionWizard wizard(owner, FXKWizardPlacement::kCopy);
  const FXuint result = RunWizard(&wizard, [&] {
    PlayToSize(&wizard, ids[0]);
    ASSERT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_SIZE);
    while (wizard.currentPage() != FXKCreatePartitionWizard::PAGE_LABEL && !HasFatalFailure()) Next(&wizard);
    Type(&wizard, "KEPT");
    Settle(&wizard);
    const FXKWizardPlacement before = wizard.plan();
    const std::string labelBefore = Utf8(wizard.labelText());
    ASSERT_EQ(QueueFramed(u"Create", ENGINE_CUR_DISK, 2,
                          {{ENGINE_CREATE, 0}, {ENGINE_DISK, 2}, {ENGINE_BEGIN, 63}, {ENGINE_SIZE, 64 * kC - 63}}),
              0u);
    const std::vector<std::string> others = StepNames();
    ASSERT_EQ(others.size(), 1u);
    Next(&wizard);
    EXPECT_EQ(wizard.currentPage(), FXKCreatePartitionWizard::PAGE_LABEL) << "the wizard went on";
    EXPECT_TRUE(wizard.shown());
    const std::string box = OnlyBox();
    EXPECT_NE(box.find("did not add this operation"), std::string::npos) << box;
    // The resizer's own word: no file system of the copy's kind fits the cylinder left.
    EXPECT_NE(box.find("Format impossible"), std::string::npos) << box;
    EXPECT_EQ(StepNames(), others) << "the refused step was taken back";
    EXPECT_EQ(Utf8(wizard.labelText()), labelBefore);
    EXPECT_EQ(wizard.plan().size, before.size);
    EXPECT_EQ(wizard.plan().fsKind, before.fsKind);
    Key(&wizard, KEY_Escape);
  });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(StepNames().size(), 1u) << "only the partition queued beside the wizard";
}

const SizeRefusalCase kSizeRefusals[] = {
    {"the only disk's four primary entries are used",
     "label: dos\nstart=2048, size=16384, type=6\nstart=18432, size=16384, type=83\n"
     "start=34816, size=16384, type=83\nstart=51200, size=16384, type=83\n",
     "mkfs.fat -F 16 -s 1", nullptr, false, MSG_REFUSED_NO_TABLE_ENTRY, nullptr},
    {"a FAT16 source with cross-linked files", "label: dos\nstart=2048, size=40960, type=6\n", "mkfs.fat -F 16 -s 4",
     CrossLinkFat, true, 0, "The volume has errors: FAT corrupted; check it first."},
};

INSTANTIATE_TEST_SUITE_P(Table, CopyWizardRefusal, ::testing::ValuesIn(kSizeRefusals));
}  // namespace
}  // namespace tabulon::test
