// The desktop program's application object in this process, on a display of its own, with the
// engine over test images: the start-up scan on a worker, questions from a worker answered on the
// GUI thread, a commit with its window and Cancel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "app/program/application.h"
#include "app/catalog.h"
#include "dialogs/message_box.h"
#include "dialogs/pending.h"
#include "dialogs/progress.h"
#include "engine/interface/hooks.h"
#include "tests/engine/interface_fixture.h"
#include "tests/support/temp_dir.h"

using namespace FX;

namespace tabulon::test {
namespace {

constexpr uint32_t T = 63;
constexpr uint32_t C = 255 * T;

std::string u8(const FXWString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Looks at the GUI every few milliseconds, on the GUI thread, and lets a test act on what is there:
// the innermost modal window and the commit window.
class Watcher : public FXObject {
  FXDECLARE(Watcher)
 public:
  enum { ID_TICK = 1 };
  Watcher() = default;
  Watcher(FXApp* app, std::function<void(Watcher&)> look) : app_(app), look_(std::move(look)) { arm(); }
  ~Watcher() override { app_->removeTimeout(this, ID_TICK); }
  long onTick(FXObject*, FXSelector, void*) {
    EXPECT_TRUE(static_cast<FXKestrinApp*>(app_)->isGuiThread());
    look_(*this);
    arm();
    return 1;
  }
  FXKMessageBox* box() const { return dynamic_cast<FXKMessageBox*>(app_->getModalWindow()); }
  static void press(FXKMessageBox* box, uint32_t button) {
    box->handle(box, FXSEL(SEL_COMMAND, FXKMessageBox::ID_BUTTON + __builtin_ctz(button)), nullptr);
  }

 private:
  void arm() { app_->addTimeout(this, ID_TICK, 5); }
  FXApp* app_ = nullptr;
  std::function<void(Watcher&)> look_;
};
FXDEFMAP(Watcher) WatcherMap[] = {FXMAPFUNC(SEL_TIMEOUT, Watcher::ID_TICK, Watcher::onTick)};
FXIMPLEMENT(Watcher, FXObject, WatcherMap, ARRAYNUMBER(WatcherMap))

class TestApp : public FXKPvApp {
 public:
  TestApp() : FXKPvApp(messageText(1226), messageText(119), "") {}
};

class Desktop : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH));
    setenv("HOME", home.path().c_str(), 1);
    RegisterFileSystems();
  }
  void TearDown() override {
    if (app) {
      app->destroy();
      delete app;
    }
    EngineOverImages::TearDown();
  }
  // The application up to the end of its create: the scan has run on a worker.
  void StartApp(const std::vector<std::string>& images, std::function<void(Watcher&)> look = [](Watcher&) {}) {
    std::string list;
    for (const auto& p : images) list += (list.empty() ? "" : ":") + p;
    setenv("TABULON_DISKS", list.c_str(), 1);
    app = new TestApp();
    static int argc = 1;
    static char name[] = "desktop_test";
    static char* argv[] = {name, nullptr};
    app->init(argc, argv);
    Watcher watcher(app, std::move(look));
    app->create();
  }
  std::string Disk() {
    return MakeImage(dir, "disk.img",
                     {256ull << 20,
                      "label: dos\nstart=" + std::to_string(C) + ", size=" + std::to_string(4 * C) + ", type=83\n",
                      {}});
  }
  TempDir home;
  TestApp* app = nullptr;
};

TEST_F(Desktop, TheStartUpScanRunsOnAWorkerAndShowsItsProgressOnTheGuiThread) {
  std::string image = Disk();
  std::thread::id gui = std::this_thread::get_id();
  // The scan's notices reach the GUI thread: the progress window shows the analysis.
  std::vector<std::string> messages;
  StartApp({image}, [&](Watcher&) {
    if (auto* w = app->progressWindow()) messages.push_back(u8(w->message()));
  });
  EXPECT_FALSE(app->startupAborted());
  EXPECT_EQ(EngineQuery(ENGINE_DISKS), 1u);
  EXPECT_EQ(std::this_thread::get_id(), gui);
  EXPECT_EQ(app->progressWindow(), nullptr) << "the start-up progress level is closed";
  EXPECT_EQ(app->progressDepth(), 0);
  EXPECT_EQ(FXKestrinApp::current(), app);
}

