// libFuzzer target over the machine settings file as the start-up password is read from it: the
// input is the whole file. Its stored password is read and classified, every key and value of
// the machine root is walked through the text-API layer, and a value that was read is written
// back and must read back the same. Built only by run-password-fuzz.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/machine_registry.h"
#include "program/program_password.h"
#include "app/registry.h"
#include "app/win_api.h"

namespace {

// Kept for the whole run (never freed, so the exit handler still finds it).
const std::string& machineFile() {
  static const std::string* path = [] {
    char folder[] = "/tmp/password-fuzz-XXXXXX";
    if (!mkdtemp(folder)) abort();
    auto* file = new std::string(std::string(folder) + "/machine.ini");
    setenv("TABULON_MACHINE_SETTINGS", file->c_str(), 1);
    // The folder goes with the run.
    std::atexit([] {
      const std::string& made = machineFile();
      unlink(made.c_str());
      unlink((made + ".new").c_str());
      rmdir(made.substr(0, made.rfind('/')).c_str());
    });
    return file;
  }();
  return *path;
}

// The file as the machine store reads it, its warnings kept quiet.
class Quiet : public FXKRegistry {
 public:
  explicit Quiet(const std::string& file) : FXKRegistry(FX::FXString::null, FX::FXString::null, file.c_str()) {}
  void warn(const std::string&) override {}
};

// Every key below `key` and every value in each, as a caller of the text-API layer meets them.
size_t walk(FXKKey key, int depth) {
  size_t seen = 0;
  UChar name[256];
  uint8_t data[512];
  for (uint32_t i = 0;; ++i) {
    uint32_t units = 256, type = 0, bytes = sizeof data;
    if (winApi->RegEnumValue(key, i, name, &units, nullptr, &type, data, &bytes) == winapi::kNoMoreItems) break;
    seen += bytes;
  }
  for (uint32_t i = 0; depth < 8; ++i) {
    uint32_t units = 256;
    if (winApi->RegEnumKeyEx(key, i, name, &units, nullptr, nullptr, nullptr, nullptr) != winapi::kSuccess) break;
    FXKKey below = nullptr;
    if (winApi->RegOpenKeyEx(key, name, 0, 0, &below) == winapi::kSuccess) {
      seen += walk(below, depth + 1);
      winApi->RegCloseKey(below);
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& file = machineFile();
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) abort();

  FXKMachineRegistry registry(FXWString(u"Kestrin"), FXWString(u"Tabulon"));
  const program_password::Stored stored = program_password::read(registry);
  // A state agrees with its value: a set password is a yescrypt string, and none opens with an
  // empty entry only.
  if (!stored.value.empty() && program_password::classify(stored.value) != stored.state) abort();
  if (stored.state == program_password::State::kSet && stored.value.compare(0, 3, "$y$") != 0) abort();
  if (program_password::matches(FXWString(), stored) != (stored.state == program_password::State::kNone)) abort();

  const size_t seen = walk(kLocalMachineKey, 0);

  // What was read is kept by a write and comes back the same, unless the file went past the
  // reader's bounds (a change is then refused, so that what was not read is not lost).
  Quiet whole(file);
  const bool read_whole = whole.readSettings() && !whole.cutShort();
  const FXWString main(u"MAIN"), password(u"Password");
  const FXWString value = registry.readString(main, password, FXWString());
  if (read_whole && !value.isEmpty()) {
    if (!registry.writeString(main, password, value)) abort();
    if (registry.readString(main, password, FXWString()) != value) abort();
  }
  unlink((file + ".new").c_str());
  return seen == SIZE_MAX;  // keeps the walk from being optimised away
}
