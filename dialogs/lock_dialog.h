#pragma once
// The question asked when a volume the engine must change cannot be locked: retry after closing
// the programs that use it, dismount it, restart, or choose another disk. A link in its text asks
// the target for the list of the programs that hold files open there.
//
// Here a volume is in use when the running system holds it: mounted, active swap, or held by a
// device stacked on it. The programs are the processes with a file open on it or under its
// mount points, named by what the process folder (normally /proc) says of them.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/wstring.h"
#include "gui/fox.h"
#include "gui/theme/theme.h"

class FXKPvLockDialog : public FX::FXDialogBox, public FXKPainted {
  FXDECLARE(FXKPvLockDialog)
 public:
  FXK_PAINTED_HANDLERS

  // The link, then the buttons in the order of their results (0 another disk, 1 retry, 2 dismount,
  // 3 restart).
  enum {
    ID_MORE = FX::FXDialogBox::ID_LAST,
    ID_CHOOSE_ANOTHER,
    ID_RETRY,
    ID_DISMOUNT,
    ID_REBOOT,
    ID_RESULT_END = ID_CHOOSE_ANOTHER + 6,
    ID_LAST = ID_RESULT_END
  };
  // Which buttons: options bits besides the window's decorations (DECOR_CLOSE also gives
  // "Choose another disk").
  static constexpr FX::FXuint OPT_DISMOUNT = 0x08000000;
  static constexpr FX::FXuint OPT_RETRY = 0x10000000;
  static constexpr FX::FXuint OPT_REBOOT_NOW = 0x20000000;
  static constexpr FX::FXuint OPT_REBOOT_AT_COMMIT = 0x40000000;
  static constexpr FX::FXuint OPT_CHOOSE_ANOTHER = 0x00100000;

  FXKPvLockDialog(FX::FXWindow* owner, FX::FXuint options);

  FX::FXint getDefaultWidth() override;
  long onCmdMore(FX::FXObject*, FX::FXSelector, void*);
  long onCmdResult(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKPvLockDialog() = default;
};

// One process of an open-files list: its id, its name and icon once found, its files.
struct FXKLockingProcess {
  uint32_t pid = 0;
  FXWString name;
  FX::FXIcon* icon = nullptr;
  std::set<FXWString> files;
};

// The process id the list gives the system itself.
constexpr uint32_t kSystemProcessId = 0xFFFFFFFF;

// The engine's open-files list (a 32-bit count, then per process its 32-bit id and its file names,
// each a UTF-16 text ended by a zero unit, the names ended by an empty text) as records named by
// their ids in decimal. A file named twice for one process is kept once; null gives none.
std::vector<FXKLockingProcess> readOpenFilesList(const void* list);

// Names each record: "System" for the system's id, else the command name the process folder
// gives (<root>/<pid>/comm); a process that has gone keeps its id. Icons stay as they are (the
// system gives none). Always true.
bool findLockingProcesses(FX::FXApp* application, FXKLockingProcess* records, size_t count);

// The process folder findLockingProcesses reads; "/proc" unless a test names another.
void setProcessFolder(const std::string& root);
