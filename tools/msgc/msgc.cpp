// msgc: compiles the message catalog source table into the binary catalog sectro.msg, and names
// the texts the code asks for in a header.
//
//   msgc SOURCE.tsv OUTPUT.msg [NAMES.h]
//
// Source lines: number <TAB> encoding (w: UTF-16, 8: 8-bit) <TAB> origin (q, w, e) <TAB> text, with
// "\n", "\t" and "\\" escapes in the text, and optionally <TAB> name; lines starting with '#' are
// comments. Every number from 0 to count-1 appears once, in order. The output holds the UTF-16 texts
// in number order, then the 8-bit texts in number order, so the file ends with the last 8-bit text's
// NUL. NAMES.h gets MSG_<name> = number for every named text; it is rewritten only when it changes,
// so a change of a text alone rebuilds nothing that includes it.
//
// Names: every text the code asks for has one, and the code asks by name only (the configuration
// refuses a number, tools/catalog_numbers.cmake). A name is written by hand in the name column and
// stays with its row for good: a translated catalog is addressed by number, so a name never moves
// to another row, and a text reworded keeps its name. It says what the text is where it is shown:
// its dialog or subject first, then its part, e.g. FORMAT_TITLE, FORMAT_BANNER, MENU_VIEW,
// BUTTON_OK, STEP_RESIZE (a step's name in the pending list), ERROR_READ (an engine error, see
// library/engine_errors.def). Two rows of the same words used in two places keep two names.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kCount = 1701;
constexpr uint32_t kEightBit[] = {372, 373, 374, 852, 1421, 1484};

struct Entry {
  bool eight_bit = false;
  std::string text;  // UTF-8 after unescaping
  std::string name;  // empty for a text the code does not name
};

bool fail(const std::string& where, const std::string& why) {
  std::cerr << "msgc: " << where << ": " << why << "\n";
  return false;
}

bool unescape(const std::string& in, std::string& out, std::string& why) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out.push_back(in[i]);
      continue;
    }
    if (++i == in.size()) {
      why = "backslash at end of text";
      return false;
    }
    switch (in[i]) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      default: why = std::string("unknown escape \\") + in[i]; return false;
    }
  }
  return true;
}

// UTF-8 to UTF-16 code units; refuses malformed input rather than guessing.
bool toUtf16(const std::string& s, std::vector<uint16_t>& out, std::string& why) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
    else { why = "bad UTF-8 lead byte"; return false; }
    if (i + n > s.size()) { why = "truncated UTF-8"; return false; }
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) { why = "bad UTF-8 continuation byte"; return false; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { why = "invalid code point"; return false; }
    if (cp == 0) { why = "NUL inside a text"; return false; }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
    i += n;
  }
  return true;
}

bool isEightBit(uint32_t n) {
  for (uint32_t e : kEightBit) {
    if (e == n) return true;
  }
  return false;
}

// A name becomes part of a C++ identifier: upper-case letters, digits and underscores.
bool isName(const std::string& name) {
  if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool readSource(const char* path, std::vector<Entry>& entries) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path, "cannot open");
  std::string line;
  std::set<std::string> names;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    std::string where = std::string(path) + ":" + std::to_string(line_no);
    if (line.empty() || line[0] == '#') continue;
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    size_t t3 = t2 == std::string::npos ? t2 : line.find('\t', t2 + 1);
    if (t3 == std::string::npos) return fail(where, "expected four tab-separated columns");
    std::string number = line.substr(0, t1);
    std::string encoding = line.substr(t1 + 1, t2 - t1 - 1);
    std::string origin = line.substr(t2 + 1, t3 - t2 - 1);
    const size_t t4 = line.find('\t', t3 + 1);
    Entry e;
    std::string why;
    if (!unescape(line.substr(t3 + 1, t4 == std::string::npos ? t4 : t4 - t3 - 1), e.text, why)) return fail(where, why);
    if (t4 != std::string::npos) {
      e.name = line.substr(t4 + 1);
      if (!isName(e.name)) return fail(where, "a name is upper-case letters, digits and underscores");
      if (!names.insert(e.name).second) return fail(where, "name " + e.name + " used twice");
    }
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5)
      return fail(where, "bad number");
    uint32_t n = static_cast<uint32_t>(std::stoul(number));
    if (n != entries.size()) return fail(where, "expected number " + std::to_string(entries.size()));
    if (encoding != "w" && encoding != "8") return fail(where, "encoding must be w or 8");
    e.eight_bit = encoding == "8";
    if (e.eight_bit != isEightBit(n)) return fail(where, "entry " + number + " has the wrong encoding");
    if (origin != "q" && origin != "w" && origin != "e") return fail(where, "origin must be q, w or e");
    if ((origin == "e") != e.text.empty()) return fail(where, "origin e is for empty texts only");
    if (origin == "e" && !e.name.empty()) return fail(where, "an empty text has no name");
    if (e.eight_bit) {
      for (char c : e.text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == 0) return fail(where, "8-bit entries hold ASCII only");
      }
    }
    entries.push_back(std::move(e));
  }
  if (entries.size() != kCount)
    return fail(path, "holds " + std::to_string(entries.size()) + " texts, expected " + std::to_string(kCount));
  return true;
}

void putLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes through a temporary file renamed over the target, so a reader never sees half a file.
bool replaceFile(const std::string& path, const std::string& contents) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(contents.data(), static_cast<std::streamsize>(contents.size()))) return fail(temp, "cannot write");
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) return fail(path, "cannot replace");
  return true;
}

// The header of names: an enumerator per named text, and the same as a table for the test that
// checks every text the code asks for exists.
bool writeNames(const std::string& path, const std::vector<Entry>& entries) {
  std::string out =
      "#pragma once\n"
      "// Made by tools/msgc from resources/messages.tsv: the catalog numbers of the texts the code\n"
      "// names. The numbers are the catalog's; a name follows its text.\n"
      "#include <cstdint>\n\n"
      "enum MessageName : uint32_t {\n";
  std::string table = "struct message_name {\n  const char* name;\n  uint32_t number;\n};\n"
                      "inline constexpr message_name kMessageNames[] = {\n";
  for (uint32_t n = 0; n < entries.size(); ++n) {
    if (entries[n].name.empty()) continue;
    out += "  MSG_" + entries[n].name + " = " + std::to_string(n) + ",\n";
    table += "    {\"MSG_" + entries[n].name + "\", MSG_" + entries[n].name + "},\n";
  }
  out += "};\n\n" + table + "};\n";
  std::ifstream in(path, std::ios::binary);
  std::stringstream old;
  if (in) old << in.rdbuf();
  if (in && old.str() == out) return true;
  return replaceFile(path, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: msgc SOURCE.tsv OUTPUT.msg [NAMES.h]\n";
    return 2;
  }
  std::vector<Entry> entries;
  if (!readSource(argv[1], entries)) return 1;
  if (argc == 4 && !writeNames(argv[3], entries)) return 1;

  std::string area;
  std::vector<uint32_t> offsets(kCount);
  for (int pass = 0; pass < 2; ++pass) {  // UTF-16 texts first, then the 8-bit ones
    for (uint32_t n = 0; n < kCount; ++n) {
      const Entry& e = entries[n];
      if (e.eight_bit != (pass == 1)) continue;
      offsets[n] = static_cast<uint32_t>(area.size());
      if (e.eight_bit) {
        area += e.text;
        area.push_back('\0');
        continue;
      }
      std::vector<uint16_t> units;
      std::string why;
      if (!toUtf16(e.text, units, why)) {
        fail(argv[1], "entry " + std::to_string(n) + ": " + why);
        return 1;
      }
      units.push_back(0);
      for (uint16_t u : units) {
        area.push_back(static_cast<char>(u & 0xFF));
        area.push_back(static_cast<char>(u >> 8));
      }
    }
  }

  std::string file;
  putLe32(file, kCount);
  putLe32(file, static_cast<uint32_t>(area.size()));
  for (uint32_t off : offsets) putLe32(file, off);
  file += area;

  return replaceFile(argv[2], file) ? 0 : 1;
}
