// Key bytes to key events through the loaded layouts; the Linux console keyboard.
#include "framebuffer/graphics/keyboard.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "library/endian.h"
#include "framebuffer/graphics/display.h"
#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/font.h"

namespace {

GrKeyboard* keyboard = nullptr;

constexpr uint32_t kShiftL = 0xFFE1, kShiftR = 0xFFE2, kControlL = 0xFFE3, kControlR = 0xFFE4, kCapsLock = 0xFFE5,
                   kAltL = 0xFFE9, kAltR = 0xFFEA, kInsert = 0xFF63, kScrollLock = 0xFF14, kNumLock = 0xFF7F,
                   kF1 = 0xFFBE, kF10 = 0xFFC7;

// The inverse of the mapping in StateFromLeds: 4 is Caps Lock, 2 Num Lock, 1 Scroll Lock. The
// other state bits have no light.
uint32_t LedsOfState(uint32_t state) {
  return (state & GrCapsLockMask ? 4 : 0) | (state & GrNumLockMask ? 2 : 0) | (state & GrScrollLockMask ? 1 : 0);
}

class RealConsole : public GrConsoleDevice {
 public:
  // Close-on-exec: the tools the program starts get no console of ours.
  FILE* Open(const char* name) override { return std::fopen(name, "re"); }
  int Control(int fd, unsigned long request, unsigned long arg) override { return ioctl(fd, request, arg); }
  bool Recall(int console, GrConsoleModes* modes) override {
    return GrReadConsoleState(GrConsoleStatePath(console), modes);
  }
  void Remember(int console, const GrConsoleModes& modes) override {
    GrWriteConsoleState(GrConsoleStatePath(console), modes);
  }
  // Only the first character of the parameter is looked at; a file that can't be opened or read
  // counts as false.
  bool Utf8Default() override {
    char c = 0;
    FILE* f = std::fopen("/sys/module/vt/parameters/default_utf8", "re");
    if (!f) return false;
    bool got = std::fread(&c, 1, 1, f) == 1;
    std::fclose(f);
    return got && (c == '1' || c == 'Y' || c == 'y');
  }
  GrConsoleWatcher Watch(int fd, const GrConsoleModes& restore) override { return GrStartConsoleWatcher(fd, restore); }
};

}  // namespace

GrConsoleDevice& GrRealConsole() {
  static RealConsole console;
  return console;
}
GrConsoleDevice* grConsole = &GrRealConsole();

// ---- layouts

uint16_t GrSmartKeyLayout::Field(int32_t k, uint32_t off) const {
  // Key 30's shifted character, for example, lies at 16 + 30 * 14 + 4 = 440 in the record. The
  // last key ends at 16 + 128 * 14 = 1808, just where the dead-key count begins, so k must stay
  // below 128.
  return le16(record_ + kbd::kKeys + static_cast<uint32_t>(k) * kbd::kKeySize + off);
}

// Returns the keysym and stores the character chosen by the modifiers in *state. With a null
// character only the plain keysym is looked up and state is not read, so it may be null too.
uint32_t GrSmartKeyLayout::Translate(int32_t k, uint32_t* state, uint16_t* character) {
  if (k < 0 || k >= 128 || !record_) return 0;
  if (!character) return Field(k, kbd::kSym);
  uint32_t s = *state;
  bool shift = s & GrShiftMask;
  // For keypad keys the two AltGr columns are used differently: kAltGr holds the Num Lock
  // character and kAltGrShift its keysym. Shift cancels Num Lock for the one key.
  if ((s & GrNumLockMask) && (Field(k, kbd::kFlags) & kbd::kKeypadFlag)) {
    if (!shift) {
      *character = Field(k, kbd::kAltGr);
      return Field(k, kbd::kAltGrShift);
    }
    *character = Field(k, kbd::kPlain);
    return Field(k, kbd::kSym);
  }
  if (!(s & GrAltGrMask)) {
    // Caps Lock inverts Shift instead of forcing it, so both together give the plain character.
    // Keys without the flag, in either column pair, ignore Caps Lock.
    if ((s & GrCapsLockMask) && (Field(k, kbd::kFlags) & kbd::kCapsFlag)) shift = !shift;
    *character = Field(k, shift ? kbd::kShifted : kbd::kPlain);
  } else {
    if ((s & GrCapsLockMask) && (Field(k, kbd::kAltGrFlags) & kbd::kCapsFlag)) shift = !shift;
    *character = Field(k, shift ? kbd::kAltGrShift : kbd::kAltGr);
    // AltGr was used up in making the character, so its bits go; otherwise the event would look
    // like an Alt combination. They stay when the key has no AltGr character.
    if (*character) *state &= ~uint32_t{GrAltMask | GrAltGrMask};
  }
  return Field(k, kbd::kSym);
}

