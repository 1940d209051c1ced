/*
 * Leads a person page by page through creating, copying or enlarging a partition and queues the
 * matching engine steps. The pages write their choices into plan_, and getNextPage picks the way
 * from the kind held there. enterPage takes over what the page being left decided, works out what
 * the next one needs and may skip or refuse it; beforeShowPage then settles the values, and
 * afterShowPage fills the controls. While a page is up, onPageUpdate carries control values back
 * into the plan. Engine calls here work on the current disk, so MakeDiskCurrent comes before
 * questions about a place or a disk's layout. Entering the preview queues the real steps, and
 * going back or closing from there undoes them.
 */
#include "dialogs/wizard/partition_wizard.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "app/catalog.h"
#include "app/text_format.h"
#include "app/wstring_fox.h"
#include "dialogs/operations/operation_dialog.h"
#include "dialogs/wizard/wizard_items.h"
#include "engine/common/types.h"
#include "engine/typed/operation_steps.h"
#include "engine/typed/open_operation.h"
#include "engine/typed/partition_properties.h"
#include "engine/typed/typed_engine.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/browser_item.h"
#include "gui/display_text.h"
#include "gui/help.h"
#include "gui/widgets/spinner.h"

using namespace FX;

// A browser of the wizard's own whose marks the wizard reads.
class FXKWizardBrowser : public FXKPvBrowser {
 public:
  using FXKPvBrowser::FXKPvBrowser;
  // Opens the base's list of marks for reading; enterPage, firstMark's callers and nextAllowed
  // work from marks, while the other choices come from the current item.
  const FXKBrowserItemList& marks() const { return marked; }
  void clearMarks(bool notify) { marked.clear(notify); }
};

FXDEFMAP(FXKCreatePartitionWizard)
FXKCreatePartitionWizardMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKCreatePartitionWizard::ID_BROWSER_A, FXKCreatePartitionWizard::onBrowserChanged),
    FXMAPFUNC(SEL_CHANGED, FXKCreatePartitionWizard::ID_BROWSER_B, FXKCreatePartitionWizard::onBrowserChanged),
    FXMAPFUNC(SEL_CHANGED, FXKCreatePartitionWizard::ID_BROWSER_C, FXKCreatePartitionWizard::onBrowserChanged),
    FXMAPFUNC(SEL_UPDATE, FXKWizardDialog::ID_NEXT, FXKCreatePartitionWizard::onUpdNext),
};
FXIMPLEMENT(FXKCreatePartitionWizard, FXKWizardDialog, FXKCreatePartitionWizardMap,
            ARRAYNUMBER(FXKCreatePartitionWizardMap))

namespace {

FXWString text(uint32_t n) { return messageText(n); }

// Takes the length from the string itself, so the copy does not depend on a terminator.
std::u16string u16Of(const FXWString& t) {
  return std::u16string(t.getBuffer(), static_cast<size_t>(t.length()));
}

// The unit is settled first from the byte count, because both the number of decimals and the final
// formatting depend on it.
FXWString sizeText(int64_t bytes) {
  const double b = static_cast<double>(bytes);
  const int unit = sizeUnitFor(b, 0);
  return formatSize(b, unit, sizeFractionDigits(b, unit, 2));
}

// Null for a null item and for an item that is no holder, such as a disk, so callers can test the
// result alone.
const FXKPvHolder* holderOf(const FXKBrowserItem* item) { return dynamic_cast<const FXKPvHolder*>(item); }

// The wizard's texts without a mnemonic mark, as the file-system rows show them.
FXWString withoutMnemonic(const FXWString& s) {
  // Each ampersand is dropped, both of a doubled one included: "&Ext" becomes "Ext".
  std::u16string out;
  for (int i = 0; i < s.length(); ++i)
    if (s.getBuffer()[i] != u'&') out.push_back(s.getBuffer()[i]);
  return FXWString(out.c_str());
}

// Narrows a kind to the three the wizard opens with. Anything but kIncrease and kCopy becomes
// kCreate, kCreateFromFree too, since the choice between those two is made later on the method
// page.
int32_t wizardKind(int32_t kind) {
  return kind == FXKWizardPlacement::kIncrease || kind == FXKWizardPlacement::kCopy ? kind
                                                                                      : FXKWizardPlacement::kCreate;
}

uint32_t titleOf(int32_t kind) {
  return kind == FXKWizardPlacement::kIncrease ? 1619 : kind == FXKWizardPlacement::kCopy ? 1617 : 1618;
}

// The wizard's help topic, and each page's, by the wizard's kind.
uint32_t wizardHelpTopic(int32_t kind) {
  return kind == FXKWizardPlacement::kIncrease ? 10203 : kind == FXKWizardPlacement::kCopy ? 10202 : 10201;
}

// The same page has a different topic in each kind: page 6 gives 10303 when increasing, 10308 when
// copying and 10317 when creating. A page without a row for the kind gives 0.
uint32_t pageHelpTopic(int32_t kind, int32_t page) {
  struct Row {
    int32_t page;
    uint32_t topic;
  };
  static constexpr Row kIncrease[] = {{2, 10301}, {3, 10302}, {6, 10303}, {11, 10304}};
  static constexpr Row kCopy[] = {{2, 10305},  {4, 10306},  {5, 10307},  {6, 10308}, {7, 10309},
                                  {8, 10310},  {9, 10311},  {10, 10312}, {11, 10313}};
  static constexpr Row kCreate[] = {{0, 10201}, {1, 10315}, {2, 10316},  {6, 10317}, {7, 10318},
                                    {8, 10319}, {9, 10320}, {10, 10321}, {11, 10322}};
  // Generic over the table because the three arrays differ in length.
  auto find = [page](const auto& rows) -> uint32_t {
    for (const Row& r : rows)
      if (r.page == page) return r.topic;
    return 0;
  };
  return kind == FXKWizardPlacement::kIncrease ? find(kIncrease)
         : kind == FXKWizardPlacement::kCopy   ? find(kCopy)
                                               : find(kCreate);
}

const char* iconOf(int32_t kind) {
  return kind == FXKWizardPlacement::kIncrease ? "icon_wizard_resize_48.png"
         : kind == FXKWizardPlacement::kCopy   ? "icon_wizard_copy_48.png"
                                               : "icon_wizard_create_48.png";
}

// The disk an item of a browser stands for: a disk's own, or the disk a holder lies on.
uint32_t diskOf(const FXKBrowserItem* item) {
  if (const FXKPvHolder* h = holderOf(item)) return h->disk;
  if (const auto* d = dynamic_cast<const FXKPvDisk*>(item)) return d->disk;
  // Zero means no disk, also for a null item; nextAllowed and takeCopyPlace test for it.
  return 0;
}

// The last child of the browser's top item: the computer's last disk.
std::unique_ptr<FXKBrowserItem> lastChildOfTop(FXKPvBrowser* browser) {
  // The iterator only goes forward, so each child is cloned in turn and the clone before it freed;
  // the one left at the end is the last. The caller owns it, and it is null when the top item has
  // no children.
  std::unique_ptr<FXKIterator::iterator> it(browser->makeIterator(browser->rootItem()));
  std::unique_ptr<FXKBrowserItem> last;
  for (; it && it->valid(); it->next()) last.reset(it->current()->clone());
  return last;
}

// Null when nothing is marked, which diskOf turns into 0.
const FXKBrowserItem* firstMark(const FXKBrowser* browser) {
  return browser->markedItems().size() ? browser->markedItems().at(0) : nullptr;
}

// The disks of the computer the wizard works on.
size_t DiskCount() {
  // A new snapshot is taken on each call, so the count follows the machine as it is when the page
  // is left.
  const EngineResult<MachineSnapshot> machine = TakeMachineSnapshot();
  return machine.value.disks.size();
}

// Free space is a holder as well, so the kind is checked too; a null item is refused.
bool isPartitionItem(const FXKBrowserItem* item) {
  return item && (item->kind() == KIND_PRIMARY || item->kind() == KIND_LOGICAL) && holderOf(item);
}

}  // namespace

