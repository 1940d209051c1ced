#include <cstdio>

#include "program/application.h"

#include "app/catalog.h"
#include "app/resource.h"
#include "app/text_format.h"
#include "dialogs/message_box.h"
#include "dialogs/progress.h"
#include "gui/theme/theme.h"

using namespace FX;

FXDEFMAP(FXKestrinApp) FXKestrinAppMap[] = {
    FXMAPFUNC(SEL_IO_READ, FXKestrinApp::ID_GUI_CALLS, FXKestrinApp::onGuiCalls),
};
FXIMPLEMENT(FXKestrinApp, FXApp, FXKestrinAppMap, ARRAYNUMBER(FXKestrinAppMap))

FXKestrinApp::FXKestrinApp()
    : settings_(FXString::null, FXString::null, FXString::null), gui_thread_(std::this_thread::get_id()) {}

FXKestrinApp::FXKestrinApp(const FXWString& name, const FXWString& vendor, const char* key)
    : FXApp(toFXString(name).text(), toFXString(vendor).text()), key_(key ? key : ""),
      settings_(toFXString(name), toFXString(vendor), userSettingsFile(toFXString(name).lower().text())),
      gui_thread_(std::this_thread::get_id()) {}

FXKestrinApp::~FXKestrinApp() {
  if (progress_window_) endProgress(1);
  for (auto& [name, image] : images_) delete image;
  for (auto& [name, icon] : icons_) delete icon;
  delete gui_signal_;
  delete theme_;
}

FXKestrinApp* FXKestrinApp::current() { return dynamic_cast<FXKestrinApp*>(FXKAppServices::current()); }

void FXKestrinApp::init(int& argc, char** argv, bool connect) {
  FXApp::init(argc, argv, connect);
  if (!settings_.fileName().empty()) settings_.readSettings();
  if (!isInitialized() || theme_) return;
  // On a screen of 256 colours the X server blends anti-aliased text through a colour cube of its
  // own, four levels of each primary; a colour it does not hold reads back as black there, so text
  // drawn over any other colour (the explorer bar's blues) sat on a black box. The toolkit's colour
  // cube is kept to those 64 colours, which the server already holds. Screens of more colours
  // have no cube, and the number is not used there.
  getDefaultVisual()->setMaxColors(kIndexedScreenColors);
  // The visual's depth is known once it is made; making it early is harmless, create skips it.
  getDefaultVisual()->create();
  theme_ = createTheme(0, 0, static_cast<FXint>(getDefaultVisual()->getDepth()));
  FXint width = 0;
  if (theme_->getScrollbarWidth(width)) setScrollBarSize(width);
}

FXTheme* FXKestrinApp::createTheme(FXint, FXint, FXint bits_per_pixel) { return chooseTheme(bits_per_pixel); }

void FXKestrinApp::changeDisplayDepth(FXWindow* notified, FXint bits_per_pixel) {
  if (theme_) {
    theme_->destroyImages();
    delete theme_;
  }
  theme_ = createTheme(0, 0, bits_per_pixel);
  theme_->createImages();
  FXint width = 0;
  if (theme_->getScrollbarWidth(width)) setScrollBarSize(width);
  FXival depth = bits_per_pixel;
  if (notified && !notified->handle(this, FXSEL(SEL_THEME_CHANGED, 0), reinterpret_cast<void*>(depth)))
    themeChanged(notified, reinterpret_cast<void*>(depth));
}

void FXKestrinApp::exit(FXint code) {
  writeSettings();
  FXApp::exit(code);
}

void FXKestrinApp::writeSettings() {
  // Nothing to write and no folder to make unless a window changed a setting.
  if (settings_.fileName().empty() || !settings_.isModified()) return;
  makeSettingsFolder(settings_.fileName());
  if (!settings_.writeSettings())
    std::fprintf(stderr, "tabulon: the settings could not be written to %s\n", settings_.fileName().text());
}

