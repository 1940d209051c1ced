#pragma once
// What the windows of gui/ and dialogs/ ask of the application object. That object makes the main
// window and the dialogs, so it sits above both folders (program/); they reach it only through
// this interface, which it implements. A window never casts it to the application's own classes.
#include <cstdint>

#include "gui/fox.h"

using FXKCallFunction = int (*)(void* data);

class FXKAppServices;
class FXKPvBrowser;
class FXKSectroWindow;
// The settings a window on `app` reads and writes: the program's own when `app` is the current
// application's, else the toolkit's registry of `app` (windows made on a plain toolkit application).
FX::FXRegistry& programSettings(FX::FXApp* app);
// The person changed a setting: the current application writes its settings soon (nothing without one).
void noteSettingsChanged();

class FXKAppServices {
 public:
  // The process's application while it is set up (create..destroy); null before, after, and in a
  // test that runs windows on a plain toolkit application.
  static FXKAppServices* current();
  // Makes `services` the current one and answers the one it replaces, to be put back later.
  static FXKAppServices* makeCurrent(FXKAppServices* services);

  // The toolkit application the windows are made on.
  virtual FX::FXApp* toolkitApp() = 0;

  // Runs function(data) on the GUI thread (at once when already there) and answers its result.
  virtual int callOnGuiThread(FXKCallFunction function, void* data) = 0;
  // Runs function(data) on a worker thread while the GUI thread keeps handling events, and answers
  // its result; without a thread to be had (and by default) it runs at once where it is called.
  virtual int runOnWorker(FXKCallFunction function, void* data) { return function(data); }
  // Takes the wait cursor off entirely for a question, answering the levels taken off; restoreWait
  // puts them back.
  virtual int endWaitAll() = 0;
  virtual void restoreWait(int levels) = 0;
  // A cached icon from a named resource; null when missing. The application owns it.
  virtual FX::FXIcon* createIcon(const char* name, FX::FXuint options = 0, FX::FXColor transparent = 0) = 0;
  // The program's settings.
  virtual FX::FXRegistry& settings() = 0;
  // A setting the person changed (a column, a pane's size, the window's place): the program writes
  // its settings soon after, so that a run that ends badly keeps them. Without a program, nothing.
  virtual void settingsChanged() {}
  // Writes the settings file now when a setting changed.
  virtual void writeSettings() {}
  // One level of the nesting progress window, from any thread; endProgress takes the depth that
  // beginProgress answered. Without an application nothing shows.
  virtual int beginProgress() { return 0; }
  virtual void endProgress(int depth) {}
  // While set, the engine's progress outside a commit (a file-system check of the properties: its
  // steps and what the file system's processor reports) goes to `follower` as SEL_COMMAND `id` with a
  // pointer to the percent done (FXuint), on the GUI thread, and to no window of its own; a null
  // follower stops it. Without an engine, nothing comes.
  virtual void followProgress(FX::FXObject* follower, FX::FXSelector id) {}
  // One level of the wait cursor (GUI thread).
  virtual void beginWait() {}
  virtual void endWait() {}

  // The program's message box (kind and style as the message box takes them); answers the button.
  virtual int messageBox(FX::FXWindow* owner, uint32_t kind, const FXWString& text, const FXWString& caption,
                         uint32_t style, const FXWString& details) = 0;

  // What the main window and the commit window ask; an application without an engine session
  // answers that nothing is pending and nothing runs.
  virtual FXWString applicationTitle() { return FXWString(); }
  // Runs the pending operations; answers the engine's code (0 done).
  virtual int commitOperations(bool force) { return 0; }
  // The text of an operation's result code, with the engine's own text where it gave one.
  virtual FXWString operationText(int code, const char* engine_text) { return FXWString(); }
  // True while the commit window is up or Refresh reads the disks: the engine belongs to a
  // worker then.
  virtual bool commitWindowOpen() const { return false; }
  // The person asked the running commit to stop; the engine has been told already.
  virtual void onCancelPhase() {}
  // Refresh: reads every disk again, as the start does. Pending operations are built on what was
  // read, so the person is asked first and they are discarded; answers whether the disks were read.
  virtual bool rescanDisks(FX::FXWindow* owner) { return false; }
  // Makes the window that follows the operations of a commit as they run (its dialog sits above
  // gui/), owned by owner; null in a program without one.
  virtual FX::FXTopWindow* makeOperationConsole(FX::FXWindow* owner) { return nullptr; }
  // Runs a wizard of the Wizards menu modally over owner (kind 0 create a partition, 2 increase a
  // partition's free space, 3 copy a partition); answers whether it ended with Finish. A program
  // without wizards answers false at once.
  virtual bool runWizard(FX::FXWindow* owner, int kind) { return false; }
  // The pending operations as the pending list shows them (mark-up): every entry of the operation
  // report in queue order with its result's place; empty without a report.
  virtual FXWString pendingOperationsText() { return FXWString(); }
  // The browser of the main window, which answers the operation commands (their dialogs sit above
  // gui/); null: a plain browser, which offers none.
  virtual FXKPvBrowser* createMainBrowser(FXKSectroWindow* window) { return nullptr; }
  // Where the Windows program restarts the machine, the framebuffer program halts it, once the person
  // said yes to the close's question; the desktop program never stops the machine it runs on, and
  // asks nothing. rebootComputer answers whether the stop was started.
  virtual bool canStopMachine() const { return false; }
  virtual bool rebootComputer() { return false; }
  // Whether the program keeps a start-up password (the main window then offers Set Password).
  virtual bool hasProgramPassword() const { return false; }
  // Asks for the old and the new password over owner and stores the new one (its dialog sits above
  // gui/).
  virtual void changeProgramPassword(FX::FXWindow* owner) {}

 protected:
  ~FXKAppServices() = default;
};
