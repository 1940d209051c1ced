// kbdgen: builds the keyboard layout file "keyboard.kbd" from Debian's keyboard data: the evdev
// key names (xkb-data), the layouts' symbol files with their includes, the key symbol names and
// their characters (keysymdef.h) and the dead-key sequences of the Compose table.
//
//   kbdgen OUT XKB_DIR KEYSYMDEF COMPOSE NAME=FILE(SECTION) ...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <clocale>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "library/endian.h"
#include "framebuffer/graphics/kbd_file.h"
#include "framebuffer/graphics/keyboard.h"

namespace {

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "kbdgen: %s\n", why.c_str());
  std::exit(1);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) Fail("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Keysym {
  uint32_t value;
  uint32_t unicode;  // 0 when the symbol types no character
};
// Filled once by LoadKeysyms and read through Lookup, so it must be loaded before LoadCompose or
// Build runs; until then every plain name would come back as no symbol.
std::map<std::string, Keysym> keysyms;

void LoadKeysyms(const std::string& path) {
  // Group 1 is the name without XK_, group 2 the value and group 4 the code point from a U+ in the
  // comment right after it. That comment is optional, so group 4 may be unmatched.
  std::regex line(R"(#define XK_(\w+)\s+0x([0-9a-fA-F]+)\s*(/\*[^*]*U\+([0-9A-Fa-f]{4,6}))?)");
  std::istringstream in(ReadText(path));
  std::string l;
  std::smatch m;
  while (std::getline(in, l)) {
    if (!std::regex_search(l, m, line)) continue;
    uint32_t v = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
    uint32_t u = m[4].matched ? static_cast<uint32_t>(std::stoul(m[4], nullptr, 16)) : 0;
    // Without a U+ note, a value in the printable Latin-1 ranges is its own character: 0x41 gives
    // U+0041. The gap from 0x7F to 0x9F holds control codes and stays at 0.
    if (!u && ((v >= 0x20 && v < 0x7F) || (v >= 0xA0 && v < 0x100))) u = v;
    keysyms.emplace(m[1], Keysym{v, u});
  }
  // Lookup returns an unknown name as no symbol without complaint, so a wrong input file would
  // otherwise end in a layout of blank keys.
  if (keysyms.size() < 1000) Fail("too few key symbols in " + path);
}

// A symbol as the symbol files write it: a name, a hex value or U+ code.
Keysym Lookup(const std::string& name) {
  if (name.empty() || name == "NoSymbol" || name == "VoidSymbol") return {0, 0};
  // The table must be asked before the U form is tried: "Uacute" also has a hex digit after its U
  // and would be read as the number 0xAC.
  auto it = keysyms.find(name);
  if (it != keysyms.end()) return it->second;
  if (name.size() > 1 && name[0] == 'U' && std::isxdigit(static_cast<unsigned char>(name[1]))) {
    uint32_t u = static_cast<uint32_t>(std::stoul(name.substr(1), nullptr, 16));
    // "U20AC" becomes value 0x10020AC with character 0x20AC. The hex branch below undoes the same
    // offset when a file writes the value itself.
    return {0x1000000 | u, u};
  }
  if (name.rfind("0x", 0) == 0) {
    uint32_t v = static_cast<uint32_t>(std::stoul(name, nullptr, 16));
    if (v >= 0x1000000) return {v, v & 0xFFFFFF};
    return {v, (v >= 0x20 && v < 0x100) ? v : 0};
  }
  return {0, 0};
}

std::string StripComments(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
    }
    // The inner loop stops on the newline, which is copied here so that lines stay apart; the
    // bound check covers a comment that ends the text.
    if (i < s.size()) out += s[i];
  }
  return out;
}