// The base needs title and icon before plan_ exists, so the kind is narrowed separately for each
// of them. Without running services the wizard simply has no icon.
FXKCreatePartitionWizard::FXKCreatePartitionWizard(FXWindow* ownerWindow, int32_t kind)
    : FXKWizardDialog(ownerWindow, text(titleOf(wizardKind(kind))),
                      FXKAppServices::current() ? FXKAppServices::current()->createIcon(iconOf(wizardKind(kind)))
                                                : nullptr,
                      WIZARD_CANCEL | WIZARD_NEXT | WIZARD_BACK | WIZARD_HELP | DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER, 10, 10, 450,
                      350) {
  plan_.kind = wizardKind(kind);
  plan_.fsKind = 4;
  plan_.partitionType = 0;
  // Reads the label when the plan asks for it, not now, so what is typed later on the label page
  // counts. False for an empty label leaves the buffer untouched.
  plan_.labelBytes = [this](int32_t fs, uint8_t out[64]) {
    if (label_text_.isEmpty()) return false;
    engineLabelBytes(label_text_, fs, out);
    return true;
  };
  plan_.createStepName = u16Of(text(MSG_STEP_CREATING));
  plan_.increaseStepName = u16Of(text(MSG_STEP_INCREASING));
  plan_.copyStepName = u16Of(text(MSG_STEP_COPYING));
  // The browsers must exist before buildPages, which hands their raw pointers to the page items.
  a_ = std::make_unique<FXKWizardBrowser>(getApp(), this, ID_BROWSER_A);
  b_ = std::make_unique<FXKWizardBrowser>(getApp(), this, ID_BROWSER_B);
  c_ = std::make_unique<FXKWizardBrowser>(getApp(), this, ID_BROWSER_C);
  b_->setSelectionMode(0x10 | 0x8);
  // The preview's browser has no target: nothing is chosen in it.
  d_ = std::make_unique<FXKWizardBrowser>(getApp());
  // Paired with the call in onClose that switches this off again.
  KeepVolumesLockedBetweenSteps(true);
  setHelpTopic(wizardHelpTopic(plan_.kind));
  buildPages();
  // Runs after buildPages because pageInfo knows only the pages added there; numbers this kind has
  // no page for are passed over.
  for (int32_t page = PAGE_METHOD; page <= PAGE_PREVIEW; ++page)
    if (FXKWizardPageInfo* info = pageInfo(page)) info->helpId = pageHelpTopic(plan_.kind, page);
}

// The pages go here, in the destructor's body, while the browsers and the fields their items point
// to still exist; members are destroyed only after it.
FXKCreatePartitionWizard::~FXKCreatePartitionWizard() { dropPages(); }

FXKPvBrowser* FXKCreatePartitionWizard::browserA() const { return a_.get(); }
FXKPvBrowser* FXKCreatePartitionWizard::browserB() const { return b_.get(); }
FXKPvBrowser* FXKCreatePartitionWizard::browserC() const { return c_.get(); }
FXKPvBrowser* FXKCreatePartitionWizard::browserD() const { return d_.get(); }