void FXKestrinApp::create() {
  initTextFormats();
  FXApp::create();
  if (theme_) theme_->createImages();
  installHooks();
  // The wake-up pipe of cross-thread calls; the signal arrives as SEL_IO_READ with our id.
  gui_signal_ = new FXGUISignal(this, this, ID_GUI_CALLS);
}

void FXKestrinApp::destroy() {
  writeSettings();
  delete gui_signal_;
  gui_signal_ = nullptr;
  removeHooks();
  if (theme_) theme_->destroyImages();
  FXApp::destroy();
  releaseTextFormats();
}

int FXKestrinApp::run() {
  setRunning();
  return FXApp::run();
}

bool FXKestrinApp::isGuiThread() const { return std::this_thread::get_id() == gui_thread_; }

int FXKestrinApp::callOnGuiThread(FXKCallFunction function, void* data) {
  if (isGuiThread() || !gui_signal_) {
    // Before create and after destroy there is no GUI thread loop to hand the call to; callers
    // then are on the GUI thread anyway.
    return function(data);
  }
  std::lock_guard<std::mutex> one_at_a_time(call_mutex_);
  queued_call call{function, data};
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(&call);
  }
  gui_signal_->signal();
  std::unique_lock<std::mutex> lock(queue_mutex_);
  queue_done_.wait(lock, [&] { return call.done; });
  return call.result;
}

void FXKestrinApp::runQueuedCalls() {
  for (;;) {
    queued_call* call;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (queue_.empty()) return;
      call = queue_.front();
      queue_.pop_front();
    }
    int result = call->function(call->data);
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      call->result = result;
      call->done = true;
    }
    queue_done_.notify_all();
  }
}

long FXKestrinApp::onGuiCalls(FXObject*, FXSelector, void*) {
  runQueuedCalls();
  return 1;
}

