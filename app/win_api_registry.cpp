// The registry operations of the text-API layer over the machine settings file: a key path below
// the machine root ("SOFTWARE\Vendor\Application\MAIN") is a section of the file, a value an entry.
// The file is read for each call and written whole after each change, under one lock, so two
// threads of the program never write it over each other. It is read and written as the user's
// settings file is (app/registry.h): bounded reading, and a new file renamed over the old one, so
// a failed write leaves the old file whole. A link in its place is read through but never
// written: the file holds the start-up password of the whole machine, and whoever made the link
// chose where that would land. A value the file cannot keep as it is (a line end in it) is
// refused rather than written as something else.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <fx.h>

#include "app/machine_registry.h"
#include "app/registry.h"
#include "app/win_api.h"
#include "app/win_api_text.h"
#include "platform/os/files.h"

struct FXKKeyObject {
  std::string path;  // UTF-8, '\' between names; empty for the root
};

namespace {

FXKKeyObject machineRoot;
std::mutex storeLock;

using namespace winapi;

constexpr char kDwordPrefix[] = "dword:";

// The machine's file as one registry of sections; every section is written back with a change.
class Store : public FXKRegistry {
 public:
  Store() : FXKRegistry(FX::FXString::null, FX::FXString::null, FXKMachineRegistry::storePath().c_str()) {
    refuseLinks();
  }
  // A change is written back only over a file that was read whole: what a read left out would be
  // lost with the write.
  void loadWhole() { whole_ = readSettings() && !cutShort(); }
  bool saveWhole() { return whole_ && writeSettings(); }

