#include "program/program_password.h"

#include <crypt.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "app/machine_registry.h"
#include "app/registry.h"
#include "platform/os/files.h"

namespace program_password {

namespace {

constexpr char kYescryptPrefix[] = "$y$";

// A byte buffer that is wiped before it is freed.
struct WipedText {
  std::string bytes;
  ~WipedText() { explicit_bzero(bytes.data(), bytes.size()); }
};

struct WipedCryptData {
  crypt_data data{};
  ~WipedCryptData() { explicit_bzero(&data, sizeof data); }
};

// The UTF-8 bytes of a password; false when it holds a lone surrogate or a NUL (which crypt would
// cut the phrase at).
bool utf8Of(const FXWString& password, WipedText& out) {
  out.bytes.reserve(static_cast<size_t>(password.length()) * 3);
  const int length = password.length();
  for (int i = 0; i < length; ++i) {
    uint32_t c = password.charAt(i);
    if (c >= 0xd800 && c < 0xdc00) {
      const uint32_t low = i + 1 < length ? password.charAt(i + 1) : 0;
      if (low < 0xdc00 || low >= 0xe000) return false;
      c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
      ++i;
    } else if (c >= 0xdc00 && c < 0xe000) {
      return false;
    }
    if (c == 0) return false;
    if (c < 0x80) {
      out.bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      out.bytes += static_cast<char>(0xc0 | (c >> 6));
      out.bytes += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out.bytes += static_cast<char>(0xe0 | (c >> 12));
      out.bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out.bytes += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out.bytes += static_cast<char>(0xf0 | (c >> 18));
      out.bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out.bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out.bytes += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return true;
}

// crypt_r of the phrase with the setting into `work`; null when crypt refuses (it answers a text
// beginning with '*' then).
const char* cryptOf(const std::string& phrase, const char* setting, WipedCryptData& work) {
  const char* out = crypt_r(phrase.c_str(), setting, &work.data);
  return out && out[0] != '*' ? out : nullptr;
}

// Equal texts of equal length, in a time that does not depend on where they differ.
bool sameInConstantTime(const char* a, const std::string& b) {
  const size_t length = std::strlen(a);
  if (length != b.size()) return false;
  volatile unsigned char difference = 0;
  for (size_t i = 0; i < length; ++i)
    difference = static_cast<unsigned char>(difference | (static_cast<unsigned char>(a[i]) ^
                                                          static_cast<unsigned char>(b[i])));
  return difference == 0;
}

std::string utf8Plain(const FXWString& text) {
  std::string out;
  for (int i = 0; i < text.length(); ++i) {
    const UChar c = text.charAt(i);
    if (c >= 0x80) return std::string(1, '\x01');  // no stored form holds anything but ASCII
    out += static_cast<char>(c);
  }
  return out;
}

// The machine file is there but this user cannot read it, or the name holds something other
// than a file (a FIFO, a device): what it holds is unknown. A FIFO is opened without waiting for
// a writer, so it cannot hold the start.
bool storeUnreadable() {
  const std::string path = FXKMachineRegistry::storePath();
  switch (settingsPlace(path, false)) {
    case SettingsPlace::kNone: return false;
    case SettingsPlace::kFile: break;
    default: return true;
  }
  const int fd = os::files().Open(path, os::kOpenRead | os::kOpenNonBlocking);
  if (fd < 0) return true;
  os::files().Close(fd);
  return false;
}

}  // namespace

State classify(const std::string& value) {
  if (value == kNoPassword) return State::kNone;
  // "$y$" parameters "$" salt "$" hash, each part of crypt's alphabet and not empty.
  if (value.size() >= CRYPT_OUTPUT_SIZE || value.compare(0, sizeof kYescryptPrefix - 1, kYescryptPrefix) != 0)
    return State::kUnusable;
  int parts = 1;
  size_t part_length = 0;
  for (size_t i = sizeof kYescryptPrefix - 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '$') {
      if (part_length == 0) return State::kUnusable;
      ++parts;
      part_length = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '/') {
      ++part_length;
    } else {
      return State::kUnusable;
    }
  }
  return parts == 3 && part_length > 0 ? State::kSet : State::kUnusable;
}

Stored read(const FXKMachineRegistry& registry) {
  Stored stored;
  const FXWString value = registry.readString(FXWString(u"MAIN"), FXWString(u"Password"), FXWString());
  if (value.isEmpty()) {
    // No value at all: nothing was ever set on this machine, unless the file could not be read.
    stored.state = storeUnreadable() ? State::kUnusable : State::kNone;
    return stored;
  }
  stored.value = utf8Plain(value);
  stored.state = classify(stored.value);
  return stored;
}

std::string hash(const FXWString& password) {
  WipedText phrase;
  if (password.isEmpty() || !utf8Of(password, phrase)) return std::string();
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libxcrypt takes them from the system's generator.
  if (!crypt_gensalt_rn(kYescryptPrefix, 0, nullptr, 0, setting, sizeof setting)) return std::string();
  auto work = std::make_unique<WipedCryptData>();
  const char* out = cryptOf(phrase.bytes, setting, *work);
  return out ? std::string(out) : std::string();
}

bool matches(const FXWString& entry, const Stored& stored) {
  switch (stored.state) {
    case State::kNone: return entry.isEmpty();
    case State::kUnusable: return false;
    case State::kSet: break;
  }
  WipedText phrase;
  if (entry.isEmpty() || !utf8Of(entry, phrase)) return false;
  auto work = std::make_unique<WipedCryptData>();
  const char* out = cryptOf(phrase.bytes, stored.value.c_str(), *work);
  return out && sameInConstantTime(out, stored.value);
}

bool write(FXKMachineRegistry& registry, const FXWString& password) {
  std::string value = password.isEmpty() ? std::string(kNoPassword) : hash(password);
  if (value.empty()) return false;
  FXWString text;
  for (char c : value) text += static_cast<UChar>(static_cast<unsigned char>(c));
  return registry.writeString(FXWString(u"MAIN"), FXWString(u"Password"), text);
}

}  // namespace program_password
