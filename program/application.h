#pragma once
// The one application object of the desktop program, built in layers. It makes the main window and
// the dialogs, so it lives with the program above gui/ and dialogs/, which reach it only through
// the services interface it implements.
//   FXKestrinApp  threads and cross-thread calls, the nesting progress window, image caches
//   FXKFdiskApp   the engine's questions (disk error, volume lock, waiting)
//   FXKPvApp      the engine's notices, the start-up scan, the commit and its window
//   FXKSectroApp  the final program: name, main window, first-run mode question
//
// Only the GUI thread touches windows. A worker reaches the GUI through callOnGuiThread: the call is
// queued, the GUI thread is woken through the toolkit's GUI signal (a pipe in its event wait), runs
// it in whatever event loop it is in, and the worker waits on a condition for the result.
//
// The engine lock is held by a worker for the whole of a scan or commit, so the GUI thread never
// calls the engine while a worker runs: whatever a GUI-side callback needs of the engine is read by
// the forwarding function on the engine's own thread before the call crosses over.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/registry.h"
#include "gui/app_services.h"
#include "gui/fox.h"

class FXKProgressDialog;
class FXKPendingDialog;
class FXKPvPendingDialog;
class FXKSectroWindow;
class FXKBootTimeSystem;
class FXTheme;
struct CommitOutcome;

// What one progress update changes (flags tell which fields count).
struct FXKProgressUpdate {
  enum : uint32_t {
    kText = 0x1,
    kPosition = 0x2,
    kIcon = 0x4,
    kAnimation = 0x8,
    kAnimationFirst = 0x10,
    kAnimationSecond = 0x20,
    kKeepBar = 0x40,
  };
  uint32_t flags = 0;
  FXWString text;
  int position = 0;
  FX::FXIcon* icon = nullptr;
  FX::FXImage* animation = nullptr;
  int first = 0;
  int second = 0;
};

class FXKestrinApp : public FX::FXApp, public FXKAppServices {
  FXDECLARE(FXKestrinApp)
 public:
  enum { ID_GUI_CALLS = FX::FXApp::ID_LAST, ID_LAST };
  // The colours the toolkit takes for itself on a screen of 256 colours (below, init).
  static constexpr FX::FXuint kIndexedScreenColors = 64;

  FXKestrinApp(const FXWString& name, const FXWString& vendor, const char* key);
  ~FXKestrinApp() override;

  // The toolkit's start-up and the program's own settings file; opens the display and chooses the
  // drawing theme by its depth, before any window is made (the scroll bars take their width from it).
  void init(int& argc, char** argv, bool connect = true) override;
  void create() override;
  void destroy() override;
  // Writes the program's settings before the toolkit's exit.
  void exit(FX::FXint code = 0) override;
  virtual int run();

  // A new theme for a display of that depth; sets fxdrawhook to match. Width and height are unused.
  virtual FXTheme* createTheme(FX::FXint width, FX::FXint height, FX::FXint bits_per_pixel);
  FXTheme* theme() const { return theme_; }
  // The display's depth changed: a new theme is made (also at the same depth, which only repaints)
  // and `notified` and everything below it are told and repainted.
  void changeDisplayDepth(FX::FXWindow* notified, FX::FXint bits_per_pixel);

  // The process-wide application the engine callbacks reach; null outside create..destroy.
  static FXKestrinApp* current();

  bool isGuiThread() const;
  int callOnGuiThread(FXKCallFunction function, void* data) override;
  int runOnWorker(FXKCallFunction function, void* data) override;
  // On the GUI thread: paints what waits to be painted, leaving the person's input to the loop.
  // Elsewhere: wakes the GUI thread.
  virtual long wakeGuiThread(FX::FXWindow* window);
  void wakeEventLoop();

  int beginProgress() override;
  void endProgress(int depth) override;
  bool updateProgress(const FXKProgressUpdate& update);
  FXKProgressDialog* progressWindow() const { return progress_window_; }
  int progressDepth() const { return progress_depth_; }