// Adds only the pages this kind can reach. Items are bound to the addresses of fields such as
// method_, plan_.size and label_text_, so those must stay in place as long as the pages live. The
// pointers to the type, file-system, letter and label controls are not set when increasing.
void FXKCreatePartitionWizard::buildPages() {
  const bool increase = plan_.kind == FXKWizardPlacement::kIncrease;
  const bool copy = plan_.kind == FXKWizardPlacement::kCopy;
  if (increase) {
    auto* item = new FXKWizardVerticalItem(nullptr, nullptr, text(1193));
    withHelp(PAGE_INCREASE,
             item->add<FXKWizardPvSubitem>(FXKWizardPvSubitem::PARTITION_LIST, a_.get(), 0x80000c00u), 10213);
    addPage(PAGE_INCREASE, text(1194), text(1192), item);
  } else if (copy) {
    auto* source = new FXKWizardVerticalItem(nullptr, nullptr, text(1190));
    withHelp(PAGE_COPY_SOURCE,
             source->add<FXKWizardPvSubitem>(FXKWizardPvSubitem::PARTITION_LIST, a_.get(), 0x80000c00u), 10214);
    addPage(PAGE_COPY_SOURCE, text(1191), text(1189), source);

    // The copy goes behind the partition marked here, or at the start of the disk marked.
    auto* place = new FXKWizardVerticalItem(nullptr, nullptr, text(1162));
    withHelp(PAGE_COPY_PLACE, place->add<FXKWizardPvCopyPartitionList>(c_.get(), 0x80000c00u), 10215);
    addPage(PAGE_COPY_PLACE, text(1163), text(1161), place);
  } else {
    auto* question = new FXKWizardVerticalItem(nullptr, nullptr, text(258));
    // The chosen radio's number lands in method_, which getNextPage and enterPage compare with the
    // FXKWizardPlacement kinds; the numbers 0 and 1 below must go on agreeing with them.
    auto* choose = new FXKWizardChooseItem(question, &method_, {});
    withHelp(PAGE_METHOD, choose->add<FXKWizardRadio>(0, text(262), text(263), 0, nullptr), 10204);
    withHelp(PAGE_METHOD, choose->add<FXKWizardRadio>(1, text(260), text(261), 0, nullptr), 10204);
    auto* described = new FXKWizardVerticalItem(choose, nullptr, {});
    described->add<FXKWizardDescription>(question, &method_, LAYOUT_FILL_X | LAYOUT_FILL_Y);
    addPage(PAGE_METHOD, text(259), text(257), question);

    auto* disks = new FXKWizardVerticalItem(nullptr, nullptr, text(410));
    withHelp(PAGE_DISK,
             disks->add<FXKWizardPvSubitem>(FXKWizardPvSubitem::DISK_LIST, a_.get(), LAYOUT_FILL_X | LAYOUT_FILL_Y),
             10209);
    addPage(PAGE_DISK, text(411), text(409), disks);
  }

  // One page serves all three kinds and b_ lists the partitions that may give room; only the help
  // topic differs.
  auto* shrink = new FXKWizardVerticalItem(nullptr, nullptr, text(1159));
  withHelp(PAGE_SHRINK, shrink->add<FXKWizardPvSubitem>(FXKWizardPvSubitem::PARTITION_LIST, b_.get(), 0x80000c00u),
           increase ? 10212 : copy ? 10211 : 10210);
  addPage(PAGE_SHRINK, text(1160), text(1158), shrink);

  // The items nest: the row with the slider lies in the caption, and the row with the spinner in
  // the slider's row. The two limit texts get their figures in enterPage, once the limits are
  // known.
  auto* sizeCaption = new FXKWizardHorizontalItem(nullptr, nullptr, text(1418));
  auto* limits = new FXKWizardHorizontalItem(sizeCaption, nullptr, {});
  // The two texts keep their own width and the slider takes the rest: sharing the row's room with
  // them left it a few pixels wide.
  minimumText_ = limits->add<FXKWizardTextView>(text(1416), 0);
  // The range given here holds only until setSliderRange sets the one worked out from the limits.
  slider_ = withHelp(PAGE_SIZE,
                     limits->add<FXKWizardSlider>(&sizeUnits_, LAYOUT_FILL_X | FXKWizardSlider::SLIDER_NO_LABELS, 1,
                                                  100, 1),
                     10205);
  maximumText_ = limits->add<FXKWizardTextView>(text(1415), 0);
  auto* sizeRow = new FXKWizardHorizontalItem(limits, nullptr, {});
  sizeRow->top = 20;
  sizeRow->add<FXKWizardTextView>(text(1417), 0);
  size_ = withHelp(PAGE_SIZE, sizeRow->add<FXKWizardSizeSpinner>(&plan_.size, 0), 1009);
  size_->focus = true;
  addPage(PAGE_SIZE, text(1419), text(1414), sizeCaption);

  // An increase goes from the size page straight to the preview, so these four pages are made only
  // for a new or copied partition.
  if (!increase) {
    auto* typeCaption = new FXKWizardVerticalItem(nullptr, nullptr, text(1156));
    auto* types = new FXKWizardChooseItem(typeCaption, &plan_.partitionType, {});
    // The array index equals the radio's value although the radios are added in the order 2, 1, 0;
    // afterShowPage relies on this when it disables typeRadios_[0]. Value 0 is the logical type, 1
    // and 2 are primary ones.
    typeRadios_[2] = types->add<FXKWizardRadio>(2, text(238), text(239), 0, nullptr);
    typeRadios_[1] = types->add<FXKWizardRadio>(1, text(247), text(248), 0, nullptr);
    typeRadios_[0] = types->add<FXKWizardRadio>(0, text(240), text(241), 0, nullptr);
    for (FXKWizardRadio* radio : typeRadios_) withHelp(PAGE_TYPE, radio, 10206);
    auto* typeText = new FXKWizardVerticalItem(types, nullptr, {});
    typeDescription_ =
        typeText->add<FXKWizardDescription>(typeCaption, &plan_.partitionType, LAYOUT_FILL_X | LAYOUT_FILL_Y);
    addPage(PAGE_TYPE, text(1157), text(1155), typeCaption);

    auto* fsItem = new FXKWizardVerticalItem(nullptr, nullptr, text(1151));
    // Made empty: what can be offered depends on the size and type chosen earlier, so
    // fillFileSystems adds the rows when the page is shown.
    fs_ = withHelp(PAGE_FILE_SYSTEM, fsItem->add<FXKWizardComboSubitem>(-1, FXWString(), FXWString(), 0u, nullptr),
                   10109);
    addPage(PAGE_FILE_SYSTEM, text(1151), text(1150), fsItem);

    auto* letterItem = new FXKWizardChooseItem(nullptr, &plan_.assignLetter, text(415));
    // These two radios write 0 or 1 into plan_.assignLetter, and onPageUpdate enables the letter
    // list only for 1.
    withHelp(PAGE_LETTER, letterItem->add<FXKWizardRadio>(0, text(412), text(413), 0, nullptr), 10207);
    withHelp(PAGE_LETTER, letterItem->add<FXKWizardRadio>(1, text(418), text(419), 0, nullptr), 10207);
    letters_ = withHelp(PAGE_LETTER,
                        letterItem->add<FXKWizardComboSubitem>(-1, FXWString(), FXWString(), 0u, nullptr), 10112);
    addPage(PAGE_LETTER, text(416), text(414), letterItem);

    auto* labelItem = new FXKWizardVerticalItem(nullptr, nullptr, {});
    label_ = withHelp(PAGE_LABEL, labelItem->add<FXKWizardTextField>(text(1153), &label_text_, 0), 10108);
    label_->focus = true;
    addPage(PAGE_LABEL, text(1154), text(1152), labelItem);
  }

  auto* preview = new FXKWizardScrollItem(nullptr, nullptr, text(increase ? 1412 : copy ? 1410 : 1411));
  preview->setSpacing(0, 0);
  withHelp(PAGE_PREVIEW,
           preview->add<FXKWizardPvSubitem>(FXKWizardPvSubitem::GRAPH_VIEW, d_.get(), LAYOUT_FILL_X | LAYOUT_FILL_Y),
           10208);
  // The legend reads the same browser as the graph, so its colours belong to what the graph shows.
  auto* legend = new FXKWizardHorizontalItem(preview, nullptr, {});
  legend->add<FXKWizardPvSubitem>(FXKWizardPvSubitem::COLOR_PANEL, d_.get(), LAYOUT_FILL_X);
  addPage(PAGE_PREVIEW, text(1413), text(1408), preview);
}

