/*
 * Builds a modal question whose buttons are picked by option bits, and turns a packed list of
 * processes into named records. Each button's id, less that of the first, is the result that ends
 * the modal loop, while the link in the text only notifies the target and leaves the dialog open.
 * The records are made in two steps: readOpenFilesList gives them decimal ids as names, then
 * findLockingProcesses replaces those it can, looking in the folder that setProcessFolder sets for
 * the whole program.
 */
#include "dialogs/lock_dialog.h"

#include <algorithm>
#include <cstring>

#include "app/catalog.h"
#include "gui/app_services.h"
#include "gui/display_text.h"
#include "gui/views/text_view.h"
#include "gui/widgets/button.h"
#include "platform/os/devices.h"

using namespace FX;

FXDEFMAP(FXKPvLockDialog) FXKPvLockDialogMap[] = {
    FXK_PAINTED_MAP(FXKPvLockDialog),
    FXMAPFUNC(SEL_COMMAND, FXKPvLockDialog::ID_MORE, FXKPvLockDialog::onCmdMore),
    FXMAPFUNCS(SEL_COMMAND, FXKPvLockDialog::ID_CHOOSE_ANOTHER, FXKPvLockDialog::ID_RESULT_END - 1,
               FXKPvLockDialog::onCmdResult),
};
FXIMPLEMENT(FXKPvLockDialog, FXDialogBox, FXKPvLockDialogMap, ARRAYNUMBER(FXKPvLockDialogMap))

namespace {

struct Choice {
  FXuint option;
  uint32_t text;
  FXSelector id;
  const char* icon;
};

// Rows stand in the order the buttons appear, top to bottom. Both restart rows send ID_REBOOT, so
// the result is 3 for either and the caller has to know which option it passed.
constexpr Choice kChoices[] = {
    {FXKPvLockDialog::OPT_RETRY, 868, FXKPvLockDialog::ID_RETRY, "icon_redo_16.png"},
    {FXKPvLockDialog::OPT_DISMOUNT, 865, FXKPvLockDialog::ID_DISMOUNT, "icon_operation_clear_32.png"},
    {FXKPvLockDialog::OPT_REBOOT_NOW, 867, FXKPvLockDialog::ID_REBOOT, "icon_commit_16.png"},
    {FXKPvLockDialog::OPT_REBOOT_AT_COMMIT, 866, FXKPvLockDialog::ID_REBOOT, "icon_commit_16.png"},
    {FXKPvLockDialog::OPT_CHOOSE_ANOTHER, 864, FXKPvLockDialog::ID_CHOOSE_ANOTHER, "icon_undo_16.png"},
};

std::string g_process_folder = "/proc";

constexpr FXint kWidth = 400;
constexpr FXint kButtonWidth = 170;

}  // namespace