  virtual FXKProgressDialog* createSplashDialog();
  virtual FXKProgressDialog* createProgressDialog();

  // The window that owns every dialog and message box: the innermost modal window's first shown
  // owner, else the main window when shown, else the root window.
  virtual FX::FXWindow* getDialogOwner();

  virtual void installHooks();
  virtual void removeHooks();
  virtual FX::FXColor getPendingColor() { return 0; }
  bool isRunning() const { return running_; }
  void setRunning() { running_ = true; }

  // The wait cursor with a depth of our own, so a question can take it off entirely and put it back.
  void beginWait() override;
  void endWait() override;
  int endWaitAll() override;
  void restoreWait(int levels) override;

  // Cached images and icons from named resources; null when the resource is missing. Callers never
  // delete them: they live as long as the application.
  FX::FXImage* createImage(const char* name, FX::FXuint options = 0);
  FX::FXIcon* createIcon(const char* name, FX::FXuint options = 0, FX::FXColor transparent = 0) override;

  FX::FXApp* toolkitApp() override { return this; }
  // The program's settings file, not the toolkit's own registry (which keeps only the toolkit's
  // settings).
  FX::FXRegistry& settings() override { return settings_; }
  FXKRegistry& programSettings() { return settings_; }
  // Writes the settings file when a setting changed (making its folder first); a failure is
  // reported on the error stream and the program goes on.
  void writeSettings() override;
  int messageBox(FX::FXWindow* owner, uint32_t kind, const FXWString& text, const FXWString& caption,
                 uint32_t style, const FXWString& details) override;

  const std::string& settingsKey() const { return key_; }

  long onGuiCalls(FX::FXObject*, FX::FXSelector, void*);

 protected:
  FXKestrinApp();

 private:
  struct queued_call {
    FXKCallFunction function;
    void* data;
    int result = 0;
    bool done = false;
  };
  void runQueuedCalls();

  FXKAppServices* previous_current_ = nullptr;
  FXTheme* theme_ = nullptr;
  bool running_ = false;
  FXKProgressDialog* progress_window_ = nullptr;
  int progress_depth_ = 0;
  std::map<std::string, FX::FXImage*> images_;
  std::map<std::string, FX::FXIcon*> icons_;
  std::string key_;
  FXKRegistry settings_;
  std::thread::id gui_thread_;
  FX::FXGUISignal* gui_signal_ = nullptr;
  std::mutex call_mutex_;   // one worker at a time waits for the GUI thread
  std::mutex queue_mutex_;  // guards queue_ and every queued_call::done
  std::condition_variable queue_done_;
  std::deque<queued_call*> queue_;
  int wait_depth_ = 0;
};

// Keeps a progress level open for a scope.
struct FXKProgressGuard {
  FXKestrinApp* app;
  int depth;
  ~FXKProgressGuard() { app->endProgress(depth); }
};

class FXKFdiskApp : public FXKestrinApp {
  FXDECLARE(FXKFdiskApp)
 public:
  FXKFdiskApp(const FXWString& name, const FXWString& vendor, const char* key);

  void installHooks() override;
  void removeHooks() override;

  // The disk-error question; the text is already filled (the engine is read on its own thread).
  virtual int showMessage(const FXWString& text);
  virtual int showLockDialog(uint32_t id, uint32_t flags, void* open_files) { return 1; }
  virtual void notifyWait(const FXWString& letter, uint32_t done, uint32_t total);

 protected:
  FXKFdiskApp() = default;

 private:
  void* saved_[3] = {};
};

class FXKPvApp : public FXKFdiskApp {
  FXDECLARE(FXKPvApp)
 public:
  enum { ID_FIND_PROCESSES = FXKFdiskApp::ID_LAST, ID_MEASURE_SPEEDS, ID_LAST };

  FXKPvApp(const FXWString& name, const FXWString& vendor, const char* key);