// Searches backwards from character to key: the lowest key number with c in any of its four
// character columns wins, and its keysym is returned whichever column matched.
uint32_t GrSmartKeyLayout::FindKey(uint16_t c) {
  for (int32_t k = 0; k < 128; ++k)
    for (uint32_t off : {kbd::kPlain, kbd::kShifted, kbd::kAltGr, kbd::kAltGrShift})
      if (Field(k, off) == c) return Field(k, kbd::kSym);
  return 0;
}

int32_t GrSmartKeyLayout::DeadKeyIndex(uint16_t c) {
  for (size_t i = 0; i < tables_.size(); ++i)
    if (le16(tables_[i] + kbd::kDeadChar) == c) return static_cast<int32_t>(i);
  return -1;
}

// Replaces *c with the composed character on a match. On failure *c keeps its value, which
// ProcessScancode needs to deliver the accent and the letter separately.
bool GrSmartKeyLayout::Compose(int32_t t, uint16_t* c) {
  if (t < 0 || t >= DeadTableCount()) return false;
  const uint8_t* table = tables_[t];
  uint32_t pairs = le32(table + kbd::kPairCount);
  for (uint32_t i = 0; i < pairs; ++i) {
    const uint8_t* p = table + kbd::kPairs + 4 * i;
    if (le16(p) == *c) {
      *c = le16(p + 2);
      return true;
    }
  }
  return false;
}

// ---- keyboard base

GrKeyboard::~GrKeyboard() {
  // The list owns its layouts, so a layout given to AddLayout must come from new and be deleted by
  // nobody else.
  while (first_) {
    GrKeyLayout* l = first_;
    first_ = l->next;
    delete l;
  }
}

bool GrKeyboard::Open() {
  StateFromLeds();
  return true;
}

// Replaces the whole state, so Shift, Control, Alt and Insert bits are dropped and only the three
// locks survive. Reset relies on this.
void GrKeyboard::StateFromLeds() {
  uint32_t leds = GetLeds();
  state_ = (leds & 4 ? uint32_t{GrCapsLockMask} : 0u) | (leds & 2 ? uint32_t{GrNumLockMask} : 0u) |
           (leds & 1 ? uint32_t{GrScrollLockMask} : 0u);
  SetLeds(leds);
}

GrKeyLayout* GrKeyboard::FindLayout(const uint16_t* name) {
  for (GrKeyLayout* l = first_; l; l = l->next) {
    const uint8_t* rec = l->Record();
    if (!rec) continue;
    bool same = true;
    for (int i = 0; i < 8; ++i) {
      uint16_t a = le16(rec + kbd::kName + 2 * i), b = name[i];
      if (a != b) {
        same = false;
        break;
      }
      // a equals b here, so a zero ends both names at once. Names of the full 8 characters have no
      // terminator and end with the loop.
      if (a == 0) break;
    }
    if (same) return l;
  }
  return nullptr;
}

bool GrKeyboard::SelectLayout(const uint16_t* name) {
  GrKeyLayout* l = FindLayout(name);
  if (l) current_ = l;
  return l != nullptr;
}

// Appends at the tail, keeping file order for NextLayout and MapKey. The first layout added
// becomes the current one.
void GrKeyboard::AddLayout(GrKeyLayout* l) {
  l->next = nullptr;
  l->prev = last_;
  if (last_) last_->next = l;
  else first_ = l;
  last_ = l;
  if (!current_) current_ = l;
}