// Gives names to the page topics that pageHelpTopic returns from 10301 on; a new number in its
// tables needs a row here as well to have a name.
void FXKCreatePartitionWizard::initHelpTopics() {
  static constexpr struct {
    uint32_t id;
    const char16_t* name;
  } kTopics[] = {
      {10301, u"ID_WIZARD_INCREASE_NEW_SELECT_PARTITION"},
      {10302, u"ID_WIZARD_INCREASE_NEW_SELECT_PARTITION_TO_INCREASE_FREE_SPACE"},
      {10303, u"ID_WIZARD_INCREASE_NEW_PARTITION_SIZE"},
      {10304, u"ID_WIZARD_INCREASE_NEW_PREVIEW"},
      {10305, u"ID_WIZARD_COPY_NEW_SELECT_PARTITIONS"},
      {10306, u"ID_WIZARD_COPY_NEW_SELECT_PARTITION_TO_COPY"},
      {10307, u"ID_WIZARD_COPY_NEW_SELECT_PLACE_FOR_PARTITION"},
      {10308, u"ID_WIZARD_COPY_NEW_PARTITION_SIZE"},
      {10309, u"ID_WIZARD_COPY_NEW_PARTITION_TYPE"},
      {10310, u"ID_WIZARD_COPY_NEW_FILE_SYSTEM"},
      {10311, u"ID_WIZARD_COPY_NEW_DRIVE_LETTER"},
      {10312, u"ID_WIZARD_COPY_NEW_LABEL"},
      {10313, u"ID_WIZARD_COPY_NEW_PREVIEW"},
      {10314, u"ID_WIZARD_CREATE_NEW_ACTION_SELECTION"},
      {10315, u"ID_WIZARD_CREATE_NEW_SELECT_HARD_DISK"},
      {10316, u"ID_WIZARD_CREATE_NEW_SELECT_PARTITION"},
      {10317, u"ID_WIZARD_CREATE_NEW_PARTITION_SIZE"},
      {10318, u"ID_WIZARD_CREATE_NEW_PARTITION_TYPE"},
      {10319, u"ID_WIZARD_CREATE_NEW_FILE_SYSTEM"},
      {10320, u"ID_WIZARD_CREATE_NEW_DRIVE_LETTER"},
      {10321, u"ID_WIZARD_CREATE_NEW_LABEL"},
      {10322, u"ID_WIZARD_CREATE_NEW_PREVIEW"},
  };
  for (const auto& t : kTopics) addHelpTopic(t.id, FXWString(t.name));
}

// Answers -1 when no page follows, and is asked with -1 for the first one. Creating from other
// partitions' room on a machine with two disks goes method, disk, shrink, size, type, file system,
// letter, label, preview.
int32_t FXKCreatePartitionWizard::getNextPage(int32_t page) {
  // Leaving the method page, the way on is the method chosen there: the plan takes it only when the
  // next page is entered, and the way by the plan's old kind ended on a page that refused, so the
  // first Next after a change of method did nothing.
  const int32_t kind = page == PAGE_METHOD ? method_ : plan_.kind;
  switch (page) {
    case -1:
      return kind == FXKWizardPlacement::kIncrease ? PAGE_INCREASE
             : kind == FXKWizardPlacement::kCopy   ? PAGE_COPY_SOURCE
                                                   : PAGE_METHOD;
    case PAGE_METHOD:
      // This method takes no room from other partitions, so neither a disk nor partitions to
      // shrink are asked for.
      if (kind == FXKWizardPlacement::kCreate) return PAGE_SIZE;
      // One disk gives no disk to choose.
      return DiskCount() < 2 ? PAGE_SHRINK : PAGE_DISK;
    case PAGE_DISK:
    case PAGE_INCREASE:
    case PAGE_COPY_PLACE:
      return PAGE_SHRINK;
    case PAGE_COPY_SOURCE:
      return PAGE_COPY_PLACE;
    case PAGE_SHRINK:
      return PAGE_SIZE;
    case PAGE_SIZE:
      return kind == FXKWizardPlacement::kIncrease ? PAGE_PREVIEW : PAGE_TYPE;
    case PAGE_TYPE:
    case PAGE_FILE_SYSTEM:
    case PAGE_LETTER:
    case PAGE_LABEL:
      // Relies on the type, file-system, letter, label and preview pages being numbered one after
      // the other in this order.
      return page + 1;
    default:
      return -1;
  }
}

