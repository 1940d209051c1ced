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

// What stands at a settings file's name, links followed unless they are refused.
enum class SettingsPlace {
  kNone,     // nothing (a link to nothing too): the file is made there
  kFile,     // a regular file (or a link to one, when links are followed)
  kForeign,  // a device, a FIFO, a folder, a socket, or a name that cannot be examined
  kLink,     // a symbolic link, where links are refused
};
SettingsPlace settingsPlace(const std::string& path, bool refuse_links);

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
  // Gives the written temporary file the permissions of the file it replaces (none there: as
  // made); false when that could not be done.
  virtual bool keepPermissions(const FX::FXString& temporary);
  // One line of the stream into `line` without its line feed; carriage returns are dropped. A line
  // of more than `limit` bytes is read to its end and answered kTooLong (`line` keeps its first
  // `limit` bytes). kEnd when no byte was left; the read that brought nothing marks the stream.
  virtual SettingsLine readSettingsLine(std::string& line, size_t limit, i_file* stream);
  // Where the reader's and the writer's warnings go (standard error).
  virtual void warn(const std::string& text);
  // What stands at the file's name (settingsPlace).
  virtual SettingsPlace place();

  // Only a regular file (or none) is read or replaced. With links refused, a link in the file's
  // place is read through but never replaced: the write is refused, with a warning. Otherwise
  // the write puts the file in the link's place (the target is never written). For a file
  // kept for the whole machine, whose link someone else may have made.
  void refuseLinks() { refuse_links_ = true; }
  // Whether an entry goes into the file and comes back from it as it is: none of the texts holds
  // a line end, the name is not empty, holds no '=' and does not begin as a section or a comment
  // does, and neither the entry's line nor the section's is past kSettingsMaxLine.
  static bool holds(const std::string& section, const std::string& name, const std::string& value);

  // Reads the file into the registry (a missing file is an empty registry); false on a read error
  // and when the name holds something other than a regular file (a FIFO would hold the start for
  // ever): that is not opened, and a warning says so. Lines it cannot take (no section, no key,
  // no '=', a zero byte, longer than kSettingsMaxLine) are skipped and counted in one warning;
  // past a bound the rest of the file is not read, and a warning says so.
  virtual bool readSettings();
  // Writes every section when something changed and clears the changed flag; false when the file
  // could not be written whole (the flag then stays, so a later write tries again). The text goes
  // to "<file>.new" in the same folder, is flushed to the disk and then renamed over the file, so
  // the file is always either the old one or the new one whole. Nothing is written when the name
  // holds anything but a regular file or nothing (or a link, where links are refused): false then,
  // with a warning.
  virtual bool writeSettings();

  const FX::FXString& fileName() const { return file_; }
  // What the last readSettings skipped, and whether a bound stopped it.
  int skippedLines() const { return skipped_; }
  bool cutShort() const { return cut_short_; }

 private:
  FX::FXString file_;
  int skipped_ = 0;
  bool cut_short_ = false;
  bool refuse_links_ = false;
};

// Where the desktop program keeps its settings file: TABULON_SETTINGS when set (tests), else
// "<program>.ini" in the user's configuration folder ($XDG_CONFIG_HOME/<program>, else
// ~/.config/<program>). Empty when neither that variable nor a home folder is known.
FX::FXString userSettingsFile(const char* program);
// Makes the folders on the way to `file` that are missing (the file layer's make-directory).
void makeSettingsFolder(const FX::FXString& file);