void GrKeyboard::RemoveLayout(GrKeyLayout* l) {
  // A successor is picked while the links are still intact: the next layout, else the first, else
  // none. Removing the current B from A, B selects A.
  if (current_ == l) current_ = l->next ? l->next : (first_ != l ? first_ : nullptr);
  if (l->prev) l->prev->next = l->next;
  else first_ = l->next;
  if (l->next) l->next->prev = l->prev;
  else last_ = l->prev;
  if (current_ == l) current_ = first_;
  delete l;
}

// Wraps from the last layout to the first, and also starts at the first when given null.
GrKeyLayout* GrKeyboard::NextLayoutOf(GrKeyLayout* l) { return l && l->next ? l->next : first_; }

// ---- smart keyboard

bool GrSmartKeyboard::Open() {
  GrKeyboard::Open();
  return LoadLayouts("keyboard.kbd");
}

bool GrSmartKeyboard::Close() {
  std::vector<uint8_t>().swap(file_);
  return true;
}

bool GrSmartKeyboard::LoadLayouts(const char* name) {
  std::vector<uint8_t> bytes;
  if (!grFontFileReader || !grFontFileReader(name, bytes)) return false;
  return ParseLayouts(std::move(bytes));
}

bool GrSmartKeyboard::ParseLayouts(std::vector<uint8_t>&& file) {
  const uint64_t size = file.size();
  // Refuses anything shorter than the header and one record, 4 + 1816 = 1820 bytes, before the
  // count is read.
  if (size <= kbd::kHeader + kbd::kRecordSize - 1) return false;
  const uint8_t* b = file.data();
  uint32_t n = le16(b);
  if (n == 0 || kbd::kHeader + uint64_t{n} * kbd::kRecordSize > size) return false;
  // Check everything first: a damaged file gives no layout at all.
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* rec = b + kbd::kHeader + uint64_t{i} * kbd::kRecordSize;
    uint32_t t = le32(rec + kbd::kDeadCount);
    if (t > kbd::kMaxDeadTables) return false;
    uint64_t off = le32(rec + kbd::kDeadOffset);
    for (uint32_t j = 0; j < t; ++j) {
      // The fixed part of a table must lie within the file before its size and pair count can be
      // read. Offsets are 64-bit, so these sums can't wrap.
      if (off + kbd::kPairs > size) return false;
      uint64_t tsize = le32(b + off + kbd::kTableSize);
      uint64_t pairs = le32(b + off + kbd::kPairCount);
      // A table must be large enough for its pairs (3 pairs need 12 + 4 * 3 = 24 bytes) and end
      // within the file. The size may exceed that, so the step to the next table uses tsize, not
      // the pair count.
      if (tsize < kbd::kPairs + 4 * pairs || off + tsize > size) return false;
      off += tsize;
    }
  }
  // The layouts made below keep raw pointers into this buffer, for their records and dead-key
  // tables alike. file_ must therefore not be changed or resized while they are in use.
  file_ = std::move(file);
  b = file_.data();
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* rec = b + kbd::kHeader + uint64_t{i} * kbd::kRecordSize;
    auto* layout = new GrSmartKeyLayout(rec);
    uint32_t t = le32(rec + kbd::kDeadCount);
    uint64_t off = le32(rec + kbd::kDeadOffset);
    for (uint32_t j = 0; j < t; ++j) {
      layout->AddDeadTable(b + off);
      off += le32(b + off + kbd::kTableSize);
    }
    AddLayout(layout);
  }
  return true;
}

void GrSmartKeyboard::NextLayout() {
  GrKeyLayout* before = current_;
  current_ = NextLayoutOf(current_);
  // With a single layout the step wraps back to itself and stays silent.
  if (current_ != before) GrBeep();
}

uint32_t GrSmartKeyboard::MapKey(uint16_t c) {
  // Layouts are asked in list order, not starting from the current one; the first nonzero keysym
  // wins.
  for (GrKeyLayout* l = first_; l; l = l->next)
    if (uint32_t sym = l->FindKey(c)) return sym;
  return 0;
}

