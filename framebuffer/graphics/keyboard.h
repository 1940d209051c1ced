#pragma once
// Console key bytes to key events: layouts from "keyboard.kbd", dead keys, modifiers and locks,
// and the Linux console keyboard with process-controlled console switching.
#include <linux/vt.h>
#include <termios.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "framebuffer/graphics/console_modes.h"

struct GrEvent;

enum : uint32_t {
  GrShiftMask = 0x001,
  GrCapsLockMask = 0x002,
  GrControlMask = 0x004,
  GrAltMask = 0x008,
  GrAltGrMask = 0x010,
  GrNumLockMask = 0x020,
  GrScrollLockMask = 0x040,
  GrInsertMask = 0x400,
};

// Offsets of the layout file (little-endian).
namespace kbd {
constexpr uint32_t kHeader = 4;
constexpr uint32_t kRecordSize = 1816;
constexpr uint32_t kName = 0;
constexpr uint32_t kKeys = 16;
constexpr uint32_t kKeySize = 14;
constexpr uint32_t kDeadCount = 1808;
constexpr uint32_t kDeadOffset = 1812;
constexpr uint32_t kMaxDeadTables = 127;
// key record
constexpr uint32_t kSym = 0, kPlain = 2, kShifted = 4, kFlags = 6, kAltGr = 8, kAltGrShift = 10, kAltGrFlags = 12;
constexpr uint16_t kCapsFlag = 0x1, kKeypadFlag = 0x4;
// dead-key table
constexpr uint32_t kTableSize = 0, kDeadChar = 4, kPairCount = 8, kPairs = 12;
}  // namespace kbd

class GrKeyLayout {
 public:
  virtual const uint8_t* Record() = 0;
  virtual uint32_t Translate(int32_t keycode, uint32_t* state, uint16_t* character) = 0;
  virtual uint32_t FindKey(uint16_t) { return 0; }
  virtual ~GrKeyLayout() = default;
  GrKeyLayout* next = nullptr;
  GrKeyLayout* prev = nullptr;
};

class GrSmartKeyLayout : public GrKeyLayout {
 public:
  explicit GrSmartKeyLayout(const uint8_t* record) : record_(record) {}
  const uint8_t* Record() override { return record_; }
  uint32_t Translate(int32_t keycode, uint32_t* state, uint16_t* character) override;
  uint32_t FindKey(uint16_t character) override;
  virtual int32_t DeadKeyIndex(uint16_t character);
  virtual bool Compose(int32_t table, uint16_t* character);
  void AddDeadTable(const uint8_t* table) { tables_.push_back(table); }
  int32_t DeadTableCount() const { return static_cast<int32_t>(tables_.size()); }

 private:
  uint16_t Field(int32_t k, uint32_t off) const;
  const uint8_t* record_;
  std::vector<const uint8_t*> tables_;  // each checked whole against the file at load
};

class GrKeyboard {
 public:
  virtual ~GrKeyboard();
  virtual void ProcessScancode(GrEvent* event, uint8_t byte) = 0;
  virtual uint32_t GetState() { return state_; }
  virtual uint32_t GetLeds() = 0;
  virtual void SetLeds(uint32_t leds) = 0;
  virtual bool HasInput() = 0;
  virtual void ReadEvent(GrEvent* event) = 0;
  virtual uint32_t MapKey(uint16_t) { return 0; }
  virtual bool Open();
  virtual bool Close() { return true; }
  virtual void Reset() { StateFromLeds(); }
  virtual void TrackKeysym(uint32_t keysym, bool pressed) = 0;
  virtual void ToggleLock(uint32_t bit, bool pressed) = 0;

  void StateFromLeds();
  GrKeyLayout* FindLayout(const uint16_t* name);
  bool SelectLayout(const uint16_t* name);
  void AddLayout(GrKeyLayout* layout);
  void RemoveLayout(GrKeyLayout* layout);
  GrKeyLayout* NextLayoutOf(GrKeyLayout* layout);
  const uint8_t* CurrentLayoutRecord() { return current_ ? current_->Record() : nullptr; }
  void SetState(uint32_t state) { state_ = state; }
  GrKeyLayout* CurrentLayout() const { return current_; }

 protected:
  GrKeyLayout* current_ = nullptr;
  uint8_t down_[128] = {};
  uint32_t state_ = 0;
  uint32_t held_ = 0;
  GrKeyLayout* first_ = nullptr;
  GrKeyLayout* last_ = nullptr;
};

class GrSmartKeyboard : public GrKeyboard {
 public:
  void ProcessScancode(GrEvent* event, uint8_t byte) override;
  uint32_t MapKey(uint16_t character) override;
  bool Open() override;
  bool Close() override;
  void TrackKeysym(uint32_t keysym, bool pressed) override;
  void ToggleLock(uint32_t bit, bool pressed) override;
  virtual bool LoadLayouts(const char* name);
  // The file whole; every count, offset and size is checked before a layout is made of it.
  virtual bool ParseLayouts(std::vector<uint8_t>&& file);
  virtual void NextLayout();

 protected:
  void SwitchModifier(uint32_t mask, uint32_t mine, uint32_t other, bool pressed);
  std::vector<uint8_t> file_;
  uint32_t switchFlags_ = 0;
  uint32_t deadChar_ = 0;
  uint32_t deadKeysym_ = 0;
  int32_t deadTable_ = -1;
};

// The console terminal and its controls. The real one opens the named console and uses ioctl;
// tests hand over a pseudo-terminal and record the controls.
class GrConsoleDevice {
 public:
  virtual ~GrConsoleDevice() = default;
  virtual FILE* Open(const char* name) = 0;
  virtual int Control(int fd, unsigned long request, unsigned long arg) = 0;
  // The modes the first instance found on a console, kept for a later start that finds the console
  // as a dead instance left it; and the console driver's UTF-8 default. The real console keeps a
  // state file and reads the driver's parameter; tests remember nothing.
  virtual bool Recall(int /*console*/, GrConsoleModes* /*modes*/) { return false; }
  virtual void Remember(int /*console*/, const GrConsoleModes& /*modes*/) {}
  virtual bool Utf8Default() { return false; }
  // Starts the process that gives the console back when the program is killed outright; the real
  // console forks it, tests start none.
  virtual GrConsoleWatcher Watch(int /*fd*/, const GrConsoleModes& /*restore*/) { return {}; }
};
GrConsoleDevice& GrRealConsole();
extern GrConsoleDevice* grConsole;

class GrLinuxKeyboard : public GrSmartKeyboard {
 public:
  ~GrLinuxKeyboard() override;
  uint32_t GetLeds() override;
  void SetLeds(uint32_t leds) override;
  bool HasInput() override;
  void ReadEvent(GrEvent* event) override;
  bool Open() override;
  bool Close() override;
  void TrackKeysym(uint32_t keysym, bool pressed) override;
  int Descriptor() const { return fd_; }
  // What a fatal signal needs to give the console back, without locks or allocation.
  void RestoreConsole();

 private:
  GrConsoleModes restore_;  // what the console is given back
  GrConsoleWatcher watcher_;
  bool changed_ = false;  // the open got past saving the modes
  int fd_ = -1;
  FILE* file_ = nullptr;
  vt_mode vtMode_{};
  int nextName_ = 0;
};

GrKeyboard* GrGetKeyboard();
bool GrOpenKeyboard();
bool GrCloseKeyboard();
bool GrKeyboardHasInput();
void GrResetKeyboard();
// Installs a keyboard object made elsewhere (tests): it becomes the global keyboard.
void GrSetKeyboard(GrKeyboard* keyboard);
