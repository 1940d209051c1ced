#include "app/machine_registry.h"

#include <cstdlib>

#include <fx.h>

#include "app/wstring_fox.h"

FXKMachineRegistry::FXKMachineRegistry(const FXWString& vendor, const FXWString& application)
    : key_(FXWString(u"SOFTWARE\\") + vendor + FXWString(u"\\") + application) {}

FXWString FXKMachineRegistry::keyPath(const FXWString& section) const {
  return section.isEmpty() ? key_ : key_ + FXWString(u"\\") + section;
}

std::string FXKMachineRegistry::storePath() {
  const char* path = std::getenv("TABULON_MACHINE_SETTINGS");
  return path && *path ? path : "/etc/tabulon/machine.ini";
}

FXWString FXKMachineRegistry::readString(const FXWString& section, const FXWString& name,
                                         const FXWString& fallback) const {
  FX::FXSettings store;
  if (!store.parseFile(storePath().c_str(), false)) return fallback;
  const FX::FXString key = toFXString(keyPath(section)), entry = toFXString(name);
  const FX::FXchar* value = store.readStringEntry(key.text(), entry.text(), nullptr);
  if (!value || !*value) return fallback;
  return fromFXString(value);
}

bool FXKMachineRegistry::writeString(const FXWString& section, const FXWString& name, const FXWString& value) {
  FX::FXSettings store;
  const std::string path = storePath();
  // Entries read are marked as changed: the file is written whole, other keys included. A missing
  // file is an empty machine key.
  store.parseFile(path.c_str(), true);
  const FX::FXString key = toFXString(keyPath(section)), entry = toFXString(name), text = toFXString(value);
  if (!store.writeStringEntry(key.text(), entry.text(), text.text())) return false;
  return store.unparseFile(path.c_str());
}
