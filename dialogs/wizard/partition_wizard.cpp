#include "dialogs/wizard/partition_wizard.h"

#include "app/catalog.h"
#include "app/text_format.h"
#include "app/wstring_fox.h"
#include "dialogs/wizard/wizard_items.h"
#include "engine/common/codes.h"
#include "engine/common/types.h"
#include "engine/interface/interface.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/browser_item.h"
#include "gui/display_text.h"
#include "gui/widgets/spinner.h"

using namespace FX;

// A browser of the wizard's own whose marks the wizard reads.
class FXKWizardBrowser : public FXKPvBrowser {
 public:
  using FXKPvBrowser::FXKPvBrowser;
  const FXKBrowserItemList& marks() const { return marked; }
  void clearMarks(bool notify) { marked.clear(notify); }
};

FXDEFMAP(FXKCreatePartitionWizard)
FXKCreatePartitionWizardMap[] = {
    FXMAPFUNC(SEL_CHANGED, FXKCreatePartitionWizard::ID_BROWSER_A, FXKCreatePartitionWizard::onBrowserChanged),
    FXMAPFUNC(SEL_CHANGED, FXKCreatePartitionWizard::ID_BROWSER_B, FXKCreatePartitionWizard::onBrowserChanged),
    FXMAPFUNC(SEL_UPDATE, FXKWizardDialog::ID_NEXT, FXKCreatePartitionWizard::onUpdNext),
};
FXIMPLEMENT(FXKCreatePartitionWizard, FXKWizardDialog, FXKCreatePartitionWizardMap,
            ARRAYNUMBER(FXKCreatePartitionWizardMap))

namespace {

uint32_t Q(uint32_t code) { return EngineQuery(code); }
uint32_t C(uint32_t code, uint32_t value) { return EngineCommand(code, value); }

FXWString text(uint32_t n) { return messageText(n); }

FXWString sizeText(int64_t bytes) {
  const double b = static_cast<double>(bytes);
  const int unit = sizeUnitFor(b, 0);
  return formatSize(b, unit, sizeFractionDigits(b, unit, 2));
}

const FXKPvHolder* holderOf(const FXKBrowserItem* item) { return dynamic_cast<const FXKPvHolder*>(item); }

// The wizard's texts without a mnemonic mark, as the file-system rows show them.
FXWString withoutMnemonic(const FXWString& s) {
  std::u16string out;
  for (int i = 0; i < s.length(); ++i)
    if (s.getBuffer()[i] != u'&') out.push_back(s.getBuffer()[i]);
  return FXWString(out.c_str());
}

}  // namespace

FXKCreatePartitionWizard::FXKCreatePartitionWizard(FXWindow* ownerWindow, int32_t kind)
    : FXKWizardDialog(
          ownerWindow, text(kind == FXKWizardPlacement::kIncrease ? 1619 : 1618),
          FXKAppServices::current()
              ? FXKAppServices::current()->createIcon(
                    kind == FXKWizardPlacement::kIncrease ? "icon_wizard_resize_48.png" : "icon_wizard_create_48.png")
              : nullptr,
          WIZARD_CANCEL | WIZARD_NEXT | WIZARD_BACK | DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER, 10, 10, 450, 350) {
  plan_.kind = kind == FXKWizardPlacement::kIncrease ? kind : FXKWizardPlacement::kCreate;
  plan_.fsKind = 4;
  plan_.partitionType = 0;
  a_ = std::make_unique<FXKWizardBrowser>(getApp(), this, ID_BROWSER_A);
  b_ = std::make_unique<FXKWizardBrowser>(getApp(), this, ID_BROWSER_B);
  b_->setSelectionMode(0x10 | 0x8);
  d_ = std::make_unique<FXKWizardBrowser>(getApp());
  C(ENGINE_NO_RELOCK, 1);
  buildPages();
}

FXKCreatePartitionWizard::~FXKCreatePartitionWizard() { dropPages(); }

FXKPvBrowser* FXKCreatePartitionWizard::browserA() const { return a_.get(); }
FXKPvBrowser* FXKCreatePartitionWizard::browserB() const { return b_.get(); }
FXKPvBrowser* FXKCreatePartitionWizard::browserD() const { return d_.get(); }

