#pragma once
// The hand-over to the boot-time executor: when a queued step needs a volume the running system
// will not let go, the journal is written as a script for an executor that runs at the next start
// of the machine, beside a status file (whose first disk sector the executor writes its progress
// into) and a names file (the executor's texts in the user's language); the executor is then
// registered and the machine restarted.
//
// The executor lies outside this program and this system has no boot-execute list: every call
// that reaches the running system (the directory, where a file lies on its volume, the registry,
// the restart) goes through FXKBootTimeSystem, which tests replace and record.
#include <cstdint>
#include <string>
#include <vector>

#include "app/file.h"
#include "app/wstring.h"


// Failure codes of the set-up.
enum : uint32_t {
  kBootTimeOk = 0,
  kBootTimeNoRestart = 1,   // everything is in place but the machine did not restart
  kBootTimeChanged = 3,     // the partitions changed since the steps were queued
  kBootTimeWriteFailed = 4, // a file could not be written or prepared
  kBootTimeNotPrepared = 10 // no executor, or it could not be registered
};

// Registry value types the set-up reads and writes.
enum : uint32_t { kRegistryDword = 4, kRegistryMultiString = 7 };

class FXKBootTimeSystem {
 public:
  virtual ~FXKBootTimeSystem() = default;
  // The system directory: the executor and the three files live there.
  virtual std::string directory() = 0;
  // The name under which the engine knows the volume holding the file (a drive such as "C:").
  virtual std::u16string volumeOf(const std::string& path) = 0;
  // Asks the file system to keep the file uncompressed; false when the file cannot be opened.
  virtual bool storeUncompressed(const std::string& path) = 0;
  // The file's first cluster on its volume, counted from the volume's first data cluster; false
  // when the file does not start with one run at its offset 0.
  virtual bool firstCluster(const std::string& path, uint64_t* cluster) = 0;
  // The machine's registry: false when the key or the value cannot be opened, read or written.
  virtual bool readValue(const std::u16string& key, const std::u16string& name, uint32_t* type,
                         std::vector<uint8_t>* data) = 0;
  virtual bool writeValue(const std::u16string& key, const std::u16string& name, uint32_t type,
                          const std::vector<uint8_t>& data) = 0;
  // true when the restart was started.
  virtual bool restart() = 0;
};

// This machine's body: the directory from TABULON_BOOT_DIR (else the program's own), placement from
// the kernel's extent map (FIEMAP), no registry (so no executor is ever registered) and no
// restart.
FXKBootTimeSystem& linuxBootTimeSystem();

// The script of the queued steps for the executor; see the .cpp for the layout. 0 written; 1 no
// stream; 2 no local computer; 3 the partitions changed since the steps were queued; 4 a write
// failed. Afterwards the engine's journal is empty and its model is as read at the scan.
uint32_t writeOperationScript(o_file* stream);
// One entry of the names file: the key, then the text in double quotes, each on a line; units
// beyond 7-bit ASCII become blanks.
void writeNameEntry(const char* key, o_file* stream, const FXWString& text);
// Every entry of the names file; the two texts are left out when empty.
void writeNameEntries(o_file* stream, const FXWString& title, const FXWString& shutdown);
// Puts entry (and its terminating zero) at the end of a multi-string list, before the list's
// closing zero; the data behind it moves back.
void appendMultiStringEntry(std::vector<uint8_t>& data, const std::u16string& entry);

// The whole set-up for the engine's queued steps. Answers the failure code; on success the files
// are written, the executor registered and system.restart() asked. On a failure before the
// registration the script and the status file are removed.
uint32_t prepareBootTime(FXKBootTimeSystem& system, const FXWString& title, const FXWString& shutdown);
