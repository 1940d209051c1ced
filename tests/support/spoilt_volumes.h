#pragma once
// Volumes damaged by hand the way a person's disks get damaged, for the tests of what the program
// says of them. Each takes a volume file its tool made (at byte 0) and spoils it in place.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/endian.h"
#include "tests/support/disk_image.h"
#include "tests/support/temp_dir.h"

namespace tabulon::test {

inline bool SpoilShell(const std::string& command) {
  int rc = 0;
  const std::string out = RunCommand(command + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return rc == 0;
}

// A FAT12/16 volume (mkfs.fat): two files of the root, the second's directory entry pointed at the
// first's clusters. fsck.fat -n says they "share clusters".
inline void CrossLinkFat(const std::string& volume) {
  if (!SpoilShell("head -c 300000 /dev/urandom > " + ShellQuote(volume + ".a") + " && head -c 300000 /dev/urandom > " +
                  ShellQuote(volume + ".b") + " && mcopy -i " + ShellQuote(volume) + " " + ShellQuote(volume + ".a") +
                  " ::/A.BIN && mcopy -i " + ShellQuote(volume) + " " + ShellQuote(volume + ".b") + " ::/B.BIN"))
    return;
  const std::vector<uint8_t> boot = PeekBytes(volume, 0, 512);
  // The label mkfs.fat leaves in the root comes first, when there is one: the files are found by name.
  const uint64_t root = (uint64_t{le16(&boot[14])} + uint64_t{boot[16]} * le16(&boot[22])) * 512;
  const std::vector<uint8_t> entries = PeekBytes(volume, root, 32 * 16);
  int a = -1, b = -1;
  for (int i = 0; i < 16; ++i) {
    if (std::memcmp(&entries[i * 32], "A       BIN", 11) == 0) a = i;
    if (std::memcmp(&entries[i * 32], "B       BIN", 11) == 0) b = i;
  }
  ASSERT_TRUE(a >= 0 && b >= 0) << "the two files in the root";
  PokeBytes(volume, root + uint64_t(b) * 32 + 26, {entries[a * 32 + 26], entries[a * 32 + 27]});
}

// An ext2 volume of 1 KiB blocks (mke2fs -b 1024): group 1's block bitmap named far past the end.
// e2fsck -fn says "Corrupt group descriptor" (and reads on through the backup).
inline void SpoilGroupDescriptor(const std::string& volume) {
  PokeBytes(volume, 2048 + 32, {0xF0, 0xFF, 0xFF, 0x7F});
}

// An NTFS volume (mkntfs): a file is written, and its own MFT record loses its signature.
// ntfsresize -i -f says "NTFS is inconsistent".
inline void SpoilMftRecord(const std::string& volume) {
  if (!SpoilShell("head -c 50000 /dev/urandom > " + ShellQuote(volume + ".c") + " && ntfscp " + ShellQuote(volume) +
                  " " + ShellQuote(volume + ".c") + " /c.bin"))
    return;
  const std::vector<uint8_t> boot = PeekBytes(volume, 0, 512);
  const uint64_t cluster = uint64_t{le16(&boot[11])} * boot[13];
  const uint64_t mft = le64(&boot[0x30]) * cluster;
  const char16_t name[] = u"c.bin";
  const std::vector<uint8_t> wanted(reinterpret_cast<const uint8_t*>(name), reinterpret_cast<const uint8_t*>(name) + 10);
  for (uint64_t r = 16; r < 128; ++r) {
    const std::vector<uint8_t> record = PeekBytes(volume, mft + r * 1024, 1024);
    if (std::memcmp(record.data(), "FILE", 4) != 0) continue;
    if (std::search(record.begin(), record.end(), wanted.begin(), wanted.end()) == record.end()) continue;
    PokeBytes(volume, mft + r * 1024, {'B', 'A', 'A', 'D'});
    return;
  }
  ADD_FAILURE() << "no record of c.bin";
}

// The volume of partition (start, size) of the image taken out, spoilt and put back.
template <typename Spoil>
void SpoilPartition(const TempDir& dir, const std::string& image, uint64_t start, uint64_t size, Spoil spoil) {
  const std::string volume = dir.file("spoilt-volume.img");
  if (!SpoilShell(DdSectors(image, start, volume, 0, size))) return;
  spoil(volume);
  SpoilShell(DdSectors(volume, 0, image, start, size, "conv=notrunc"));
}

}  // namespace tabulon::test