  // The volume-in-use question (FXKPvLockDialog) for the partition with that id: 5 retry, 6
  // dismount and retry, rebootAnswer for a restart, 1 give up. Dismount is offered when bit 0
  // of the volume flags is set; a restart by lockRebootMode (0 none, 1 now, 2 at the commit).
  int showLockDialog(uint32_t id, uint32_t flags, void* open_files) override;
  // The lock dialog's link: the list of the programs holding files open on the volume.
  long onCmdFindProcesses(FX::FXObject* sender, FX::FXSelector, void*);
  // Once the window has nothing to do: the disks' speeds are measured in the background, so the
  // first time estimate (the commit's window, the pending list) does not wait for them.
  long onChoreMeasureSpeeds(FX::FXObject*, FX::FXSelector, void*);
  // The drive letter of the volume asked about next, read on the engine's thread.
  void setLockLetter(const FXWString& letter) { lock_letter_ = letter; }
  int lockRebootMode = 0;
  int rebootAnswer = 4;

  void create() override;
  void destroy() override;
  int run() override;
  void installHooks() override;
  void removeHooks() override;

  int showMessage(const FXWString& text) override;
  void notifyWait(const FXWString& letter, uint32_t done, uint32_t total) override;

  virtual void onScanProgress(const FXWString& letter, uint32_t done, uint32_t total);
  virtual void onEngineStep(int code);
  virtual void onOperationMessage(int error_code, const char* text);
  virtual void setProgress(uint32_t done, uint32_t total);
  virtual bool findOperation(uint32_t journal_id, uint32_t old_value, uint32_t* new_value) { return false; }
  virtual void releaseOperation(uint32_t id) {}
  virtual void operationValue(uint32_t* new_value, uint32_t* estimate) {}

  FXWString operationText(int code, const char* engine_text) override;
  virtual FXWString startupErrorText(uint32_t code);
  virtual int getCancelPhaseTotal() { return 0; }
  void onCancelPhase() override;

  virtual FXKPvPendingDialog* createPendingDialog();
  bool openCommitProgress(bool force);
  int commitOperations(bool force) override;
  // On the worker that runs the commit.
  virtual CommitOutcome runCommit();
  virtual void startScan();
  virtual bool checkStartup();
  // Asked once the toolkit is up and before the engine starts, so that a start refused here has
  // read, shown and written nothing of the disks (a move cut short is resumed only after it); true
  // to go on.
  virtual bool admitStart() { return true; }
  bool rescanDisks(FX::FXWindow* owner) override;
  FXKPvBrowser* createMainBrowser(FXKSectroWindow* window) override;
  FX::FXTopWindow* makeOperationConsole(FX::FXWindow* owner) override;
  bool runWizard(FX::FXWindow* owner, int kind) override;
  FXWString pendingOperationsText() override;
  // The text of the failure of the last commit, as the engine left it.
  FXWString commitFailureText();
  // One message with what became of the moves cut short and of their records since it was last
  // shown (the engine's start; a step that could not keep its record, whose failure says only
  // "Write error"); nothing when there is none.
  void showMoveNotices();
  // How the last commit that ran ended, for the person: what it carried out and, when it failed or
  // was cancelled, why and what stays queued. Empty when no commit ran since (declined, or the
  // operations were handed to the boot-time run).
  FXWString commitEndText() const { return commit_end_text_; }
  // The last commit carried out: how many operations it did, as one line without mark-up.
  FXWString commitDoneNotice() const { return commit_done_notice_; }
  virtual uint32_t scanFlags() { return 0; }
  // Hands the queued steps to the boot-time executor through the system's seam and restarts;
  // nothing without a seam. A failure is shown with reportBootTimeError.
  virtual void prepareBootTimeRun();
  virtual void reportBootTimeError(uint32_t code);
  void setBootTimeSystem(FXKBootTimeSystem* system) { boot_time_system_ = system; }
  virtual FXWString shutdownText() { return FXWString(); }
  FXWString applicationTitle() override;
  // The way this program stops the machine (the framebuffer program's halt); none: it never does.
  void setMachineStop(void (*halt)()) { machine_stop_ = halt; }
  bool canStopMachine() const override { return machine_stop_ != nullptr; }
  bool rebootComputer() override;
  void followProgress(FX::FXObject* follower, FX::FXSelector id) override {
    progress_follower_ = follower;
    progress_follower_id_ = id;
  }

