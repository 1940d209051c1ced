#pragma once
// The per-user settings of the program: the toolkit's registry read from and written to one text file
// named after the program ("<program>.ini") through the file layer, with CR LF line ends whatever
// the file had.
#include <cstddef>

#include <fx.h>

#include "app/file.h"

class FXKRegistry : public FX::FXRegistry {
 public:
  // `file`: the settings file; relative names are taken from the directory the program started in.
  FXKRegistry(const FX::FXString& application, const FX::FXString& vendor, const FX::FXString& file);

  // The streams of the settings file, through the process's current directory of the file layer.
  // Null when the file cannot be opened. closeSettingsStream deletes either kind.
  virtual i_file* openSettingsRead(const FX::FXString& name);
  virtual o_file* openSettingsWrite(const FX::FXString& name);
  virtual void closeSettingsStream(file_object* stream);
  // One line of the stream into `buffer` (at most size - 1 bytes, then a zero); the line feed is
  // not stored, carriage returns are dropped, a longer line goes on as the next one. A read that
  // brings no byte marks the stream failed. True when a byte was consumed.
  virtual bool readSettingsLine(char* buffer, size_t size, i_file* stream);
  // A short write marks the stream bad (its error code), and every later write then does nothing.
  virtual void writeSettingsText(o_file* stream, const char* text);
  virtual void writeSettingsLineEnd(o_file* stream);

  // Reads the file into the registry (a missing file is an empty registry); false on a read error.
  virtual bool readSettings();
  // Writes every section when something changed and clears the changed flag; false when the file
  // could not be written whole (the flag then stays, so a later write tries again).
  virtual bool writeSettings();

  const FX::FXString& fileName() const { return file_; }

 private:
  FX::FXString file_;
};

// Where the desktop program keeps its settings file: TABULON_SETTINGS when set (tests), else
// "<program>.ini" in the user's configuration folder ($XDG_CONFIG_HOME/<program>, else
// ~/.config/<program>). Empty when neither that variable nor a home folder is known.
FX::FXString userSettingsFile(const char* program);
// Makes the folders on the way to `file` that are missing (the file layer's make-directory).
void makeSettingsFolder(const FX::FXString& file);