int FXKestrinApp::runOnWorker(FXKCallFunction function, void* data) {
  std::atomic<bool> done{false};
  int result = 0;
  std::thread worker;
  try {
    worker = std::thread([&] {
      result = function(data);
      done.store(true);
      wakeEventLoop();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here, without repaints meanwhile.
    return function(data);
  }
  while (!done.load()) runOneEvent(true);
  worker.join();
  // Calls queued just before the worker ended were run by the loop above; a wake-up that raced
  // with the end is harmless (its handler finds the queue empty).
  return result;
}

long FXKestrinApp::wakeGuiThread(FXWindow*) {
  if (isGuiThread()) {
    // Only the windows are painted: a loop over the waiting events, modal for no window, took the
    // person's press and release that came together (a click of a few milliseconds) and dropped
    // both, so the commit window's Cancel and its question's Yes let such clicks go by. The
    // events stay for the loop that called here.
    repaint();
    return 0;
  }
  wakeEventLoop();
  return 0;
}

void FXKestrinApp::wakeEventLoop() {
  if (gui_signal_) gui_signal_->signal();
}

FXWindow* FXKestrinApp::getDialogOwner() {
  for (FXWindow* w = getModalWindow(); w; w = w->getOwner())
    if (w->shown()) return w;
  FXWindow* main = getRootWindow() ? getRootWindow()->getFirst() : nullptr;
  for (; main; main = main->getNext())
    if (main->shown() && main->isMemberOf(FXMETACLASS(FXMainWindow))) return main;
  return getRootWindow();
}

void FXKestrinApp::installHooks() {
  previous_current_ = FXKAppServices::makeCurrent(this);
}

void FXKestrinApp::removeHooks() { FXKAppServices::makeCurrent(previous_current_); }

int FXKestrinApp::messageBox(FXWindow* owner, uint32_t kind, const FXWString& text, const FXWString& caption,
                             uint32_t style, const FXWString& details) {
  return showMessageBox(owner, kind, text, caption, style, details);
}

void FXKestrinApp::beginWait() {
  if (wait_depth_++ == 0 && isInitialized()) beginWaitCursor();
}

void FXKestrinApp::endWait() {
  if (wait_depth_ > 0 && --wait_depth_ == 0 && isInitialized()) endWaitCursor();
}

int FXKestrinApp::endWaitAll() {
  int levels = wait_depth_;
  while (wait_depth_ > 0) endWait();
  return levels;
}

void FXKestrinApp::restoreWait(int levels) {
  while (levels-- > 0) beginWait();
}

FXImage* FXKestrinApp::createImage(const char* name, FXuint options) {
  auto hit = images_.find(name);
  if (hit != images_.end()) return hit->second;
  FXImage* image = loadPicture(this, name, options ? options : FXuint(IMAGE_KEEP));
  if (!image) return nullptr;
  images_[name] = image;
  return image;
}

FXIcon* FXKestrinApp::createIcon(const char* name, FXuint options, FXColor transparent) {
  auto hit = icons_.find(name);
  if (hit != icons_.end()) return hit->second;
  FXIcon* icon = loadIcon(this, name, options ? options : FXuint(IMAGE_KEEP | IMAGE_ALPHAGUESS), transparent);
  if (!icon) return nullptr;
  icons_[name] = icon;
  return icon;
}

// The nesting progress window. Its work runs on the GUI thread whoever calls.
namespace {
struct progress_call {
  FXKestrinApp* app;
  int depth;
  const FXKProgressUpdate* update;
};
}  // namespace

int FXKestrinApp::beginProgress() {
  progress_call call{this, 0, nullptr};
  return callOnGuiThread(
      [](void* p) {
        auto* c = static_cast<progress_call*>(p);
        FXKestrinApp* self = c->app;
        if (self->progress_depth_ == 0) {
          self->progress_window_ = self->isRunning() ? self->createProgressDialog() : self->createSplashDialog();
          if (self->progress_window_) self->progress_window_->create();
        }
        return ++self->progress_depth_;
      },
      &call);
}

void FXKestrinApp::endProgress(int depth) {
  progress_call call{this, depth, nullptr};
  callOnGuiThread(
      [](void* p) {
        auto* c = static_cast<progress_call*>(p);
        FXKestrinApp* self = c->app;
        if (c->depth != 0) self->progress_depth_ = c->depth;
        if (self->progress_depth_ > 0) --self->progress_depth_;
        if (self->progress_depth_ == 0 && self->progress_window_) {
          delete self->progress_window_;
          self->progress_window_ = nullptr;
        }
        return 0;
      },
      &call);
}

bool FXKestrinApp::updateProgress(const FXKProgressUpdate& update) {
  progress_call call{this, 0, &update};
  callOnGuiThread(
      [](void* p) {
        auto* c = static_cast<progress_call*>(p);
        FXKProgressDialog* window = c->app->progress_window_;
        if (!window) return 0;
        const FXKProgressUpdate& u = *c->update;
        if (u.flags & FXKProgressUpdate::kText) window->setMessage(u.text);
        if (u.flags & FXKProgressUpdate::kPosition)
          window->setProgress(u.position);
        else if (!(u.flags & FXKProgressUpdate::kKeepBar))
          window->hideProgressBar();
        if (u.flags & FXKProgressUpdate::kIcon)
          window->setIcon(u.icon);
        else if (u.flags & FXKProgressUpdate::kAnimation)
          window->setAnimation(u.animation, (u.flags & FXKProgressUpdate::kAnimationFirst) ? u.first : 0,
                               (u.flags & FXKProgressUpdate::kAnimationSecond) ? u.second : 0);
        if (!window->id()) window->create();
        if (!window->shown()) {
          window->resize(window->getDefaultWidth(), window->getDefaultHeight());
          window->show(PLACEMENT_OWNER);
        }
        return 0;
      },
      &call);
  wakeGuiThread(nullptr);
  return false;
}

FXKProgressDialog* FXKestrinApp::createProgressDialog() {
  return new FXKProgressDialog(this, getDialogOwner(), messageText(MSG_PLEASE_WAIT), DECOR_TITLE | DECOR_BORDER, 250, 0, true);
}

FXKProgressDialog* FXKestrinApp::createSplashDialog() {
  FXImage* image = createImage("splash.png");
  if (!image) return createProgressDialog();
  return new FXKSplashDialog(this, getDialogOwner(), messageText(MSG_PLEASE_WAIT), image);
}