// The start-up check's messages and the aborted start (run answers -1, the exit status).
TEST_F(Desktop, AStartWithoutUsableDisksShowsItsMessageAndIsAborted) {
  struct Row {
    const char* name;
    bool image;
    bool unreadable;
    uint32_t text;
  } rows[] = {
      {"no disks", false, false, 512},
      {"an image that is not there", false, true, 512},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> images;
    if (row.unreadable) images.push_back(dir.path() + "/missing.img");
    std::string shown;
    uint32_t kind_caption = 0;
    StartApp(images, [&](Watcher& w) {
      if (FXKMessageBox* box = w.box()) {
        shown = u8(box->text());
        kind_caption = box->style();
        Watcher::press(box, kButtonOk);
      }
    });
    EXPECT_EQ(shown, u8(messageText(row.text)));
    EXPECT_EQ(kind_caption, kButtonOk);
    EXPECT_TRUE(app->startupAborted());
    EXPECT_EQ(app->run(), -1);
    app->destroy();
    delete app;
    app = nullptr;
    ResetEngineGlobals();
    glacis_test::Reset();
  }
}

TEST_F(Desktop, AnUnreadableDiskIsNotSupportedAndEndsTheStart) {
  std::string image = Disk();
  glacis_test::AddBadSector(1, 0);
  std::string shown;
  StartApp({image}, [&](Watcher& w) {
    if (FXKMessageBox* box = w.box()) {
      shown = u8(box->text());
      Watcher::press(box, box->style() & kButtonCancel ? kButtonCancel : kButtonOk);
    }
  });
  // The engine leaves out a disk whose master boot record cannot be read.
  EXPECT_EQ(shown, u8(messageText(512)));
  EXPECT_TRUE(app->startupAborted());
  EXPECT_EQ(app->run(), -1);
}

// A disk error met by the engine on a worker: the question is shown on the GUI thread, and the
// button chosen there is the engine's answer.
TEST_F(Desktop, ADiskErrorQuestionFromAWorkerIsAnsweredOnTheGuiThread) {
  std::string image = Disk();
  StartApp({image});
  struct Row {
    uint32_t button;
    int answer;
  } rows[] = {{kButtonRetry, kIoRetry}, {kButtonIgnore, kIoSkip}, {kButtonIgnoreAll, kIoIgnoreAll},
              {kButtonCancel, kIoAbort}};
  for (const Row& row : rows) {
    std::string shown;
    uint32_t style = 0;
    std::thread::id asked_on;
    Watcher watcher(app, [&](Watcher& w) {
      if (FXKMessageBox* box = w.box()) {
        shown = u8(box->text());
        style = box->style();
        asked_on = std::this_thread::get_id();
        Watcher::press(box, row.button);
      }
    });
    struct Question {
      std::thread::id worker;
      int answer;
    } q{};
    app->runOnWorker(
        [](void* p) {
          auto* question = static_cast<Question*>(p);
          question->worker = std::this_thread::get_id();
          question->answer = CallIoErrorHook(1, 2, 77);
          return 0;
        },
        &q);
    EXPECT_EQ(q.answer, row.answer);
    EXPECT_EQ(shown, "Failed to read from the sector 77 of the hard disk 1");
    EXPECT_EQ(style, 450u) << "Retry, Ignore, Ignore all and Cancel";
    EXPECT_EQ(asked_on, std::this_thread::get_id());
    EXPECT_NE(q.worker, std::this_thread::get_id());
  }
}

// Two workers ask at once: each call runs alone on the GUI thread and gets its own result.
TEST_F(Desktop, CrossThreadCallsFromTwoWorkersRunOneAtATimeOnTheGuiThread) {
  StartApp({Disk()});
  std::atomic<int> inside{0}, most{0}, calls{0};
  struct Shared {
    FXKestrinApp* app;
    std::atomic<int>* inside;
    std::atomic<int>* most;
    std::atomic<int>* calls;
  } shared{app, &inside, &most, &calls};
  auto work = [](void* p) {
    auto* s = static_cast<Shared*>(p);
    int sum = 0;
    for (int i = 0; i < 50; ++i)
      sum += s->app->callOnGuiThread(
          [](void* q) {
            auto* t = static_cast<Shared*>(q);
            EXPECT_TRUE(t->app->isGuiThread());
            int now = ++*t->inside;
            *t->most = std::max(t->most->load(), now);
            ++*t->calls;
            --*t->inside;
            return 1;
          },
          s);
    return sum;
  };
  std::thread other([&] { EXPECT_EQ(work(&shared), 50); });
  EXPECT_EQ(app->runOnWorker(work, &shared), 50);
  // The other worker may still be waiting for the GUI thread: keep serving it.
  while (calls.load() < 100) app->runOneEvent(true);
  other.join();
  EXPECT_EQ(most.load(), 1);
}

