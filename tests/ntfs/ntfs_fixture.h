#pragma once
// Shared pieces of the NTFS tests: volumes made by mkntfs and filled through an ntfs-3g mount,
// byte-level access to their records for corruption fixtures, and what ntfsls, ntfscat,
// ntfsinfo, ntfsresize and ntfsfix say about them.
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "generic/driver/iface.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/ntfs_mount.h"

namespace tabulon::test::ntfs {

using resizer::Message;

inline std::string Text(Message m) { return m ? resizer::MessageText(m) : "(success)"; }

// Runs a command and fails the test when it does not succeed. The ntfs-3g tools print warnings
// between the lines they list, so a listing is read without them.
inline std::string Sh(const std::string& command, bool with_errors = true) {
  int rc = 0;
  std::string out = RunCommand(command + (with_errors ? " 2>&1" : " 2>/dev/null"), &rc);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

inline partition_info Whole(ImageDisk& disk) {
  partition_info info;
  info.disk = &disk;
  info.sector_size = 512;
  info.begin = 0;
  info.size = disk.last_sector + 1;
  info.fs = FS_NONE;
  info.detect = 1;
  return info;
}

// Filling goes through ntfs-3g's FUSE mount, which needs root and /dev/fuse.
inline bool CanMount() { return ::geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0; }

// A sparse image of bytes made by `mkntfs -Q -F` with the given cluster size.
inline std::string MakeNtfs(const TempDir& dir, const std::string& name, uint64_t bytes, uint32_t cluster,
                            const std::string& label = "ORIGINAL") {
  const std::string image = MakeImage(dir, name, {bytes, "", {}});
  Sh("mkntfs -Q -F -q -c " + std::to_string(cluster) + " -L " + ShellQuote(label) + " -H 255 -S 63 " +
     ShellQuote(image));
  return image;
}

// Mounts the image with ntfs-3g, lets fill write through the mount point, and unmounts; the
// mount does not outlive the test, even one killed part way.
inline void WithMount(const TempDir& dir, const std::string& image, const std::function<void(const std::string&)>& fill) {
  const std::string mp = dir.file("mnt");
  Sh("mkdir -p " + ShellQuote(mp));
  NtfsMount mount(image, mp);
  fill(mp);
}

inline void WriteFile(const std::string& path, size_t bytes, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) chunk[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// A tree with a deep directory, a hard link, a file written in pieces between other files so
// that it is fragmented, a file with so many names that it has an attribute list and, where
// clusters are at most 4 KB (larger ones the engine refuses with such streams), a sparse file
// whose runs outgrow its record and a compressed file. Made by calls of this process on the
// mount: a shell or Python start per step cost seconds a volume under load.
inline void FillTree(const std::string& mp, uint32_t cluster) {
  namespace fs = std::filesystem;
  fs::create_directories(mp + "/deep/er/still deeper");
  WriteFile(mp + "/deep/er/still deeper/bottom.txt", 777, 1);
  WriteFile(mp + "/one cluster.bin", cluster, 2);
  WriteFile(mp + "/empty", 0, 3);
  WriteFile(mp + "/resident.txt", 300, 4);
  WriteFile(mp + "/deep/big.dat", 1 << 20, 5);
  fs::create_hard_link(mp + "/deep/big.dat", mp + "/deep/er/big link.dat");
  fs::create_directory(mp + "/frag");
  for (int k = 0; k < 12; ++k) WriteFile(mp + "/frag/s" + std::to_string(k), 2 * cluster, 10 + k);
  for (int k = 0; k < 12; k += 2) ASSERT_TRUE(fs::remove(mp + "/frag/s" + std::to_string(k)));
  WriteFile(mp + "/frag/fragmented.bin", 9 * cluster + 100, 30);
  // Names enough to outgrow one record: the file gets an attribute list.
  fs::create_directory(mp + "/names");
  WriteFile(mp + "/names/many names.txt", 5000, 9);
  for (int k = 0; k < 14; ++k)
    fs::create_hard_link(mp + "/names/many names.txt",
                         mp + "/names/another rather long name for the same file " + std::to_string(k));
  if (cluster > 4096) return;
  {
    // A piece every other stretch: each is a run of its own, so the runlist outgrows the record.
    std::ofstream sparse(mp + "/sparse.bin", std::ios::binary);
    for (uint32_t i = 0; i < 1200; ++i) {
      sparse.seekp(static_cast<std::streamoff>(uint64_t{i} * 2 * cluster));
      const std::string piece(cluster, static_cast<char>(i % 251));
      sparse.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    ASSERT_TRUE(sparse.flush()) << "sparse.bin";
  }
  fs::create_directory(mp + "/packed");
  // ntfs-3g's attribute bits, big-endian: 0x800 is compressed, taken by the files made in it.
  const char compressed[4] = {0, 0, 8, 0};
  ASSERT_EQ(::setxattr((mp + "/packed").c_str(), "system.ntfs_attrib_be", compressed, sizeof compressed, 0), 0);
  std::ofstream words(mp + "/packed/words.txt", std::ios::binary);
  for (int k = 0; k < 40000; ++k) words << "compress me, ";
  ASSERT_TRUE(words.flush()) << "words.txt";
}

// What the ntfs-3g tools list: files (non-directory records past the system ones), directories,
// extra names, the bytes of the files' unnamed streams, and used clusters of $Bitmap.
struct ToolCounts {
  uint32_t files = 0, dirs = 0, extra_names = 0;
  uint64_t bytes = 0;
  uint64_t used_clusters = 0;
};

inline ToolCounts JudgeCounts(const std::string& image, uint32_t clusters) {
  ToolCounts c;
  const std::string listing = Sh("ntfsls -f -R -a -s -i -l -F -p / " + ShellQuote(image), false);
  std::map<uint64_t, uint32_t> names;
  std::set<uint64_t> dirs{5};
  std::map<uint64_t, uint64_t> sizes;
  std::istringstream in(listing);
  std::string line;
  std::regex entry(R"(^\s*(\d+)\s+(\d+)\s+\w+ +\d+ [\d:]+ \d+ (.*)$)");
  for (std::smatch m; std::getline(in, line);) {
    if (!std::regex_match(line, m, entry)) continue;
    const std::string name = m[3];
    if (name == "./" || name == "../") continue;
    const uint64_t inode = std::stoull(m[1]);
    if (!name.empty() && name.back() == '/') {
      dirs.insert(inode);
    } else {
      ++names[inode];
      sizes[inode] = std::stoull(m[2]);
    }
  }
  c.dirs = static_cast<uint32_t>(dirs.size());
  for (auto [inode, count] : names) {
    if (inode <= 15) continue;
    ++c.files;
    c.extra_names += count - 1;
    c.bytes += sizes[inode];
  }
  std::string bits = Sh("ntfscat -f " + ShellQuote(image) + " '$Bitmap' | xxd -p -c 256", false);
  uint64_t used = 0, bit = 0;
  for (size_t i = 0; i + 1 < bits.size(); i += 2) {
    if (bits[i] == '\n') { --i; continue; }
    const unsigned byte = std::stoul(bits.substr(i, 2), nullptr, 16);
    for (int b = 0; b < 8 && bit < clusters; ++b, ++bit) used += byte >> b & 1;
  }
  c.used_clusters = used;
  return c;
}

// Every file of the volume with its size (ntfsls -l) and the sha256 of its content, read through
// a read-only ntfs-3g mount: one mount and one sha256sum a volume where ntfscat and sha256sum per
// file took seconds under load.
inline std::string Manifest(const std::string& image) {
  namespace fs = std::filesystem;
  const std::string sizes = Sh("ntfsls -f -R -l -p / " + ShellQuote(image) +
                                   " | sed -E 's/ [A-Z][a-z]{2} [0-9]+ [0-9:]+ [0-9]{4} / /' | sort",
                               false);
  const TempDir dir;
  const std::string mp = dir.file("ro");
  fs::create_directory(mp);
  std::vector<std::string> paths;
  std::string sums;
  {
    NtfsMount mount(image, mp, "ro");
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(mp))
      if (!e.is_directory()) paths.push_back(e.path().string().substr(mp.size()));
    std::sort(paths.begin(), paths.end());
    std::string command = "sha256sum --";
    for (const std::string& p : paths) command.append(" ").append(ShellQuote(mp + p));
    if (!paths.empty()) sums = Sh(command, false);
  }
  // sha256sum answers "<hash>  <mount point><path>" in the order given.
  std::istringstream lines(sums);
  std::string hashes, line;
  for (size_t i = 0; std::getline(lines, line); ++i) {
    if (i >= paths.size() || line.size() < 66 || line.compare(64, 2, "  ") != 0 ||
        line.compare(66, std::string::npos, mp + paths[i]) != 0) {
      ADD_FAILURE() << "sha256sum answered " << line;
      break;
    }
    hashes += paths[i] + " " + line.substr(0, 64) + "\n";
  }
  EXPECT_FALSE(hashes.empty()) << "no file hashed";
  return sizes + hashes;
}

// The volume's own judges accept it.
inline void ExpectToolsAccept(const std::string& image) {
  Sh("ntfsfix -n " + ShellQuote(image));
  Sh("ntfsresize -i -f " + ShellQuote(image));
  Sh("ntfsinfo -m -f " + ShellQuote(image));
}

// Byte offsets of a volume for fixtures: where record n starts (within the first $MFT run) and
// where its attributes of a type are.
struct Layout {
  uint32_t cluster = 0;
  uint64_t mft = 0;
  uint32_t record = 1024;
  uint64_t Record(uint32_t n) const { return mft + uint64_t{n} * record; }
};

inline Layout ReadLayout(const std::string& image) {
  const std::vector<uint8_t> b = PeekBytes(image, 0, 512);
  Layout l;
  l.cluster = (b[11] | b[12] << 8) * b[13];
  uint64_t lcn = 0;
  for (int i = 0; i < 8; ++i) lcn |= uint64_t{b[48 + i]} << (8 * i);
  l.mft = lcn * l.cluster;
  const int8_t per = static_cast<int8_t>(b[64]);
  l.record = per < 0 ? 1u << -per : per * l.cluster;
  return l;
}

// Offset within the record of its first attribute of type, or 0.
inline uint32_t AttributeAt(const std::string& image, const Layout& l, uint32_t n, uint32_t type) {
  const std::vector<uint8_t> r = PeekBytes(image, l.Record(n), l.record);
  uint32_t at = r[20] | r[21] << 8;
  while (at + 8 <= r.size()) {
    const uint32_t t = r[at] | r[at + 1] << 8 | r[at + 2] << 16 | uint32_t{r[at + 3]} << 24;
    if (t == 0xFFFFFFFF) return 0;
    if (t == type) return at;
    at += r[at + 4] | r[at + 5] << 8;
  }
  return 0;
}

// The record number of a path, as ntfsinfo names it.
inline uint32_t InodeOf(const std::string& image, const std::string& path) {
  const std::string out = Sh("ntfsinfo -f -F " + ShellQuote(path) + " " + ShellQuote(image) + " | head -20");
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(Dumping Inode (\d+))"))) {
    ADD_FAILURE() << "no record number for " << path << "\n" << out;
    return 0;
  }
  return static_cast<uint32_t>(std::stoul(m[1]));
}

}  // namespace tabulon::test::ntfs
