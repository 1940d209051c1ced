#pragma once
// Shared pieces of the ReiserFS tests: volumes made by mkreiserfs, the engine's record of a
// whole-image volume, and what reiserfsck, debugreiserfs and blkid say about a volume.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "generic/driver/iface.h"
#include "tests/fat/fat_fixture.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/record.h"

namespace tabulon::test::reiserfs {

using fat::BlkidValue;
using fat::Sh;
using fat::Text;
using resizer::Message;

// A sparse file of `mib` MiB holding a new volume; format "3.5" or "3.6".
inline std::string MakeVolume(const TempDir& dir, const std::string& name, uint32_t mib, const std::string& format,
                              uint64_t file_mib = 0) {
  const std::string path = dir.file(name);
  Sh("truncate -s " + std::to_string(mib) + "M " + ShellQuote(path));
  Sh("mkreiserfs -f -q --format " + format + " " + ShellQuote(path));
  if (file_mib > mib) Sh("truncate -s " + std::to_string(file_mib) + "M " + ShellQuote(path));
  return path;
}

struct FsckResult {
  bool clean = false;
  uint32_t directories = 0, other_files = 0;
  std::string output;
};

// `reiserfsck --check`, answering its confirmation.
inline FsckResult Fsck(const std::string& image) {
  FsckResult r;
  int rc = -1;
  r.output = RunCommand("yes Yes | reiserfsck --check " + ShellQuote(image) + " 2>&1", &rc);
  // Asked only to check, reiserfsck still mends some things (a journal header, for one) and
  // says so: a volume it had to mend is not clean.
  r.clean = rc == 0 && r.output.find("No corruptions found") != std::string::npos &&
            r.output.find("fixed") == std::string::npos;
  std::smatch m;
  if (std::regex_search(r.output, m, std::regex(R"(Directories (\d+))"))) r.directories = std::stoul(m[1]);
  if (std::regex_search(r.output, m, std::regex(R"(Other files (\d+))"))) r.other_files = std::stoul(m[1]);
  return r;
}

// A number debugreiserfs prints for the superblock, e.g. "Root block" or "Free blocks".
inline uint64_t DebugValue(const std::string& image, const std::string& key) {
  const std::string out = RunCommand("debugreiserfs " + ShellQuote(image) + " 2>&1");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(key + R"([^:\n]*: (\d+))"))) {
    ADD_FAILURE() << "debugreiserfs shows no " << key << "\n" << out;
    return 0;
  }
  return std::stoull(m[1]);
}

inline partition_info Volume(ImageDisk& disk, uint32_t first = 0, uint32_t size = 0) {
  return Place(disk, first, size ? size : disk.last_sector + 1 - first, FS_REISERFS);
}

inline std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
inline std::vector<uint8_t> Le16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

inline uint32_t PeekLe32(const std::string& image, uint64_t at) {
  const std::vector<uint8_t> b = PeekBytes(image, at, 4);
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
}

}  // namespace tabulon::test::reiserfs
