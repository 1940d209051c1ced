#include "app/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/wstring_fox.h"
#include "platform/os/files.h"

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

bool FXKRegistry::replaceSettingsFile(const FX::FXString& temporary) {
  FXWString from = wideName(temporary), to = wideName(file_);
  rio_dir* dir = current_dir();
  dir->rename(from.text(), to.text());
  if (dir->error != kFileNoError) return false;
  // Until its folder is on the disk a crash may bring back the old file, or none.
  const FX::FXString folder = FX::FXPath::directory(file_);
  return os::files().SyncDirectory(folder.empty() ? "." : folder.text()) == 0;
}

namespace {
// The settings file read in blocks, and at most kSettingsMaxBytes of it: a read past the bound
// brings nothing and notes that the file went on.
class bounded_input : public i_file {
 public:
  explicit bounded_input(i_file* file) : file_(file), block_(64 * 1024) {}

  void read(void* buffer, uint32_t length, uint32_t& count) override {
    count = 0;
    if (error != kFileNoError) return;
    if (next_ == end_) refill();
    if (next_ == end_) return;
    count = static_cast<uint32_t>(std::min<size_t>(length, end_ - next_));
    std::memcpy(buffer, block_.data() + next_, count);
    next_ += count;
  }
  bool overBound() const { return over_bound_; }

 private:
  void refill() {
    next_ = end_ = 0;
    const size_t room = std::min(block_.size(), kSettingsMaxBytes - taken_);
    if (room == 0) {
      // One byte more tells a file of exactly the bound from a longer one.
      char probe = 0;
      uint32_t count = 0;
      file_->read(&probe, 1, count);
      over_bound_ = count != 0;
      fail(count != 0 ? kFileEnd : file_->error == kFileNoError ? kFileEnd : file_->error);
      return;
    }
    uint32_t count = 0;
    file_->read(block_.data(), static_cast<uint32_t>(room), count);
    if (count == 0) {
      fail(file_->error == kFileNoError ? kFileEnd : file_->error);
      return;
    }
    end_ = count;
    taken_ += count;
  }

  i_file* file_;
  std::vector<char> block_;
  size_t next_ = 0, end_ = 0, taken_ = 0;
  bool over_bound_ = false;
};

bool blankOrComment(const std::string& line) {
  return line.empty() || line[0] == '#' || line[0] == ';';
}

// "[name]" with nothing but blanks after the bracket; false for anything else that starts with '['.
bool sectionName(const std::string& line, std::string& name) {
  size_t close = line.find_last_not_of(" \t");
  if (close == std::string::npos || line[close] != ']' || close < 2) return false;
  name.assign(line, 1, close - 1);
  return true;
}
}  // namespace

SettingsLine FXKRegistry::readSettingsLine(std::string& line, size_t limit, i_file* stream) {
  line.clear();
  if (!stream) return SettingsLine::kEnd;
  bool consumed = false, too_long = false;
  for (;;) {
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
    if (line.size() < limit) line.push_back(c);
    else too_long = true;
  }
  if (!consumed) return SettingsLine::kEnd;
  return too_long ? SettingsLine::kTooLong : SettingsLine::kWhole;
}

