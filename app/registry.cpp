#include "app/registry.h"

#include <cstring>
#include <string>
#include <vector>

FXKRegistry::FXKRegistry(const FX::FXString& application, const FX::FXString& vendor, const FX::FXString& file)
    : FX::FXRegistry(application, vendor), file_(file) {}

bool FXKRegistry::readSettingsLine(char* buffer, size_t size, std::FILE* stream) {
  if (size == 0) return false;
  size_t stored = 0;
  bool consumed = false;
  while (stored + 1 < size) {
    int c = std::fgetc(stream);
    if (c == EOF) break;
    consumed = true;
    if (c == '\n') break;
    if (c == '\r') continue;
    buffer[stored++] = static_cast<char>(c);
  }
  buffer[stored] = 0;
  return consumed;
}

bool FXKRegistry::readSettings() {
  std::FILE* stream = std::fopen(file_.text(), "rb");
  if (!stream) return true;
  std::vector<char> line(4096);
  std::string section;
  while (readSettingsLine(line.data(), line.size(), stream)) {
    const char* text = line.data();
    size_t length = std::strlen(text);
    if (length == 0 || text[0] == '#' || text[0] == ';') continue;
    if (text[0] == '[') {
      const char* close = std::strchr(text, ']');
      section = close ? std::string(text + 1, close) : std::string();
      continue;
    }
    const char* equals = std::strchr(text, '=');
    if (!equals || section.empty()) continue;
    std::string key(text, equals);
    writeStringEntry(section.c_str(), key.c_str(), equals + 1);
  }
  bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  setModified(false);
  return !failed;
}

bool FXKRegistry::writeSettings() {
  if (!isModified()) return true;
  std::FILE* stream = std::fopen(file_.text(), "wb");
  if (!stream) return false;
  bool good = true;
  auto put = [&](const char* text) {
    size_t length = std::strlen(text);
    if (good && std::fwrite(text, 1, length, stream) != length) good = false;
  };
  for (FX::FXint s = first(); s < size(); s = next(s)) {
    FX::FXStringDict* entries = data(s);
    put("[");
    put(key(s));
    put("]\r\n");
    for (FX::FXint e = entries->first(); e < entries->size(); e = entries->next(e)) {
      put(entries->key(e));
      put("=");
      put(entries->data(e));
      put("\r\n");
    }
    put("\r\n");
  }
  if (std::fclose(stream) != 0) good = false;
  if (good) setModified(false);
  return good;
}
