// The console keyboard over a pseudo-terminal: key bytes through the layouts into key events
// (modifiers, locks, dead keys, layout switch, console switch keys), the console modes set and
// given back, and damaged layout files refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/kd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "framebuffer/graphics/events.h"
#include "framebuffer/graphics/font.h"
#include "framebuffer/graphics/keyboard.h"
#include "framebuffer/graphics/screen.h"
#include "tests/support/fake_console.h"
#include "tests/support/kbd_builder.h"

namespace {

using namespace tabulon::test;

// The acute accent as a text unit. It is what key 0x0D types, and also the key of the dead-key
// table below, so the two must stay equal for a pair to be found.
constexpr uint16_t kAcute = 0xB4;

std::vector<uint8_t> TwoLayouts() {
  // Each row is a key: its code, its keysym, the plain and shifted text, then flags, then the
  // AltGr texts with flags of their own. Flag 1 lets caps lock act on the letter. Flag 4 on 0x47
  // lets num lock choose: on, it gives '7' with keysym 0xFFB7; off, or with shift held, it gives
  // keysym 0xFF95 and no text.
  std::vector<KbdKey> common = {
      {0x1E, 'a', 'a', 'A', 1, 0xE6, 0xC6, 1},
      {0x10, 'q', 'q', 'Q', 1, '@', 0, 0},
      {0x12, 'e', 'e', 'E', 1, 0x20AC, 0, 0},
      {0x39, ' ', ' ', ' ', 0, 0, 0, 0},
      {0x2A, 0xFFE1, 0, 0, 0, 0, 0, 0},
      {0x1D, 0xFFE3, 0, 0, 0, 0, 0, 0},
      {0x38, 0xFFE9, 0, 0, 0, 0, 0, 0},
      {0x64, 0xFFEA, 0, 0, 0, 0, 0, 0},
      {0x3A, 0xFFE5, 0, 0, 0, 0, 0, 0},
      {0x45, 0xFF7F, 0, 0, 0, 0, 0, 0},
      {0x47, 0xFF95, 0, 0, 4, '7', 0xFFB7, 0},
      {0x3C, 0xFFBF, 0, 0, 0, 0, 0, 0},
      {0x0D, 0xFE51, kAcute, '`', 0, 0, 0, 0},
  };
  // The layouts differ in key 0x2C, z here and y in de, so one press of it tells a case which
  // layout is active.
  KbdLayout us{"us", common, {}};
  us.keys.push_back({0x2C, 'z', 'z', 'Z', 1, 0, 0, 0});
  // Only e and a have a pair with the accent. Accent then e gives 0xE9, while accent then q has no
  // pair and gives two units, 0xB4 and 'q'.
  KbdLayout de{"de", common, {{kAcute, {{'e', 0xE9}, {'a', 0xE1}}}}};
  de.keys.push_back({0x2C, 'y', 'y', 'Y', 1, 0, 0, 0});
  // The order matters: de is the layout in use after opening, and the cases count on it for 0x2C
  // typing y and for the dead-key pairs.
  return BuildKbd({de, us});
}

std::vector<uint8_t> layoutFile;
bool ReadLayouts(const char* name, std::vector<uint8_t>& bytes) {
  // Any other file name fails the read, so the layouts arrive only when asked for by this name.
  if (std::string(name) != "keyboard.kbd") return false;
  bytes = layoutFile;
  return true;
}

// An expected event. count is the number of text units; text0 and text1 are compared only as far
// as count reaches. A dead key's press has count 1 with a unit of 0.
struct Ev {
  uint32_t type, keysym, count, text0, text1;
  bool repeat;
  // The modifiers as they were before this key took effect: 1 shift, 2 caps lock, 4 control, 0x20
  // num lock. So a shift press carries 0 and its release carries 1.
  uint32_t state;
};
constexpr uint32_t P = GrEventKeyPress, R = GrEventKeyRelease;

struct KeyCase {
  const char* name;
  // The lock lights the console starts with, in the kernel's bits: 4 is caps lock and shows up as
  // state 2, 2 is num lock and shows up as state 0x20.
  unsigned char leds;
  std::vector<uint8_t> bytes;
  std::vector<Ev> events;
};

class KeyBytes : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyBytes, GiveTheExpectedEvents) {
  layoutFile = TwoLayouts();
  const KeyCase& c = GetParam();
  // The file's bytes and the reader must both be in place before Open, which needs the layouts.
  grFontFileReader = ReadLayouts;
  Console con(c.leds);
  ASSERT_TRUE(con.keyboard->Open());
  std::vector<GrEvent> got = con.Type(c.bytes);
  // Fatal, because the loop below indexes the expected events by the position of the received
  // ones.
  ASSERT_EQ(got.size(), c.events.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Ev& w = c.events[i];
    const GrEvent& g = got[i];
    EXPECT_EQ(g.type, w.type) << i;
    EXPECT_EQ(g.keysym, w.keysym) << i;
    EXPECT_EQ(g.textCount, w.count) << i;
    if (w.count > 0) {
      EXPECT_EQ(g.text[0], w.text0) << i;
    }
    if (w.count > 1) {
      EXPECT_EQ(g.text[1], w.text1) << i;
    }
    EXPECT_EQ(bool(g.repeat), w.repeat) << i;
    EXPECT_EQ(g.state, w.state) << i;
    // The keyboard alone does not know which window an event is for, so the field stays null here.
    EXPECT_EQ(g.window, nullptr);
  }
}

