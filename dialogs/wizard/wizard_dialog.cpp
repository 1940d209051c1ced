/*
 * Runs a dialog that shows one page of a table at a time. Next asks the concrete wizard for a page
 * number, lets it veto or skip that page, saves a copy of the page being left in the history and
 * has showPage() swap the widgets; an answer of -1 finishes the wizard. Back pops that history,
 * and Cancel asks the page object and then the wizard before closing. create() sends the dialog
 * its own Next command, so the first page arrives by the same route as later ones. The state they
 * share is current_, which is -1 while no page is up, together with history_ and the busy flag
 * that holds off the buttons.
 */
#include "dialogs/wizard/wizard_dialog.h"

#include <algorithm>

#include <fxkeys.h>

#include "app/catalog.h"
#include "dialogs/operations/operation_dialog.h"
#include "dialogs/wizard/wizard_items.h"
#include "gui/app_services.h"
#include "gui/help.h"
#include "gui/views/text_view.h"
#include "gui/widgets/button.h"

using namespace FX;

FXIMPLEMENT(FXKWizardPage, FXObject, nullptr, 0)

bool FXKWizardPage::init(int32_t number, FXPacker* frame, FXObject* wizard, uint32_t) {
  number_ = number;
  frame_ = frame;
  wizard_ = wizard;
  // A false answer from an overriding init() makes showPage() delete the page object, and the page
  // is then shown without one.
  return true;
}

// A page sends its notices with the id ID_PAGE_FIRST plus its number, so one range covers the
// notices of the whole table. SEL_SELECTED and SEL_DESELECTED are not mapped here; a concrete
// wizard that wants the selection notices of its pages maps them itself.
FXDEFMAP(FXKWizardDialog)
FXKWizardDialogMap[] = {
    FXMAPFUNC(SEL_CLOSE, 0, FXKWizardDialog::onCmdClose),
    FXMAPFUNC(SEL_KEYPRESS, 0, FXKWizardDialog::onKeyPress),
    FXMAPFUNC(SEL_COMMAND, FXKWizardDialog::ID_BACK, FXKWizardDialog::onCmdBack),
    FXMAPFUNC(SEL_COMMAND, FXKWizardDialog::ID_NEXT, FXKWizardDialog::onCmdNext),
    FXMAPFUNC(SEL_COMMAND, FXKWizardDialog::ID_CANCEL_PAGE, FXKWizardDialog::onCmdCancel),
    // The dialog box's own cancel (the Escape key) would close the window past the page and the
    // concrete wizard, leaving what the wizard queued pending: it is the wizard's Cancel.
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_CANCEL, FXKWizardDialog::onCmdCancel),
    FXMAPFUNC(SEL_COMMAND, FXKWizardDialog::ID_HELP, FXKWizardDialog::onCmdHelp),
    FXMAPFUNC(SEL_COMMAND, FXKWizardDialog::ID_HELP_KEY, FXKWizardDialog::onHelpKey),
    FXMAPFUNC(SEL_HELP_TOPIC, 0, FXKWizardDialog::onHelpTopic),
    FXMAPFUNCS(SEL_UPDATE, FXKWizardDialog::ID_PAGE_FIRST, FXKWizardDialog::ID_PAGE_LAST,
               FXKWizardDialog::onPageMessage),
    FXMAPFUNCS(SEL_COMMAND, FXKWizardDialog::ID_PAGE_FIRST, FXKWizardDialog::ID_PAGE_LAST,
               FXKWizardDialog::onPageMessage),
    FXMAPFUNCS(SEL_CHANGED, FXKWizardDialog::ID_PAGE_FIRST, FXKWizardDialog::ID_PAGE_LAST,
               FXKWizardDialog::onPageMessage),
};
FXIMPLEMENT_ABSTRACT(FXKWizardDialog, FXDialogBox, FXKWizardDialogMap, ARRAYNUMBER(FXKWizardDialogMap))

namespace {

// The fixed width is filled in by create(), once the captions can be measured.
constexpr FXuint kButtonOptions = FRAME_RAISED | FRAME_THICK | LAYOUT_FIX_WIDTH;
const FXString kProceed("&Proceed");

// Escape (or Cancel) closes the drop-down list that is open, when one is, and answers true. The
// toolkit gives the keys to the window that had them when the list opened, whose field keeps the
// focus: there Escape was the dialog's Cancel, which closed the wizard under the open list.
bool closeOpenDropDown(FXApp* app, const FXEvent* event) {
  // Any other key, or no event at all, answers false and goes on to the dialog box's own key
  // handling.
  if (!event || (event->code != KEY_Escape && event->code != KEY_Cancel)) return false;
  FXPopup* popup = app->getPopupWindow();
  if (!popup || !popup->shown()) return false;
  popup->handle(popup, FXSEL(SEL_COMMAND, FXWindow::ID_UNPOST), nullptr);
  return true;
}

}  // namespace

