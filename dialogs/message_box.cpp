#include "dialogs/message_box.h"

#include <algorithm>

#include "app/catalog.h"
#include "gui/app_services.h"
#include "gui/views/text_view.h"
#include "gui/widgets/button.h"

using namespace FX;

FXDEFMAP(FXKMessageBox) FXKMessageBoxMap[] = {
    FXK_PAINTED_MAP(FXKMessageBox),
    FXMAPFUNCS(SEL_COMMAND, FXKMessageBox::ID_BUTTON, FXKMessageBox::ID_DONT_SHOW - 1, FXKMessageBox::onCmdButton),
    FXMAPFUNC(SEL_COMMAND, FXKMessageBox::ID_DONT_SHOW, FXKMessageBox::onCmdDontShow),
    FXMAPFUNC(SEL_COMMAND, FXDialogBox::ID_CANCEL, FXKMessageBox::onCmdCancel),
    FXMAPFUNC(SEL_CLOSE, 0, FXKMessageBox::onCmdCancel),
};
FXIMPLEMENT(FXKMessageBox, FXDialogBox, FXKMessageBoxMap, ARRAYNUMBER(FXKMessageBoxMap))

namespace {

struct kind_row {
  uint32_t caption;
  uint32_t style;
};
constexpr kind_row kKinds[] = {{984, 1}, {985, 1}, {983, 12}, {986, 1}, {986, 1}};
// The 60-pixel icon of each kind: error, information, confirmation, warning, warning with the check.
constexpr const char* kKindIcons[] = {"message_error.png", "message_information.png", "message_question.png",
                                      "message_warning.png", "message_warning.png"};

// Buttons in the order they appear, with their catalog texts.
struct button_row {
  uint32_t bit;
  uint32_t text;
};
constexpr button_row kButtons[] = {{kButtonOk, 179},     {kButtonYes, 201},    {kButtonQuit, 184},
                                   {kButtonReboot, 185}, {kButtonRetry, 187},  {kButtonIgnore, 172},
                                   {kButtonIgnoreAll, 173}, {kButtonNo, 177},  {kButtonCancel, 154}};

// The widest a line of the box's text grows before it wraps, and the least a small screen gets.
constexpr FXint kTextWidth = 480;
constexpr FXint kNarrowestText = 240;
// What the box leaves of the screen's height for a window manager's title bar and panels, and the
// fewest lines a scrolling text shows.
constexpr FXint kScreenMargin = 64;
constexpr FXint kFewestLines = 3;

int bitIndex(uint32_t bit) { return __builtin_ctz(bit); }

// The window a box belongs to: the asker's window, or its nearest shown ancestor, or the shown main
// window, or the screen's root window (a box never goes without an owner).
FXWindow* boxOwner(FXWindow* asked) {
  FXApp* app = FXApp::instance();
  FXWindow* root = app ? app->getRootWindow() : nullptr;
  for (FXWindow* w = asked; w && w != root; w = w->getParent())
    if (w->shown()) return w;
  for (FXWindow* w = root ? root->getFirst() : nullptr; w; w = w->getNext())
    if (w->shown() && w->isMemberOf(FXMETACLASS(FXMainWindow))) return w;
  return asked ? asked : root;
}

}  // namespace