void FXKCreatePartitionWizard::buildPages() {
  const bool increase = plan_.kind == FXKWizardPlacement::kIncrease;
  if (increase) {
    auto* item = new FXKWizardVerticalItem(nullptr, nullptr, text(1193));
    item->add<FXKWizardPvSubitem>(FXKWizardPvSubitem::PARTITION_LIST, a_.get(), 0x80000c00u);
    addPage(PAGE_INCREASE, text(1194), text(1192), item);
  } else {
    auto* question = new FXKWizardVerticalItem(nullptr, nullptr, text(258));
    question->options = LAYOUT_FILL_X;
    auto* choose = new FXKWizardChooseItem(question, &method_, {});
    choose->add<FXKWizardRadio>(0, text(262), text(263), 0, nullptr);
    choose->add<FXKWizardRadio>(1, text(260), text(261), 0, nullptr);
    auto* described = new FXKWizardVerticalItem(choose, nullptr, {});
    described->add<FXKWizardDescription>(question, &method_, LAYOUT_FILL_X | LAYOUT_FILL_Y);
    addPage(PAGE_METHOD, text(259), text(257), question);

    auto* disks = new FXKWizardVerticalItem(nullptr, nullptr, text(410));
    disks->add<FXKWizardPvSubitem>(FXKWizardPvSubitem::DISK_LIST, a_.get(), LAYOUT_FILL_X | LAYOUT_FILL_Y);
    addPage(PAGE_DISK, text(411), text(409), disks);
  }

  auto* shrink = new FXKWizardVerticalItem(nullptr, nullptr, text(1159));
  shrink->add<FXKWizardPvSubitem>(FXKWizardPvSubitem::PARTITION_LIST, b_.get(), 0x80000c00u);
  addPage(PAGE_SHRINK, text(1160), text(1158), shrink);

  auto* sizeCaption = new FXKWizardHorizontalItem(nullptr, nullptr, text(1418));
  auto* limits = new FXKWizardHorizontalItem(sizeCaption, nullptr, {});
  minimumText_ = limits->add<FXKWizardTextView>(text(1416), LAYOUT_FILL_X);
  maximumText_ = limits->add<FXKWizardTextView>(text(1415), LAYOUT_FILL_X);
  auto* sizeRow = new FXKWizardHorizontalItem(limits, nullptr, {});
  sizeRow->top = 20;
  sizeRow->add<FXKWizardTextView>(text(1417), 0);
  size_ = sizeRow->add<FXKWizardSizeSpinner>(&plan_.size, 0);
  size_->focus = true;
  addPage(PAGE_SIZE, text(1419), text(1414), sizeCaption);

  if (!increase) {
    auto* typeCaption = new FXKWizardVerticalItem(nullptr, nullptr, text(1156));
    typeCaption->options = LAYOUT_FILL_X;
    auto* types = new FXKWizardChooseItem(typeCaption, &plan_.partitionType, {});
    typeRadios_[2] = types->add<FXKWizardRadio>(2, text(238), text(239), 0, nullptr);
    typeRadios_[1] = types->add<FXKWizardRadio>(1, text(247), text(248), 0, nullptr);
    typeRadios_[0] = types->add<FXKWizardRadio>(0, text(240), text(241), 0, nullptr);
    auto* typeText = new FXKWizardVerticalItem(types, nullptr, {});
    typeDescription_ =
        typeText->add<FXKWizardDescription>(typeCaption, &plan_.partitionType, LAYOUT_FILL_X | LAYOUT_FILL_Y);
    addPage(PAGE_TYPE, text(1157), text(1155), typeCaption);

    auto* fsItem = new FXKWizardVerticalItem(nullptr, nullptr, text(1151));
    fs_ = fsItem->add<FXKWizardComboSubitem>(-1, FXWString(), FXWString(), 0u, nullptr);
    addPage(PAGE_FILE_SYSTEM, text(1151), text(1150), fsItem);

    auto* letterItem = new FXKWizardChooseItem(nullptr, &plan_.assignLetter, text(415));
    letterItem->add<FXKWizardRadio>(0, text(412), text(413), 0, nullptr);
    letterItem->add<FXKWizardRadio>(1, text(418), text(419), 0, nullptr);
    letters_ = letterItem->add<FXKWizardComboSubitem>(-1, FXWString(), FXWString(), 0u, nullptr);
    addPage(PAGE_LETTER, text(416), text(414), letterItem);

    auto* labelItem = new FXKWizardVerticalItem(nullptr, nullptr, {});
    label_ = labelItem->add<FXKWizardTextField>(text(1153), &plan_.label, 0);
    label_->focus = true;
    addPage(PAGE_LABEL, text(1154), text(1152), labelItem);
  }

  auto* preview = new FXKWizardVerticalItem(nullptr, nullptr, text(increase ? 1412 : 1411));
  preview->add<FXKWizardPvSubitem>(FXKWizardPvSubitem::GRAPH_VIEW, d_.get(), LAYOUT_FILL_X | LAYOUT_FILL_Y);
  auto* legend = new FXKWizardHorizontalItem(preview, nullptr, {});
  legend->add<FXKWizardPvSubitem>(FXKWizardPvSubitem::COLOR_PANEL, d_.get(), LAYOUT_FILL_X);
  addPage(PAGE_PREVIEW, text(1413), text(1408), preview);
}