// The argument carries two things: the decoration bits go to the base class, and the full value
// then selects rows of kChoices. The mask keeps the button bits out of the window's own options.
FXKPvLockDialog::FXKPvLockDialog(FXWindow* owner_window, FXuint choices)
    : FXDialogBox(owner_window, catalogFX(MSG_CONFIRMATION_CAPTION), choices & (DECOR_TITLE | DECOR_CLOSE | DECOR_BORDER), 0, 0, 0, 0,
                  10, 10, 10, 10, 4, 4) {
  auto* services = dynamic_cast<FXKAppServices*>(getApp());
  auto* frame = new FXVerticalFrame(this, LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
  // The dialog is at most kWidth wide: each text wraps inside what is left for it there, so the
  // dialog is made as tall as its texts need and none of them is cut to one line.
  const FXint inside = kWidth - 10 - 10;
  auto* text = new FXKTextView(frame, this, ID_MORE, LAYOUT_FILL_X);
  text->setText(messageText(MSG_VOLUME_IN_USE));
  text->setMaximumWidth(inside);
  auto* buttons = new FXVerticalFrame(frame, LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 4, 0, 4, 4);
  for (const Choice& c : kChoices) {
    if (!(choices & c.option)) continue;
    // The first line is the button's label, the rest its explanation beside it.
    const FXWString whole = messageText(c.text);
    const int newline = whole.find(u'\n');
    const FXWString label = newline < 0 ? whole : FXWString(whole.tempSubString(0, newline));
    const FXWString explanation = newline < 0 ? FXWString() : FXWString(whole.tempSubString(newline + 1));
    auto* row = new FXHorizontalFrame(buttons, LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0);
    FXIcon* button_icon = services ? services->createIcon(c.icon) : nullptr;
    new FXKButton(row, fx(label), button_icon, this, c.id,
                 BUTTON_NORMAL | ICON_BEFORE_TEXT | JUSTIFY_LEFT | LAYOUT_TOP | LAYOUT_FIX_WIDTH, 0, 0, kButtonWidth, 0,
                 6, 6, 4, 4);
    if (!explanation.isEmpty()) {
      auto* view = new FXKTextView(row, nullptr, 0, LAYOUT_FILL_X);
      view->setText(explanation);
      // The 6 is the spacing of the row above, so the two change together: 380 - 170 - 6 leaves
      // 204 pixels for the explanation.
      view->setMaximumWidth(inside - kButtonWidth - 6);
    }
  }
}

FXint FXKPvLockDialog::getDefaultWidth() { return std::min(FXDialogBox::getDefaultWidth(), kWidth); }

// Passes the link on under the dialog's own message id, with this dialog as the sender. It counts
// as handled even without a target.
long FXKPvLockDialog::onCmdMore(FXObject*, FXSelector, void*) {
  if (target) target->tryHandle(this, FXSEL(SEL_COMMAND, message), nullptr);
  return 1;
}

long FXKPvLockDialog::onCmdResult(FXObject*, FXSelector sel, void*) {
  // ID_RETRY gives 1 and ID_REBOOT gives 3. "Choose another" gives 0, the same result FOX's dialog
  // box returns when it is cancelled.
  getApp()->stopModal(this, static_cast<FXint>(FXSELID(sel)) - ID_CHOOSE_ANOTHER);
  hide();
  return 1;
}

// The list carries no length of its own: the count and the zero units alone bound the reading, so
// it must be complete. With count 1, id 7 and the one file "ab", the id is at byte 4, the name at
// 8, its end at 12 and the empty text at 14, which leaves the offset at 16.
std::vector<FXKLockingProcess> readOpenFilesList(const void* list) {
  std::vector<FXKLockingProcess> out;
  if (!list) return out;
  const auto* bytes = static_cast<const uint8_t*>(list);
  // Copied rather than read through a pointer: names are multiples of two bytes, so a later id may
  // not lie on a four-byte boundary.
  auto word = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  };
  auto unit = [&](size_t at) { return static_cast<UChar>(bytes[at] | (bytes[at + 1] << 8)); };
  const uint32_t count = word(0);
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    FXKLockingProcess p;
    p.pid = word(at);
    at += 4;
    p.name.format(u"%u", p.pid);
    for (;;) {
      FXWString name;
      for (; unit(at); at += 2) name.append(unit(at));
      at += 2;
      // The empty text ends this process, and the offset has already moved past it to the next id.
      // A process without files has just this one zero unit.
      if (name.isEmpty()) break;
      p.files.insert(name);
    }
    out.push_back(std::move(p));
  }
  return out;
}

bool findLockingProcesses(FXApp*, FXKLockingProcess* records, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    FXKLockingProcess& r = records[i];
    // Tested before the folder is read, since this id stands for the system and not for a numbered
    // process there.
    if (r.pid == kSystemProcessId) {
      r.name = messageText(MSG_SYSTEM_PROCESS);
      continue;
    }
    const std::string comm = os::devices().ProcessName(g_process_folder, r.pid);
    if (!comm.empty()) r.name = fromCodepage(comm.data(), static_cast<int32_t>(comm.size()));
  }
  return true;
}

void setProcessFolder(const std::string& root) { g_process_folder = root; }