FXKMessageBox::FXKMessageBox(FXWindow* owner_window, const FXKMessageBoxRequest& request)
    : FXDialogBox(owner_window, FXString::null, DECOR_TITLE | DECOR_BORDER | DECOR_CLOSE, 0, 0, 0, 0, 10, 10, 10, 10, 4,
                  4) {
  uint32_t kind = request.kind < 5 ? request.kind : 0;
  style_ = request.style ? request.style : kKinds[kind].style;
  text_ = request.text;
  setTitle(fx(request.caption.isEmpty() ? messageText(kKinds[kind].caption) : request.caption));
  auto* content = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 8);
  auto* text_row = new FXHorizontalFrame(content, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  // Kinds past the table's carry no icon.
  if (request.kind < 5) {
    FXKAppServices* services = FXKAppServices::current();
    FXIcon* kind_icon = services ? services->createIcon(kKindIcons[request.kind], 0, FXRGBA(0, 0, 0, 255)) : nullptr;
    if (kind_icon) new FXLabel(text_row, FXString::null, kind_icon, LAYOUT_TOP, 0, 0, 0, 0, 2, 2, 2, 2);
  }
  // Short texts keep the lines the text gives them; a long line wraps, so that the box stays well
  // inside the screen (half its width, at most kTextWidth).
  FXint wrap = kTextWidth;
  if (FXWindow* root = getApp() ? getApp()->getRootWindow() : nullptr)
    if (root->getWidth() > 0) wrap = std::min(wrap, std::max(kNarrowestText, root->getWidth() / 2));
  text_view_ = new FXKTextView(text_row, nullptr, 0,
                               TEXTVIEW_BASECOLOR | HSCROLLER_NEVER | VSCROLLER_NEVER | LAYOUT_FILL_X | LAYOUT_FILL_Y);
  text_view_->setMaximumWidth(wrap);
  text_view_->setText(request.text);
  if (!request.details.isEmpty()) {
    auto* details = new FXKTextView(content, nullptr, 0, TEXTVIEW_BASECOLOR | HSCROLLER_NEVER | VSCROLLER_NEVER | LAYOUT_FILL_X);
    details->setMaximumWidth(wrap);
    details->setText(request.details);
  }
  if (request.kind == 4)
    dont_show_box_ = new FXKCheckButton(content, catalogFX(MSG_DO_NOT_SHOW_AGAIN), this, ID_DONT_SHOW, CHECKBUTTON_NORMAL | JUSTIFY_LEFT);
  auto* buttons = new FXHorizontalFrame(content, LAYOUT_RIGHT | PACK_UNIFORM_WIDTH, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  bool first_button = true;
  for (const button_row& row : kButtons) {
    if (!(style_ & row.bit)) continue;
    auto* button = new FXKButton(buttons, catalogFX(row.text), nullptr, this, ID_BUTTON + bitIndex(row.bit),
                                BUTTON_NORMAL | (first_button ? BUTTON_INITIAL | BUTTON_DEFAULT : 0), 0, 0, 0, 0, 10,
                                10, 2, 2);
    if (first_button) button->setFocus();
    first_button = false;
  }
}

void FXKMessageBox::create() {
  FXDialogBox::create();
  FXWindow* root = getApp()->getRootWindow();
  if (!root || root->getHeight() <= kScreenMargin || (text_view_->getLayoutHints() & LAYOUT_FIX_HEIGHT)) return;
  // A long list (hundreds of paths named as disks) would push the buttons off the screen: the text
  // gives up what the box is too tall by, and scrolls; it grows by the scroll bar's width, so that
  // its lines keep theirs.
  const FXint over = getDefaultHeight() - (root->getHeight() - kScreenMargin);
  if (over <= 0) return;
  const FXint text_w = text_view_->getDefaultWidth();
  const FXint text_h = std::max(text_view_->getDefaultHeight() - over, kFewestLines * text_view_->lineHeight());
  text_view_->setScrollStyle(HSCROLLER_NEVER | VSCROLLER_ALWAYS);
  text_view_->setLayoutHints(text_view_->getLayoutHints() | LAYOUT_FIX_WIDTH | LAYOUT_FIX_HEIGHT);
  text_view_->setWidth(text_w + getApp()->getScrollBarSize());
  text_view_->setHeight(text_h);
  // The window was made at the size of the whole text.
  resize(getDefaultWidth(), getDefaultHeight());
}

uint32_t FXKMessageBox::closeAnswer() const {
  if (style_ & kButtonCancel) return kButtonCancel;
  if (style_ & kButtonNo) return kButtonNo;
  for (const button_row& row : kButtons)
    if (style_ & row.bit) return row.bit;
  return kButtonCancel;
}

void FXKMessageBox::answer(uint32_t code) {
  if (answer_target_) {
    answer_target_->handle(this, answer_message_, reinterpret_cast<void*>(static_cast<FXival>(code)));
    return;
  }
  getApp()->stopModal(this, static_cast<FXint>(code));
  hide();
}

long FXKMessageBox::onCmdButton(FXObject*, FXSelector sel, void*) {
  answer(1u << (FXSELID(sel) - ID_BUTTON));
  return 1;
}

long FXKMessageBox::onCmdDontShow(FXObject*, FXSelector, void* ptr) {
  dont_show_ = ptr != nullptr;
  // Reported as not handled, as the toolkit's check box expects of a plain listener.
  return 0;
}

long FXKMessageBox::onCmdCancel(FXObject*, FXSelector, void*) {
  answer(closeAnswer());
  return 1;
}

int FXKMessageBox::show(const FXKMessageBoxRequest& request) {
  FXKAppServices* app = FXKAppServices::current();
  if (request.kind == 4 && !request.dont_show_key.isEmpty() && app &&
      app->settings().readIntEntry("DontShow", fx(request.dont_show_key).text(), 0) == 1)
    return 1;
  auto run = [](void* p) {
    auto* r = static_cast<const FXKMessageBoxRequest*>(p);
    FXKAppServices* a = FXKAppServices::current();
    int levels = a ? a->endWaitAll() : 0;
    FXKMessageBox box(boxOwner(r->owner), *r);
    int result = static_cast<int>(box.execute(PLACEMENT_SCREEN));
    // Only OK with the box ticked turns the warning off; Cancel stores nothing.
    if (result == static_cast<int>(kButtonOk) && box.dontShowTicked() && !r->dont_show_key.isEmpty() && a) {
      a->settings().writeIntEntry("DontShow", fx(r->dont_show_key).text(), 1);
      a->settingsChanged();
    }
    if (a) a->restoreWait(levels);
    return result;
  };
  if (!app) return run(const_cast<FXKMessageBoxRequest*>(&request));
  return app->callOnGuiThread(run, const_cast<FXKMessageBoxRequest*>(&request));
}

int showMessageBox(FXWindow* owner, uint32_t kind, const FXWString& text, const FXWString& caption, uint32_t style,
                   const FXWString& details) {
  FXKMessageBoxRequest request;
  request.owner = owner;
  request.kind = kind;
  request.text = text;
  request.caption = caption;
  request.style = style;
  request.details = details;
  return FXKMessageBox::show(request);
}