void GrSmartKeyboard::ProcessScancode(GrEvent* e, uint8_t byte) {
  if (!current_) {
    e->keysym = 0;
    return;
  }
  // The low seven bits are the key, the top bit marks a release: 0x1E presses key 30 and 0x9E
  // releases it.
  int32_t k = byte & 0x7F;
  bool pressed = !(byte & 0x80);
  // A press of a key already down is a repeat. down_ has to be read before the next line
  // overwrites it.
  e->repeat = pressed && down_[k];
  down_[k] = pressed;
  // Works on a copy, so AltGr bits cleared by Translate stay set in state_ while the key is held.
  // The event also gets the state from before this key: pressing Shift reports no Shift bit yet.
  uint32_t state = state_;
  uint16_t c = 0;
  e->textCount = 0;
  e->keysym = current_->Translate(k, &state, &c);
  if (c) {
    e->textCount = 1;
    e->text[0] = c;
    // The cast is unchecked, so the current layout has to be a GrSmartKeyLayout, as those made by
    // ParseLayouts are.
    auto* smart = static_cast<GrSmartKeyLayout*>(current_);
    if (pressed) {
      // No accent is pending: a dead key is remembered and its event carries one zero character.
      // The next press that yields a character resolves it.
      if (deadTable_ < 0) {
        int32_t t = smart->DeadKeyIndex(c);
        if (t >= 0) {
          deadChar_ = c;
          deadKeysym_ = e->keysym;
          deadTable_ = t;
          e->text[0] = 0;
        }
      } else {
        // Space gives the accent alone, a known base gives the composed character, and for other
        // characters both the accent and the character are delivered.
        if (c == ' ') {
          e->text[0] = deadChar_;
        } else if (smart->Compose(deadTable_, &c)) {
          e->text[0] = c;
        } else {
          e->text[0] = deadChar_;
          e->text[1] = c;
          e->textCount = 2;
        }
        // Reached only by a press with a character, so Shift can be pressed between the accent and
        // its letter without losing the accent.
        deadTable_ = -1;
      }
    }
  }
  // Comes after the translation, so a modifier affects only later keys. The call is virtual and
  // lets GrLinuxKeyboard add console switching.
  TrackKeysym(e->keysym, pressed);
  e->time = 0;
  e->state = state;
  e->window = nullptr;
  e->type = pressed ? GrEventKeyPress : GrEventKeyRelease;
}

// Shift and Control: each sets its state bit and its switch flag; releasing one while the other
// went down since the last other key steps to the next layout.
void GrSmartKeyboard::SwitchModifier(uint32_t mask, uint32_t mine, uint32_t other, bool pressed) {
  if (pressed) {
    state_ |= mask;
    switchFlags_ |= mine;
    return;
  }
  state_ &= ~mask;
  // Shift down, Control down sets both flags (0x3). Releasing Shift finds 0x2 and switches,
  // leaving 0x2; releasing Control then finds no 0x1, so the pair switches once.
  if (switchFlags_ & other) NextLayout();
  switchFlags_ &= ~mine;
}

void GrSmartKeyboard::TrackKeysym(uint32_t sym, bool pressed) {
  if (sym == kShiftL || sym == kShiftR) return SwitchModifier(GrShiftMask, 0x1, 0x2, pressed);
  if (sym == kControlL || sym == kControlR) return SwitchModifier(GrControlMask, 0x2, 0x1, pressed);
  // Any other key, pressed or released, cancels a pending layout switch, so Control+Shift+letter
  // doesn't change the layout.
  switchFlags_ = 0;
  switch (sym) {
    case kCapsLock: ToggleLock(GrCapsLockMask, pressed); break;
    case kNumLock: ToggleLock(GrNumLockMask, pressed); break;
    case kScrollLock: ToggleLock(GrScrollLockMask, pressed); break;
    case kInsert: ToggleLock(GrInsertMask, pressed); break;
    case kAltL:
      if (pressed) state_ |= GrAltMask;
      else state_ &= ~uint32_t{GrAltMask};
      break;
    case kAltR:
      // Right Alt counts as Alt as well as AltGr, which is why Translate clears both bits once a
      // character comes of it.
      if (pressed) state_ |= GrAltMask | GrAltGrMask;
      else state_ &= ~uint32_t{GrAltMask | GrAltGrMask};
      break;
    default: break;
  }
}

