/*
 * Turns what the boot environment leaves behind into BIOS numbers for Linux disks.
 * ReadBiosHandover takes the checksum list from the command line through ParseMbrCrcs, then the
 * memory table through ParseBiosTable, and returns both lists at equal length. MatchBios pairs the
 * values with disks, and its result indexes values and records alike. A step that fails leaves the
 * handover empty, so a caller gets both lists or neither.
 */
#include "platform/linux/bios.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace linux_devices {

std::optional<std::vector<uint32_t>> ParseMbrCrcs(const std::string& cmdline) {
  size_t i = 0;
  const size_t n = cmdline.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  for (;;) {
    while (i < n && blank(cmdline[i])) ++i;
    if (i >= n) return std::nullopt;
    std::string word;
    while (i < n && !blank(cmdline[i]) && cmdline[i] != '=') {
      // Characters past 80 are read but not stored, so a very long word costs no memory and still
      // cannot equal the name sought.
      if (word.size() < 80) word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(cmdline[i]))));
      ++i;
    }
    if (i < n && cmdline[i] == '=') {
      ++i;
      // The name counts only with '=' directly after it, and the first such parameter wins. With
      // nothing after the '=' the result is an empty list, not nullopt.
      if (word == "MBRCRCS") break;
      while (i < n && !blank(cmdline[i])) ++i;
    }
  }
  std::vector<uint32_t> values;
  while (i + 8 <= n) {
    uint32_t v = 0;
    for (size_t k = 0; k < 8; ++k) {
      char c = cmdline[i + k];
      int digit = std::isxdigit(static_cast<unsigned char>(c)) ? (std::isdigit(static_cast<unsigned char>(c))
                                                                       ? c - '0'
                                                                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10)
                                                                 : -1;
      // A bad digit ends this value but not the list, because i still moves on by eight:
      // "zzzzzzzz,0000abcd" gives 0 and 0xabcd, and the second value keeps index 1.
      if (digit < 0) break;
      v = (v << 4) | static_cast<uint32_t>(digit);
    }
    values.push_back(v);
    i += 8;
    if (i >= n || cmdline[i] != ',') break;
    ++i;
  }
  return values;
}

uint32_t MbrChecksum(const uint8_t* sector, size_t size) {
  uLong a = adler32(0L, Z_NULL, 0);
  return static_cast<uint32_t>(adler32(a, sector, static_cast<uInt>(size)));
}

std::optional<std::vector<BiosRecord>> ParseBiosTable(const uint8_t* bytes, size_t size) {
  if (!bytes || size < kBiosTableHeader || std::memcmp(bytes + kBiosTableSignature, "BIOS", 4) != 0)
    return std::nullopt;
  const size_t count = bytes[kBiosTableCount];
  // The count is one byte, so a table is at most 9 + 53 * 255 = 13524 bytes. Bytes after it are
  // ignored and not summed.
  const size_t whole = kBiosTableHeader + kBiosRecordSize * count;
  if (size < whole) return std::nullopt;
  std::vector<uint8_t> copy(bytes, bytes + whole);
  const uint32_t stored = static_cast<uint32_t>(copy[5]) | static_cast<uint32_t>(copy[6]) << 8 |
                          static_cast<uint32_t>(copy[7]) << 16 | static_cast<uint32_t>(copy[8]) << 24;
  // The sum was taken with its own field zeroed, so the stored value must be saved before this.
  std::fill(copy.begin() + kBiosTableChecksum, copy.begin() + kBiosTableChecksum + 4, 0);
  if (MbrChecksum(copy.data(), copy.size()) != stored) return std::nullopt;
  std::vector<BiosRecord> out(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = copy.data() + kBiosTableHeader + kBiosRecordSize * i;
    BiosRecord& b = out[i];
    b.highest_head = r[kBiosRecordDh];
    b.sectors_per_track = r[kBiosRecordCl] & 0x3F;
    // The top two bits of CL move up to bits 8-9: CL 0xFF with CH 0xFE gives 63 sectors and
    // cylinder 254 + 768 = 1022.
    b.highest_cylinder = r[kBiosRecordCh] + (r[kBiosRecordCl] & 0xC0u) * 4;
    if (r[kBiosRecordFlags] & kBiosFlagExt) {
      b.ext.emplace();
      std::memcpy(b.ext->data(), r + kBiosRecordExt, b.ext->size());
    }
    if (r[kBiosRecordFlags] & kBiosFlagEdd) {
      b.edd.emplace();
      std::memcpy(b.edd->data(), r + kBiosRecordEdd, b.edd->size());
    }
  }
  return out;
}

std::vector<int> MatchBios(const std::vector<BiosCandidate>& candidates, const std::vector<uint32_t>& values) {
  std::vector<int> out(candidates.size(), -1);
  for (size_t i = 0; i < values.size(); ++i) {
    // An unreadable disk has checksum 0 too, and would be numbered here without this.
    if (values[i] == 0) continue;
    for (size_t c = 0; c < candidates.size(); ++c)
      if (out[c] < 0 && candidates[c].sector_size == 512 && candidates[c].checksum == values[i]) {
        out[c] = static_cast<int>(i);
        // One value numbers one disk. Two disks with the same checksum, and that value listed
        // twice, get 0 and 1 in discovery order.
        break;
      }
  }
  return out;
}

BiosHandover ReadBiosHandover(const std::string& cmdline_path, const std::string& mem_path) {
  BiosHandover out;
  std::ifstream cmd(cmdline_path, std::ios::binary);
  std::ostringstream text;
  text << cmd.rdbuf();
  // The command line is at most a few KiB; more is not one.
  std::optional<std::vector<uint32_t>> values = ParseMbrCrcs(text.str().substr(0, 65536));
  if (!values) return out;
  std::ifstream mem(mem_path, std::ios::binary);
  if (!mem) return out;
  uint8_t header[kBiosTableHeader];
  mem.seekg(static_cast<std::streamoff>(kBiosTableAddress));
  if (!mem.read(reinterpret_cast<char*>(header), sizeof header)) return out;
  std::vector<uint8_t> table(kBiosTableHeader + kBiosRecordSize * header[kBiosTableCount]);
  // Back to the start, since the checksum covers the header as well.
  mem.seekg(static_cast<std::streamoff>(kBiosTableAddress));
  if (!mem.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size()))) return out;
  std::optional<std::vector<BiosRecord>> records = ParseBiosTable(table.data(), table.size());
  if (!records) return out;
  out.records = std::move(*records);
  out.values = std::move(*values);
  // Surplus values are dropped and absent ones become 0, which MatchBios skips, so an index it
  // returns is valid in records.
  out.values.resize(out.records.size(), 0);
  return out;
}

}  // namespace linux_devices
