#pragma once
// Machine-wide string settings (the start-up password lives here), apart from the per-user
// settings file. The machine key is SOFTWARE\<vendor>\<application>; this system keeps it in one
// settings file for the machine: the file TABULON_MACHINE_SETTINGS names, else
// /etc/tabulon/machine.ini. Each key path is a section of that file. Reads and writes go through
// the registry operations of the text-API layer (app/win_api.h), which own that file.
#include <string>

#include "app/wstring.h"

class FXKMachineRegistry {
 public:
  FXKMachineRegistry(const FXWString& vendor, const FXWString& application);

  // The value, or `fallback` when the file, the key or the value is missing or the value is empty.
  FXWString readString(const FXWString& section, const FXWString& name, const FXWString& fallback) const;
  // false when the file cannot be written.
  bool writeString(const FXWString& section, const FXWString& name, const FXWString& value);

  // SOFTWARE\<vendor>\<application>, then \<section> when the section is not empty.
  FXWString keyPath(const FXWString& section) const;
  static std::string storePath();

 private:
  FXWString key_;
};
