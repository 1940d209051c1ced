// Boot sectors and volumes spoiled byte by byte: each gives the error the engine names, and a
// check never writes.
#include <gtest/gtest.h>

#include "library/endian.h"
#include "ntfs/fs_ntfs.h"
#include "tests/ntfs/ntfs_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::ntfs;

namespace {

class NtfsCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
  }
  // Open and full check of the whole image by a processor of our own; the error text or success.
  static std::string CheckOutcome(const std::string& image, NTFSProcessor* out = nullptr) {
    ImageDisk disk(image);
    NTFSProcessor own;
    // A caller that passes out can read the processor's results afterwards, such as warnings or
    // mft_records. It must not use it for further reading, because the disk it was given ends with
    // this call.
    NTFSProcessor& p = out ? *out : own;
    p.SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
    return Text(CatchToMessage([&] {
      p.Open();
      p.Check(false, false, nullptr);
    }));
  }
  TempDir dir_;
};

// The low bytes of v, lowest first, as NTFS stores numbers: Le(1024, 2) is {0x00, 0x04}. Higher
// bytes are dropped.
std::vector<uint8_t> Le(uint64_t v, int bytes) {
  std::vector<uint8_t> out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

TEST_F(NtfsCheck, BootSectorFields) {
  struct Case {
    const char* name;
    uint32_t cluster;
    uint64_t offset;
    std::vector<uint8_t> bytes;
    const char* outcome;
  };
  // The byte at 64 is signed: positive counts clusters, negative is a power of two in bytes. 0xF5
  // is -11, so 2048 bytes or 4 sectors; 0xF8 is -8, so 256 bytes, less than a sector; 2 clusters
  // of 64 KB make 128 KB. Offsets 44 and 52 are the fifth bytes of the fields at 40 and 48, so a 1
  // there adds 2^32. The last row claims 131072 + 8 sectors in a partition of 131072.
  const Case cases[] = {
      {"as made", 4096, 0, {}, "(success)"},
      {"no 0xAA55", 4096, 510, {0x55, 0x55}, "Invalid format"},
      {"other OEM name", 4096, 3, {'M', 'S', 'D', 'O', 'S', '5', '.', '0'}, "Invalid format"},
      {"1024-byte sectors", 4096, 11, Le(1024, 2), "Invalid format"},
      {"3 sectors per cluster", 4096, 13, {3}, "Invalid format"},
      // 0xF5 is a valid code (4-sector records); the records, really 2 sectors, then fail.
      {"records of 0xF5", 4096, 64, {0xF5}, "File record corrupted"},
      {"records of 0xF8", 4096, 64, {0xF8}, "Invalid format"},
      {"records of one 512-byte cluster", 512, 64, {0x01}, "File record corrupted"},
      {"records of 2 clusters of 64 KB", 65536, 64, {0x02}, "Invalid format"},
      {"no index block size", 4096, 68, {0}, "Invalid format"},
      {"total sectors past 32 bits", 4096, 44, {1}, "Invalid format"},
      {"$MFT LCN past 32 bits", 4096, 52, {1}, "Invalid format"},
      {"$MFT at LCN 0", 4096, 48, Le(0, 4), "Invalid format"},
      {"$MFTMirr where $MFT is", 4096, 56, Le(4, 4), "Invalid format"},
      {"$MFT past the clusters", 4096, 48, Le(1 << 20, 4), "Invalid format"},
      {"one cluster larger than the partition", 4096, 40, Le((64 << 20) / 512 + 8, 8), "Invalid partition size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so that no damage carries over; the row without bytes shows that the
    // untouched volume passes.
    const std::string image = MakeNtfs(dir_, "vol.img", 64 << 20, c.cluster);
    if (!c.bytes.empty()) PokeBytes(image, c.offset, c.bytes);
    EXPECT_EQ(CheckOutcome(image), c.outcome);
  }
}

// Volumes spoiled where a record, a runlist or a bitmap lives; the image is hashed before and
// after the check to show that nothing was written.
TEST_F(NtfsCheck, CorruptionGivesItsError) {
  if (!CanMount()) GTEST_SKIP() << "filling NTFS fixtures needs root and /dev/fuse for ntfs-3g";
  const std::string clean = MakeNtfs(dir_, "clean.img", 32 << 20, 4096);
  WithMount(dir_, clean, [&](const std::string& mp) {
    // 3 * 4096 + 5 bytes take four clusters and cannot fit in a file record, so a.bin and b.bin
    // have mapping pairs to spoil.
    WriteFile(mp + "/a.bin", 3 * 4096 + 5, 1);
    WriteFile(mp + "/b.bin", 2 * 4096, 2);
    WriteFile(mp + "/small.txt", 100, 3);
  });
  // Offsets are taken once from the clean image and hold for every copy made from it below.
  const Layout l = ReadLayout(clean);
  const uint32_t a = InodeOf(clean, "/a.bin"), b = InodeOf(clean, "/b.bin");
  const uint32_t a_data = AttributeAt(clean, l, a, 0x80), b_data = AttributeAt(clean, l, b, 0x80);
  ASSERT_TRUE(a_data && b_data);
  // Image offset of a non-resident attribute's mapping pairs, whose place within the attribute is
  // stored at byte 32 of its header.
  auto pairs_of = [&](uint32_t n, uint32_t at) {
    const std::vector<uint8_t> r = PeekBytes(clean, l.Record(n) + at, 72);
    return l.Record(n) + at + le16(r.data() + 32);
  };
  const std::vector<uint8_t> a_pairs = PeekBytes(clean, pairs_of(a, a_data), 8);
  // The first byte of a run gives the size of its length field in the low half and of its cluster
  // field in the high half. The cases below rely on a one-byte length: they write the length at +1
  // and the cluster at +2.
  ASSERT_EQ(a_pairs[0] & 0x0F, 1) << "a.bin's run length fits one byte";
  const unsigned a_offset_bytes = a_pairs[0] >> 4;
  uint64_t a_lcn = 0;
  // Cluster fields are relative to the run before; the first run has none before it, so this is
  // the cluster number itself.
  for (unsigned i = 0; i < a_offset_bytes; ++i) a_lcn |= uint64_t{a_pairs[2 + i]} << (8 * i);
  // Where $Bitmap, record 6, keeps its data: the start of its first run, in bytes. The cluster
  // field follows the header byte and the length field, hence the index 1 + (p[0] & 0x0F).
  const uint64_t bitmap_at = [&] {
    const uint32_t at = AttributeAt(clean, l, 6, 0x80);
    const std::vector<uint8_t> r = PeekBytes(clean, l.Record(6) + at, 80);
    const std::vector<uint8_t> p = PeekBytes(clean, l.Record(6) + at + le16(r.data() + 32), 8);
    uint64_t lcn = 0;
    for (unsigned i = 0; i < (p[0] >> 4u); ++i) lcn |= uint64_t{p[1 + (p[0] & 0x0F) + i]} << (8 * i);
    return lcn * l.cluster;
  }();
  // 8192 clusters would fill the image, but the backup boot sector takes the last sector, so only
  // 8191 are whole.
  const uint32_t clusters = (32u << 20) / 4096 - 1;
  NTFSProcessor judge;
  ASSERT_EQ(CheckOutcome(clean, &judge), "(success)");
  // A formatted record that is not in use, between the system files and ours.
  uint32_t free_record = 0;
  for (uint32_t n = 16; n < judge.mft_records && !free_record; ++n) {
    const std::vector<uint8_t> h = PeekBytes(clean, l.Record(n), 24);
    // Bit 0 of the flags at byte 22 marks a record in use. free_record stays 0 when none is found,
    // which the assertion after the loop catches.
    if (std::string(h.begin(), h.begin() + 4) == "FILE" && !(h[22] & 1)) free_record = n;
  }
  ASSERT_NE(free_record, 0u);

  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    const char* outcome;
    uint32_t warnings;
  };
  // Each 512-byte sector of a record ends in two bytes that must match the record's update
  // sequence number, so writing at 510 or 1022 breaks the fixup. Cluster 0x7FF0 is 32752, far past
  // the 8191 of the volume, and its top bit is clear, so it does not read as negative.
  const Case cases[] = {
      {"as filled", [](const std::string&) {}, "(success)", 0},
      {"in-use record with a bad fixup",
       [&](const std::string& img) { PokeBytes(img, l.Record(a) + 1022, {0x12, 0x34}); }, "File record corrupted", 0},
      {"mapping pairs past the volume",
       [&](const std::string& img) { PokeBytes(img, pairs_of(a, a_data) + 2, Le(0x7FF0, 2)); }, "Runlist corrupted", 0},
      {"mapping pairs with an empty length",
       [&](const std::string& img) { PokeBytes(img, pairs_of(a, a_data) + 1, {0}); }, "Runlist corrupted", 0},
      {"two files on one cluster",
       [&](const std::string& img) {
         // Replaces b.bin's runlist by one run: 0x21 announces one length byte and two cluster
         // bytes, the length is 1, the cluster is the first of a.bin, and a zero byte ends the
         // list.
         PokeBytes(img, pairs_of(b, b_data), {0x21, 0x01});
         PokeBytes(img, pairs_of(b, b_data) + 2, Le(a_lcn, 2));
         PokeBytes(img, pairs_of(b, b_data) + 4, {0});
       },
       "Runlist corrupted", 0},
      {"a used cluster free in $Bitmap",
       [&](const std::string& img) {
         // One bit per cluster, lowest bit first: cluster 1001 is bit 1 of byte 125.
         const uint8_t byte = PeekBytes(img, bitmap_at + a_lcn / 8, 1)[0];
         PokeBytes(img, bitmap_at + a_lcn / 8, {static_cast<uint8_t>(byte & ~(1u << (a_lcn % 8)))});
       },
       "Block bitmap corrupted", 0},
      {"a free cluster used in $Bitmap",
       [&](const std::string& img) {
         // Cluster 8091, near the end, where this small set of files leaves space free. Marking it
         // used gives only warning 0x8, and the check still succeeds.
         const uint64_t c = clusters - 100;
         const uint8_t byte = PeekBytes(img, bitmap_at + c / 8, 1)[0];
         PokeBytes(img, bitmap_at + c / 8, {static_cast<uint8_t>(byte | 1u << (c % 8))});
       },
       "(success)", 0x8},
      {"a free record marked in the MFT bitmap",
       [&](const std::string& img) {
         // Attribute 0xB0 of record 0 is the $MFT's own bitmap, with one bit per file record.
         const uint32_t at = AttributeAt(img, l, 0, 0xB0);
         const std::vector<uint8_t> r = PeekBytes(img, l.Record(0) + at, 80);
         const std::vector<uint8_t> p = PeekBytes(img, l.Record(0) + at + le16(r.data() + 32), 8);
         uint64_t lcn = 0;
         for (unsigned i = 0; i < (p[0] >> 4u); ++i) lcn |= uint64_t{p[1 + (p[0] & 0x0F) + i]} << (8 * i);
         const uint64_t byte_at = lcn * l.cluster + free_record / 8;
         PokeBytes(img, byte_at, {static_cast<uint8_t>(PeekBytes(img, byte_at, 1)[0] | 1u << (free_record % 8))});
       },
       "MFT bitmap corrupted", 0},
      {"a free record with a broken fixup counts as free",
       [&](const std::string& img) { PokeBytes(img, l.Record(free_record) + 510, {0x12, 0x34}); }, "(success)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = dir_.file("spoiled.img");
    Sh("cp --sparse=always " + ShellQuote(clean) + " " + ShellQuote(image));
    c.spoil(image);
    // Hashed after the damage is done, so that a difference later can only come from the check.
    const std::string before = Sh("sha256sum < " + ShellQuote(image));
    NTFSProcessor p;
    EXPECT_EQ(CheckOutcome(image, &p), c.outcome);
    EXPECT_EQ(p.warnings, c.warnings);
    EXPECT_EQ(Sh("sha256sum < " + ShellQuote(image)), before);
  }
}

}  // namespace
