#pragma once
// The command side of the main window's browser: it answers the partition-operation commands that
// menus, tool bars and context menus send, runs each operation's preparation on a worker while the
// GUI keeps handling events, opens the operation's dialog and, on OK, queues the operation as one
// journal step. It sits with the program because it makes the dialogs, which sit above gui/.
#include <cstdint>
#include <functional>

#include "gui/browser.h"

class FXKOperationDialog;
class FXKPvOperationDialog;
class FXKSectroWindow;

class FXKPvBrowserEx : public FXKPvBrowser {
  FXDECLARE(FXKPvBrowserEx)
 public:
  explicit FXKPvBrowserEx(FX::FXApp* app = nullptr, FX::FXObject* target = nullptr, FX::FXSelector id = 0);

  // The operation commands into pane, the advanced ones into a cascade "Advanced"; with onlyEnabled
  // only the commands that apply now, without a separator at the start, the end or twice.
  bool fillContextMenu(FX::FXMenuPane* pane, bool onlyEnabled) override;
  // One menu entry per command row of the chosen table.
  bool fillMenu(FX::FXComposite* pane, bool advanced) override;
  // One tool-bar button per command row of the chosen table, a separator per separator row.
  bool fillToolBar(FX::FXComposite* bar, bool advanced) override;
  // The rules, and greyed with the reason for a command whose dialog this program does not have.
  CommandState commandState(uint32_t id) override;
  // Whether the program has what the command opens (its dialog or confirmation).
  virtual bool hasDialog(uint32_t id) const;

  // Runs a preparation on a worker (the GUI thread keeps handling events) and answers its result.
  bool runPreparation(bool (FXKPvBrowser::*preparation)(uint32_t), uint32_t id);
  bool runPreparation(bool (FXKPvBrowser::*preparation)(uint32_t, uint32_t), uint32_t disk, uint32_t sector);
  bool runPreparation(bool (FXKPvBrowser::*preparation)());
  // Warns before an operation on a Linux file system that the loader may need setting up again;
  // false when the person declined.
  bool confirmLinuxFormat(const FXKBrowserItem* item);
  // The window that owns this browser's dialogs.
  FX::FXWindow* ownerWindow() const;

  long onCmdCreate(FX::FXObject*, FX::FXSelector, void*);
  long onCmdClearDisk(FX::FXObject*, FX::FXSelector, void*);
  long onCmdCheck(FX::FXObject*, FX::FXSelector, void*);
  long onCmdDefragment(FX::FXObject*, FX::FXSelector, void*);
  long onCmdFormat(FX::FXObject*, FX::FXSelector, void*);
  long onCmdDelete(FX::FXObject*, FX::FXSelector, void*);
  long onCmdCopy(FX::FXObject*, FX::FXSelector, void*);
  long onCmdMove(FX::FXObject*, FX::FXSelector, void*);
  long onCmdResize(FX::FXObject*, FX::FXSelector, void*);
  long onCmdLabel(FX::FXObject*, FX::FXSelector, void*);
  long onCmdLetter(FX::FXObject*, FX::FXSelector, void*);
  long onCmdConvert(FX::FXObject*, FX::FXSelector, void*);
  long onCmdHide(FX::FXObject*, FX::FXSelector, void*);
  long onCmdUnhide(FX::FXObject*, FX::FXSelector, void*);
  long onCmdSetActive(FX::FXObject*, FX::FXSelector, void*);
  long onCmdResizeRoot(FX::FXObject*, FX::FXSelector, void*);
  long onCmdClusterSize(FX::FXObject*, FX::FXSelector, void*);
  long onCmdChangeInode(FX::FXObject*, FX::FXSelector, void*);
  long onCmdChangeType(FX::FXObject*, FX::FXSelector, void*);
  long onCmdWipe(FX::FXObject*, FX::FXSelector, void*);
  long onCmdProperties(FX::FXObject*, FX::FXSelector, void*);
  long onCmdPending(FX::FXObject*, FX::FXSelector, void*);
  long onCmdCommit(FX::FXObject*, FX::FXSelector, void*);

  // Help topics of the operations' dialogs.
  enum : uint32_t {
    kHelpCreate = 10006,
    kHelpDelete = 10007,
    kHelpHide = 10008,
    kHelpUnhide = 10009,
    kHelpResize = 10010,
    kHelpCopy = 10011,
    kHelpMove = 10012,
    kHelpPending = 10013,
    kHelpFormat = 10014,
    kHelpLabel = 10015,
    kHelpLetter = 10016,
    kHelpConvert = 10017,
    kHelpSetActive = 10018,
    kHelpResizeRoot = 10019,
    kHelpChangeInode = 10020,
    kHelpChangeType = 10021,
    kHelpWipe = 10022,
    kHelpClearDisk = 10023,
    kHelpClusterSize = 10024,
    kHelpCheck = 10025,
    kHelpDefragment = 10026,
  };

 protected:
  // The current item when it is a partition (kind 7 or 8), else null.
  const FXKPvHolder* currentPartition() const;
  // The confirmation of hide, unhide and set active: caption, description and question texts,
  // the 32-pixel icon; true on OK.
  bool confirm(uint32_t caption, uint32_t description, uint32_t question, const char* icon, uint32_t help);
  // Runs an operation dialog modally with its help topic and deletes it; true on OK.
  bool runDialog(FXKOperationDialog* dialog, uint32_t help);
  // Runs a partition-operation dialog whose OK queues the step (queue answers whether the engine
  // kept it); a refused step keeps the dialog open, on its context prepared again by reopen.
  // Deletes the dialog; true when OK queued the step.
  bool runStepDialog(FXKPvOperationDialog* dialog, uint32_t help, const std::function<bool()>& queue,
                     const std::function<bool()>& reopen);
  // The check or defragment command after its dialog.
  void runToolCommand(bool check);
  // Runs the partition's checker in the tool console (a repair when asked); true when a repair
  // changed the partition.
  bool runChecker(const FXKPvHolder* h, bool repair);
  // Runs body with the views' rules kept off the engine (the dialog's context is open meanwhile).
  void withEngineHeld(const std::function<void()>& body);
  // One dialog on the current partition: the preparation on a worker, the dialog, queue on OK, and
  // the engine's state reset whether or not anything was queued; with warn, the Linux-format
  // warning first.
  long partitionDialogCommand(bool (FXKPvBrowser::*preparation)(uint32_t),
                              const std::function<FXKOperationDialog*()>& dialog, uint32_t help,
                              const std::function<void()>& queue, bool warn = false);
};

// The main window's browser: the operation commands show in context menus only in manual mode.
class FXKSectroBrowser : public FXKPvBrowserEx {
 public:
  FXKSectroBrowser(FX::FXApp* app, FXKSectroWindow* window);
  bool fillContextMenu(FX::FXMenuPane* pane, bool onlyEnabled) override;

 private:
  FXKSectroWindow* window_;
};