void GrSmartKeyboard::ToggleLock(uint32_t bit, bool pressed) {
  if (!pressed) {
    held_ &= ~bit;
  } else if (!(held_ & bit)) {
    // Flips once per physical press: held_ stays set until the release, so auto-repeat doesn't
    // toggle the lock again.
    state_ ^= bit;
    held_ |= bit;
  }
  SetLeds(LedsOfState(state_));
}

// ---- the Linux console

GrLinuxKeyboard::~GrLinuxKeyboard() {
  if (file_) std::fclose(file_);
}

uint32_t GrLinuxKeyboard::GetLeds() {
  unsigned char leds = 0;
  if (fd_ >= 0) grConsole->Control(fd_, KDGKBLED, reinterpret_cast<unsigned long>(&leds));
  return leds;
}

void GrLinuxKeyboard::SetLeds(uint32_t leds) {
  if (fd_ >= 0) grConsole->Control(fd_, KDSKBLED, leds);
}

bool GrLinuxKeyboard::HasInput() {
  if (fd_ < 0) return false;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd_, &set);
  // A zero timeout makes select a poll that returns at once.
  timeval zero{0, 0};
  return select(fd_ + 1, &set, nullptr, nullptr, &zero) > 0;
}

void GrLinuxKeyboard::ReadEvent(GrEvent* event) {
  uint8_t byte = 0;
  // Stays zero when no byte could be read; the caller must not rely on the other event fields
  // then.
  event->keysym = 0;
  if (fd_ >= 0 && read(fd_, &byte, 1) == 1) ProcessScancode(event, byte);
}