// The low seven bits of a byte are the key, and 0x80 marks a release: 0x1E presses a, 0x9E
// releases it. A further press without a release is a repeat, and a repeated caps lock must not
// toggle again. In "caps and shift", 0x3A turns caps on (state 2), 0x2A adds shift (state 3), and
// the two cancel out, so 0x1E types 'a'. The layout switches when control is pressed and released
// under a held shift with no other key between.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyBytes,
    ::testing::Values(
        KeyCase{"plain", 0, {0x1E, 0x9E}, {{P, 'a', 1, 'a', 0, false, 0}, {R, 'a', 1, 'a', 0, false, 0}}},
        KeyCase{"shift", 0, {0x2A, 0x1E, 0xAA},
                {{P, 0xFFE1, 0, 0, 0, false, 0}, {P, 'a', 1, 'A', 0, false, 1}, {R, 0xFFE1, 0, 0, 0, false, 1}}},
        KeyCase{"caps and shift give the plain letter", 0, {0x3A, 0xBA, 0x2A, 0x1E},
                {{P, 0xFFE5, 0, 0, 0, false, 0}, {R, 0xFFE5, 0, 0, 0, false, 2}, {P, 0xFFE1, 0, 0, 0, false, 2},
                 {P, 'a', 1, 'a', 0, false, 3}}},
        KeyCase{"caps held toggles once", 0, {0x3A, 0x3A, 0xBA, 0x1E},
                {{P, 0xFFE5, 0, 0, 0, false, 0}, {P, 0xFFE5, 0, 0, 0, true, 2}, {R, 0xFFE5, 0, 0, 0, false, 2},
                 {P, 'a', 1, 'A', 0, false, 2}}},
        KeyCase{"repeat", 0, {0x1E, 0x1E, 0x1E, 0x9E},
                {{P, 'a', 1, 'a', 0, false, 0}, {P, 'a', 1, 'a', 0, true, 0}, {P, 'a', 1, 'a', 0, true, 0},
                 {R, 'a', 1, 'a', 0, false, 0}}},
        KeyCase{"altgr", 0, {0x64, 0x10, 0x1E},
                {{P, 0xFFEA, 0, 0, 0, false, 0}, {P, 'q', 1, '@', 0, false, 0}, {P, 'a', 1, 0xE6, 0, false, 0}}},
        KeyCase{"altgr with shift and caps", 4, {0x64, 0x1E},
                {{P, 0xFFEA, 0, 0, 0, false, 2}, {P, 'a', 1, 0xC6, 0, false, 2}}},
        KeyCase{"dead key then space", 0, {0x0D, 0x39},
                {{P, 0xFE51, 1, 0, 0, false, 0}, {P, ' ', 1, kAcute, 0, false, 0}}},
        KeyCase{"dead key then a pair", 0, {0x0D, 0x12},
                {{P, 0xFE51, 1, 0, 0, false, 0}, {P, 'e', 1, 0xE9, 0, false, 0}}},
        KeyCase{"dead key then no pair", 0, {0x0D, 0x10},
                {{P, 0xFE51, 1, 0, 0, false, 0}, {P, 'q', 2, kAcute, 'q', false, 0}}},
        KeyCase{"shift control control-up switches", 0, {0x2A, 0x1D, 0x9D, 0xAA, 0x2C},
                {{P, 0xFFE1, 0, 0, 0, false, 0}, {P, 0xFFE3, 0, 0, 0, false, 1}, {R, 0xFFE3, 0, 0, 0, false, 5},
                 {R, 0xFFE1, 0, 0, 0, false, 1}, {P, 'z', 1, 'z', 0, false, 0}}},
        KeyCase{"a key between does not switch", 0, {0x2A, 0x1D, 0x1E, 0xAA, 0x9D, 0x2C},
                {{P, 0xFFE1, 0, 0, 0, false, 0}, {P, 0xFFE3, 0, 0, 0, false, 1}, {P, 'a', 1, 'A', 0, false, 5},
                 {R, 0xFFE1, 0, 0, 0, false, 5}, {R, 0xFFE3, 0, 0, 0, false, 4}, {P, 'y', 1, 'y', 0, false, 0}}},
        KeyCase{"num lock keypad", 2, {0x47, 0xC7, 0x2A, 0x47},
                {{P, 0xFFB7, 1, '7', 0, false, 0x20},
                 {R, 0xFFB7, 1, '7', 0, false, 0x20},
                 {P, 0xFFE1, 0, 0, 0, false, 0x20},
                 {P, 0xFF95, 0, 0, 0, false, 0x21}}},
        KeyCase{"a byte of no key is passed over", 0, {0x78, 0x1E}, {{P, 'a', 1, 'a', 0, false, 0}}}),
    [](const auto& row) {
      // A test name may hold only letters, digits and underscores, so "dead key then a pair"
      // becomes dead_key_then_a_pair. Case names must still differ after this.
      std::string n = row.param.name;
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ConsoleKeyboard, OpensSwitchesConsolesAndGivesTheConsoleBack) {
  layoutFile = TwoLayouts();
  grFontFileReader = ReadLayouts;
  Console con(0);
  ASSERT_TRUE(con.keyboard->Open());
  EXPECT_EQ(con.fake.Args(KDSKBMODE), std::vector<unsigned long>{K_MEDIUMRAW});
  EXPECT_EQ(con.fake.Args(KDSETMODE), std::vector<unsigned long>{KD_GRAPHICS});
  termios raw{};
  tcgetattr(con.fake.slave, &raw);
  // No local flags at all: no line editing, no echo, and no signals from typed characters. With
  // VMIN at 1 a read returns as soon as one byte is there.
  EXPECT_EQ(raw.c_lflag, 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  // Control+Alt+F2, then Control+Alt+Shift+F2 (press and release each ask for the switch).
  con.Type({0x1D, 0x38, 0x3C, 0xBC, 0x2A, 0x3C});
  // F2 asks for console 2, once for 0x3C and once for 0xBC. Shift adds ten, so the last 0x3C asks
  // for 12.
  EXPECT_EQ(con.fake.Args(VT_ACTIVATE), (std::vector<unsigned long>{2, 2, 12}));
  // Forget the calls made by opening, so that the checks below see those of closing alone.
  con.fake.calls.clear();
  GrCloseKeyboard();
  EXPECT_EQ(con.fake.Args(KDSKBMODE), std::vector<unsigned long>{K_UNICODE});
  EXPECT_EQ(con.fake.Args(KDSETMODE), std::vector<unsigned long>{KD_TEXT});
  termios after{};
  tcgetattr(con.fake.slave, &after);
  EXPECT_EQ(after.c_lflag, con.before.c_lflag);
  EXPECT_EQ(after.c_iflag, con.before.c_iflag);
}

// An instance killed outright left the console in graphics mode with a medium-raw keyboard and a
// raw terminal: this one gives back text mode, a keyboard that types and a terminal that reads lines.
TEST(ConsoleKeyboard, AConsoleADeadInstanceLeftIsGivenBackAlive) {
  layoutFile = TwoLayouts();
  grFontFileReader = ReadLayouts;
  Console con(0);
  // The leftover modes are set before Open, so it finds them as the console's current state.
  con.fake.keyboardMode = K_MEDIUMRAW;
  con.fake.displayMode = KD_GRAPHICS;
  termios dead = con.before;
  // This clears ICANON, ECHO and ICRNL among others, so giving back exactly what Open found would
  // leave the terminal raw.
  cfmakeraw(&dead);
  ASSERT_EQ(tcsetattr(con.fake.slave, TCSANOW, &dead), 0);
  ASSERT_TRUE(con.keyboard->Open());
  con.fake.calls.clear();
  GrCloseKeyboard();
  // The mode found was medium raw, which is no use to a shell, so K_XLATE is set in its place. In
  // the test above the keyboard goes back to K_UNICODE.
  EXPECT_EQ(con.fake.Args(KDSKBMODE), std::vector<unsigned long>{K_XLATE});
  EXPECT_EQ(con.fake.Args(KDSETMODE), std::vector<unsigned long>{KD_TEXT});
  termios after{};
  tcgetattr(con.fake.slave, &after);
  // Only the flags a line-reading terminal depends on are checked; ICRNL below lets the Enter key
  // end a line.
  EXPECT_EQ(after.c_lflag & (ICANON | ECHO), tcflag_t{ICANON | ECHO});
  EXPECT_TRUE(after.c_iflag & ICRNL);
}

TEST(ConsoleKeyboard, ControlF2WithoutAltDoesNotSwitch) {
  layoutFile = TwoLayouts();
  grFontFileReader = ReadLayouts;
  Console con(0);
  ASSERT_TRUE(con.keyboard->Open());
  con.Type({0x1D, 0x3C, 0xBC});
  EXPECT_TRUE(con.fake.Args(VT_ACTIVATE).empty());
  EXPECT_EQ(con.keyboard->MapKey('e'), 'e');
  // No key of either layout types 0x3A9, and the answer for that is 0.
  EXPECT_EQ(con.keyboard->MapKey(0x3A9), 0u);
}

TEST(KeyboardLayouts, DamagedFilesAreRefused) {
  std::vector<uint8_t> good = TwoLayouts();
  // Positions of two fields in the first layout's record, de, which has the one dead-key table:
  // the number of tables, and the offset of the first.
  const uint32_t dead = kbd::kHeader + kbd::kDeadCount, deadOff = kbd::kHeader + kbd::kDeadOffset;
  // The offset counts from the start of the file, so it indexes the bytes directly.
  uint32_t table = le32(&good[deadOff]);
  struct Damage {
    const char* what;
    // Takes the file to damage, then the positions of the table count, of the table offset and of
    // the table itself. A plain function pointer is enough because the lambdas capture nothing.
    void (*apply)(std::vector<uint8_t>&, uint32_t, uint32_t, uint32_t);
  };
  // One damage per row. The huge values also test the arithmetic: 0xFFFFFFF0 added to a table's
  // offset wraps round in 32 bits and could look like a position inside the file.
  const Damage damages[] = {
      {"too short", [](auto& f, uint32_t, uint32_t, uint32_t) { f.resize(1819); }},
      {"no layouts", [](auto& f, uint32_t, uint32_t, uint32_t) { put_le16(f.data(), 0); }},
      {"more layouts than records", [](auto& f, uint32_t, uint32_t, uint32_t) { put_le16(f.data(), 40); }},
      {"128 dead-key tables", [](auto& f, uint32_t d, uint32_t, uint32_t) { put_le32(&f[d], 128); }},
      {"more tables than the file", [](auto& f, uint32_t d, uint32_t, uint32_t) { put_le32(&f[d], 5); }},
      {"table past the end", [](auto& f, uint32_t, uint32_t o, uint32_t) { put_le32(&f[o], uint32_t(f.size()) - 4); }},
      {"table size short of its pairs", [](auto& f, uint32_t, uint32_t, uint32_t t) { put_le32(&f[t], 12); }},
      {"pairs past the end", [](auto& f, uint32_t, uint32_t, uint32_t t) { put_le32(&f[t + 8], 0x40000000); }},
      {"table size past the end", [](auto& f, uint32_t, uint32_t, uint32_t t) { put_le32(&f[t], 0xFFFFFFF0); }},
  };
  for (const Damage& d : damages) {
    // A fresh copy and a fresh keyboard for each row, so one damage is tested at a time and no
    // earlier layout can be left selected.
    std::vector<uint8_t> f = good;
    d.apply(f, dead, deadOff, table);
    GrSmartKeyboard* k = new GrLinuxKeyboard();
    EXPECT_FALSE(k->ParseLayouts(std::move(f))) << d.what;
    EXPECT_EQ(k->CurrentLayoutRecord(), nullptr) << d.what;
    delete k;
  }
  // The undamaged file is accepted, which shows that the refusals above come from the damage.
  GrSmartKeyboard* k = new GrLinuxKeyboard();
  EXPECT_TRUE(k->ParseLayouts(std::move(good)));
  // The layout name as eight 16-bit units, zero-filled after "us".
  const uint16_t us[8] = {'u', 's'};
  EXPECT_TRUE(k->SelectLayout(us));
  delete k;
}

}  // namespace