// The result is 1 to show the page, 0 to stay where the person is, and a negated page number to go
// to that page instead: -PAGE_SIZE skips ahead to the size page. currentPage() is still the page
// being left, so its choices are taken first and the checks below see them.
int32_t FXKCreatePartitionWizard::enterPage(int32_t page) {
  // What the page being left decided.
  if (currentPage() == PAGE_METHOD) plan_.kind = method_;
  if (currentPage() == PAGE_DISK || currentPage() == PAGE_INCREASE) {
    const auto* item = dynamic_cast<const FXKPvBrowserItem*>(a_->currentItem());
    const FXKPvHolder* h = holderOf(item);
    const auto* disk = dynamic_cast<const FXKPvDisk*>(item);
    // A partition gives the disk it lies on, a disk item its own number, anything else 0. growId
    // changes only for a partition.
    plan_.targetDisk = static_cast<int32_t>(h ? h->disk : disk ? disk->disk : 0);
    if (h) plan_.growId = h->id;
    if (plan_.targetDisk) {
      // The disk must be current before the root is built, since CurrentDisk() is read for it. The
      // root is owned here and deleted once the browser has been given it.
      MakeDiskCurrent(static_cast<uint32_t>(plan_.targetDisk));
      FXKPvBrowserItem* root = FXKPvBrowserItem::fromEngineValues(CurrentComputer(), CurrentDisk(), 0);
      if (root) {
        b_->setRootItem(root, true);
        delete root;
      }
      // The partition to be enlarged is hidden from the list of those that give room; backToPage
      // shows it again.
      if (h) b_->showItem(h, false, true);
    }
  }
  // Both run before the switch, because the shrink page needs the target disk they lead to.
  if (currentPage() == PAGE_COPY_SOURCE) takeSource();
  if (currentPage() == PAGE_COPY_PLACE) takeCopyPlace();
  switch (page) {
    case PAGE_METHOD:
      // Where only one method is possible the question is skipped. method_ is set along with
      // plan_.kind because getNextPage reads method_ for this page; with a single disk the first
      // case gives -PAGE_SHRINK, and the second gives -PAGE_SIZE.
      if (!CanCreatePartition()) {
        plan_.kind = method_ = FXKWizardPlacement::kCreateFromFree;
        return -getNextPage(PAGE_METHOD);
      }
      if (!plan_.hasHolder(false, false)) {
        plan_.kind = method_ = FXKWizardPlacement::kCreate;
        return -getNextPage(PAGE_METHOD);
      }
      return 1;
    case PAGE_SHRINK:
      // No disk has been chosen when the disk page was skipped, so the current disk is used, or
      // disk 1 when none is current.
      if (!plan_.targetDisk) {
        plan_.targetDisk = static_cast<int32_t>(CurrentDisk() ? CurrentDisk() : 1);
        MakeDiskCurrent(static_cast<uint32_t>(plan_.targetDisk));
      }
      // With no partition to offer there is nothing to mark, so the page is passed over.
      if (!plan_.hasHolder(false, true)) return -PAGE_SIZE;
      // A repeated visit starts without the marks of the one before.
      b_->clearMarks(true);
      return 1;
    case PAGE_SIZE: {
      // Built anew from the marks on each entry, so going back and forth does not pile up ids.
      // Marked items that are no holders, or whose fs is 7, are left out.
      plan_.marked.clear();
      for (size_t i = 0; i < b_->marks().size(); ++i)
        if (const FXKPvHolder* h = holderOf(b_->marks().at(i)); h && h->fs != 7) plan_.marked.push_back(h->id);
      // Set before the probes run, so that onClose clears up after them even when they end in a
      // refusal.
      limitsComputed_ = true;
      FXKAppServices* services = FXKAppServices::current();
      const int depth = services ? services->beginProgress() : 0;
      // The probes read file systems and may take long: a worker runs them while the window
      // repaints, the wizard's own commands waiting.
      struct Work {
        // Lies on this stack frame and is read right after the call, so runOnWorker must not
        // return before run has ended. The result starts as a refusal and becomes a success only
        // when computeSizeLimits says so.
        FXKWizardPlacement* plan;
        FXKWizardPlacement::Limits result;
      } work{&plan_, FXKWizardPlacement::kLimitsRefused};
      auto run = [](void* p) {
        auto* w = static_cast<Work*>(p);
        w->result = w->plan->computeSizeLimits();
        return 0;
      };
      // The other windows ask nothing of the engine meanwhile: the worker holds its lock while it
      // waits for this thread to show the check's progress, and an update of the main window's
      // Undo command asking for the step's name would wait for the lock for ever.
      setBusy(true);
      FXKPvBrowser::setEngineBusy(true);
      if (services)
        services->runOnWorker(run, &work);
      else
        run(&work);
      // Both flags are lifted and the progress is ended before a message box can open, so the
      // windows work normally behind it.
      FXKPvBrowser::setEngineBusy(false);
      setBusy(false);
      const FXKWizardPlacement::Limits r = work.result;
      if (services) services->endProgress(depth);
      if (r != FXKWizardPlacement::kLimitsOk) {
        // The engine's own reason, where it gave one, stands before the general words.
        const FXWString why = !plan_.refusal.empty()                     ? planRefusalText(plan_.refusal)
                              : r == FXKWizardPlacement::kLimitsNoPlace  ? text(MSG_NO_PLACE_FOR_PARTITION)
                              : r == FXKWizardPlacement::kLimitsNoGrowth ? text(MSG_PARTITION_CANNOT_GROW)
                                                                         : FXWString();
        if (!why.isEmpty() && services) services->messageBox(this, 0, why, FXWString(), 0, FXWString());
        // A plain refusal without a reason text opens no box; the person just stays on the page.
        return 0;
      }
      // Formatted from the catalogue's text each time, not from what is shown, so a second visit
      // still finds the placeholder to fill.
      minimumText_->setText(formatMessage2(text(1416), sizeText(plan_.minimumSize), FXWString()));
      maximumText_->setText(formatMessage2(text(1415), sizeText(plan_.maximumSize), FXWString()));
      return 1;
    }
    case PAGE_LETTER:
      // Without letters to give, the plan must also stop asking for one, or an earlier choice
      // would remain in it.
      if (!plan_.hasPlaceWithLetters()) {
        plan_.assignLetter = 0;
        return -PAGE_LABEL;
      }
      return 1;
    case PAGE_LABEL:
      // A file system whose label length is 0 has no label to ask for.
      if (!LabelLengthOfFsKind(plan_.fsKind)) return -PAGE_PREVIEW;
      return 1;
    case PAGE_PREVIEW: {
      // Queues the steps for real; from here on leaving the page by Back or by closing has to undo
      // them.
      if (!plan_.finish()) {
        // The step was taken back; the person stays on this page with every choice, told why.
        showRefusalText(this, planRefusalText(plan_.refusal), MSG_WIZARD_STEP_REFUSED);
        return 0;
      }
      OpenOperation::close();
      // The old tree is dropped first, and the new one is read from the engine with the queued
      // steps in it, for the whole computer and not just one disk.
      d_->setRootItem(nullptr, false);
      FXKPvBrowserItem* top = FXKPvBrowserItem::fromEngineValues(CurrentComputer(), 0, 0);
      if (top) {
        d_->setRootItem(top, false);
        delete top;
      }
      d_->refresh(~0u);
      return 1;
    }
    default:
      return 1;
  }
}