int32_t FXKCreatePartitionWizard::getNextPage(int32_t page) {
  const int32_t kind = plan_.kind;
  switch (page) {
    case -1:
      return kind == FXKWizardPlacement::kIncrease ? PAGE_INCREASE : PAGE_METHOD;
    case PAGE_METHOD:
      if (kind == FXKWizardPlacement::kCreate) return PAGE_SIZE;
      return Q(ENGINE_DISKS) < 2 ? PAGE_SHRINK : PAGE_DISK;
    case PAGE_DISK:
    case PAGE_INCREASE:
      return PAGE_SHRINK;
    case PAGE_SHRINK:
      return PAGE_SIZE;
    case PAGE_SIZE:
      return kind == FXKWizardPlacement::kIncrease ? PAGE_PREVIEW : PAGE_TYPE;
    case PAGE_TYPE:
    case PAGE_FILE_SYSTEM:
    case PAGE_LETTER:
    case PAGE_LABEL:
      return page + 1;
    default:
      return -1;
  }
}

int32_t FXKCreatePartitionWizard::enterPage(int32_t page) {
  // What the page being left decided.
  if (currentPage() == PAGE_METHOD) plan_.kind = method_;
  if (currentPage() == PAGE_DISK || currentPage() == PAGE_INCREASE) {
    const auto* item = dynamic_cast<const FXKPvBrowserItem*>(a_->currentItem());
    const FXKPvHolder* h = holderOf(item);
    const auto* disk = dynamic_cast<const FXKPvDisk*>(item);
    plan_.targetDisk = static_cast<int32_t>(h ? h->disk : disk ? disk->disk : 0);
    if (h) plan_.growId = h->id;
    if (plan_.targetDisk) {
      C(ENGINE_CUR_DISK, static_cast<uint32_t>(plan_.targetDisk));
      FXKPvBrowserItem* root = FXKPvBrowserItem::fromEngineValues(Q(ENGINE_COMPUTER), Q(ENGINE_CUR_DISK), 0);
      if (root) {
        b_->setRootItem(root, true);
        delete root;
      }
      if (h) b_->showItem(h, false, true);
    }
  }
  switch (page) {
    case PAGE_METHOD:
      if (!Q(ENGINE_CAN_CREATE)) {
        plan_.kind = method_ = FXKWizardPlacement::kCreateFromFree;
        return -getNextPage(PAGE_METHOD);
      }
      if (!plan_.hasHolder(false, false)) {
        plan_.kind = method_ = FXKWizardPlacement::kCreate;
        return -getNextPage(PAGE_METHOD);
      }
      return 1;
    case PAGE_SHRINK:
      if (!plan_.targetDisk) {
        plan_.targetDisk = static_cast<int32_t>(Q(ENGINE_CUR_DISK) ? Q(ENGINE_CUR_DISK) : 1);
        C(ENGINE_CUR_DISK, static_cast<uint32_t>(plan_.targetDisk));
      }
      if (!plan_.hasHolder(false, true)) return -PAGE_SIZE;
      b_->clearMarks(true);
      return 1;
    case PAGE_SIZE: {
      plan_.marked.clear();
      for (size_t i = 0; i < b_->marks().size(); ++i)
        if (const FXKPvHolder* h = holderOf(b_->marks().at(i)); h && h->fs != 7) plan_.marked.push_back(h->id);
      limitsComputed_ = true;
      FXKAppServices* services = FXKAppServices::current();
      const int depth = services ? services->beginProgress() : 0;
      const FXKWizardPlacement::Limits r = plan_.computeSizeLimits();
      if (services) services->endProgress(depth);
      if (r != FXKWizardPlacement::kLimitsOk) {
        if (r != FXKWizardPlacement::kLimitsRefused && services)
          services->messageBox(this, 0, text(static_cast<uint32_t>(r)), FXWString(), 0, FXWString());
        return 0;
      }
      minimumText_->setText(formatMessage2(text(1416), sizeText(plan_.minimumSize), FXWString()));
      maximumText_->setText(formatMessage2(text(1415), sizeText(plan_.maximumSize), FXWString()));
      return 1;
    }
    case PAGE_LETTER:
      if (!plan_.hasPlaceWithLetters()) {
        plan_.assignLetter = 0;
        return -PAGE_LABEL;
      }
      return 1;
    case PAGE_LABEL:
      if (!LabelLengthOfFsKind(plan_.fsKind)) return -PAGE_PREVIEW;
      return 1;
    case PAGE_PREVIEW: {
      if (!plan_.finish()) return 0;
      C(ENGINE_FLUSH, 0);
      d_->setRootItem(nullptr, false);
      FXKPvBrowserItem* top = FXKPvBrowserItem::fromEngineValues(Q(ENGINE_COMPUTER), 0, 0);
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

bool FXKCreatePartitionWizard::backToPage(int32_t page) {
  if (currentPage() == PAGE_PREVIEW) {
    plan_.undoQueued();
    d_->refresh(~0u);
  }
  if (page == PAGE_DISK || page == PAGE_INCREASE) {
    if (const FXKBrowserItem* h = a_->currentItem()) b_->showItem(h, true, true);
  }
  return true;
}

void FXKCreatePartitionWizard::beforeShowPage(int32_t page) {
  switch (page) {
    case PAGE_SHRINK:
      b_->setEnabledKinds(KIND_UNALLOCATED, false, false);
      break;
    case PAGE_INCREASE:
      a_->setEnabledKinds(KIND_UNALLOCATED, false, false);
      break;
    case PAGE_SIZE:
      if (size_) {
        // The spinner's own limits are the wizard's.
        plan_.size = std::min(std::max(plan_.size, plan_.minimumSize), plan_.maximumSize);
      }
      break;
    case PAGE_TYPE: {
      bool primary = false, logical = false;
      for (const FXKCreatePartitionWizardPlace& p : plan_.places) {
        C(ENGINE_CUR_DISK, static_cast<uint32_t>(p.disk));
        if (!plan_.fits(p.maximum, p.primary != 0)) continue;
        (p.primary ? primary : logical) = true;
      }
      if (primary && !logical) plan_.partitionType = std::max(plan_.partitionType, 1);
      if (logical && !primary) plan_.partitionType = 0;
      break;
    }
    case PAGE_FILE_SYSTEM: {
      offeredFs_ = 0;
      const int32_t primary = plan_.partitionType != 0 ? 1 : 0;
      for (const FXKCreatePartitionWizardPlace& p : plan_.places) {
        C(ENGINE_CUR_DISK, static_cast<uint32_t>(p.disk));
        if (p.primary == primary && plan_.fits(p.maximum, p.primary != 0)) offeredFs_ |= 1u << p.fs;
      }
      break;
    }
    case PAGE_LETTER: {
      letterSet_ = 0;
      const int32_t primary = plan_.partitionType != 0 ? 1 : 0;
      for (const FXKCreatePartitionWizardPlace& p : plan_.places) {
        C(ENGINE_CUR_DISK, static_cast<uint32_t>(p.disk));
        if (p.primary == primary && p.fs == plan_.fsKind && plan_.fits(p.maximum, p.primary != 0))
          letterSet_ |= p.letters;
      }
      break;
    }
    default:
      break;
  }
}

void FXKCreatePartitionWizard::afterShowPage(int32_t page) {
  // The lists of the page read their browser now that they exist.
  for (FXKWizardBrowser* b : {a_.get(), b_.get(), d_.get()}) b->refresh(~0u);
  switch (page) {
    case PAGE_SIZE:
      if (FXKSizeSpinner* s = size_->spinner()) {
        s->setRange(plan_.minimumSize, plan_.maximumSize);
        s->setValue(plan_.size);
      }
      break;
    case PAGE_TYPE: {
      bool primary = false, logical = false;
      for (const FXKCreatePartitionWizardPlace& p : plan_.places) {
        C(ENGINE_CUR_DISK, static_cast<uint32_t>(p.disk));
        if (plan_.fits(p.maximum, p.primary != 0)) (p.primary ? primary : logical) = true;
      }
      if (primary && !logical) typeRadios_[0]->disable();
      if (logical && !primary)
        for (FXKWizardRadio* r : typeRadios_) r->disable();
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
      if (nextButton()) nextButton()->setText(catalogFX(1609));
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
  for (int32_t kind = 0; kind <= 8; ++kind) {
    if (!(offeredFs_ & (1u << kind))) continue;
    box->appendItem(fx(withoutMnemonic(fileSystemChoiceText(kind))), nullptr, reinterpret_cast<void*>(intptr_t{kind}));
    if (firstKind < 0) firstKind = kind;
    if (kind == plan_.fsKind) kept = true;
  }
  if (!kept && firstKind >= 0) plan_.fsKind = firstKind;
  for (FXint i = 0; i < box->getNumItems(); ++i)
    if (reinterpret_cast<intptr_t>(box->getItemData(i)) == plan_.fsKind) box->setCurrentItem(i);
  box->setNumVisible(std::max(1, box->getNumItems()));
}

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
  for (int n = 0; n < 24; ++n)
    if (letterSet_ & (1u << n)) {
      const char row[3] = {static_cast<char>('C' + n), ':', 0};
      box->appendItem(row, nullptr, reinterpret_cast<void*>(intptr_t{'C' + n}));
    }
  for (FXint i = 0; i < box->getNumItems(); ++i)
    if (reinterpret_cast<intptr_t>(box->getItemData(i)) == plan_.driveLetter) box->setCurrentItem(i);
  if (box->getNumItems() > 0)
    plan_.driveLetter = static_cast<uint8_t>(reinterpret_cast<intptr_t>(box->getItemData(box->getCurrentItem())));
}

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
  if (page == PAGE_SIZE && size_) size_->get();
  return 1;
}

bool FXKCreatePartitionWizard::nextAllowed() {
  switch (currentPage()) {
    case PAGE_DISK:
    case PAGE_INCREASE:
      return a_->currentItem() != nullptr && holderOf(a_->currentItem()) != nullptr;
    case PAGE_SHRINK:
      return b_->marks().size() > 0 || plan_.hasHolder(true, true);
    default:
      return true;
  }
}

long FXKCreatePartitionWizard::onUpdNext(FXObject* sender, FXSelector, void*) {
  sender->handle(this, FXSEL(SEL_COMMAND, nextAllowed() ? ID_ENABLE : ID_DISABLE), nullptr);
  return 1;
}

long FXKCreatePartitionWizard::onBrowserChanged(FXObject*, FXSelector, void*) { return 1; }

bool FXKCreatePartitionWizard::onClose() {
  if (currentPage() == PAGE_PREVIEW) plan_.undoQueued();
  C(ENGINE_NO_RELOCK, 0);
  if (limitsComputed_) {
    // The probes' steps were undone; what they left for redo goes, and the layout is rebuilt.
    C(ENGINE_DISCARD_REDO, 0);
    EngineUndoRedo(true, true, 0);
  }
  return true;
}

void FXKCreatePartitionWizard::finish() {}
