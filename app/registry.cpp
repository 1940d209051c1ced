#include "app/registry.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/wstring_fox.h"

namespace {
FXWString wideName(const FX::FXString& name) { return fromFXString(name); }
}  // namespace

FXKRegistry::FXKRegistry(const FX::FXString& application, const FX::FXString& vendor, const FX::FXString& file)
    : FX::FXRegistry(application, vendor), file_(file) {}

i_file* FXKRegistry::openSettingsRead(const FX::FXString& name) {
  FXWString wide = wideName(name);
  return current_dir()->openFile(wide.text());
}

o_file* FXKRegistry::openSettingsWrite(const FX::FXString& name) {
  FXWString wide = wideName(name);
  return current_dir()->create(wide.text());
}

void FXKRegistry::closeSettingsStream(file_object* stream) { delete stream; }

bool FXKRegistry::readSettingsLine(char* buffer, size_t size, i_file* stream) {
  if (size == 0 || !buffer || !stream) return false;
  size_t stored = 0;
  bool consumed = false;
  while (stored + 1 < size) {
    char c = 0;
    uint32_t count = 0;
    stream->read(&c, 1, count);
    if (count == 0) {
      stream->fail(kFileEnd);
      break;
    }
    consumed = true;
    if (c == '\n') break;
    if (c == '\r') continue;
    buffer[stored++] = c;
  }
  buffer[stored] = 0;
  return consumed;
}

void FXKRegistry::writeSettingsText(o_file* stream, const char* text) {
  if (stream->error != kFileNoError) return;
  const size_t length = std::strlen(text);
  uint32_t count = 0;
  stream->write(text, static_cast<uint32_t>(length), count);
  if (count != length) stream->fail(kFileWriteError);
}

void FXKRegistry::writeSettingsLineEnd(o_file* stream) { writeSettingsText(stream, "\r\n"); }

bool FXKRegistry::readSettings() {
  i_file* stream = openSettingsRead(file_);
  if (!stream) return true;
  std::vector<char> line(4096);
  std::string section;
  while (readSettingsLine(line.data(), line.size(), stream)) {
    const char* text = line.data();
    if (text[0] == 0 || text[0] == '#' || text[0] == ';') continue;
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
  // The last read marks the end (code 2); any other code is a failed read.
  const bool good = stream->error == kFileNoError || stream->error == kFileEnd;
  closeSettingsStream(stream);
  setModified(false);
  return good;
}

bool FXKRegistry::writeSettings() {
  if (!isModified()) return true;
  o_file* stream = openSettingsWrite(file_);
  if (!stream) return false;
  for (FX::FXint s = first(); s < size(); s = next(s)) {
    FX::FXStringDict* entries = data(s);
    writeSettingsText(stream, "[");
    writeSettingsText(stream, key(s));
    writeSettingsText(stream, "]");
    writeSettingsLineEnd(stream);
    for (FX::FXint e = entries->first(); e < entries->size(); e = entries->next(e)) {
      writeSettingsText(stream, entries->key(e));
      writeSettingsText(stream, "=");
      writeSettingsText(stream, entries->data(e));
      writeSettingsLineEnd(stream);
    }
    writeSettingsLineEnd(stream);
  }
  stream->flush();
  const bool good = stream->error == kFileNoError;
  closeSettingsStream(stream);
  if (good) setModified(false);
  return good;
}

FX::FXString userSettingsFile(const char* program) {
  const std::string name = std::string(program) + ".ini";
  if (const char* named = std::getenv("TABULON_SETTINGS"); named && *named) return named;
  // Only an absolute configuration folder counts; a relative one is ignored as the base-directory
  // convention asks.
  std::string folder;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    folder = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    folder = std::string(home) + "/.config";
  } else {
    return FX::FXString();
  }
  return (folder + "/" + program + "/" + name).c_str();
}

void makeSettingsFolder(const FX::FXString& file) {
  const std::string path(file.text());
  rio_dir* dir = current_dir();
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    FXWString folder = wideName(path.substr(0, slash).c_str());
    std::unique_ptr<i_dir::iterator> there(dir->find(folder.text()));
    if (!there) dir->makeDirectory(folder.text());
  }
}