// The sections of one symbol file, by name; "" names the default section.
std::map<std::string, std::string> Sections(const std::string& path) {
  std::string text = StripComments(ReadText(path));
  std::map<std::string, std::string> out;
  // Group 1 gathers the flag words before xkb_symbols, group 2 is the section name, and the match
  // ends just past the opening brace, where the body starts.
  std::regex head(R"(((?:\w+\s+)*)xkb_symbols\s+\"([^\"]+)\"\s*\{)");
  for (std::sregex_iterator it(text.begin(), text.end(), head), end; it != end; ++it) {
    size_t open = static_cast<size_t>(it->position(0) + it->length(0));
    // Key statements have braces of their own, so the section ends where the depth returns to 0.
    // The index is then one past the closing brace: for "{a{b}c}" it runs from 1 to 7, and the 5
    // characters "a{b}c" are kept.
    int depth = 1;
    size_t i = open;
    for (; i < text.size() && depth; ++i) {
      if (text[i] == '{') ++depth;
      if (text[i] == '}') --depth;
    }
    std::string body = text.substr(open, i - open - 1);
    out[(*it)[2]] = body;
    if ((*it)[1].str().find("default") != std::string::npos) out[""] = body;
  }
  return out;
}

using Levels = std::vector<std::string>;
using Keymap = std::map<std::string, Levels>;

// ApplyBody and ApplySection call each other, one include level per round, and both write into the
// same key map.
void ApplySection(const std::string& xkb, const std::string& spec, Keymap& keys, int depth);

void ApplyBody(const std::string& xkb, const std::string& body, Keymap& keys, int depth) {
  std::regex include(R"(include\s+\"([^\"]+)\")");
  std::regex key(R"(key\s+<(\w+)>\s*\{([^}]*)\})");
  // Statements in order: includes and keys interleave, later ones win.
  std::regex any(R"(include\s+\"[^\"]+\"|key\s+<\w+>\s*\{[^}]*\})");
  // Only includes and key statements are picked out; everything else in the section, such as its
  // name line, is passed over.
  for (std::sregex_iterator it(body.begin(), body.end(), any), end; it != end; ++it) {
    std::string st = it->str();
    std::smatch m;
    if (std::regex_match(st, m, include)) {
      std::string spec = m[1];
      size_t start = 0;
      while (start <= spec.size()) {  // "a(b)+c(d)": each part in turn
        // Both separators are handled alike: the parts are applied from left to right, each laid
        // over the result of those before it.
        size_t plus = spec.find_first_of("+|", start);
        std::string part = spec.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (!part.empty()) ApplySection(xkb, part, keys, depth + 1);
        if (plus == std::string::npos) break;
        start = plus + 1;
      }
    } else if (std::regex_match(st, m, key)) {
      // The group label has brackets too. In "symbols[Group1] = [ a, A ]" it has to go first, or
      // the search below would take "Group1" for the symbol list.
      std::string inner = std::regex_replace(m[2].str(), std::regex(R"(\[\s*[Gg]roup1\s*\])"), "");
      size_t a = inner.find('['), b = inner.find(']', a == std::string::npos ? 0 : a);
      if (a == std::string::npos || b == std::string::npos) continue;
      std::string list = inner.substr(a + 1, b - a - 1);
      Levels levels;
      std::stringstream ss(list);
      std::string item;
      while (std::getline(ss, item, ',')) {
        // For an item of blanks alone the search gives npos and this empties it; the next line
        // then erases from npos + 1, which is 0, and does no harm.
        item.erase(0, item.find_first_not_of(" \t\n"));
        item.erase(item.find_last_not_of(" \t\n") + 1);
        levels.push_back(item);
      }
      // Statements merge level by level. If the key holds a, A, ae, AE and a later statement lists
      // q, Q, the result is q, Q, ae, AE; NoSymbol or an empty item likewise leaves the earlier
      // level in place.
      Levels& have = keys[m[1]];
      if (have.size() < levels.size()) have.resize(levels.size());
      for (size_t i = 0; i < levels.size(); ++i)
        if (!levels[i].empty() && levels[i] != "NoSymbol") have[i] = levels[i];
    }
  }
}