namespace {

std::vector<uint8_t> ReadGenerated() {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(TABULON_KBD_FILE, "rb");
  // Without the file the result is empty, and the size check in the test then fails.
  if (!f) return bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

// Presses and releases each byte's key; the texts of the presses, one unit each (0 for none).
std::u16string Typed(GrKeyboard& k, const std::vector<uint8_t>& bytes) {
  std::u16string s;
  for (uint8_t b : bytes) {
    // A cleared event for each byte, so a byte that gives no event cannot repeat the previous
    // one's text.
    GrEvent e{};
    k.ProcessScancode(&e, b);
    // Releases carry text too, so without this check each letter would appear twice.
    if (e.type == GrEventKeyPress)
      for (uint32_t i = 0; i < e.textCount; ++i) s += char16_t(e.text[i]);
  }
  return s;
}

TEST(GeneratedLayouts, TypeWhatTheirKeyboardsSay) {
  std::vector<uint8_t> file = ReadGenerated();
  // Room for at least three records, as the test goes through US, German and French.
  ASSERT_GT(file.size(), 3 * kbd::kRecordSize);
  GrLinuxKeyboard k;  // not opened: no console, the layouts only
  ASSERT_TRUE(k.ParseLayouts(std::move(file)));
  // us: q w e y, then a shifted 1 and a space.
  EXPECT_EQ(Typed(k, {0x10, 0x90, 0x11, 0x91, 0x12, 0x92, 0x15, 0x95, 0x2A, 0x02, 0x82, 0xAA, 0x39, 0xB9}), u"qwey! ");
  EXPECT_EQ(k.MapKey(u'é'), 0xE9u);  // only the French layout has a key for it: eacute
  // Shift, Control, Control up: German. z and y trade places; dead acute then e composes.
  Typed(k, {0x2A, 0x1D, 0x9D, 0xAA});
  EXPECT_EQ(Typed(k, {0x15, 0x95, 0x2C, 0xAC}), u"zy");
  // The length is given because the dead key's own press contributes a 0 unit, where a plain
  // literal would end.
  EXPECT_EQ(Typed(k, {0x0D, 0x8D, 0x12, 0x92}), std::u16string(u"\0é", 2));
  EXPECT_EQ(Typed(k, {0x0D, 0x8D, 0x39, 0xB9}), std::u16string(u"\0´", 2));
  EXPECT_EQ(Typed(k, {0x29, 0xA9, 0x1E, 0x9E}), std::u16string(u"\0â", 2));  // dead circumflex
  EXPECT_EQ(Typed(k, {0x1A, 0x9A}), u"ü");
  // On to French: a and q trade places; its é key types é.
  Typed(k, {0x2A, 0x1D, 0x9D, 0xAA});
  EXPECT_EQ(Typed(k, {0x10, 0x90, 0x1E, 0x9E, 0x03, 0x83}), u"aqé");
  // The key that typed ü in German is a dead circumflex here, which composes with e.
  EXPECT_EQ(Typed(k, {0x1A, 0x9A, 0x12, 0x92}), std::u16string(u"\0ê", 2));
  // And round to US again.
  Typed(k, {0x2A, 0x1D, 0x9D, 0xAA});
  // The third switch wraps from the last layout to the first: 0x10 typed a in French and is q
  // again.
  EXPECT_EQ(Typed(k, {0x10, 0x90}), u"q");
}

}  // namespace
