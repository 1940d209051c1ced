#pragma once
// Shared pieces of the FAT tests: volumes made by mkfs.fat and filled by mtools, the engine's
// record of a whole-image volume, and what fsck.fat, minfo and blkid say about it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>

#include "generic/driver/iface.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/record.h"

namespace tabulon::test::fat {

using resizer::Message;

inline std::string Text(Message m) { return m ? resizer::MessageText(m) : "(success)"; }

// Runs a command and fails the test when it does not succeed.
inline std::string Sh(const std::string& command) {
  int rc = 0;
  std::string out = RunCommand(command + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

// The whole image as one volume whose kind detection finds.
inline partition_info Whole(ImageDisk& disk, int32_t fs = FS_NONE) {
  partition_info info = Place(disk, 0, disk.last_sector + 1, fs);
  info.detect = 1;
  return info;
}

// What `fsck.fat -n -v` counts: entries other than the root, used and total clusters.
struct FsckCounts {
  int rc = -1;
  uint32_t files = 0, used = 0, clusters = 0;
  std::string output;
};

inline FsckCounts Fsck(const std::string& image) {
  FsckCounts c;
  c.output = RunCommand("fsck.fat -n -v " + ShellQuote(image) + " 2>&1", &c.rc);
  std::smatch m;
  if (std::regex_search(c.output, m, std::regex(R"((\d+) files, (\d+)/(\d+) clusters)"))) {
    c.files = std::stoul(m[1]);
    c.used = std::stoul(m[2]);
    c.clusters = std::stoul(m[3]);
  }
  return c;
}

// One number of `minfo` ("cluster size: 4 sectors" gives 4 for "cluster size").
inline uint64_t MinfoValue(const std::string& image, const std::string& key) {
  std::string out = RunCommand("minfo -i " + ShellQuote(image) + " :: 2>&1");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(key + R"([:=] ?(\d+))"))) {
    ADD_FAILURE() << "minfo has no " << key << "\n" << out;
    return 0;
  }
  return std::stoull(m[1]);
}

// Free bytes as mdir counts them.
inline uint64_t MdirFreeBytes(const std::string& image) {
  std::string out = RunCommand("mdir -i " + ShellQuote(image) + " :: 2>&1");
  std::smatch m;
  std::string digits;
  if (std::regex_search(out, m, std::regex(R"(([\d ]+) bytes free)"))) {
    for (char ch : std::string(m[1]))
      if (ch != ' ') digits += ch;
  }
  if (digits.empty()) {
    ADD_FAILURE() << "mdir shows no free bytes\n" << out;
    return 0;
  }
  return std::stoull(digits);
}

inline std::string BlkidValue(const std::string& image, const std::string& tag) {
  std::string out = RunCommand("blkid -p -o value -s " + tag + " " + ShellQuote(image));
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline void WriteFile(const std::string& path, size_t bytes, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF));
}

// A tree with long names, deep directories, empty files, a file of exactly one cluster and
// enough root entries to take the FAT32 root past one cluster.
inline void MakeTree(const std::string& root, uint32_t cluster_bytes) {
  Sh("mkdir -p " + ShellQuote(root + "/deep/er/and/deeper/still/there/at last"));
  WriteFile(root + "/deep/er/and/deeper/still/there/at last/the bottom file.txt", 777, 1);
  WriteFile(root + "/Exactly one cluster.bin", cluster_bytes, 2);
  WriteFile(root + "/EMPTY.TXT", 0, 3);
  WriteFile(root + "/deep/empty with a long name", 0, 4);
  WriteFile(root + "/deep/er/big.dat", 300000, 5);
  Sh("mkdir -p " + ShellQuote(root + "/A Directory With A Rather Long Name"));
  for (int i = 0; i < 24; ++i)
    WriteFile(root + "/root file number " + std::to_string(i) + " with a long name.txt", 100 + i * 613, 6 + i);
  for (int i = 0; i < 6; ++i) WriteFile(root + "/A Directory With A Rather Long Name/F" + std::to_string(i), 4000 * i, 40 + i);
}

// Puts the tree on the volume, then makes one file fragmented: small files are written, every
// other one deleted, and a file larger than each hole written after them.
inline void Fill(const std::string& image, const std::string& tree, uint32_t cluster_bytes) {
  const std::string i = " -i " + ShellQuote(image);
  Sh("mcopy -s" + i + " " + ShellQuote(tree) + "/* ::/");
  Sh("mmd" + i + " ::/frag");
  for (int k = 0; k < 8; ++k) {
    const std::string small = tree + "/../small" + std::to_string(k);
    WriteFile(small, cluster_bytes, 60 + k);
    Sh("mcopy" + i + " " + ShellQuote(small) + " ::/frag/S" + std::to_string(k));
  }
  for (int k = 0; k < 8; k += 2) Sh("mdel" + i + " ::/frag/S" + std::to_string(k));
  // mtools takes the FAT32 information sector's next-free hint; without one it searches from
  // the start and finds the holes.
  const std::vector<uint8_t> type = PeekBytes(image, 82, 8);
  if (std::string(type.begin(), type.end()) == "FAT32   ") PokeBytes(image, 512 + 492, {0xFF, 0xFF, 0xFF, 0xFF});
  const std::string big = tree + "/../fragmented";
  WriteFile(big, cluster_bytes * 3 + 100, 70);
  Sh("mcopy" + i + " " + ShellQuote(big) + " ::/frag/FRAGMENT.BIN");
}

// An image of bytes made one FAT volume by mkfs.fat with options, holding the tree of MakeTree,
// filled as Fill does; its path.
inline std::string MakeFilledVolume(const TempDir& dir, const std::string& name, uint64_t bytes,
                                    const std::string& options, uint32_t cluster_bytes) {
  const std::string image = MakeImage(dir, name, {bytes, "", {}});
  Sh("mkfs.fat " + options + " " + ShellQuote(image));
  const std::string tree = dir.file("tree");
  Sh("mkdir -p " + ShellQuote(tree));
  MakeTree(tree, cluster_bytes);
  Fill(image, tree, cluster_bytes);
  return image;
}

// A volume inside a larger image, as mtools addresses it.
inline std::string At(const std::string& image, uint64_t sector) {
  return ShellQuote(image + "@@" + std::to_string(sector * 512));
}

// Every file and directory with its size, times and attributes (mdir -/ -a, mattrib -/), and the
// sha256 of each file mcopy reads back.
inline std::string Manifest(const TempDir& dir, const std::string& image, uint64_t sector) {
  const std::string out = dir.file("extract");
  RunCommand("rm -rf " + ShellQuote(out) + " && mkdir -p " + ShellQuote(out));
  Sh("mcopy -s -n -m -i " + At(image, sector) + " ::/ " + ShellQuote(out));
  return Sh("mdir -/ -a -i " + At(image, sector) + " :: | grep -v 'bytes free'") +
         Sh("mattrib -/ -i " + At(image, sector) + " ::") +
         Sh("cd " + ShellQuote(out) + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum");
}

}  // namespace tabulon::test::fat