void ApplySection(const std::string& xkb, const std::string& spec, Keymap& keys, int depth) {
  // A section that includes itself, directly or through others, would recurse without end; the
  // depth grows by one for each include and stops it.
  if (depth > 16) Fail("includes nest too deep at " + spec);
  // "de(nodeadkeys)" splits into file "de" and section "nodeadkeys". Without parentheses the
  // section stays empty, which selects the file's default section.
  std::string file = spec, section;
  size_t p = spec.find('(');
  if (p != std::string::npos) {
    file = spec.substr(0, p);
    section = spec.substr(p + 1, spec.find(')') - p - 1);
  }
  auto sections = Sections(xkb + "/symbols/" + file);
  auto it = sections.find(section);
  if (it == sections.end()) Fail("no section " + spec);
  ApplyBody(xkb, it->second, keys, depth);
}

std::map<std::string, int> LoadKeycodes(const std::string& xkb) {
  std::map<std::string, int> codes;
  // Only numeric definitions match, so alias lines are passed over. "<AE01> = 10;" yields code 2,
  // which Build uses as the index into the layout's key array.
  std::regex line(R"(<(\w+)>\s*=\s*(\d+)\s*;)");
  std::string text = StripComments(ReadText(xkb + "/keycodes/evdev"));
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    codes.emplace((*it)[1], std::stoi((*it)[2]) - 8);  // X key codes are the console's plus 8
  return codes;
}

// The accent a dead key stands for, and the combining mark used when the layout also types the
// accent itself.
struct DeadAccent {
  const char* name;
  uint16_t spacing, combining;
};
const DeadAccent kAccents[] = {
    {"dead_grave", 0x60, 0x300},        {"dead_acute", 0xB4, 0x301},   {"dead_circumflex", 0x5E, 0x302},
    {"dead_tilde", 0x7E, 0x303},        {"dead_macron", 0xAF, 0x304},  {"dead_breve", 0x2D8, 0x306},
    {"dead_abovedot", 0x2D9, 0x307},    {"dead_diaeresis", 0xA8, 0x308}, {"dead_abovering", 0x2DA, 0x30A},
    {"dead_doubleacute", 0x2DD, 0x30B}, {"dead_caron", 0x2C7, 0x30C},  {"dead_cedilla", 0xB8, 0x327},
    {"dead_ogonek", 0x2DB, 0x328},
};

// Accepts exactly one character of one to three bytes: C3 A9 gives 3 << 6 | 0x29 = 0xE9. Longer
// text gives 0, which LoadCompose drops, so a result always fits in 16 bits.
uint32_t DecodeUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (s.size() == 1 && p[0] < 0x80) return p[0];
  if (s.size() == 2 && (p[0] & 0xE0) == 0xC0) return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
  if (s.size() == 3 && (p[0] & 0xF0) == 0xE0) return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
  return 0;
}

// dead key name -> (base character -> composed character), BMP only.
std::map<std::string, std::map<uint16_t, uint16_t>> LoadCompose(const std::string& path) {
  std::map<std::string, std::map<uint16_t, uint16_t>> out;
  // The colon must follow the second key, so only sequences of one dead key and one base key
  // match; longer ones are left out.
  std::regex line(R"(^<(dead_\w+)>\s*<(\w+)>\s*:\s*\"([^\"]+)\")");
  std::istringstream in(ReadText(path));
  std::string l;
  std::smatch m;
  while (std::getline(in, l)) {
    if (!std::regex_search(l, m, line)) continue;
    uint32_t base = Lookup(m[2]).unicode, composed = DecodeUtf8(m[3]);
    if (!base || base == ' ' || !composed || base > 0xFFFF) continue;
    // The first sequence in the file wins for a given base. The inner map also keeps the pairs
    // sorted by base character, the order in which Build hands them on.
    out[m[1]].emplace(static_cast<uint16_t>(base), static_cast<uint16_t>(composed));
  }
  return out;
}

