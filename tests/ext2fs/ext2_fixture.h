#pragma once
// ext2/ext3 volumes made by mke2fs and filled by debugfs, alone in an image file, opened as the
// engine opens a partition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "generic/driver/iface.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/record.h"

namespace tabulon::test {

inline std::string Text(resizer::Message m) { return m ? resizer::MessageText(m) : "(success)"; }

// The format the processor changes; callers add block size and feature switches.
inline constexpr char kMke2fs[] = "mke2fs -q -F -I 128 -O ^resize_inode,^dir_index";

class Ext2Volume : public ::testing::Test {
 protected:
  void SetUp() override {
    resizer::RegisterNoFSProcessor();
    resizer::RegisterFileSystems();
    small_ = dir_.file("small");
    big_ = dir_.file("big");
    sparse_ = dir_.file("sparse");
    Run("head -c 5000 /dev/urandom > " + ShellQuote(small_));
    Run("head -c 5000000 /dev/urandom > " + ShellQuote(big_));
    // Over 2 GiB with one block of data at its end: the block map needs a triple-indirect tree.
    Run("truncate -s 2500M " + ShellQuote(sparse_) + " && echo tail | dd of=" + ShellQuote(sparse_) +
        " bs=1 seek=2621439900 conv=notrunc status=none");
  }

  static std::string Run(const std::string& command) {
    int rc = 0;
    std::string out = RunCommand(command + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
  }

  // A volume of bytes made by `mke2fs options` in a file of its own.
  std::string Make(const std::string& name, uint64_t bytes, const std::string& options) {
    std::string path = dir_.file(name);
    Run("rm -f " + ShellQuote(path) + " && truncate -s " + std::to_string(bytes) + " " + ShellQuote(path));
    Run(std::string(options) + " " + ShellQuote(path));
    return path;
  }

  // Writes, directories, links, special files and, when asked, extended attributes: 3 files
  // (one hard-linked, one over 2 GiB sparse, one with a double-indirect map), 2 more
  // directories, 2 symbolic links, 1 FIFO, 1 character and 1 block device.
  void Fill(const std::string& volume, bool xattrs) {
    std::string script = dir_.file("fill.debugfs");
    std::string text = "write " + small_ + " small\nmkdir d\nmkdir d/sub\nwrite " + big_ + " d/big\nwrite " + sparse_ +
                       " d/sparse\nsymlink fast /d/big\nsymlink d/slow /d/sub/" + std::string(100, 'a') +
                       "\nmknod fifo p\nmknod cdev c 1 3\ncd d\nmknod bdev b 8 1\ncd /\nln d/big hard\n"
                       "sif d/big links_count 2\nsif d/big uid 1000\nsif small gid 100\n";
    if (xattrs) text += "ea_set d/big user.test hello\nea_set small user.x 12345678901234567890\n";
    Run("printf '%s' " + ShellQuote(text) + " > " + ShellQuote(script));
    Debugfs(volume, "-f " + ShellQuote(script));
  }

  // The same fill with a 65 MiB sparse file in place of the 2.5 GiB one, so that a manifest can
  // hash it quickly (every manifest reads it whole, holes too); with 1 KiB blocks its last block
  // still needs a triple-indirect map, which starts past 64.26 MiB.
  void FillSmallSparse(const std::string& volume) {
    Run("truncate -s 65M " + ShellQuote(sparse_) + " && echo tail | dd of=" + ShellQuote(sparse_) +
        " bs=1 seek=68156840 conv=notrunc status=none");
    Fill(volume, true);
  }

  static std::string Debugfs(const std::string& volume, const std::string& args) {
    return Run("debugfs -w " + args + " " + ShellQuote(volume));
  }

  // `dumpe2fs -h [options]` as field -> value.
  static std::map<std::string, std::string> Dumpe2fs(const std::string& volume, const std::string& options = "") {
    std::map<std::string, std::string> fields;
    std::string out = RunCommand("dumpe2fs -h " + options + " " + ShellQuote(volume) + " 2>/dev/null");
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(at, end - at);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t value = line.find_first_not_of(" \t", colon + 1);
        fields[line.substr(0, colon)] = value == std::string::npos ? "" : line.substr(value);
      }
      at = end + 1;
    }
    return fields;
  }

  static uint32_t Number(const std::map<std::string, std::string>& fields, const std::string& key) {
    auto it = fields.find(key);
    return it == fields.end() ? UINT32_MAX : static_cast<uint32_t>(std::stoul(it->second));
  }