bool GrLinuxKeyboard::Open() {
  static const char* const names[] = {"/dev/tty0", "/dev/tty"};
  // nextName_ outlives the call, so a later Open doesn't retry a name that failed. /dev/tty is
  // tried only after /dev/tty0.
  while (!file_ && nextName_ < 2) {
    file_ = grConsole->Open(names[nextName_]);
    if (!file_) ++nextName_;
  }
  if (!file_) {
    std::fputs("VAZEDUDU: Filed to open a tty\n", stderr);
    return false;
  }
  fd_ = fileno(file_);
  if (fd_ < 0) {
    std::perror("VAZEDUDU: Filed to open keyboard:");
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  // Needs fd_ already set, because the base Open reads and writes the lights through it. If the
  // layouts fail to load, the keyboard and display modes are still untouched and changed_ is
  // false.
  if (!GrSmartKeyboard::Open()) return false;
  // The modes found, and what to give back: a console a killed instance left in graphics mode
  // with a raw keyboard gets text mode and a keyboard a person can type on.
  GrConsoleModes found;
  grConsole->Control(fd_, KDGKBMODE, reinterpret_cast<unsigned long>(&found.keyboard));
  tcgetattr(fd_, &found.terminal);
  // If the display mode can't be read, graphics mode is neither set below nor restored later.
  found.displayKnown = grConsole->Control(fd_, KDGETMODE, reinterpret_cast<unsigned long>(&found.display)) == 0;
  grConsole->Control(fd_, VT_GETMODE, reinterpret_cast<unsigned long>(&vtMode_));
  found.switching = vtMode_.mode;
  vt_stat state{};
  grConsole->Control(fd_, VT_GETSTATE, reinterpret_cast<unsigned long>(&state));
  const int console = state.v_active;
  GrConsoleModes remembered;
  const bool dead = GrConsoleLeftByDeadInstance(found);
  const bool recalled = dead && grConsole->Recall(console, &remembered);
  restore_ = GrModesToRestore(found, recalled ? &remembered : nullptr, grConsole->Utf8Default());
  // Modes left by a dead instance are not remembered, or they would replace the good ones a later
  // start has to recall.
  if (!dead) grConsole->Remember(console, found);
  // From here on RestoreConsole acts; before this it returns without touching the console.
  changed_ = true;
  // Before any mode changes: from here on a kill leaves nothing the watcher does not give back.
  watcher_ = grConsole->Watch(fd_, restore_);
  // Medium raw mode delivers key numbers with a release bit, the form ProcessScancode takes apart.
  grConsole->Control(fd_, KDSKBMODE, K_MEDIUMRAW);
  termios t = found.terminal;
  t.c_iflag = IGNBRK | IGNPAR;
  t.c_oflag = 0;
  t.c_cflag = CS8 | CREAD;
  t.c_lflag = 0;
  // With VTIME 0 and VMIN 1 a read blocks until one byte is there, so HasInput should be asked
  // before ReadEvent if the caller mustn't wait.
  t.c_cc[VTIME] = 0;
  t.c_cc[VMIN] = 1;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  tcsetattr(fd_, TCSANOW, &t);
  if (found.displayKnown) grConsole->Control(fd_, KDSETMODE, KD_GRAPHICS);
  vtMode_.mode = VT_PROCESS;
  vtMode_.relsig = SIGUSR2;
  vtMode_.acqsig = SIGUSR2;
  // Must come before VT_SETMODE: once the kernel announces switches with SIGUSR2, that signal's
  // default action would end the process.
  GrInstallConsoleSwitchHandler();
  grConsole->Control(fd_, VT_SETMODE, reinterpret_cast<unsigned long>(&vtMode_));
  return true;
}

void GrLinuxKeyboard::RestoreConsole() {
  if (!changed_ || fd_ < 0) return;
  grConsole->Control(fd_, KDSKBMODE, static_cast<unsigned long>(restore_.keyboard));
  if (restore_.displayKnown) grConsole->Control(fd_, KDSETMODE, static_cast<unsigned long>(restore_.display));
  // A copy is changed, so vtMode_ keeps the process-controlled settings.
  vt_mode automatic = vtMode_;
  automatic.mode = VT_AUTO;
  grConsole->Control(fd_, VT_SETMODE, reinterpret_cast<unsigned long>(&automatic));
  tcsetattr(fd_, TCSANOW, &restore_.terminal);
}

bool GrLinuxKeyboard::Close() {
  // Comes first because it needs fd_, which is reset below.
  RestoreConsole();
  // The console is given back: the watcher goes without touching it (a next instance may own it soon).
  GrStopConsoleWatcher(watcher_);
  changed_ = false;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  fd_ = -1;
  return GrSmartKeyboard::Close();
}

void GrLinuxKeyboard::TrackKeysym(uint32_t sym, bool pressed) {
  // Runs first so that state_ already includes this key when the combination is tested.
  GrSmartKeyboard::TrackKeysym(sym, pressed);
  if ((state_ & GrControlMask) && (state_ & GrAltMask) && sym >= kF1 && sym <= kF10) {
    // Control+Alt+F1 gives 0xFFBE - 0xFFBD = console 1 and F10 gives 10; with Shift, F1 gives
    // 0xFFBE - 0xFFB3 = 11 and F10 gives 20.
    unsigned long console = state_ & GrShiftMask ? sym - 0xFFB3 : sym - 0xFFBD;
    GrBeep();
    if (fd_ >= 0) grConsole->Control(fd_, VT_ACTIVATE, console);
  }
}

// ---- the one keyboard

GrKeyboard* GrGetKeyboard() { return keyboard; }
// Hands over ownership: GrCloseKeyboard deletes the object, so it must come from new.
void GrSetKeyboard(GrKeyboard* k) { keyboard = k; }

// The object stays installed even when its Open fails, so GrCloseKeyboard is still needed to
// delete it.
bool GrOpenKeyboard() {
  keyboard = new GrLinuxKeyboard();
  return keyboard->Open();
}

// Returns false when there is no keyboard, so a second call does no harm. Close runs before the
// delete because the destructor only closes the file and doesn't restore the console.
bool GrCloseKeyboard() {
  if (!keyboard) return false;
  bool ok = keyboard->Close();
  delete keyboard;
  keyboard = nullptr;
  return ok;
}

bool GrKeyboardHasInput() { return keyboard && keyboard->HasInput(); }

void GrResetKeyboard() {
  if (keyboard) keyboard->Reset();
}
