/*
 * Checks how disks get their BIOS numbers on Linux: checksums come from the kernel command line, a
 * table of disk records comes from memory, and the checksums are matched against the disks found.
 * Table and Record build byte-exact input, which the tests pass to the parsers directly or, for
 * the handover, through files standing in for the command line and memory. Most cases are rows in
 * a local array, with SCOPED_TRACE naming the row that failed. The last test covers opening a
 * block device node.
 */
#include "platform/linux/bios.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/block.h"
#include "tests/platform/linux/fixture_tree.h"

namespace {

using linux_devices::BiosCandidate;
using tabulon::test::FixtureTree;

// A table as the boot environment leaves it: header, records, Adler-32 with its field zeroed.
std::vector<uint8_t> Table(const std::vector<std::vector<uint8_t>>& records) {
  // The header is nine bytes: the signature at 0-3, the record count at 4 and the checksum at 5-8.
  // The count is a single byte, so a table can describe at most 255 records.
  std::vector<uint8_t> t = {'B', 'I', 'O', 'S', static_cast<uint8_t>(records.size()), 0, 0, 0, 0};
  for (auto r : records) {
    r.resize(linux_devices::kBiosRecordSize, 0);
    t.insert(t.end(), r.begin(), r.end());
  }
  // The inner call with Z_NULL returns Adler-32's starting value, 1. The sum must be taken while
  // bytes 5-8 are still zero, since it covers the whole table including its own field.
  const uint32_t sum = static_cast<uint32_t>(adler32(adler32(0, Z_NULL, 0), t.data(), static_cast<uInt>(t.size())));
  // Stored low byte first: a sum of 0x11223344 becomes 44 33 22 11.
  for (int i = 0; i < 4; ++i) t[5 + i] = static_cast<uint8_t>(sum >> (8 * i));
  return t;
}

// A record with the geometry bytes and flags given; its blocks hold their offsets as bytes.
std::vector<uint8_t> Record(uint8_t flags, uint8_t dh, uint8_t cl, uint8_t ch) {
  std::vector<uint8_t> r(linux_devices::kBiosRecordSize);
  // Because each byte equals its offset, a test can tell from a copied block's first and last byte
  // exactly where it was cut from the record.
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
  r[0] = flags;
  r[1] = dh;
  r[2] = cl;
  r[3] = ch;
  return r;
}

// The parameter name matches in either case but must start a word. A result without a value means
// the parameter is absent, while an empty list means it is present with nothing usable.
TEST(BiosNumbering, CommandLineValues) {
  using V = std::vector<uint32_t>;
  struct Row {
    const char* cmdline;
    bool found;
    V values;
  } rows[] = {
      {"ro MBRCRCS=0a1b2c3d root=/dev/ram0", true, {0x0a1b2c3d}},
      {"mbrcrcs=0A1B2C3D,ffffffff\n", true, {0x0a1b2c3d, 0xffffffff}},
      {"quiet\tMbrCrcs=00000001,00000002,00000003", true, {1, 2, 3}},
      {"XMBRCRCS=12345678 root=/dev/sda", false, {}},
      {"root=MBRCRCS=12345678", false, {}},  // a value that only contains the name
      {"MBRCRCS", false, {}},
      {"", false, {}},
      {"MBRCRCS=1234zz78,00000002", true, {0x1234, 2}},   // what parses of a bad value; the list goes on
      {"MBRCRCS=12345678;00000002", true, {0x12345678}},  // no comma: the list ends
      {"MBRCRCS=1234", true, {}},                         // fewer than eight digits
      {"MBRCRCS=", true, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.cmdline);
    auto values = linux_devices::ParseMbrCrcs(r.cmdline);
    // An assertion rather than an expectation, because the dereference below needs the optional to
    // hold a value.
    ASSERT_EQ(values.has_value(), r.found);
    if (r.found) {
      EXPECT_EQ(*values, r.values);
    }
  }
}

TEST(BiosNumbering, TableRecordsAndTheirGeometry) {
  // The sector count is the low six bits of the third byte, whose top two bits extend the
  // cylinder. For 0x41 and 0 that gives sector 1 and cylinder 0x40 << 2 = 256. Flag 0x04 announces
  // the first block and 0x08 the second; the extra 0x03 in the last record must change neither.
  const auto table = Table({Record(0x0C, 0xFE, 0x3F, 0xFF), Record(0x00, 15, 0xFF, 0xFF), Record(0x04, 1, 0x00, 9),
                            Record(0x08 | 0x03, 0, 0x41, 0)});
  auto records = linux_devices::ParseBiosTable(table.data(), table.size());
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 4u);
  struct Row {
    uint32_t head, sectors, cylinder;
    bool ext, edd;
  } rows[] = {
      {254, 63, 255, true, true},
      {15, 63, 1023, false, false},
      {1, 0, 9, true, false},
      {0, 1, 256, false, true},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& b = (*records)[i];
    EXPECT_EQ(b.highest_head, rows[i].head);
    EXPECT_EQ(b.sectors_per_track, rows[i].sectors);
    EXPECT_EQ(b.highest_cylinder, rows[i].cylinder);
    ASSERT_EQ(b.ext.has_value(), rows[i].ext);
    ASSERT_EQ(b.edd.has_value(), rows[i].edd);
    if (b.ext) {
      EXPECT_EQ((*b.ext)[0], 4) << "the extension block is record bytes 4-36";
      EXPECT_EQ((*b.ext)[32], 36);
    }
    if (b.edd) {
      EXPECT_EQ((*b.edd)[0], 37) << "the second block is record bytes 37-52";
      EXPECT_EQ((*b.edd)[15], 52);
    }
  }
}