// Does nothing unless a partition is current, which nextAllowed sees to before Next can be
// pressed.
void FXKCreatePartitionWizard::takeSource() {
  const FXKPvHolder* h = holderOf(a_->currentItem());
  if (!h) return;
  MakeDiskCurrent(h->disk);
  plan_.sourceDisk = static_cast<int32_t>(h->disk);
  plan_.sourceId = static_cast<int32_t>(h->id);
  // The copy's file system starts as the source's; fillFileSystems keeps it as long as it is among
  // those offered.
  plan_.sourceFs = plan_.fsKind = h->fs;
  // The size is held in sectors and the plan counts bytes, so the product is made in 64 bits:
  // 8388608 sectors of 512 bytes are 4294967296 bytes, already too many for 32.
  plan_.sourceSize = static_cast<int64_t>(h->size) * ReadDiskProperties(h->disk).value.sectorSize;
  // The place list copies the partition current here, to the start of the last disk until the
  // person marks another place.
  c_->setCurrentItem(h, false);
  c_->clearMarks(false);
  // Marking the last disk gives Next a valid place at once, and takeCopyPlace reads a marked disk
  // as index 0. The clone lives only for this statement.
  if (std::unique_ptr<FXKBrowserItem> disk = lastChildOfTop(c_.get())) c_->markItem(disk.get(), true, false);
}

void FXKCreatePartitionWizard::takeCopyPlace() {
  const FXKBrowserItem* item = firstMark(c_.get());
  const uint32_t disk = diskOf(item);
  plan_.targetDisk = static_cast<int32_t>(disk);
  if (!disk) return;
  const FXKPvHolder* h = holderOf(item);
  // A marked disk puts the copy first, at index 0. For a marked partition the index comes from its
  // id, and for any other holder, such as free space, from where it begins.
  plan_.copyIndex = !h                  ? 0
                    : isPartitionItem(h) ? static_cast<int32_t>(plan_.partitionIndex(h->id, disk))
                                         : static_cast<int32_t>(plan_.partitionsBefore(disk, h->begin));
  // The target disk becomes current, as takeSource left the source's disk current and the two may
  // differ.
  MakeDiskCurrent(disk);
  FXKPvBrowserItem* root = FXKPvBrowserItem::fromEngineValues(CurrentComputer(), CurrentDisk(), 0);
  if (root) {
    b_->setRootItem(root, true);
    delete root;
  }
  // The partition being copied gives no room for its own copy.
  if (const FXKPvHolder* source = holderOf(a_->currentItem())) b_->showItem(source, false, true);
  MakeDiskCurrent(disk);
}

// Leaving the preview undoes its steps; otherwise entering it again would queue them a second time
// on top of the first.
bool FXKCreatePartitionWizard::backToPage(int32_t page) {
  if (currentPage() == PAGE_PREVIEW) {
    plan_.undoQueued();
    d_->refresh(~0u);
  }
  // The item hidden from the shrink list comes back, because another one may be chosen on these
  // pages now. Going back is never refused.
  if (page == PAGE_DISK || page == PAGE_INCREASE || page == PAGE_COPY_SOURCE) {
    if (const FXKBrowserItem* h = a_->currentItem()) b_->showItem(h, true, true);
  }
  return true;
}