// Keys that are the same in every layout: editing, modifiers, locks, function keys and the keypad.
void FixedKeys(GrKbdKey (&r)[128]) {
  struct Fixed {
    int code;
    uint16_t sym, ch;
  };
  const Fixed fixed[] = {
      {1, 0xFF1B, 0x1B},  {14, 0xFF08, 0x08}, {15, 0xFF09, 0x09}, {28, 0xFF0D, 0x0D}, {29, 0xFFE3, 0},
      {97, 0xFFE4, 0},    {42, 0xFFE1, 0},    {54, 0xFFE2, 0},    {56, 0xFFE9, 0},    {100, 0xFFEA, 0},
      {58, 0xFFE5, 0},    {69, 0xFF7F, 0},    {70, 0xFF14, 0},    {87, 0xFFC8, 0},    {88, 0xFFC9, 0},
      {102, 0xFF50, 0},   {103, 0xFF52, 0},   {104, 0xFF55, 0},   {105, 0xFF51, 0},   {106, 0xFF53, 0},
      {107, 0xFF57, 0},   {108, 0xFF54, 0},   {109, 0xFF56, 0},   {110, 0xFF63, 0},   {111, 0xFFFF, 0x7F},
      {99, 0xFF61, 0},    {119, 0xFF13, 0},   {125, 0xFFEB, 0},   {126, 0xFFEC, 0},   {127, 0xFF67, 0},
      {57, 0x20, 0x20},   {96, 0xFF8D, 0x0D}, {98, 0xFFAF, '/'},  {55, 0xFFAA, '*'},  {74, 0xFFAD, '-'},
      {78, 0xFFAB, '+'},
  };
  // The character is the same with and without Shift. The nonzero symbol also marks the entry as
  // taken, which is how Build knows to leave it alone.
  for (const Fixed& f : fixed) r[f.code] = GrKbdKey{f.sym, f.ch, f.ch, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) r[59 + i] = GrKbdKey{static_cast<uint16_t>(0xFFBE + i), 0, 0, 0, 0, 0, 0};
  // Keypad digits: navigation without Num Lock, digits with it.
  struct Pad {
    int code;
    uint16_t nav, digitSym, digit;
  };
  const Pad pad[] = {{71, 0xFF95, 0xFFB7, '7'}, {72, 0xFF97, 0xFFB8, '8'}, {73, 0xFF9A, 0xFFB9, '9'},
                     {75, 0xFF96, 0xFFB4, '4'}, {76, 0xFF9D, 0xFFB5, '5'}, {77, 0xFF98, 0xFFB6, '6'},
                     {79, 0xFF9C, 0xFFB1, '1'}, {80, 0xFF99, 0xFFB2, '2'}, {81, 0xFF9B, 0xFFB3, '3'},
                     {82, 0xFF9E, 0xFFB0, '0'}, {83, 0xFF9F, 0xFFAE, '.'}};
  // Keypad entries reuse the AltGr pair: altGr holds the Num Lock character and altGrShift the key
  // symbol that goes with it.
  for (const Pad& p : pad) r[p.code] = GrKbdKey{p.nav, 0, 0, kbd::kKeypadFlag, p.digit, p.digitSym, 0};
}

// Caps Lock should act like Shift only where the shifted character is the capital of the plain
// one: true for a and A, false for 1 and !. Letters beyond ASCII depend on the locale set in main.
bool CapsLike(uint16_t lower, uint16_t upper) {
  return lower && upper && lower != upper && std::towupper(lower) == static_cast<wint_t>(upper);
}

