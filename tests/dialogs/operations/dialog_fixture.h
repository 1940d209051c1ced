#pragma once
// The operation dialogs on a display of their own over a running engine: a disk image made by the
// system's tools, prepared through the browser as the command handlers prepare it, the dialog run
// modally while a script plays the person's part, and the browser's queue method afterwards.
#include <gtest/gtest.h>

#include <fxkeys.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/operations/operation_dialog.h"
#include "engine/interface/interface.h"
#include "gui/app_services.h"
#include "gui/browser.h"
#include "gui/display_text.h"
#include "gui/help.h"
#include "tests/app/text_env.h"
#include "tests/engine/interface_fixture.h"
#include "tests/gui/test_app.h"
#include "tests/support/help_record.h"

namespace tabulon::test {

// The application object as far as the dialogs ask it: message boxes are counted and answered,
// icons are missing (the operation icons are not drawn yet).
class DialogServices : public FXKAppServices {
 public:
  FX::FXApp* toolkitApp() override { return app; }
  int callOnGuiThread(FXKCallFunction function, void* data) override { return function(data); }
  int endWaitAll() override { return 0; }
  void restoreWait(int) override {}
  FX::FXIcon* createIcon(const char*, FX::FXuint, FX::FXColor) override { return nullptr; }
  FX::FXRegistry& settings() override { return registry; }
  int messageBox(FX::FXWindow*, uint32_t kind, const FXWString& text, const FXWString&, uint32_t,
                 const FXWString&) override {
    boxes.push_back({kind, text});
    return answer;
  }
  struct Box {
    uint32_t kind;
    FXWString text;
  };
  FX::FXApp* app = nullptr;
  FX::FXRegistry registry;
  std::vector<Box> boxes;
  int answer = 1;
};

// Runs a function when its timer fires: the person's part while a dialog runs modally.
class ModalScript : public FX::FXObject {
  FXDECLARE(ModalScript)
 public:
  enum { ID_PLAY = 1, ID_GIVE_UP };
  std::function<void()> body;
  FX::FXDialogBox* dialog = nullptr;
  bool gave_up = false;
  long onPlay(FX::FXObject*, FX::FXSelector, void*) {
    body();
    return 1;
  }
  long onGiveUp(FX::FXObject*, FX::FXSelector, void*) {
    gave_up = true;
    dialog->getApp()->stopModal(dialog, 0);
    return 1;
  }
};

inline std::string Utf8(const FXWString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

inline std::string Utf8(const FX::FXString& text) { return text.text(); }

class OperationDialogs : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
    app = testApplication("operations");
    services.app = app;
    previous_ = FXKAppServices::makeCurrent(&services);
    owner = new FX::FXMainWindow(app, "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 800, 600);
    owner->create();
    owner->show(FX::PLACEMENT_SCREEN);
    browser = std::make_unique<FXKPvBrowser>(app);
  }
  void TearDown() override {
    browser.reset();
    delete owner;
    owner = nullptr;
    FXKAppServices::makeCurrent(previous_);
    EngineOverImages::TearDown();
  }

  // Runs the dialog as the command handlers do (modally, centred on its owner) while body plays
  // the person's part once the dialog has read the engine; answers execute's result. A body that
  // leaves the dialog open fails the test after a while.
  FX::FXuint Run(FX::FXDialogBox* dialog, const std::function<void()>& body) {
    ModalScript script;
    script.dialog = dialog;
    script.body = [&] {
      // The window manager's part: the dialog gets the keyboard focus.
      FX::FXEvent focus{};
      dialog->handle(dialog, FXSEL(FX::SEL_FOCUSIN, 0), &focus);
      app->forceRefresh();
      body();
    };
    app->addTimeout(&script, ModalScript::ID_PLAY, 20);
    app->addTimeout(&script, ModalScript::ID_GIVE_UP, 15000);
    const FX::FXuint result = dialog->execute(FX::PLACEMENT_OWNER);
    app->removeTimeout(&script, ModalScript::ID_PLAY);
    app->removeTimeout(&script, ModalScript::ID_GIVE_UP);
    EXPECT_FALSE(script.gave_up) << "the dialog was still open";
    return result;
  }
  // A key pressed and released as the keyboard would, delivered to the dialog (and from there to
  // the window with the focus).
  static void Key(FX::FXWindow* window, FX::FXuint code, FX::FXuint state = 0, const char* text = "") {
    FX::FXEvent event{};
    event.type = FX::SEL_KEYPRESS;
    event.code = code;
    event.state = state;
    event.text = text;
    window->handle(window, FXSEL(FX::SEL_KEYPRESS, 0), &event);
    event.type = FX::SEL_KEYRELEASE;
    window->handle(window, FXSEL(FX::SEL_KEYRELEASE, 0), &event);
  }
  // What the help key opened with the focus on `control` inside the top window `dialog`: the one
  // address given to RecordHelp, "" for nothing (or more than one).
  static std::string HelpKeyOn(FX::FXTopWindow* dialog, FX::FXWindow* control) {
    if (!control) return "no control";
    control->setFocus();
    EXPECT_EQ(focusedWindow(dialog), control);
    OpenedHelp().clear();
    Key(dialog, KEY_F1);
    return OpenedHelp().size() == 1 ? OpenedHelp()[0] : std::string();
  }
  // The person types text into whatever has the focus.
  static void Type(FX::FXWindow* window, const std::string& text) {
    for (char c : text) {
      const char one[2] = {c, 0};
      Key(window, static_cast<FX::FXuint>(static_cast<unsigned char>(c)), 0, one);
    }
  }

  // Starts the engine over the image with the system's volume over the partition at (start,
  // size) holding a drive letter, as the letter prediction meets it where the system names volumes.
  void StartWithVolume(const std::string& image, uint64_t start, uint64_t size, char letter) {
    ResetEngineGlobals();
    glacis_test::Reset();
    setenv("TABULON_DISKS", image.c_str(), 1);
    ASSERT_NE(glacis_test::DeclareVolume({{{1, start, size}}, letter, 0, u""}), 0u);
    Start({image});
  }

  // Starts the engine again over other images, as a new run would.
  void Restart(const std::vector<std::string>& images) {
    ResetEngineGlobals();
    glacis_test::Reset();
    Start(images);
  }

  // The holder id of the partition of that sfdisk number on the first disk (1-4 primary, 5..
  // logical, in begin order).
  uint32_t PartitionId(size_t index) {
    const std::vector<uint32_t> ids = PartitionIds(1);
    EXPECT_LT(index, ids.size());
    return index < ids.size() ? ids[index] : 0;
  }

  // The steps the journal holds, with their names.
  std::vector<std::string> StepNames() {
    std::vector<std::string> out;
    for (uint32_t n = 0;; ++n) {
      const char16_t* text = EngineStepText(false, n);
      if (!text) break;
      out.insert(out.begin(), Utf8(FXWString(text)));
    }
    return out;
  }

  FX::FXApp* app = nullptr;
  FX::FXMainWindow* owner = nullptr;
  std::unique_ptr<FXKPvBrowser> browser;
  DialogServices services;

 private:
  FXKAppServices* previous_ = nullptr;
};

// The everyday disk: a FAT16 and an ext2 volume holding files, a swap area, a partition without a
// file system, and free space after them (sectors of 512 bytes).
struct Part {
  uint64_t start, size;
};
inline constexpr Part kFat{2048, 32768}, kExt{34816, 32768}, kSwap{67584, 16384}, kRaw{83968, 16384};
inline constexpr uint64_t kFreeStart = 100352;

inline std::string Shell(const std::string& command) {
  int rc = 0;
  std::string out = RunCommand(command + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

// A few files of different sizes in a folder tree, for both volumes.
inline std::string FixtureFiles(const TempDir& dir) {
  const std::string root = dir.file("files");
  Shell("mkdir -p " + ShellQuote(root + "/docs/deeper"));
  for (int i = 0; i < 6; ++i)
    Shell("head -c " + std::to_string(1000 + i * 7919) + " /dev/urandom > " +
          ShellQuote(root + (i % 2 ? "/docs/deeper/file" : "/file") + std::to_string(i) + ".bin"));
  Shell("printf 'hello' > " + ShellQuote(root + "/docs/readme.txt"));
  return root;
}

// Made once per test program and copied for each test.
inline std::string EverydayDisk(const TempDir& dir, const std::string& name = "disk.img") {
  static const std::string made = [] {
    const TempDir& once = ProgramTempDir();
    const std::string files = FixtureFiles(once);
    const std::string image =
      MakeImage(once, "everyday.img",
                {64ull << 20,
                 "label: dos\n"
                 "start=2048, size=32768, type=6\n"
                 "start=34816, size=32768, type=83\n"
                 "start=67584, size=16384, type=82\n"
                 "start=83968, size=16384, type=83\n",
                 {{1, "mkfs.vfat -F 16 -n OLDNAME"},
                  {2, "mke2fs -q -F -t ext2 -b 1024 -I 128 -O ^resize_inode,^dir_index -L extlabel -d " +
                          ShellQuote(files)},
                  {3, "mkswap"}}});
    Shell("mcopy -s -i " + ShellQuote(image + "@@" + std::to_string(kFat.start * 512)) + " " + ShellQuote(files) +
          "/* ::/");
    return image;
  }();
  return CopyImage(made, dir, name);
}

// The partition's bytes in a file of its own, for the judges that take a volume.
inline std::string Extract(const TempDir& dir, const std::string& image, Part p, const std::string& name) {
  const std::string out = dir.file(name);
  Shell(DdSectors(image, p.start, out, 0, p.size, "conv=sparse"));
  return out;
}

// What blkid reads of the volume at p.
inline std::string Blkid(const std::string& image, Part p, const std::string& tag) {
  std::string out = RunCommand("blkid -p -o value -s " + tag + " -O " + std::to_string(p.start * 512) + " " +
                               ShellQuote(image));
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Every file below the volume's root, with its size and sha256: mtools for FAT, debugfs for ext2.
inline std::string FileManifest(const TempDir& dir, const std::string& image, Part p, bool fat) {
  const std::string out = dir.file("manifest-out");
  Shell("rm -rf " + ShellQuote(out) + " && mkdir -p " + ShellQuote(out));
  if (fat) {
    Shell("mcopy -s -n -m -i " + ShellQuote(image + "@@" + std::to_string(p.start * 512)) + " ::/ " + ShellQuote(out));
  } else {
    const std::string volume = Extract(dir, image, p, "manifest.ext2");
    Shell("debugfs -R " + ShellQuote("rdump / " + out) + " " + ShellQuote(volume));
  }
  return Shell("cd " + ShellQuote(out) + " && find . -type f -not -path './lost+found*' -print0 | sort -z | " +
               "xargs -0 -r stat -c '%n %s' && find . -type f -not -path './lost+found*' -print0 | sort -z | " +
               "xargs -0 -r sha256sum");
}

// A disk of a FAT volume and an ext2 volume that both hold the fixture files, with the manifests of
// both read back. Made once per program by the caller (a static) and copied per test and case: a copy
// holds the same bytes the manifests were read from.
struct FatExtDisk {
  std::string image, fatFiles, extFiles;
};
inline FatExtDisk MakeFatExtDisk(const std::string& name, uint64_t bytes, const std::string& table, Part fat,
                                 const std::string& mkfsFat, Part ext) {
  const TempDir& once = ProgramTempDir();
  const std::string files = FixtureFiles(once);
  FatExtDisk made;
  made.image = MakeImage(once, name,
                         {bytes, table,
                          {{1, mkfsFat},
                           {2, "mke2fs -q -F -t ext2 -b 1024 -I 128 -O ^resize_inode,^dir_index -L oldext -d " +
                                   ShellQuote(files)}}});
  Shell("mcopy -s -i " + ShellQuote(made.image + "@@" + std::to_string(fat.start * 512)) + " " + ShellQuote(files) +
        "/* ::/");
  made.fatFiles = FileManifest(once, made.image, fat, true);
  made.extFiles = FileManifest(once, made.image, ext, false);
  return made;
}

// The judges' word on the volume at p: fsck.fat or e2fsck, read-only, forced.
inline void ExpectCleanFat(const TempDir& dir, const std::string& image, Part p) {
  const std::string volume = Extract(dir, image, p, "judge.fat");
  int rc = 0;
  const std::string out = RunCommand("fsck.fat -n " + ShellQuote(volume) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << out;
}
inline void ExpectCleanExt2(const TempDir& dir, const std::string& image, Part p) {
  const std::string volume = Extract(dir, image, p, "judge.ext2");
  int rc = 0;
  const std::string out = RunCommand("e2fsck -fn " + ShellQuote(volume) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << out;
}

}  // namespace tabulon::test

FXDEFMAP(tabulon::test::ModalScript) ModalScriptMap[] = {
    FXMAPFUNC(FX::SEL_TIMEOUT, tabulon::test::ModalScript::ID_PLAY, tabulon::test::ModalScript::onPlay),
    FXMAPFUNC(FX::SEL_TIMEOUT, tabulon::test::ModalScript::ID_GIVE_UP, tabulon::test::ModalScript::onGiveUp),
};
// One test file per binary includes this header, so the class is made once.
FXIMPLEMENT(tabulon::test::ModalScript, FX::FXObject, ModalScriptMap, ARRAYNUMBER(ModalScriptMap))