void FXKCreatePartitionWizard::beforeShowPage(int32_t page) {
  // The ids given through withHelp while the pages were built reach the controls here.
  if (const auto it = controlHelp_.find(page); it != controlHelp_.end())
    for (const ControlHelp& c : it->second) setHelpId(c.subitem->control, c.id);
  switch (page) {
    case PAGE_SHRINK:
      // Free space stays visible for orientation but cannot be picked as a partition to shrink.
      b_->setEnabledKinds(KIND_UNALLOCATED, false, false);
      break;
    case PAGE_INCREASE:
    case PAGE_COPY_SOURCE:
      a_->setEnabledKinds(KIND_UNALLOCATED, false, false);
      break;
    case PAGE_SIZE:
      // Brings the size into the limits before the slider is set from it: with limits 100 and 500,
      // 0 becomes 100 and 800 becomes 500.
      if (size_) {
        // The spinner's own limits are the wizard's.
        plan_.size = std::min(std::max(plan_.size, plan_.minimumSize), plan_.maximumSize);
      }
      setSliderRange();
      break;
    // Looks at which types have a place that fits the chosen size, making each place's disk
    // current before asking. If only primary places fit, type 0 is raised to 1 while 2 stays 2; if
    // only logical ones fit, the type becomes 0. With both or neither the choice is left alone.
    case PAGE_TYPE: {
      bool primary = false, logical = false;
      for (const FXKCreatePartitionWizardPlace& p : plan_.places) {
        MakeDiskCurrent(static_cast<uint32_t>(p.disk));
        if (!plan_.fits(p)) continue;
        (p.primary ? primary : logical) = true;
      }
      if (primary && !logical) plan_.partitionType = std::max(plan_.partitionType, 1);
      if (logical && !primary) plan_.partitionType = 0;
      break;
    }
    case PAGE_FILE_SYSTEM: {
      // Types 1 and 2 are both primary, so they are passed on as 1. The result is a set of bits,
      // one for each file-system kind.
      offeredFs_ = plan_.fittingFileSystems(plan_.partitionType != 0 ? 1 : 0);
      break;
    }
    case PAGE_LETTER: {
      // Gathers the letters of the places that match the chosen type and file system and have
      // room. Starting from 0 forgets the letters of an earlier choice.
      letterSet_ = 0;
      const int32_t primary = plan_.partitionType != 0 ? 1 : 0;
      for (const FXKCreatePartitionWizardPlace& p : plan_.places) {
        MakeDiskCurrent(static_cast<uint32_t>(p.disk));
        if (p.primary == primary && p.fs == plan_.fsKind && plan_.fits(p))
          letterSet_ |= p.letters;
      }
      break;
    }
    default:
      break;
  }
}

void FXKCreatePartitionWizard::afterShowPage(int32_t page) {
  setHelpId(nextButton(), page == PAGE_PREVIEW ? kHelpFinish : kHelpNext);
  // The lists of the page read their browser now that they exist.
  for (FXKWizardBrowser* b : {a_.get(), b_.get(), c_.get(), d_.get()}) b->refresh(~0u);
  switch (page) {
    case PAGE_SIZE:
      // The spinner gets its range first, so that the size is set against the new limits and not
      // the old ones.
      if (FXKSizeSpinner* s = size_->spinner()) {
        s->setRange(plan_.minimumSize, plan_.maximumSize);
        s->setValue(plan_.size);
      }
      setSliderRange();
      break;
    // Counts as beforeShowPage does, this time to disable the radios. Only primary places leave
    // out the logical radio; only logical places leave nothing to choose, so all radios go grey.
    case PAGE_TYPE: {
      bool primary = false, logical = false;
      for (const FXKCreatePartitionWizardPlace& p : plan_.places) {
        MakeDiskCurrent(static_cast<uint32_t>(p.disk));
        if (plan_.fits(p)) (p.primary ? primary : logical) = true;
      }
      if (primary && !logical) typeRadios_[0]->disable();
      if (logical && !primary)
        for (FXKWizardRadio* r : typeRadios_) r->disable();
      // Holds when only logical places fit: the description then gives the reason instead of
      // describing a type that cannot be changed.
      if (plan_.partitionType == 0 && typeRadios_[0]->control && !typeRadios_[0]->control->isEnabled())
        typeDescription_->show(formatMessage2(text(249), text(1196), FXWString()));
      break;
    }
    case PAGE_FILE_SYSTEM:
      fillFileSystems();
      break;
    case PAGE_LETTER:
      fillLetters();
      break;
    case PAGE_PREVIEW:
      if (nextButton()) nextButton()->setText(catalogFX(MSG_WIZARD_FINISH));
      break;
    default:
      break;
  }
}

void FXKCreatePartitionWizard::fillFileSystems() {
  FXListBox* box = fs_ ? fs_->box() : nullptr;
  if (!box) return;
  box->clearItems();
  int32_t firstKind = -1;
  bool kept = false;
  // Bit n of offeredFs_ offers kind n. For the value 18 the rows are kinds 1 and 4: a plan holding
  // 4 keeps it, one holding 2 changes to 1, the first offered. The kind goes in as item data
  // because row and kind numbers differ.
  for (int32_t kind = 0; kind <= 8; ++kind) {
    if (!(offeredFs_ & (1u << kind))) continue;
    box->appendItem(fx(withoutMnemonic(fileSystemChoiceText(kind))), nullptr, reinterpret_cast<void*>(intptr_t{kind}));
    if (firstKind < 0) firstKind = kind;
    if (kind == plan_.fsKind) kept = true;
  }
  if (!kept && firstKind >= 0) plan_.fsKind = firstKind;
  for (FXint i = 0; i < box->getNumItems(); ++i)
    if (reinterpret_cast<intptr_t>(box->getItemData(i)) == plan_.fsKind) box->setCurrentItem(i);
  // At least one row, also when nothing is offered.
  box->setNumVisible(std::max(1, box->getNumItems()));
}

// True only when the list holds another kind than the plan, which is then updated. False before
// the list exists or while nothing is selected.
bool FXKCreatePartitionWizard::readFileSystem() {
  FXListBox* box = fs_ ? fs_->box() : nullptr;
  if (!box || box->getCurrentItem() < 0) return false;
  const auto kind = static_cast<int32_t>(reinterpret_cast<intptr_t>(box->getItemData(box->getCurrentItem())));
  if (kind == plan_.fsKind) return false;
  plan_.fsKind = kind;
  return true;
}

void FXKCreatePartitionWizard::fillLetters() {
  FXListBox* box = letters_ ? letters_->box() : nullptr;
  if (!box) return;
  box->clearItems();
  // Bit 0 stands for C and bit 23 for Z, so a set of 5 lists C and E. Each row carries its
  // letter's character code as data.
  for (int n = 0; n < 24; ++n)
    if (letterSet_ & (1u << n)) {
      const char row[3] = {static_cast<char>('C' + n), ':', 0};
      box->appendItem(row, nullptr, reinterpret_cast<void*>(intptr_t{'C' + n}));
    }
  for (FXint i = 0; i < box->getNumItems(); ++i)
    if (reinterpret_cast<intptr_t>(box->getItemData(i)) == plan_.driveLetter) box->setCurrentItem(i);
  // If the earlier letter is no longer offered, the plan takes that of the row the list has as
  // current, so plan and screen agree.
  if (box->getNumItems() > 0)
    plan_.driveLetter = static_cast<uint8_t>(reinterpret_cast<intptr_t>(box->getItemData(box->getCurrentItem())));
}