// A queued raw move committed on a worker: the commit window follows it, a disk question on the way
// is answered on the GUI thread, and Cancel (confirmed with Yes) stops the move with the engine's
// cancel; the commit reports "cancelled" and the step stays queued.
TEST_F(Desktop, ACommitRunsOnAWorkerWithProgressAndCancelStopsIt) {
  std::string image = Disk();
  StartApp({image});
  glacis_test::AddBadSector(1, C + 3 * C);  // late in the data: the question comes mid-move
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 6 * C}});
  ASSERT_EQ(Error(), 0u);

  std::vector<uint32_t> total_positions;
  uint32_t current_seen = 0;
  std::string description, description_after_cancel;
  bool questioned = false, confirmed = false;
  Watcher watcher(app, [&](Watcher& w) {
    FXKPvPendingDialog* window = app->commitWindow();
    if (!window) return;
    if (total_positions.empty() || total_positions.back() != window->totalProgress())
      total_positions.push_back(window->totalProgress());
    current_seen = std::max(current_seen, window->currentProgress());
    if (u8(window->description()) != u8(messageText(1114)) && description.empty())
      description = u8(window->description());
    FXKMessageBox* box = w.box();
    if (box && questioned) {
      Watcher::press(box, kButtonCancel);  // the same sector again, after the cancel: give up
      return;
    }
    if (box && !questioned) {
      questioned = true;
      // While the engine waits for the answer, the user cancels the commit and confirms it.
      window->handle(window, FXSEL(SEL_COMMAND, FXDialogBox::ID_CANCEL), nullptr);
      ASSERT_NE(window->confirmBox(), nullptr);
      EXPECT_EQ(u8(window->confirmBox()->text()), u8(messageText(228)));
      Watcher::press(window->confirmBox(), kButtonYes);
      confirmed = true;
      description_after_cancel = u8(window->description());
      Watcher::press(box, kButtonIgnore);
    }
  });
  int code = app->commitOperations(false);
  EXPECT_TRUE(questioned);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(code, 34) << "cancelled";
  EXPECT_EQ(description, "Operation 1 of 1\n" + u8(messageText(1091)) + "\n");
  EXPECT_EQ(description_after_cancel, u8(messageText(1231)));
  EXPECT_GT(current_seen, 0u) << "the move reported its progress";
  EXPECT_GE(total_positions.size(), 2u);
  EXPECT_EQ(app->commitWindow(), nullptr);
  EXPECT_FALSE(IsUndoRedoEmpty(false)) << "the cancelled step stays queued";
  // The partition is where it was: the table was not rewritten.
  EXPECT_EQ(SfdiskJson(image).at(0).start, C);
}

// Without a question and without Cancel the same move runs to its end; the total bar only moves
// forward. A picture of the commit window is kept in the build's screenshots folder.
TEST_F(Desktop, ACommitWithoutCancelRunsToItsEndWithTheTotalBarMovingForward) {
  std::string image = Disk();
  StartApp({image});
  const uint32_t id = PartitionIds(1)[0];
  QueueStep(u"move", id, {{ENGINE_BEGIN, 6 * C}});
  std::vector<uint32_t> positions;
  uint32_t total = 0;
  std::set<std::string> descriptions;
  bool pictured = false;
  Watcher watcher(app, [&](Watcher&) {
    FXKPvPendingDialog* window = app->commitWindow();
    if (!window) return;
    positions.push_back(window->totalProgress());
    total = window->totalTotal();
    descriptions.insert(u8(window->description()));
    if (!pictured && window->currentProgress() > 0) {
      pictured = true;
      window->layout();
      window->repaint();
      app->flush(true);
      std::string shots = std::string(getenv("TABULON_BINARY_DIR") ? getenv("TABULON_BINARY_DIR") : ".") + "/screenshots";
      std::string command = "mkdir -p " + ShellQuote(shots) + " && xwd -root -silent | convert xwd:- " +
                            ShellQuote(shots + "/commit-window.png");
      EXPECT_EQ(std::system(command.c_str()), 0);
    }
  });
  EXPECT_EQ(app->commitOperations(false), 0);
  EXPECT_EQ(SfdiskJson(image).at(0).start, 6 * C);
  EXPECT_TRUE(IsUndoRedoEmpty(false));
  EXPECT_TRUE(pictured);
  EXPECT_TRUE(descriptions.count("Operation 1 of 1\n" + u8(messageText(1091)) + "\n"));
  ASSERT_FALSE(positions.empty());
  EXPECT_GT(total, 0u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_LE(positions.back(), total);
}

}  // namespace
}  // namespace tabulon::test
