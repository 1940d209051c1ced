#pragma once
// The source disk that copy and restore tests share: FAT16, ext2 and raw partitions, primary
// and logical, with files, boot loader bytes and raw data; and the judges of a copy: sfdisk -d,
// the file systems' checkers and the files read by the file systems' own tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/interface_fixture.h"

namespace tabulon::test {

// A FAT16 primary, an ext2 primary, and an extended partition with a raw logical and a FAT16
// logical; the extended partition ends at sector 77824 (38 MiB).
inline const char* kLayout =
    "label: dos\n"
    "label-id: 0x1234abcd\n"
    "start=2048, size=16384, type=6, bootable\n"
    "start=18432, size=16384, type=83\n"
    "start=36864, size=40960, type=5\n"
    "start=38912, size=8192, type=83\n"
    "start=49152, size=16384, type=6\n";

struct Part {
  int number;
  uint64_t start, size;
  const char* checker;  // null: raw data, compared by its hash only
};
inline const Part kParts[] = {{1, 2048, 16384, "fsck.fat -n"},
                       {2, 18432, 16384, "e2fsck -fn"},
                       {5, 38912, 8192, nullptr},
                       {6, 49152, 16384, "fsck.fat -n"}};

class DiskCopyFixture : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();  // the FAT and ext2 processors
  }
  std::string Source() {
    const std::string files = dir.file("files");
    RunCommand("mkdir -p " + ShellQuote(files + "/sub") + " && head -c 300000 /dev/urandom > " +
               ShellQuote(files + "/big.bin") + " && echo hello > " + ShellQuote(files + "/sub/a.txt"));
    // The partition file is the last word; the shell passes it in as $0.
    const std::string fat = "sh -c 'mkfs.vfat -F 16 -s 1 \"$0\" >/dev/null && mcopy -s -i \"$0\" " + ShellQuote(files) +
                            "/* ::/'";
    std::string image = MakeImage(dir, "source.img",
                                  {40ull << 20, kLayout, {{1, fat}, {2, "mkfs.ext2 -q -F -b 1024 -I 128 -O ^resize_inode,^dir_index -d " + ShellQuote(files)}, {6, fat}}});
    std::vector<uint8_t> raw(8192 * 512 / 4);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    PokeBytes(image, 38912ull * 512 + 4096, raw);
    // Boot loader bytes between the master boot record and the first partition.
    PokeBytes(image, 5 * 512, std::vector<uint8_t>(1000, 0x5A));
    return image;
  }
  // sha256 of the partition's files, read by the file system's own tools.
  std::string Files(const std::string& image, const Part& p) {
    const std::string part = dir.file("files.part");
    RunCommand(DdSectors(image, p.start, part, 0, p.size));
    const std::string q = ShellQuote(part);
    std::string out;
    for (const char* file : {"big.bin", "sub/a.txt"}) {
      const std::string f = file;
      const std::string read = std::string(p.checker).rfind("fsck.fat", 0) == 0
                                   ? "mtype -i " + q + " ::/" + f
                                   : "debugfs -R 'cat /" + f + "' " + q + " 2>/dev/null";
      out += RunCommand(read + " | sha256sum");
    }
    return out;
  }
  std::string Dump(const std::string& image) {
    std::string out = RunCommand("sfdisk -d " + ShellQuote(image));
    for (size_t at; (at = out.find(image)) != std::string::npos;) out.replace(at, image.size(), 1, 'X');
    return out;
  }
  // The checker's verdict on one partition, extracted to its own file.
  int Check(const std::string& image, const Part& p) {  // the checker's exit code
    const std::string part = dir.file("check.part");
    RunCommand(DdSectors(image, p.start, part, 0, p.size));
    int code = 0;
    std::string out = RunCommand(std::string(p.checker) + " " + ShellQuote(part) + " 2>&1", &code);
    EXPECT_EQ(code, 0) << p.checker << " on partition " << p.number << ":\n" << out;
    return code;
  }
  // One partition of a copy judged against the source's: raw data by its hash, a file system
  // by its checker and its files. A processor's copy may write its own fields for the new disk
  // (the FAT boot sector's geometry, for one), so only raw partitions must be byte-equal.
  // The target's partition may lie elsewhere than the source's (target_start).
  void ExpectCopied(const std::string& target, const std::string& source, const Part& p, uint64_t target_start = 0) {
    SCOPED_TRACE(p.number);
    Part on_target = p;
    if (target_start) on_target.start = target_start;
    if (!p.checker) {
      EXPECT_EQ(SectorsSha256(target, on_target.start, p.size), SectorsSha256(source, p.start, p.size));
      return;
    }
    EXPECT_EQ(Check(target, on_target), 0);
    EXPECT_EQ(Files(target, on_target), Files(source, p));
    EXPECT_EQ(Files(target, on_target),
              RunCommand("cd " + ShellQuote(dir.file("files")) + " && sha256sum < big.bin && sha256sum < sub/a.txt"));
  }
};

}  // namespace tabulon::test