 private:
  bool whole_ = false;
};

void loadStore(Store& store) { store.loadWhole(); }

bool saveStore(Store& store) { return store.saveWhole(); }

// The machine key is not ours to change when the file (or, before it exists, its folder) is not.
bool storeWritable() {
  const std::string path = FXKMachineRegistry::storePath();
  if (os::files().Exists(path)) return os::files().MayWrite(path);
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return os::files().MayWrite(folder);
}

bool pathBelow(FXKKey key, const UChar* subKey, std::string& path) {
  if (!key) return false;
  std::string sub;
  if (subKey && !toUtf8(subKey, sub)) return false;
  if (sub.empty() || sub.front() == '\\' || sub.back() == '\\') {
    path = key->path;
    return sub.empty();
  }
  path = key->path.empty() ? sub : key->path + "\\" + sub;
  return true;
}

// Every section at or below `path`, and whether `path` itself is one.
std::vector<std::string> sectionsBelow(const FX::FXSettings& store, const std::string& path, bool* self) {
  std::vector<std::string> below;
  if (self) *self = false;
  const std::string prefix = path.empty() ? std::string() : path + "\\";
  for (FX::FXint p = store.first(); p < store.size(); p = store.next(p)) {
    const std::string section = store.key(static_cast<FX::FXuint>(p));
    if (section == path && self) *self = true;
    if (section.size() > prefix.size() && section.compare(0, prefix.size(), prefix) == 0) below.push_back(section);
  }
  return below;
}

bool keyExists(const FX::FXSettings& store, const std::string& path) {
  bool self = false;
  return path.empty() || !sectionsBelow(store, path, &self).empty() || self;
}

// A value's type and bytes as the caller sees them: strings are UTF-16 with their NUL.
bool decodeValue(const char* stored, uint32_t& type, std::vector<uint8_t>& bytes) {
  const size_t length = std::strlen(stored);
  if (length == sizeof kDwordPrefix - 1 + 8 && std::strncmp(stored, kDwordPrefix, sizeof kDwordPrefix - 1) == 0 &&
      std::strspn(stored + sizeof kDwordPrefix - 1, "0123456789abcdef") == 8) {
    const uint32_t value = static_cast<uint32_t>(std::strtoul(stored + sizeof kDwordPrefix - 1, nullptr, 16));
    type = kRegDword;
    bytes.resize(4);
    std::memcpy(bytes.data(), &value, 4);
    return true;
  }
  std::u16string text;
  if (!fromUtf8(stored, text)) return false;
  type = kRegString;
  bytes.resize((text.size() + 1) * 2);
  std::memcpy(bytes.data(), text.c_str(), bytes.size());
  return true;
}

int32_t answerValue(const char* stored, uint32_t* type, uint8_t* data, uint32_t* bytes) {
  uint32_t kind = 0;
  std::vector<uint8_t> value;
  if (!decodeValue(stored, kind, value)) return kInvalidParameter;
  if (type) *type = kind;
  const auto needed = static_cast<uint32_t>(value.size());
  if (!data) {
    if (bytes) *bytes = needed;
    return kSuccess;
  }
  if (!bytes) return kInvalidParameter;
  const uint32_t room = *bytes;
  *bytes = needed;
  if (room < needed) return kMoreData;
  std::memcpy(data, value.data(), needed);
  return kSuccess;
}

// A name into the caller's buffer: `units` holds the room with the NUL and receives the length
// without it.
int32_t answerName(const std::string& name, UChar* buffer, uint32_t* units) {
  std::u16string text;
  if (!units || !fromUtf8(name, text)) return kInvalidParameter;
  if (!buffer || *units <= text.size()) return kMoreData;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  *units = static_cast<uint32_t>(text.size());
  return kSuccess;
}

std::vector<std::string> valueNames(FX::FXSettings& store, const std::string& path) {
  std::vector<std::string> names;
  if (FX::FXStringDict* section = store.find(path.c_str())) {
    for (FX::FXint p = section->first(); p < section->size(); p = section->next(p))
      names.push_back(section->key(static_cast<FX::FXuint>(p)));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `use` on the store holding the named value of `key`, under the store's lock; the missing
// value answers kFileNotFound before `use` is asked.
template <typename Use>
int32_t withValue(FXKKey key, const UChar* name, Use use) {
  std::string entry;
  if (!key || !toUtf8(name, entry)) return kInvalidParameter;
  std::lock_guard<std::mutex> hold(storeLock);
  Store store;
  loadStore(store);
  if (entry.empty() || !store.existingEntry(key->path.c_str(), entry.c_str())) return kFileNotFound;
  return static_cast<int32_t>(use(store, entry));
}

}  // namespace

FXKKey const kLocalMachineKey = &machineRoot;

int32_t FXKWinApi::RegOpenKeyEx(FXKKey key, const UChar* subKey, uint32_t, uint32_t, FXKKey* result) {
  std::string path;
  if (!result || !pathBelow(key, subKey, path)) return kInvalidParameter;
  *result = nullptr;
  std::lock_guard<std::mutex> hold(storeLock);
  Store store;
  loadStore(store);
  if (!keyExists(store, path)) return kFileNotFound;
  *result = new FXKKeyObject{path};
  return kSuccess;
}

int32_t FXKWinApi::RegCreateKeyEx(FXKKey key, const UChar* subKey, uint32_t, const UChar*, uint32_t, uint32_t, void*,
                                  FXKKey* result, uint32_t* disposition) {
  std::string path;
  if (!result || !pathBelow(key, subKey, path) || path.empty()) return kInvalidParameter;
  *result = nullptr;
  // A key's path is a section line of the file.
  if (!FXKRegistry::holds(path, "-", std::string())) return kInvalidParameter;
  std::lock_guard<std::mutex> hold(storeLock);
  if (!storeWritable()) return kAccessDenied;
  Store store;
  loadStore(store);
  if (disposition) *disposition = keyExists(store, path) ? kOpenedExistingKey : kCreatedNewKey;
  *result = new FXKKeyObject{path};
  return kSuccess;
}

int32_t FXKWinApi::RegCloseKey(FXKKey key) {
  if (!key) return kInvalidParameter;
  if (key != kLocalMachineKey) delete key;
  return kSuccess;
}

int32_t FXKWinApi::RegEnumKeyEx(FXKKey key, uint32_t index, UChar* name, uint32_t* nameUnits, uint32_t*,
                                UChar* keyClass, uint32_t* classUnits, FXKFileTime* lastWrite) {
  if (!key) return kInvalidParameter;
  std::set<std::string> children;
  {
    std::lock_guard<std::mutex> hold(storeLock);
    Store store;
    loadStore(store);
    const size_t skip = key->path.empty() ? 0 : key->path.size() + 1;
    for (const std::string& section : sectionsBelow(store, key->path, nullptr))
      children.insert(section.substr(skip, section.find('\\', skip) - skip));
  }
  if (index >= children.size()) return kNoMoreItems;
  // Keys here have no class and the file keeps no times.
  if (keyClass && classUnits && *classUnits > 0) keyClass[0] = 0;
  if (classUnits) *classUnits = 0;
  if (lastWrite) *lastWrite = FXKFileTime{};
  return answerName(*std::next(children.begin(), index), name, nameUnits);
}

int32_t FXKWinApi::RegEnumValue(FXKKey key, uint32_t index, UChar* name, uint32_t* nameUnits, uint32_t*,
                                uint32_t* type, uint8_t* data, uint32_t* bytes) {
  if (!key) return kInvalidParameter;
  std::lock_guard<std::mutex> hold(storeLock);
  Store store;
  loadStore(store);
  const std::vector<std::string> names = valueNames(store, key->path);
  if (index >= names.size()) return kNoMoreItems;
  const int32_t named = answerName(names[index], name, nameUnits);
  if (named != kSuccess) return named;
  return answerValue(store.readStringEntry(key->path.c_str(), names[index].c_str(), ""), type, data, bytes);
}

int32_t FXKWinApi::RegDeleteKey(FXKKey key, const UChar* subKey) {
  std::string path;
  if (!pathBelow(key, subKey, path)) return kInvalidParameter;
  if (path.empty()) return kAccessDenied;
  std::lock_guard<std::mutex> hold(storeLock);
  Store store;
  loadStore(store);
  bool self = false;
  // As on Windows NT, a key with keys below it stays.
  if (!sectionsBelow(store, path, &self).empty()) return kAccessDenied;
  if (!self) return kFileNotFound;
  if (!storeWritable()) return kAccessDenied;
  store.deleteSection(path.c_str());
  return saveStore(store) ? kSuccess : kAccessDenied;
}

int32_t FXKWinApi::RegSetValueEx(FXKKey key, const UChar* name, uint32_t, uint32_t type, const uint8_t* data,
                                 uint32_t bytes) {
  std::string entry, text;
  // A settings file entry needs a name: the unnamed default value cannot be kept.
  if (!key || key->path.empty() || !toUtf8(name, entry) || entry.empty() || (!data && bytes)) return kInvalidParameter;
  if (type == kRegString) {
    std::u16string units(reinterpret_cast<const char16_t*>(data), bytes / 2);
    units.resize(std::min(units.size(), units.find(u'\0')));
    if (!toUtf8(units.c_str(), text)) return kInvalidParameter;
  } else if (type == kRegDword && bytes == 4) {
    uint32_t value = 0;
    std::memcpy(&value, data, 4);
    char stored[16];
    std::snprintf(stored, sizeof stored, "%s%08x", kDwordPrefix, value);
    text = stored;
  } else {
    return kInvalidParameter;
  }
  if (!FXKRegistry::holds(key->path, entry, text)) return kInvalidParameter;
  std::lock_guard<std::mutex> hold(storeLock);
  if (!storeWritable()) return kAccessDenied;
  Store store;
  loadStore(store);
  if (!store.writeStringEntry(key->path.c_str(), entry.c_str(), text.c_str())) return kInvalidParameter;
  return saveStore(store) ? kSuccess : kAccessDenied;
}

int32_t FXKWinApi::RegQueryValueEx(FXKKey key, const UChar* name, uint32_t*, uint32_t* type, uint8_t* data,
                                   uint32_t* bytes) {
  return withValue(key, name, [&](Store& store, const std::string& entry) {
    return answerValue(store.readStringEntry(key->path.c_str(), entry.c_str(), ""), type, data, bytes);
  });
}

int32_t FXKWinApi::RegDeleteValue(FXKKey key, const UChar* name) {
  return withValue(key, name, [&](Store& store, const std::string& entry) {
    if (!storeWritable()) return kAccessDenied;
    store.deleteEntry(key->path.c_str(), entry.c_str());
    return saveStore(store) ? kSuccess : kAccessDenied;
  });
}