TEST(BiosNumbering, BadTablesAreIgnored) {
  // The two records are 9 bytes into the table, so t[20] below is byte 11 of the first record and
  // t[5] is the low byte of the checksum.
  const auto good = Table({Record(0, 1, 2, 3), Record(0, 1, 2, 3)});
  struct Row {
    const char* why;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {"checksum off by one", [&] { auto t = good; ++t[5]; return t; }()},
      {"a record byte changed", [&] { auto t = good; t[20] ^= 1; return t; }()},
      {"wrong signature", [&] { auto t = good; t[0] = 'b'; return t; }()},
      {"cut short of its last record", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
      {"count larger than the bytes", [&] { auto t = good; t[4] = 3; return t; }()},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_FALSE(linux_devices::ParseBiosTable(r.bytes.data(), r.bytes.size()));
  }
  EXPECT_FALSE(linux_devices::ParseBiosTable(nullptr, 0));
  // A table with a count of zero and a correct checksum is valid: the parser returns an empty
  // list, which differs from the missing result of a rejected table.
  const auto empty = Table({});
  ASSERT_TRUE(linux_devices::ParseBiosTable(empty.data(), empty.size()));
  EXPECT_TRUE(linux_devices::ParseBiosTable(empty.data(), empty.size())->empty());
}

TEST(BiosNumbering, DisksMatchTheValuesInOrder) {
  using C = std::vector<BiosCandidate>;
  using V = std::vector<uint32_t>;
  using R = std::vector<int>;
  struct Row {
    const char* why;
    C disks;
    V values;
    // One entry per disk, in discovery order: the index of the value it matched, or -1. In the
    // first row disk 0 has 0xA, which is value 1, so its entry is 1. A value is used up by the
    // first disk that takes it.
    R expected;
  } rows[] = {
      {"BIOS order differs from discovery order", {{512, 0xA}, {512, 0xB}}, {0xB, 0xA}, {1, 0}},
      {"identical sector 0: the first found gets the number", {{512, 7}, {512, 7}}, {7}, {0, -1}},
      {"identical sector 0, two values", {{512, 7}, {512, 7}}, {7, 7}, {0, 1}},
      {"4096-byte sectors are never numbered", {{4096, 5}, {512, 5}}, {5}, {-1, 0}},
      {"a value not given (0) numbers no unreadable disk", {{512, 0}, {512, 9}}, {9, 0}, {-1, 0}},
      {"no value matches", {{512, 1}}, {2}, {-1}},
      {"no values", {{512, 1}}, {}, {-1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    EXPECT_EQ(linux_devices::MatchBios(r.disks, r.values), r.expected);
  }
  uint8_t sector[512] = {};
  sector[510] = 0x55;
  sector[511] = 0xAA;
  // Adler-32: a = 1 + 0x55 + 0xAA, b = sum of the running a over 512 bytes.
  EXPECT_EQ(linux_devices::MbrChecksum(sector, sizeof sector), (uint32_t{(510 + 0x55 + 1) + 0x100} << 16) | 0x100u);
}

TEST(BiosNumbering, HandoverNeedsTheParameterAndAValidTable) {
  FixtureTree t;
  auto memory = [&](const std::string& name, const std::vector<uint8_t>& table) {
    // Zero padding puts the table at the file offset equal to its memory address, so the reader
    // can seek in this file as it would in real memory.
    std::string bytes(linux_devices::kBiosTableAddress, '\0');
    bytes.append(table.begin(), table.end());
    t.File(name, bytes);
  };
  const auto two = Table({Record(0x04, 254, 0x3F, 0xFF), Record(0, 15, 0x3F, 10)});
  memory("mem", two);
  memory("mem-bad", [&] { auto b = two; b[6] ^= 1; return b; }());
  // Twenty bytes hold the header and only the first 11 bytes of record 0, so the read ends before
  // the announced records do.
  memory("mem-short", std::vector<uint8_t>(two.begin(), two.begin() + 20));
  t.File("cmdline-one", "BOOT_IMAGE=/vmlinuz ro MBRCRCS=0a1b2c3d quiet\n");
  t.File("cmdline-none", "BOOT_IMAGE=/vmlinuz ro quiet\n");
  struct Row {
    const char* why;
    const char* cmdline;
    const char* mem;
    std::vector<uint32_t> values;
    size_t records;
  } rows[] = {
      {"one value for two records: the second is 0", "cmdline-one", "mem", {0x0a1b2c3d, 0}, 2},
      {"no parameter: the table is not read", "cmdline-none", "mem", {}, 0},
      {"no command line", "missing", "mem", {}, 0},
      {"memory not readable", "cmdline-one", "missing", {}, 0},
      {"checksum mismatch", "cmdline-one", "mem-bad", {}, 0},
      {"short read", "cmdline-one", "mem-short", {}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    auto h = linux_devices::ReadBiosHandover(t.path(r.cmdline), t.path(r.mem));
    // On success the values are padded with 0 to the number of records, and MatchBios gives a 0 to
    // no disk. In the failing rows both lists stay empty, even where the command line itself was
    // good.
    EXPECT_EQ(h.values, r.values);
    EXPECT_EQ(h.records.size(), r.records);
  }
}

TEST(BlockDevice, OnlyTheNamedBlockDeviceIsOpened) {
  FixtureTree t;
  t.File("image", std::string(512, 'x'));
  struct Row {
    const char* why;
    std::string node;
    const char* says;
  } rows[] = {
      {"a regular file", t.path("image"), "not the block device 8:0"},
      {"a character device is never opened", "/dev/null", "not the block device 8:0"},
      {"missing", t.path("nothing"), "No such file"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    std::string error;
    // 8 and 0 are the major and minor numbers the node must have. Failure is reported as -1 with
    // the reason in error, which is compared by substring so that the path and other wording may
    // vary.
    EXPECT_EQ(linux_devices::OpenBlockForReading(r.node, 8, 0, &error), -1);
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
  }
}

}  // namespace