// The WIZARD_ bits sit above the low 24 bits, so the mask keeps them from the toolkit:
// WIZARD_NEXT, 0x40000000, comes out as 0. Bit 0x00400000 is cleared from what the caller passes
// as well.
FXKWizardDialog::FXKWizardDialog(FXWindow* ownerWindow, const FXWString& caption, FXIcon* headerIcon,
                                 FXuint wizardOptions, FXint x, FXint y, FXint w, FXint h)
    : FXDialogBox(ownerWindow, fx(caption), wizardOptions & 0x00FFFFFF & ~0x00400000u, x, y, w, h, 0, 0, 0, 0, 4, 4) {
  // From the bottom up: the buttons, a separator, then the header and the pages.
  auto* buttons = new FXHorizontalFrame(this, LAYOUT_SIDE_BOTTOM | LAYOUT_RIGHT, 0, 0, 0, 0, 10, 10, 4, 4, 0, 0);
  if ((wizardOptions & WIZARD_HELP) && applicationHasHelp()) {
    help_ = new FXKButton(buttons, catalogFX(MSG_WIZARD_HELP), nullptr, this, ID_HELP, kButtonOptions);
    new FXFrame(buttons, LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 10, 10);
  }
  // A button whose option bit is off stays null, which is why create(), Back and the page header
  // test the pointers before using them.
  if (wizardOptions & WIZARD_BACK)
    back_ = new FXKButton(buttons, catalogFX(MSG_WIZARD_BACK), nullptr, this, ID_BACK, kButtonOptions);
  if (wizardOptions & WIZARD_NEXT)
    next_ = new FXKButton(buttons, catalogFX(MSG_WIZARD_NEXT), nullptr, this, ID_NEXT,
                         kButtonOptions | BUTTON_INITIAL | BUTTON_DEFAULT);
  new FXFrame(buttons, LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT, 0, 0, 10, 10);
  if (wizardOptions & WIZARD_CANCEL)
    cancel_ = new FXKButton(buttons, catalogFX(MSG_WIZARD_CANCEL), nullptr, this, ID_CANCEL_PAGE, kButtonOptions);
  new FXHorizontalSeparator(this, SEPARATOR_GROOVE | LAYOUT_SIDE_BOTTOM | LAYOUT_FILL_X, 0, 0, 0, 0, 1, 1, 0, 0);
  // The header, its separator and the frame of the page on show are all children of this column,
  // so a page frame made later lands below the header.
  content_ = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  header_ = new FXHorizontalFrame(content_, LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
  auto* texts = new FXVerticalFrame(header_, LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  title_ = new FXKTextView(texts, nullptr, 0, LAYOUT_FILL_X);
  description_ = new FXKTextView(texts, nullptr, 0, LAYOUT_FILL_X);
  headerIcon_ = new FXLabel(header_, FXString::null, headerIcon, LAYOUT_RIGHT, 0, 0, 0, 0, 2, 2, 2, 2);
  new FXHorizontalSeparator(content_, SEPARATOR_GROOVE | LAYOUT_FILL_X, 0, 0, 0, 0, 1, 1, 0, 0);
  setHelpId(help_, kHelpHelp);
  setHelpId(back_, kHelpBack);
  setHelpId(next_, kHelpNext);
  setHelpId(cancel_, kHelpCancel);
  if (FXAccelTable* table = getAccelTable()) table->addAccel(MKUINT(KEY_F1, 0), this, FXSEL(SEL_COMMAND, ID_HELP_KEY));
}

void FXKWizardDialog::showFieldNote(const FXWString& text) {
  // Under the pages, which are made after the header.
  note_ = showNoteLine(note_, content_, nullptr, text);
}

FXKWizardDialog::~FXKWizardDialog() {
  // The pages go first because dropPages() still walks the item chains freed below. The concrete
  // wizard's part is already destroyed at this point, so an onHidePage() reached from here is the
  // empty base version; a wizard that needs its own override must call dropPages() in its own
  // destructor.
  dropPages();
  for (auto& p : pages_) {
    // A borrowed chain stays with whoever made it; any other chain belongs to the page table and
    // is deleted with it.
    if (!(p->flags & FXKWizardPageInfo::FLAG_ITEMS_BORROWED)) deleteItemChain(p->items);
    p->items = nullptr;
  }
}

void FXKWizardDialog::create() {
  // A second call on a live window must stop here, or the Next command at the end would move the
  // wizard on by a page.
  if (xid) return;
  // Every button as wide as the widest caption, never below 70. The probe measures the captions
  // without their underlined letters: given one, it would take that letter's key over from the
  // button that has it, and drop it when its caption changed, so Alt+N, Alt+B and Alt+C did nothing.
  FXint buttonWidth = 70;
  FXButton probe(this, FXString::null);
  for (const FXString& text : {catalogFX(MSG_WIZARD_CANCEL), catalogFX(MSG_WIZARD_NEXT), catalogFX(MSG_WIZARD_BACK), kProceed, catalogFX(MSG_WIZARD_FINISH)}) {
    probe.setText(stripHotKey(text));
    // A caption measuring 50 gives 60 and leaves the width at 70, while one measuring 85 raises it
    // to 95. The Proceed caption is measured too, because showPageHeader() can put it on the Next
    // button.
    buttonWidth = std::max(buttonWidth, probe.getDefaultWidth() + 10);
  }
  for (FXButton* b : {cancel_, next_, back_, help_})
    if (b) b->setWidth(buttonWidth);
  initHelpTopics();
  FXDialogBox::create();
  // No page is current yet, so this asks getNextPage(-1) for the first page and adds nothing to
  // the history.
  handle(this, FXSEL(SEL_COMMAND, ID_NEXT), nullptr);
}

void FXKWizardDialog::dropPages() {
  // Ending the current page first lets its hide hooks run while its widgets still exist. The loop
  // then also frees the pages that FLAG_KEEP only hid. Calling this twice does no harm, since the
  // pointers are null the second time.
  showPage(-1);
  for (auto& p : pages_) {
    // The widgets go before the page object because the controls have that object as their message
    // target.
    delete p->frame;
    p->frame = nullptr;
    delete p->page;
    p->page = nullptr;
    // The items outlive the widgets, so their control pointers are cleared to keep a later set()
    // or get() from reaching deleted windows.
    for (FXKWizardBaseItem* item = p->items; item; item = item->next) item->forgetControls();
  }
}

void FXKWizardDialog::destroy() {
  showPage(-1);
  FXDialogBox::destroy();
}

// Takes over the item chain unless the flags say it is borrowed. The returned entry stays at its
// address when more pages are added, because the table holds pointers, so the caller can keep it
// and set its background or help id.
FXKWizardPageInfo* FXKWizardDialog::addPage(int32_t number, const FXWString& pageTitle, const FXWString& pageText,
                                            FXKWizardBaseItem* items, uint32_t pageFlags) {
  auto info = std::make_unique<FXKWizardPageInfo>();
  info->number = number;
  info->title = pageTitle;
  info->description = pageText;
  info->items = items;
  info->flags = pageFlags;
  pages_.push_back(std::move(info));
  return pages_.back().get();
}

// Finds the first entry with this number, or null. The lookup also stamps lastPage with the page's
// own number; history copies carry that field, and Back reads the page number from it.
FXKWizardPageInfo* FXKWizardDialog::pageInfo(int32_t number) {
  for (auto& p : pages_)
    if (p->number == number) {
      p->lastPage = number;
      return p.get();
    }
  return nullptr;
}

FXKWizardPage* FXKWizardDialog::currentPageObject() {
  FXKWizardPageInfo* info = current_ >= 0 ? pageInfo(current_) : nullptr;
  return info ? info->page : nullptr;
}

long FXKWizardDialog::onKeyPress(FXObject* sender, FXSelector sel, void* ptr) {
  // Escape on an open drop-down closes the list, not the wizard.
  if (closeOpenDropDown(getApp(), static_cast<FXEvent*>(ptr))) return 1;
  return FXDialogBox::onKeyPress(sender, sel, ptr);
}

long FXKWizardDialog::onCmdNext(FXObject*, FXSelector, void*) {
  if (busy_) return 1;
  // The page object may refuse before the wizard is asked anything; with no current page there is
  // nobody to ask.
  if (FXKWizardPage* page = currentPageObject(); page && !page->next()) return 1;
  int32_t c = getNextPage(current_);
  while (c != -1) {
    FXKAppServices* services = FXKAppServices::current();
    if (services) services->beginWait();
    // A skip is asked about in its turn: if page 2 answers -6, enterPage(6) is called next, and it
    // may skip again. Page 0 cannot be a skip target, because 0 means stay.
    const int32_t r = enterPage(c);
    if (services) services->endWait();
    if (r == 0) return 0;
    if (r < 0) {
      // Skipped: the page is neither shown nor remembered for Back.
      c = -r;
      continue;
    }
    if (FXKWizardPageInfo* info = current_ >= 0 ? pageInfo(current_) : nullptr) {
      // The history keeps the flags and number but none of the pointers, because showPage() below
      // may delete the frame and page object of the page being left.
      FXKWizardPageInfo copy = *info;
      copy.frame = nullptr;
      copy.page = nullptr;
      copy.items = nullptr;
      copy.lastPage = current_;
      // A FLAG_BACK_HERE page becomes the back target, a page with only FLAG_BACK_SKIP leaves the
      // target as it was, and any other page clears it. The value is stored in the copy so that
      // Back can restore it.
      if (info->flags & FXKWizardPageInfo::FLAG_BACK_HERE)
        backTarget_ = current_;
      else if (!(info->flags & FXKWizardPageInfo::FLAG_BACK_SKIP))
        backTarget_ = -1;
      copy.backTarget = backTarget_;
      history_.push_back(copy);
    }
    showPage(c);
    return 1;
  }
  // The last page is taken down before finish() runs, so finish() has to work from the bound
  // variables and not from the controls.
  showPage(-1);
  finish();
  getApp()->stopModal(this, 1);
  hide();
  return 1;
}

// An ordinary page goes back to the newest page in the history. A FLAG_BACK_HERE page looks
// further back, past FLAG_BACK_SKIP entries, unless such an entry is itself another FLAG_BACK_HERE
// page. With history 0, 1, 2 where 1 and 2 carry only FLAG_BACK_SKIP, a FLAG_BACK_HERE page 3 goes
// back to 0. If nothing qualifies, the newest entry is the answer.
int32_t FXKWizardDialog::getPreviousPage(int32_t page) {
  FXKWizardPageInfo* info = pageInfo(page);
  if (history_.empty()) return -1;
  if (!info || !(info->flags & FXKWizardPageInfo::FLAG_BACK_HERE)) return history_.back().lastPage;
  for (auto it = history_.rbegin(); it != history_.rend(); ++it)
    if (!(it->flags & FXKWizardPageInfo::FLAG_BACK_SKIP) ||
        ((it->flags & FXKWizardPageInfo::FLAG_BACK_HERE) && it->lastPage != page))
      return it->lastPage;
  return history_.back().lastPage;
}

long FXKWizardDialog::onCmdBack(FXObject*, FXSelector, void*) {
  if (busy_) return 1;
  if (history_.empty()) return 1;
  if (FXKWizardPage* page = currentPageObject(); page && !page->back()) return 1;
  const int32_t p = getPreviousPage(current_);
  // Drops entries down to and including the target, which becomes the current page again. With
  // history 0, 1, 2 and target 1, only 0 remains, so the next Back leads there.
  while (!history_.empty()) {
    const int32_t left = history_.back().lastPage;
    history_.pop_back();
    if (left == p) break;
  }
  backTarget_ = history_.empty() ? -1 : history_.back().backTarget;
  if (!backToPage(p)) return 0;
  if (next_) next_->enable();
  showPage(p);
  return 1;
}

// The Cancel button, the Escape key and the window's close box all end up here, so a wizard needs
// to undo its work only in onClose(). The modal loop ends with 0 here and with 1 after finish(),
// which is how the caller tells the two apart.
long FXKWizardDialog::onCmdCancel(FXObject*, FXSelector, void*) {
  if (busy_) return 1;
  if (FXKWizardPage* page = currentPageObject(); page && !page->cancel()) return 1;
  if (!onClose()) return 1;
  showPage(-1);
  getApp()->stopModal(this, 0);
  hide();
  return 1;
}

uint32_t FXKWizardDialog::pageHelpId() {
  const FXKWizardPageInfo* info = current_ >= 0 ? pageInfo(current_) : nullptr;
  return info ? info->helpId : 0;
}

const FXWString* FXKWizardDialog::helpTopicName(uint32_t id) const {
  const auto it = helpTopics_.find(id);
  return it == helpTopics_.end() ? nullptr : &it->second;
}

long FXKWizardDialog::onHelpTopic(FXObject*, FXSelector, void*) { return helpTopic_; }

long FXKWizardDialog::onCmdHelp(FXObject*, FXSelector, void*) {
  if (busy_) return 1;
  // A page whose help() answers false has dealt with the request itself. Otherwise the page's
  // named topic is tried, and the window's own topic is used when there is no name or it could not
  // be shown.
  if (FXKWizardPage* page = currentPageObject(); page && !page->help()) return 1;
  FXRegistry& settings = programSettings(getApp());
  if (const uint32_t id = pageHelpId())
    if (const FXWString* name = helpTopicName(id); name && showNamedTopicHelp(*name, settings)) return 1;
  showTopicHelp(this, settings);
  return 1;
}

long FXKWizardDialog::onHelpKey(FXObject*, FXSelector, void*) {
  // The focused control's own topic first (a button, a list, a field of the page); where it and
  // the frames around it name none, the Help command answers for the page.
  if (const uint32_t topic = focusedHelpTopic(focusedWindow(this), this)) {
    showHelpTopic(topic, programSettings(getApp()));
    return 1;
  }
  return handle(this, FXSEL(SEL_COMMAND, ID_HELP), nullptr);
}

long FXKWizardDialog::onCmdClose(FXObject* sender, FXSelector, void* ptr) {
  return onCmdCancel(sender, FXSEL(SEL_COMMAND, ID_CANCEL_PAGE), ptr);
}

// Hands the notice on with the number of the current page, not the one coded in the selector. For
// SEL_COMMAND the result matters: the choice page takes 0 as a refusal and does not update its
// other controls.
long FXKWizardDialog::onPageMessage(FXObject* sender, FXSelector sel, void* ptr) {
  switch (FXSELTYPE(sel)) {
    case SEL_UPDATE:
      return onPageUpdate(sender, current_, ptr);
    case SEL_COMMAND:
      return onPageCommand(sender, current_, ptr);
    default:
      return onPageChanged(sender, current_, ptr);
  }
}

void FXKWizardDialog::showPage(int32_t n) {
  // Asking for the page already on show does nothing; to build it afresh, go through showPage(-1)
  // first.
  if (n == current_) return;
  if (FXKWizardPageInfo* old = current_ >= 0 ? pageInfo(current_) : nullptr; old && old->page) {
    onHidePage(current_);
    old->page->hidden();
    if (old->flags & FXKWizardPageInfo::FLAG_KEEP) {
      old->frame->hide();
    } else {
      // The page lets go of its controls while they still exist, and only then is the frame that
      // owns them deleted.
      old->page->destroyPage();
      delete old->frame;
      old->frame = nullptr;
      delete old->page;
      old->page = nullptr;
    }
  }
  current_ = -1;
  if (n != -1) {
    FXKWizardPageInfo* info = pageInfo(n);
    if (info) {
      if (!info->page) {
        info->frame = new FXPacker(content_, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
        auto* page = new FXKWizardChoosePage();
        page->giveItems(info->items);
        if (page->init(n, info->frame, this, info->flags)) {
          info->page = page;
        } else {
          delete page;
        }
      }
      // Set before the hooks, so that beforeShowPage() and any notice sent while the page is
      // filled see the new page as the current one.
      current_ = n;
      beforeShowPage(n);
      // Comes after beforeShowPage(), so the controls are filled from the values the wizard has
      // just prepared.
      if (info->page) info->page->shown();
      showPageHeader(*info);
      // Before the dialog window exists there is nothing to create the frame in, and the dialog's
      // own create() makes its children then.
      if (xid) info->frame->create();
      info->frame->show();
      if (info->page && xid) info->page->created();
      afterShowPage(n);
      content_->recalc();
    }
  }
  current_ = n;
}

void FXKWizardDialog::showPageHeader(const FXKWizardPageInfo& info) {
  title_->setText(FXWString(u"<bold>") + info.title);
  description_->setText(FXWString(u"<indent value=3>") + info.description + FXWString(u"</indent>"));
  for (FXWindow* w : {static_cast<FXWindow*>(header_), static_cast<FXWindow*>(headerIcon_),
                      static_cast<FXWindow*>(title_), static_cast<FXWindow*>(description_)})
    w->setBackColor(info.background);
  // The captions are put back for each page shown. A wizard that wants another word on its last
  // page sets it in afterShowPage(), which runs after this.
  if (cancel_) cancel_->setText(catalogFX(MSG_WIZARD_CANCEL));
  if (next_) next_->setText(info.flags & FXKWizardPageInfo::FLAG_PROCEED ? kProceed : catalogFX(MSG_WIZARD_NEXT));
  if (back_) {
    // onCmdNext() adds to the history before it shows the new page, so Back is already usable on
    // the second page and disabled on the first.
    if (history_.empty())
      back_->disable();
    else
      back_->enable();
  }
  header_->recalc();
}