// Runs again and again while a page is shown and copies its controls into the plan, so leaving the
// page needs no reading of its own.
long FXKCreatePartitionWizard::onPageUpdate(FXObject*, int32_t page, void*) {
  if (page == PAGE_FILE_SYSTEM) readFileSystem();
  if (page == PAGE_LETTER && letters_ && letters_->box()) {
    FXListBox* box = letters_->box();
    if (plan_.assignLetter == 1)
      box->enable();
    else
      box->disable();
    if (box->getCurrentItem() >= 0)
      plan_.driveLetter = static_cast<uint8_t>(reinterpret_cast<intptr_t>(box->getItemData(box->getCurrentItem())));
  }
  if (page == PAGE_LABEL && label_) label_->get();
  if (page == PAGE_SIZE && size_ && slider_) {
    // The slider and the spinner follow each other: whichever the person moved since the last
    // pass sets the other.
    FXKSizeSpinner* spinner = size_->spinner();
    slider_->get();
    // A move to 4096 with a unit of 512 makes the size 2097152 bytes. The inner test guards sizes
    // that are no whole number of units: 1000 bytes are shown as unit 1, and without it the size
    // would drop to 512. The cast keeps the product in 64 bits.
    if (sizeUnits_ != lastUnitsSeen_) {
      lastUnitsSeen_ = sizeUnits_;
      if (plan_.size / sliderUnit_ != sizeUnits_) {
        plan_.size = std::min(std::max(int64_t{sizeUnits_} * sliderUnit_, plan_.minimumSize), plan_.maximumSize);
        if (spinner) spinner->setValue(plan_.size);
      }
    }
    // The spinner is only looked at: its sub-item's read would refresh it when it still holds the
    // size, putting the size back over what the person is typing between two update passes. A
    // typed size reaches the size when it is confirmed (Enter, leaving the field).
    if (spinner && spinner->getValue() == plan_.size && plan_.size != lastSizeSeen_) {
      lastSizeSeen_ = plan_.size;
      if (plan_.size / sliderUnit_ != sizeUnits_) {
        // Both unit values are set together, so the next pass does not take this for a move by the
        // person and round the size.
        lastUnitsSeen_ = sizeUnits_ = static_cast<int32_t>(plan_.size / sliderUnit_);
        slider_->set();
      }
    }
  }
  return 1;
}

// Must run after the limits and the size are final, as range, unit and position all come from
// them.
void FXKCreatePartitionWizard::setSliderRange() {
  if (!slider_) return;
  // The slider counts in 32-bit integers, so the unit doubles until the maximum fits. For 2 TiB,
  // 512 gives 4294967296 units and 1024 gives 2147483648, one too many; 2048 gives 1073741824 and
  // is taken.
  sliderUnit_ = 512;
  while (plan_.maximumSize / sliderUnit_ > INT32_MAX) sliderUnit_ *= 2;
  const auto low = static_cast<int32_t>(plan_.minimumSize / sliderUnit_);
  const auto high = static_cast<int32_t>(plan_.maximumSize / sliderUnit_);
  slider_->setRange(low, high, (high - low) / 50);
  // The last seen values are set with the position, so that onPageUpdate finds no change to act
  // on.
  lastUnitsSeen_ = sizeUnits_ = static_cast<int32_t>(plan_.size / sliderUnit_);
  lastSizeSeen_ = plan_.size;
  slider_->set();
}

// Guards what enterPage and its helpers rely on when the page is left; pages not named here always
// let the person go on.
bool FXKCreatePartitionWizard::nextAllowed() {
  switch (currentPage()) {
    case PAGE_DISK:
      // The disk page lists disks, no partitions: a disk chosen is the choice.
      return diskOf(a_->currentItem()) != 0;
    case PAGE_INCREASE:
      return a_->currentItem() != nullptr && holderOf(a_->currentItem()) != nullptr;
    case PAGE_COPY_SOURCE:
      return isPartitionItem(a_->currentItem());
    case PAGE_COPY_PLACE:
      // A marked disk and a marked holder both count, as either tells where the copy goes.
      return diskOf(firstMark(c_.get())) != 0;
    case PAGE_SHRINK:
      // Marking nothing is allowed too, provided the plan's own check with these arguments finds a
      // holder.
      return b_->marks().size() > 0 || plan_.hasHolder(true, true);
    default:
      return true;
  }
}

// Asked on each update pass, so Next follows the selection by itself and stays grey while the
// probes run.
long FXKCreatePartitionWizard::onUpdNext(FXObject* sender, FXSelector, void*) {
  sender->handle(this, FXSEL(SEL_COMMAND, !busy() && nextAllowed() ? ID_ENABLE : ID_DISABLE), nullptr);
  return 1;
}

// Only reports the message as handled: onUpdNext reads the browsers afresh, and enterPage takes
// the choice when the page is left.
long FXKCreatePartitionWizard::onBrowserChanged(FXObject*, FXSelector, void*) { return 1; }

// The queued steps are undone before the volumes stop being kept locked between steps.
bool FXKCreatePartitionWizard::onClose() {
  if (currentPage() == PAGE_PREVIEW) plan_.undoQueued();
  KeepVolumesLockedBetweenSteps(false);
  if (limitsComputed_) {
    // The probes' steps were undone; what they left for redo goes, and the layout is rebuilt.
    DiscardRedoSteps();
    // Comes after the discard: with the probes' steps still there, this would carry them out
    // again.
    MoveOverSteps(StepDirection::kRedo, std::nullopt);
  }
  return true;
}

// Nothing is left to do here, as plan_.finish() already queued the steps when the preview was
// entered.
void FXKCreatePartitionWizard::finish() {}
