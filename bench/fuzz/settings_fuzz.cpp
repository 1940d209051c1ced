// libFuzzer target for the settings-file reader: the input is a settings file. It is read, written
// back (to memory) and read again; the second reading must skip nothing and hold the same entries.
// Run with run-settings-fuzz.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/registry.h"
#include "app/files/posix_file.h"

namespace {
// A settings file from memory: the input, or what the first registry wrote.
class MemoryRegistry : public FXKRegistry {
 public:
  explicit MemoryRegistry(const std::string& bytes) : FXKRegistry("Tabulon", "Kestrin", "fuzz.ini"), bytes_(bytes) {}
  i_file* openSettingsRead(const FX::FXString&) override {
    const int fd = memfd_create("settings-fuzz", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (!bytes_.empty() && ::write(fd, bytes_.data(), bytes_.size()) != static_cast<ssize_t>(bytes_.size())) {
      ::close(fd);
      return nullptr;
    }
    ::lseek(fd, 0, SEEK_SET);
    return new posix_file(fd);
  }
  o_file* openSettingsWrite(const FX::FXString&) override { return new Sink(written); }
  bool replaceSettingsFile(const FX::FXString&) override { return true; }
  void warn(const std::string&) override {}
  std::string written;

 private:
  class Sink : public o_file {
   public:
    explicit Sink(std::string& out) : out_(out) {}
    void write(const void* buffer, uint32_t length, uint32_t& count) override {
      out_.append(static_cast<const char*>(buffer), length);
      count = length;
    }

   private:
    std::string& out_;
  };
  std::string bytes_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryRegistry first(std::string(reinterpret_cast<const char*>(data), size));
  first.readSettings();
  first.setModified(true);
  if (!first.writeSettings()) abort();
  MemoryRegistry second(first.written);
  second.readSettings();
  if (second.skippedLines() != 0 || second.cutShort() || second.no() != first.no()) abort();
  for (FX::FXint s = first.first(); s < first.size(); s = first.next(s)) {
    FX::FXStringDict* entries = first.data(s);
    for (FX::FXint e = entries->first(); e < entries->size(); e = entries->next(e))
      if (std::strcmp(second.readStringEntry(first.key(s), entries->key(e), "\x01"), entries->data(e)) != 0) abort();
  }
  return 0;
}