  bool startupAborted() const { return startup_aborted_; }
  FXKPvPendingDialog* commitWindow() const { return commit_window_; }
  // A rescan's worker holds the engine as a commit's does.
  bool commitWindowOpen() const override { return commit_window_ != nullptr || rescanning_; }
  int lastOperationCode() const { return last_code_; }

  // "C:" (or "C") for a partition with a letter, empty otherwise. Engine thread or GUI thread while
  // no worker runs.
  static FXWString letterText(uint32_t id, bool colon);
  // The drive the list of programs holding a volume names: its letter, or for a volume without
  // one (every volume of the running Linux system) its device, "/dev/sda2", as the person knows
  // it from the system's own tools. Empty when it has neither.
  static FXWString driveText(uint32_t id);

 protected:
  FXKPvApp() = default;
  bool startup_aborted_ = false;

 private:
  FXKPvPendingDialog* commit_window_ = nullptr;
  FXKBootTimeSystem* boot_time_system_ = nullptr;
  void (*machine_stop_)() = nullptr;
  FX::FXObject* progress_follower_ = nullptr;
  FX::FXSelector progress_follower_id_ = 0;
  // The engine's progress, as a percent, to the window that follows it.
  void followedProgress(uint32_t done, uint32_t total);
  // The question in progress: the engine's open-files list (valid while it is asked) and the
  // volume's drive letter.
  const void* lock_open_files_ = nullptr;
  FXWString lock_letter_;
  int last_code_ = 0;
  FXWString last_text_;
  FXWString commit_end_text_;
  FXWString commit_done_notice_;
  void* saved_[7] = {};
  void showPartitionProgress(uint32_t text, const FXWString& letter, uint32_t done, uint32_t total);
  // The engine's start (its scan of the disks) on a worker, with the progress window.
  void runScan(uint32_t flags);
  // One message with what the window shows of the disks without saying why (size past what the
  // table addresses, no table over data, partitions past the end, an untrusted table).
  void showDiskNotes();
  // Asks before a commit writes a partition table on a disk whose first sector held other data;
  // answers whether to go on.
  bool confirmNewTables();
  std::vector<uint32_t> untabled_disks_;  // engine disk numbers
  bool rescanning_ = false;
};

class FXKSectroApp : public FXKPvApp {
  FXDECLARE(FXKSectroApp)
 public:
  FXKSectroApp();
  ~FXKSectroApp() override;

  void create() override;
  int run() override;
  FX::FXColor getPendingColor() override { return 0xffcc6633; }
  // Every volume that cannot be locked waits for the boot-time run; nothing is asked. A volume the
  // running Linux system holds is the exception: no boot-time run takes it from the kernel, so the
  // person is asked as FXKPvApp asks.
  int showLockDialog(uint32_t id, uint32_t flags, void* open_files) override;

  FXKSectroWindow* mainWindow() const { return main_window_; }
  void settingsChanged() override;

  // The desktop program asks for its start-up password (kept in the machine-wide settings) before
  // the disks are read and offers Set Password; set before create.
  void useProgramPassword() { program_password_ = true; }
  bool hasProgramPassword() const override { return program_password_; }
  void changeProgramPassword(FX::FXWindow* owner) override;
  // The start-up question: true when no password is set or the right one was typed; otherwise the
  // person was told (unless they cancelled) and the program ends.
  bool checkStartupPassword();
  // The start-up password, asked before the engine opens a disk.
  bool admitStart() override;

 private:
  FXKSectroWindow* main_window_ = nullptr;
  bool program_password_ = false;
  bool password_refused_ = false;
};

// The process's entry: builds the application, runs it, returns the exit status.
int programMain(int argc, char** argv);
