/*
 * Reads and writes text values under one machine-wide key through winApi. Each call builds its
 * full key path, opens the key, uses it and closes it again, so no handle outlives a call.
 */
#include "app/machine_registry.h"

#include <cstdlib>
#include <vector>

#include "app/win_api.h"

FXKMachineRegistry::FXKMachineRegistry(const FXWString& vendor, const FXWString& application)
    : key_(FXWString(u"SOFTWARE\\") + vendor + FXWString(u"\\") + application) {}

FXWString FXKMachineRegistry::keyPath(const FXWString& section) const {
  return section.isEmpty() ? key_ : key_ + FXWString(u"\\") + section;
}

std::string FXKMachineRegistry::storePath() {
  const char* path = std::getenv("TABULON_MACHINE_SETTINGS");
  // A variable that is set but empty counts as unset.
  return path && *path ? path : "/etc/tabulon/machine.ini";
}

// Both go through the text-API layer, which keeps the machine key in the settings file.
FXWString FXKMachineRegistry::readString(const FXWString& section, const FXWString& name,
                                         const FXWString& fallback) const {
  FXWString path = keyPath(section), entry = name;
  FXKKey key = nullptr;
  if (winApi->RegOpenKeyEx(kLocalMachineKey, path.text(), 0, 0, &key) != winapi::kSuccess) return fallback;
  uint32_t type = 0, bytes = 0;
  std::vector<uint8_t> data;
  // With no data buffer this call yields only the type and the size in bytes, which sizes the
  // buffer for the second query.
  int32_t result = winApi->RegQueryValueEx(key, entry.text(), nullptr, &type, nullptr, &bytes);
  if (result == winapi::kSuccess && type == winapi::kRegString) {
    data.resize(bytes);
    result = winApi->RegQueryValueEx(key, entry.text(), nullptr, &type, data.data(), &bytes);
  }
  winApi->RegCloseKey(key);
  // Two bytes are just the NUL, so an empty value also gives the fallback; "AB" takes 6 bytes, and
  // 6 / 2 - 1 leaves 2 units.
  if (result != winapi::kSuccess || type != winapi::kRegString || bytes < 4) return fallback;
  // The text without its NUL.
  return FXWString(reinterpret_cast<const UChar*>(data.data()), static_cast<int>(bytes / 2 - 1));
}

bool FXKMachineRegistry::writeString(const FXWString& section, const FXWString& name, const FXWString& value) {
  FXWString path = keyPath(section), entry = name, text = value;
  FXKKey key = nullptr;
  // Creating opens the key if it already exists.
  if (winApi->RegCreateKeyEx(kLocalMachineKey, path.text(), 0, nullptr, 0, 0, nullptr, &key, nullptr) !=
      winapi::kSuccess)
    return false;
  // The size counts the NUL, at two bytes a unit, as readString expects.
  const auto bytes = static_cast<uint32_t>((text.length() + 1) * 2);
  const int32_t result = winApi->RegSetValueEx(key, entry.text(), 0, winapi::kRegString,
                                               reinterpret_cast<const uint8_t*>(text.text()), bytes);
  winApi->RegCloseKey(key);
  return result == winapi::kSuccess;
}