  // The blocks dumpe2fs lists free, by block number (blocks of the volume).
  static std::vector<bool> FreeBlocks(const std::string& volume) {
    const uint32_t blocks = Number(Dumpe2fs(volume), "Block count");
    std::vector<bool> listed(blocks == UINT32_MAX ? 0 : blocks, false);
    std::istringstream dump(RunCommand("dumpe2fs " + ShellQuote(volume) + " 2>/dev/null"));
    for (std::string line; std::getline(dump, line);) {
      const size_t at = line.find("  Free blocks: ");
      if (at == std::string::npos) continue;
      std::istringstream ranges(line.substr(at + 15));
      for (std::string range; std::getline(ranges, range, ',');) {
        unsigned long a = 0, b = 0;
        const int n = std::sscanf(range.c_str(), " %lu-%lu", &a, &b);
        if (n < 1) continue;
        if (n == 1) b = a;
        if (b >= listed.size()) ADD_FAILURE() << "free range past the end: " << range;
        for (unsigned long k = a; k <= b && k < listed.size(); ++k) listed[k] = true;
      }
    }
    return listed;
  }

  // e2fsck -fn: its exit code (0 = clean) and output.
  static int Fsck(const std::string& volume, std::string* out = nullptr) {
    int rc = 0;
    std::string text = RunCommand("e2fsck -fn " + ShellQuote(volume) + " 2>&1", &rc);
    if (out) *out = text;
    return rc;
  }

  static partition_info Whole(ImageDisk& disk, int32_t fs) { return Place(disk, 0, disk.last_sector + 1, fs); }

  // The ext2 volume of old_bytes at the start of the disk, grown in place to the disk's end by the
  // operation driver, as a resize asks it: the driver's answer.
  static std::string GrowInPlace(ImageDisk& disk, uint64_t old_bytes) {
    partition_info source = Whole(disk, FS_NONE);
    source.size = static_cast<uint32_t>(old_bytes / 512);
    source.detect = 1;
    partition_info destination = Whole(disk, FS_NONE);
    fs_params params;
    params.kind = FS_EXT2;
    uint8_t modified = 0;
    return Text(destination.CopyFrom(source, params, &modified));
  }

  // Every path below / with what debugfs says of it (type, mode, owner, size, links, flags, times,
  // attributes, device numbers, link text) and the sha256 of every regular file; inode and block
  // numbers are left out, since a relocation may change them.
  std::string Manifest(const std::string& volume) {
    std::vector<std::string> paths, dirs{""}, files;
    while (!dirs.empty()) {
      std::string dir = dirs.back();
      dirs.pop_back();
      std::string out =
          "\n" + RunCommand("debugfs -R " + ShellQuote("ls -p /" + dir) + " " + ShellQuote(volume) + " 2>/dev/null");
      size_t at = 0;
      while ((at = out.find("\n/", at)) != std::string::npos) {
        ++at;
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        // /inode/mode/uid/gid/name/size/
        std::vector<std::string> f;
        size_t from = 1;
        for (size_t slash; (slash = line.find('/', from)) != std::string::npos; from = slash + 1)
          f.push_back(line.substr(from, slash - from));
        if (f.size() < 5 || f[4].empty() || f[4] == "." || f[4] == "..") continue;
        std::string path = dir.empty() ? f[4] : dir + "/" + f[4];
        paths.push_back(path);
        if (f[1].rfind("040", 0) == 0) dirs.push_back(path);
        if (f[1].rfind("100", 0) == 0) files.push_back(path);
      }
    }
    std::sort(paths.begin(), paths.end());
    std::string script = dir_.file("manifest.debugfs");
    std::string text;
    for (const std::string& p : paths) text += "stat \"/" + p + "\"\n";
    Run("printf '%s' " + ShellQuote(text) + " > " + ShellQuote(script));
    std::string stats = RunCommand("debugfs -f " + ShellQuote(script) + " " + ShellQuote(volume) + " 2>/dev/null");
    std::string manifest;
    size_t at = 0;
    bool skip = false;
    while (at < stats.size()) {
      size_t end = stats.find('\n', at);
      if (end == std::string::npos) end = stats.size();
      std::string line = stats.substr(at, end - at);
      at = end + 1;
      if (line.rfind("debugfs: ", 0) == 0) {
        skip = false;
        manifest += line.substr(9) + "\n";
        continue;
      }
      if (line.rfind("BLOCKS:", 0) == 0) skip = true;
      if (skip || line.rfind("File ACL:", 0) == 0 || line.empty()) continue;
      if (line.rfind("Inode:", 0) == 0) line = line.substr(line.find("Type:"));
      manifest += "  " + line + "\n";
    }
    for (const std::string& f : files)
      manifest += f + " " +
                  RunCommand("debugfs -R " + ShellQuote("cat \"/" + f + "\"") + " " + ShellQuote(volume) +
                             " 2>/dev/null | sha256sum");
    return manifest;
  }

  TempDir dir_;
  std::string small_, big_, sparse_;
};

}  // namespace tabulon::test