GrKbdLayout Build(const std::string& name, const std::string& spec, const std::string& xkb,
             const std::map<std::string, int>& codes,
             const std::map<std::string, std::map<uint16_t, uint16_t>>& compose) {
  Keymap keys;
  ApplySection(xkb, spec, keys, 0);
  GrKbdLayout l;
  l.name = name;
  FixedKeys(l.keys);
  // Characters typed without a dead key: an accent typed directly cannot also be a dead key's.
  std::set<uint32_t> typed;
  // All levels of all keys must be collected before charOf is first called, since its choice for a
  // dead key depends on what any other key types.
  for (const auto& [k, levels] : keys)
    for (const std::string& s : levels) typed.insert(Lookup(s).unicode);
  // charOf fills this as a side effect, and only for dead keys that have Compose sequences, so the
  // lookup with compose.at further down always finds its entry.
  std::map<std::string, uint16_t> deadChar;
  auto charOf = [&](const std::string& s) -> uint16_t {
    for (const DeadAccent& a : kAccents)
      if (s == a.name) {
        // If some key types ^ (0x5E) directly, dead_circumflex is given 0x302 instead; otherwise
        // it uses 0x5E. This keeps the two keys distinguishable by character.
        uint16_t c = typed.count(a.spacing) ? a.combining : a.spacing;
        if (compose.count(s)) deadChar[s] = c;
        return compose.count(s) ? c : 0;
      }
    Keysym ks = Lookup(s);
    // The low seven bits are the ASCII character: 0xFFB7 & 0x7F is 0x37, the digit 7.
    if (ks.value >= 0xFFAA && ks.value <= 0xFFB9) return static_cast<uint16_t>(ks.value & 0x7F);  // keypad
    return ks.unicode <= 0xFFFF ? static_cast<uint16_t>(ks.unicode) : 0;
  };
  for (const auto& [k, levels] : keys) {
    auto code = codes.find(k);
    // The key array has 128 entries, so keys without a known code or with one outside 1 to 127 are
    // skipped.
    if (code == codes.end() || code->second <= 0 || code->second >= 128) continue;
    GrKbdKey& r = l.keys[code->second];
    bool keypad = r.flags & kbd::kKeypadFlag;
    Levels lv = levels;
    // Missing levels become empty strings, which look up as no symbol, and levels past the fourth
    // are dropped.
    lv.resize(4);
    if (keypad) {
      // Only the Num Lock character comes from the layout (a comma on some).
      uint16_t c = charOf(lv[1]);
      // A layout that names no character here keeps the default from FixedKeys.
      if (c) r.altGr = c;
      Keysym ks = Lookup(lv[1]);
      if (ks.value && ks.value <= 0xFFFF) r.altGrShift = static_cast<uint16_t>(ks.value);
      continue;
    }
    if (r.sym) continue;  // a fixed key keeps its meaning
    Keysym first = Lookup(lv[0]);
    // Symbols written in the U form have values above 16 bits, so the symbol is stored as 0 and
    // the key is described by its characters alone.
    r.sym = first.value <= 0xFFFF ? static_cast<uint16_t>(first.value) : 0;
    r.plain = charOf(lv[0]);
    // An empty Shift level repeats the unshifted one, so Shift does not silence the key; the AltGr
    // pair below follows the same rule.
    r.shifted = charOf(lv[1].empty() ? lv[0] : lv[1]);
    r.altGr = charOf(lv[2]);
    r.altGrShift = charOf(lv[3].empty() ? lv[2] : lv[3]);
    r.flags = CapsLike(r.plain, r.shifted) ? kbd::kCapsFlag : 0;
    r.altGrFlags = CapsLike(r.altGr, r.altGrShift) ? kbd::kCapsFlag : 0;
  }
  for (const auto& [dname, c] : deadChar) {
    const auto& pairs = compose.at(dname);
    l.dead.emplace_back(c, std::vector<std::pair<uint16_t, uint16_t>>(pairs.begin(), pairs.end()));
  }
  if (l.dead.size() > kbd::kMaxDeadTables) Fail("too many dead keys in " + name);
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) Fail("usage: kbdgen OUT XKB_DIR KEYSYMDEF COMPOSE NAME=FILE(SECTION) ...");
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // This comes before LoadCompose, which resolves its base keys through Lookup.
  LoadKeysyms(argv[3]);
  auto codes = LoadKeycodes(argv[2]);
  auto compose = LoadCompose(argv[4]);
  std::vector<GrKbdLayout> layouts;
  for (int i = 5; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    if (eq == std::string::npos) Fail("bad layout " + arg);
    layouts.push_back(Build(arg.substr(0, eq), arg.substr(eq + 1), argv[2], codes, compose));
  }
  std::vector<uint8_t> f = GrWriteKeyboardFile(layouts);
  // The output is opened only after every layout has been built, so bad input ends the run with an
  // older file still intact.
  FILE* out = std::fopen(argv[1], "wb");
  // Closing is checked as well, because buffered data may fail to reach the disk only at that
  // point.
  if (!out || std::fwrite(f.data(), 1, f.size(), out) != f.size() || std::fclose(out) != 0) Fail("cannot write");
  return 0;
}
