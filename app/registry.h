#pragma once
// The per-user settings of the program: the toolkit's registry read from and written to one text file
// named after the program ("<program>.ini"), with CR LF line ends whatever the file had.
#include <cstddef>
#include <cstdio>

#include <fx.h>

class FXKRegistry : public FX::FXRegistry {
 public:
  // `file`: the settings file; relative names are taken from the directory the program started in.
  FXKRegistry(const FX::FXString& application, const FX::FXString& vendor, const FX::FXString& file);

  // Reads the file into the registry (a missing file is an empty registry); false on a read error.
  bool readSettings();
  // Writes every section when something changed and clears the changed flag; false when the file
  // could not be written whole.
  bool writeSettings();

  // One line of the stream into `buffer` (at most size - 1 bytes, then a zero); the line feed is
  // not stored, carriage returns are dropped, a longer line goes on as the next one. True when a
  // byte was consumed.
  static bool readSettingsLine(char* buffer, size_t size, std::FILE* stream);

  const FX::FXString& fileName() const { return file_; }

 private:
  FX::FXString file_;
};