void FXKRegistry::warn(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

SettingsPlace settingsPlace(const std::string& path, bool refuse_links) {
  os::FileStatus status;
  // A name that cannot be examined (a folder on the way that may not be entered) is not read.
  auto missing_or_foreign = [] { return errno == ENOENT ? SettingsPlace::kNone : SettingsPlace::kForeign; };
  if (os::files().PathStatus(path, &status, false) != 0) return missing_or_foreign();
  if (status.type == os::FileType::kSymlink) {
    if (refuse_links) return SettingsPlace::kLink;
    if (os::files().PathStatus(path, &status, true) != 0) return missing_or_foreign();
  }
  return status.type == os::FileType::kFile ? SettingsPlace::kFile : SettingsPlace::kForeign;
}

// The new file is as open to others as the old one was: a file an administrator had closed to
// them (it may hold the hash of a password) is not opened again by a write. Through the
// temporary's own name, never a link in its place.
bool FXKRegistry::keepPermissions(const FX::FXString& temporary) {
  os::FileStatus old;
  if (os::files().PathStatus(file_.text(), &old, true) != 0 || old.type != os::FileType::kFile) return true;
  const int fd = os::files().Open(temporary.text(), os::kOpenRead | os::kOpenNoFollow);
  if (fd < 0) return false;
  const bool kept = os::files().SetPermissions(fd, old.permissions & 0777) == 0;
  os::files().Close(fd);
  return kept;
}

SettingsPlace FXKRegistry::place() { return settingsPlace(file_.text(), refuse_links_); }

bool FXKRegistry::holds(const std::string& section, const std::string& name, const std::string& value) {
  auto one_line = [](const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; };
  return one_line(section) && one_line(name) && one_line(value) && !section.empty() && !name.empty() &&
         name.find('=') == std::string::npos && name[0] != '[' && name[0] != '#' && name[0] != ';' &&
         section.size() + 2 <= kSettingsMaxLine && name.size() + 1 + value.size() <= kSettingsMaxLine;
}

bool FXKRegistry::readSettings() {
  skipped_ = 0;
  cut_short_ = false;
  if (place() == SettingsPlace::kForeign) {
    warn("Settings file " + std::string(file_.text()) + ": not a regular file; it is neither read nor replaced.");
    return false;
  }
  i_file* stream = openSettingsRead(file_);
  if (!stream) return true;
  bounded_input input(stream);
  std::string line, section, name;
  int entries = 0;
  for (SettingsLine got; !cut_short_ && (got = readSettingsLine(line, kSettingsMaxLine, &input)) != SettingsLine::kEnd;) {
    // A line the bound broke off is not the file's line: it and the rest are left.
    if (input.overBound()) {
      cut_short_ = true;
      break;
    }
    if (got == SettingsLine::kTooLong || line.find('\0') != std::string::npos) {
      ++skipped_;
      continue;
    }
    if (blankOrComment(line)) continue;
    if (line[0] == '[') {
      // A malformed header leaves its entries without a section: they are skipped as well, not
      // filed under the section before it.
      if (sectionName(line, name)) section = name;
      else {
        section.clear();
        ++skipped_;
      }
      continue;
    }
    const size_t equals = line.find('=');
    if (section.empty() || equals == std::string::npos || equals == 0) {
      ++skipped_;
      continue;
    }
    if (entries >= kSettingsMaxEntries || (!existingSection(section.c_str()) && no() >= kSettingsMaxSections)) {
      cut_short_ = true;
      break;
    }
    line[equals] = 0;
    writeStringEntry(section.c_str(), line.c_str(), line.c_str() + equals + 1);
    ++entries;
  }
  if (input.overBound()) cut_short_ = true;
  // The last read marks the end (code 2); any other code is a failed read.
  const bool good = cut_short_ || input.error == kFileNoError || input.error == kFileEnd;
  closeSettingsStream(stream);
  setModified(false);
  const std::string file = file_.text();
  if (skipped_ > 0)
    warn("Settings file " + file + ": " + std::to_string(skipped_) + " malformed line" + (skipped_ == 1 ? "" : "s") +
         " skipped.");
  if (cut_short_)
    warn("Settings file " + file + ": more than " + std::to_string(kSettingsMaxBytes >> 20) + " MiB, " +
         std::to_string(kSettingsMaxSections) + " sections or " + std::to_string(kSettingsMaxEntries) +
         " entries; it was read only up to there, and what was not read is left out when the settings are "
         "written.");
  return good;
}

bool FXKRegistry::writeSettings() {
  if (!isModified()) return true;
  switch (place()) {
    case SettingsPlace::kNone:
    case SettingsPlace::kFile: break;
    case SettingsPlace::kForeign:
      warn("Settings file " + std::string(file_.text()) + ": not a regular file; it is left alone.");
      return false;
    case SettingsPlace::kLink:
      warn("Settings file " + std::string(file_.text()) +
           ": a symbolic link; it is left alone, and the file is not written through it.");
      return false;
  }
  std::string text;
  for (FX::FXint s = first(); s < size(); s = next(s)) {
    FX::FXStringDict* entries = data(s);
    text.append("[").append(key(s)).append("]\r\n");
    for (FX::FXint e = entries->first(); e < entries->size(); e = entries->next(e))
      text.append(entries->key(e)).append("=").append(entries->data(e)).append("\r\n");
    text.append("\r\n");
  }
  // Nothing is written through a link or over the file in place: a stale temporary (or a link in
  // its place) goes first, the new file is made without following links, flushed, then renamed.
  const FX::FXString temporary = file_ + ".new";
  FXWString wide_temporary = wideName(temporary);
  current_dir()->remove(wide_temporary.text());
  o_file* stream = openSettingsWrite(temporary);
  if (!stream) return false;
  uint32_t count = 0;
  if (text.size() > UINT32_MAX) stream->fail(kFileWriteError);
  else stream->write(text.data(), static_cast<uint32_t>(text.size()), count);
  if (count != text.size()) stream->fail(kFileWriteError);
  stream->flush();
  bool good = stream->error == kFileNoError;
  closeSettingsStream(stream);
  good = good && keepPermissions(temporary) && replaceSettingsFile(temporary);
  if (!good) {
    current_dir()->remove(wide_temporary.text());
    return false;
  }
  setModified(false);
  return true;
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
