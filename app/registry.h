#pragma once
// The per-user settings of the program: the toolkit's registry read from and written to one text file
// named after the program ("<program>.ini") through the file layer, with CR LF line ends whatever
// the file had. The file is outside bytes: a line the registry cannot take is skipped, and the load
// stops at bounds no settings file of the program comes near, so a damaged or hostile file costs
// neither the start nor more than a moment.
#include <cstddef>
#include <string>

#include <fx.h>

#include "app/file.h"

// Bounds of a settings file: its bytes, one line's bytes, its sections and its entries. The program
// itself writes a few dozen entries in about twenty sections.
inline constexpr size_t kSettingsMaxBytes = size_t{1} << 20;
inline constexpr size_t kSettingsMaxLine = 4096;
inline constexpr int kSettingsMaxSections = 256;
inline constexpr int kSettingsMaxEntries = 4096;

enum class SettingsLine { kEnd, kWhole, kTooLong };

class FXKRegistry : public FX::FXRegistry {
 public:
  // `file`: the settings file; relative names are taken from the directory the program started in.
  FXKRegistry(const FX::FXString& application, const FX::FXString& vendor, const FX::FXString& file);

  // The streams of the settings file, through the process's current directory of the file layer.
  // Null when the file cannot be opened. closeSettingsStream deletes either kind. A file opened
  // for writing is new: a symbolic link at its name is not followed (the open fails).
  virtual i_file* openSettingsRead(const FX::FXString& name);
  virtual o_file* openSettingsWrite(const FX::FXString& name);
  virtual void closeSettingsStream(file_object* stream);
  // Puts the written temporary file in the settings file's place (a rename: a link in that place is
  // replaced, never followed) and flushes the folder, so the rename itself reaches the disk; false
  // when either could not be done.
  virtual bool replaceSettingsFile(const FX::FXString& temporary);
  // One line of the stream into `line` without its line feed; carriage returns are dropped. A line
  // of more than `limit` bytes is read to its end and answered kTooLong (`line` keeps its first
  // `limit` bytes). kEnd when no byte was left; the read that brought nothing marks the stream.
  virtual SettingsLine readSettingsLine(std::string& line, size_t limit, i_file* stream);
  // Where the reader's warnings go (standard error).
  virtual void warn(const std::string& text);

  // Reads the file into the registry (a missing file is an empty registry); false on a read error.
  // Lines it cannot take (no section, no key, no '=', a zero byte, longer than kSettingsMaxLine)
  // are skipped and counted in one warning; past a bound the rest of the file is not read, and a
  // warning says so.
  virtual bool readSettings();
  // Writes every section when something changed and clears the changed flag; false when the file
  // could not be written whole (the flag then stays, so a later write tries again). The text goes
  // to "<file>.new" in the same folder, is flushed to the disk and then renamed over the file, so
  // the file is always either the old one or the new one whole.
  virtual bool writeSettings();

  const FX::FXString& fileName() const { return file_; }
  // What the last readSettings skipped, and whether a bound stopped it.
  int skippedLines() const { return skipped_; }
  bool cutShort() const { return cut_short_; }

 private:
  FX::FXString file_;
  int skipped_ = 0;
  bool cut_short_ = false;
};

// Where the desktop program keeps its settings file: TABULON_SETTINGS when set (tests), else
// "<program>.ini" in the user's configuration folder ($XDG_CONFIG_HOME/<program>, else
// ~/.config/<program>). Empty when neither that variable nor a home folder is known.
FX::FXString userSettingsFile(const char* program);
// Makes the folders on the way to `file` that are missing (the file layer's make-directory).
void makeSettingsFolder(const FX::FXString& file);
