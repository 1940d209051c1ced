/*
 * Writes and reads a single-file store of disk sectors: a short text preamble, raw extents, and a
 * text manifest at the end that says what each extent holds. The writer collects items and extents
 * in memory while AddExtent streams data to the file, and Finish then turns them into the manifest
 * and the preamble that points to it. The reader goes the other way: Open follows the preamble to
 * the manifest, and Parse rebuilds the same two lists and refuses any line that breaks a rule.
 * ReadDisk and Verify then work from those lists and share one table of chunk states, so a chunk
 * is hashed once per open reader.
 */
#include "engine/archive/archive_file.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/os/files.h"

namespace archive {
namespace {

constexpr char kMagic[] = "TABULON-ARCHIVE ";
// A manifest of more lines than this is refused: no disk has that many partitions and runs.
constexpr size_t kLineLimit = 1 << 20;

uint32_t Crc(const void* data, size_t length, uint32_t crc = 0) {
  // zlib takes the length as a uInt, so one call must cover less than 4 GiB. On the reading side
  // the manifest is capped at 64 MiB and a chunk at 1 MiB.
  return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(length)));
}

bool ReadAt(int fd, uint64_t offset, void* buf, size_t length) {
  // Only a result of 1 counts as success; whatever else ReadFully returns is treated as a failed
  // read.
  return os::files().ReadFully(fd, buf, length, offset) == 1;
}

bool WriteAt(int fd, uint64_t offset, const void* buf, size_t length) {
  return os::files().WriteFully(fd, buf, length, offset);
}

// Rounds up, so a last partial chunk gets its own CRC: 1048576 bytes give 1 chunk, 1048577 give 2,
// and 0 give 0.
uint64_t ChunkCount(uint64_t bytes) { return (bytes + kChunkBytes - 1) / kChunkBytes; }

// Strict number parsing: digits only (hex without a prefix when base is 16), no sign, no
// overflow past the limit.
bool ParseNumber(std::string_view text, int base, uint64_t limit, uint64_t* out) {
  // 20 characters is the length of the largest 64-bit number in decimal, 18446744073709551615.
  // Leading zeros are accepted within that length, which the zero-padded hex fields of the
  // preamble need.
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char ch : text) {
    int digit;
    if (ch >= '0' && ch <= '9') {
      digit = ch - '0';
    } else if (base == 16 && ch >= 'a' && ch <= 'f') {
      digit = ch - 'a' + 10;
    } else {
      return false;
    }
    if (digit >= base || v > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *out = v;
  return true;
}

// Used for text that may hold spaces, '=' or newlines, which would otherwise break the splitting
// of a manifest line into words.
std::string Hex(std::string_view bytes) {
  std::string out;
  char two[3];
  // The bytes are taken as unsigned: a negative char would be widened to int and print as eight
  // digits instead of two, overrunning the three-byte buffer's share of the text.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Reverses Hex for at most 256 bytes of text. Capital digits are refused because ParseNumber takes
// only a to f, and an empty string gives an empty result. On failure out may hold the bytes
// decoded so far.
bool Unhex(std::string_view text, std::string* out) {
  if (text.size() % 2 || text.size() > 512) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    uint64_t v = 0;
    if (!ParseNumber(text.substr(i, 2), 16, 0xFF, &v)) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

// One manifest line: its kind word and its key=value words. A key given twice, a word without
// '=' or an empty line makes the line bad.
struct line_words {
  // The kind, keys and values are views into the split text, so that text must outlive this
  // struct.
  std::string_view kind;
  std::map<std::string_view, std::string_view> values;
};

// With no space in the line, the whole line is the kind and there are no values. Two spaces in a
// row or a trailing space make an empty word, which has no '=' and so fails the line. A value may
// be empty, as in "model=" for a disk without a model text.
bool SplitLine(std::string_view line, line_words* out) {
  out->values.clear();
  size_t at = line.find(' ');
  out->kind = line.substr(0, at);
  if (out->kind.empty()) return false;
  while (at != std::string_view::npos) {
    const size_t start = at + 1;
    at = line.find(' ', start);
    std::string_view word = line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    // emplace leaves the map alone when the key is already there and reports it, which is how a
    // repeated key is caught.
    if (!out->values.emplace(word.substr(0, eq), word.substr(eq + 1)).second) return false;
  }
  return true;
}

// Reads the named fields of a line; every one must be there and within its limit, and the
// line may hold no other key.
struct field {
  const char* key;
  uint64_t limit;  // at most 32 bits: the field's own width
  uint32_t* value;
};

// The count of keys and the lookup of each name together prove that nothing unexpected is on the
// line. extra_keys is the number of keys the caller looks up itself: a disk line has 9 plain
// fields plus interface and model, so 11 keys. Values are stored as they are parsed, so after a
// failure the targets may be partly filled and must be dropped.
bool ReadFields(const line_words& w, std::initializer_list<field> fields, size_t extra_keys) {
  if (w.values.size() != fields.size() + extra_keys) return false;
  for (const field& f : fields) {
    auto it = w.values.find(f.key);
    uint64_t v = 0;
    if (it == w.values.end() || !ParseNumber(it->second, 10, f.limit, &v)) return false;
    *f.value = static_cast<uint32_t>(v);
  }
  return true;
}

constexpr uint64_t k32 = 0xFFFFFFFFu;

}  // namespace

// Key names and number bases here must match what Parse looks up, since Parse refuses a line with
// a missing or an added key. An item's number is its place in the vector, and items are written
// before extents because Parse relies on that order.
std::string FormatManifest(const std::vector<item>& items, const std::vector<extent>& extents) {
  std::string out;
  char line[512];
  for (size_t i = 0; i < items.size(); ++i) {
    const item& it = items[i];
    if (it.kind == kItemDisk) {
      const disk_fields& d = it.disk;
      std::snprintf(line, sizeof line,
                    "disk item=%zu last_sector=%u sector_size=%u sectors_per_track=%u max_head=%u max_cylinder=%u "
                    "bios=%u has_bios=%u interface=%u,%u,%u,%u copied=%u model=",
                    i, d.last_sector, d.sector_size, d.sectors_per_track, d.max_head, d.max_cylinder, d.bios,
                    d.has_bios, d.interface[0], d.interface[1], d.interface[2], d.interface[3], d.copied);
      // The model is appended outside the fixed buffer, since its length is not bounded here.
      out += line + Hex(d.model) + "\n";
    } else {
      const part_fields& p = it.part;
      std::snprintf(line, sizeof line, "part item=%zu disk=%u begin=%u size=%u type=%u active=%u primary=%u hidden=%u\n", i,
                    p.disk, p.begin, p.size, p.type, p.active, p.primary, p.hidden);
      out += line;
    }
  }
  for (const extent& e : extents) {
    std::snprintf(line, sizeof line, "extent item=%u sector=%llu count=%llu offset=%llu crc32=", e.item,
                  static_cast<unsigned long long>(e.sector), static_cast<unsigned long long>(e.count),
                  static_cast<unsigned long long>(e.offset));
    out += line;
    // The CRCs are appended one by one because a long extent has far more of them than the line
    // buffer could hold: 1 GiB gives 1024 CRCs, or 9215 characters.
    for (size_t i = 0; i < e.crcs.size(); ++i) {
      std::snprintf(line, sizeof line, i ? ",%08x" : "%08x", e.crcs[i]);
      out += line;
    }
    out += "\n";
  }
  return out;
}

// ---- reader ----

reader::~reader() {
  if (fd_ >= 0) os::files().Close(fd_);
}

// Checks run from the cheapest to the deepest: preamble, place of the manifest, its CRC, then its
// lines. The error starts as "corrupted", so the plain null returns below report that, and other
// causes set their own. On each early return the reader's destructor closes the file.
std::unique_ptr<reader> reader::Open(const std::string& path, resizer::Message* error) {
  *error = resizer::msg::kImageCorrupted;
  std::unique_ptr<reader> r(new reader());
  r->fd_ = os::files().Open(path, os::kOpenRead);
  if (r->fd_ < 0) {
    *error = resizer::msg::kReadError;
    return nullptr;
  }
  os::FileStatus st;
  // The check that the manifest is the tail rests on the size, so only a regular file will do.
  if (os::files().Status(r->fd_, &st) != 0 || st.type != os::FileType::kFile) {
    *error = resizer::msg::kReadError;
    return nullptr;
  }
  const uint64_t size = st.size;
  if (size < kPreambleBytes) return nullptr;
  char pre[kPreambleBytes + 1] = {};
  if (!ReadAt(r->fd_, 0, pre, kPreambleBytes)) return nullptr;
  std::string_view text(pre, kPreambleBytes);
  if (text.substr(0, sizeof kMagic - 1) != kMagic || text.back() != '\n') return nullptr;
  // What remains is the text between the magic and the first newline. The search finds one, as the
  // last byte was just checked to be a newline.
  text = text.substr(sizeof kMagic - 1, text.find('\n') - (sizeof kMagic - 1));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // The version is the first word; the rest are the manifest's place and check.
  const size_t space = text.find(' ');
  // The version is judged before the other words are looked at, so a file of another version with
  // different words is reported as unsupported and not as corrupted.
  uint64_t version = 0;
  if (!ParseNumber(text.substr(0, space), 10, k32, &version)) return nullptr;
  if (version != kVersion) {
    *error = resizer::msg::kUnsupportedImageVersion;
    return nullptr;
  }
  line_words w;
  // The version word takes the place of the line's kind here. Three keys in all, with three
  // different names looked up below, leave no room for an unknown one.
  if (space == std::string_view::npos || !SplitLine(text, &w) || w.values.size() != 3) return nullptr;
  uint64_t where = 0, length = 0, crc = 0;
  const auto hex = [&](const char* key, uint64_t limit, uint64_t* v) {
    auto it = w.values.find(key);
    return it != w.values.end() && ParseNumber(it->second, 16, limit, v);
  };
  if (!hex("manifest", ~0ull, &where) || !hex("length", k32, &length) || !hex("crc32", k32, &crc)) return nullptr;
  // The manifest is the file's tail: a file cut short or grown loses it.
  if (where < kPreambleBytes || length > kManifestLimit || where > size || size - where != length) return nullptr;
  std::string manifest(length, '\0');
  if (length && !ReadAt(r->fd_, where, manifest.data(), length)) return nullptr;
  // The manifest is hashed before it is parsed, so accidental damage is found even where the
  // altered text would still parse.
  if (Crc(manifest.data(), manifest.size()) != crc) return nullptr;
  if (resizer::Message m = r->Parse(manifest, where)) {
    *error = m;
    return nullptr;
  }
  *error = nullptr;
  return r;
}

// Fills items_ and extents_ in one pass, then checks the extents against each other and sizes the
// chunk table. data_end is the manifest's offset, which the data may not pass. A failure can leave
// the lists half filled; Open then discards the reader.
resizer::Message reader::Parse(const std::string& manifest, uint64_t data_end) {
  const resizer::Message bad = resizer::msg::kImageCorrupted;
  std::string_view rest(manifest);
  // The loop below depends on this final newline: each search for '\n' then succeeds, and each
  // step removes at least one character.
  if (!rest.empty() && rest.back() != '\n') return bad;
  size_t lines = 0;
  while (!rest.empty()) {
    if (++lines > kLineLimit) return bad;
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    line_words w;
    if (!SplitLine(line, &w)) return bad;
    uint64_t index = 0;
    auto idx = w.values.find("item");
    // Each kind of line must carry an item number. It is read here first, and ReadFields reads it
    // again into a throwaway variable only so that its count of keys comes out right.
    if (idx == w.values.end() || !ParseNumber(idx->second, 10, k32, &index)) return bad;
    if (w.kind == "disk" || w.kind == "part") {
      // Items come before extents, numbered in order.
      if (index != items_.size() || !extents_.empty()) return bad;
      item it;
      if (w.kind == "disk") {
        it.kind = kItemDisk;
        disk_fields& d = it.disk;
        uint32_t item_again = 0;
        if (!ReadFields(w,
                        {{"item", k32, &item_again}, {"last_sector", k32, &d.last_sector}, {"sector_size", 4096, &d.sector_size},
                         {"sectors_per_track", 63, &d.sectors_per_track}, {"max_head", 255, &d.max_head},
                         {"max_cylinder", k32, &d.max_cylinder}, {"bios", 255, &d.bios}, {"has_bios", 1, &d.has_bios},
                         {"copied", 1, &d.copied}},
                        2))
          return bad;
        // Sector sizes the disk model takes: powers of two from 512.
        if (d.sector_size < 512 || (d.sector_size & (d.sector_size - 1)) || d.sectors_per_track == 0) return bad;
        auto iface = w.values.find("interface");
        auto model = w.values.find("model");
        if (iface == w.values.end() || model == w.values.end() || !Unhex(model->second, &d.model)) return bad;
        std::string_view list = iface->second;
        for (int i = 0; i < 4; ++i) {
          const size_t comma = list.find(',');
          // The first three numbers must be followed by a comma and the fourth must not, so
          // "1,0,2" and "1,0,2,3,4" are both refused.
          if ((i < 3) == (comma == std::string_view::npos)) return bad;
          uint64_t v = 0;
          if (!ParseNumber(list.substr(0, comma), 10, k32, &v)) return bad;
          d.interface[i] = static_cast<uint32_t>(v);
          list.remove_prefix(i < 3 ? comma + 1 : list.size());
        }
      } else {
        it.kind = kItemPartition;
        part_fields& p = it.part;
        uint32_t item_again = 0;
        if (!ReadFields(w,
                        {{"item", k32, &item_again}, {"disk", k32, &p.disk}, {"begin", k32, &p.begin}, {"size", k32, &p.size},
                         {"type", 255, &p.type}, {"active", 1, &p.active}, {"primary", 1, &p.primary},
                         {"hidden", 2, &p.hidden}},
                        0))
          return bad;
        // Its disk is an earlier disk item, and the partition lies on it.
        if (p.disk >= items_.size() || items_[p.disk].kind != kItemDisk || p.size == 0) return bad;
        // Widened to 64 bits so that a begin and size near the 32-bit maximum cannot wrap to a
        // small sum. A partition with begin 63 and size 937 ends on sector 999, so last_sector
        // must be at least 999.
        if (uint64_t{p.begin} + p.size - 1 > items_[p.disk].disk.last_sector) return bad;
      }
      items_.push_back(it);
      continue;
    }
    if (w.kind != "extent") return bad;
    extent e;
    uint32_t item_again = 0, first_sector = 0, sectors = 0;
    uint64_t offset = 0;
    auto at = w.values.find("offset");
    if (!ReadFields(w, {{"item", k32, &item_again}, {"sector", k32, &first_sector}, {"count", k32, &sectors}}, 2) ||
        at == w.values.end() || !ParseNumber(at->second, 10, ~0ull, &offset))
      return bad;
    const uint64_t sector = first_sector, count = sectors;
    if (index >= items_.size() || count == 0) return bad;
    const item& owner = items_[index];
    // A partition was accepted only with a valid disk index, so following it needs no new check.
    const disk_fields& disk = items_[owner.kind == kItemDisk ? index : owner.part.disk].disk;
    // The extent lies inside its item: the disk, or the partition.
    const uint64_t first = owner.kind == kItemDisk ? 0 : owner.part.begin;
    const uint64_t last = owner.kind == kItemDisk ? disk.last_sector : uint64_t{owner.part.begin} + owner.part.size - 1;
    if (sector < first || sector + count - 1 > last) return bad;
    // Its data lies between the preamble's block and the manifest, on a block boundary.
    const uint64_t bytes = count * disk.sector_size;
    // The end is tested by subtraction, after offset is known not to exceed data_end, so a huge
    // offset cannot wrap past the test.
    if (offset < kAlign || offset % kAlign || offset > data_end || data_end - offset < bytes) return bad;
    auto crcs = w.values.find("crc32");
    if (crcs == w.values.end()) return bad;
    std::string_view list = crcs->second;
    const uint64_t chunks = ChunkCount(bytes);
    // Each CRC takes 8 digits and a comma, except that the last has no comma: 3 chunks need 26
    // characters. With the length fixed first, the substrings below stay inside the list.
    if (list.size() != chunks * 9 - 1) return bad;
    for (uint64_t c = 0; c < chunks; ++c) {
      uint64_t v = 0;
      if (!ParseNumber(list.substr(c * 9, 8), 16, k32, &v) || (c + 1 < chunks && list[c * 9 + 8] != ',')) return bad;
      e.crcs.push_back(static_cast<uint32_t>(v));
    }
    e.item = static_cast<uint32_t>(index);
    e.sector = sector;
    e.count = count;
    e.offset = offset;
    extents_.push_back(std::move(e));
  }
  if (items_.empty()) return bad;
  // No two extents of one disk hold the same sector: a read must have one answer.
  for (size_t a = 0; a < extents_.size(); ++a)
    for (size_t b = a + 1; b < extents_.size(); ++b) {
      const auto disk_of = [&](uint32_t i) { return items_[i].kind == kItemDisk ? i : items_[i].part.disk; };
      const extent& x = extents_[a];
      const extent& y = extents_[b];
      // Treats the ranges as half open, so neighbours are fine: 50 sectors from 100 and a second
      // extent from 150 do not overlap. A partition's extents are compared with those of its disk
      // as well, because both are found by the disk's item.
      if (disk_of(x.item) == disk_of(y.item) && x.sector < y.sector + y.count && y.sector < x.sector + x.count) return bad;
    }
  // ReadDisk and Verify index this table without further checks, so it must have one entry per
  // extent and one state per chunk, counted with the sector size of the owning disk.
  verified_.resize(extents_.size());
  for (size_t i = 0; i < extents_.size(); ++i) {
    const item& owner = items_[extents_[i].item];
    const uint32_t ss = items_[owner.kind == kItemDisk ? extents_[i].item : owner.part.disk].disk.sector_size;
    verified_[i].assign(ChunkCount(extents_[i].count * ss), 0);
  }
  return nullptr;
}

bool reader::Belongs(const extent& e, uint32_t disk_item) const {
  const item& owner = items_[e.item];
  return e.item == disk_item || (owner.kind == kItemPartition && owner.part.disk == disk_item);
}

// Returns the remembered result if there is one. A chunk that could not be read is marked bad just
// like one with a wrong CRC, and neither is tried again while this reader lives.
bool reader::VerifyChunk(size_t extent_index, uint64_t chunk) {
  uint8_t& state = verified_[extent_index][chunk];
  if (state) return state == 1;
  const extent& e = extents_[extent_index];
  const item& owner = items_[e.item];
  const uint64_t ss = items_[owner.kind == kItemDisk ? e.item : owner.part.disk].disk.sector_size;
  const uint64_t bytes = e.count * ss;
  // The last chunk is usually shorter. For 3000 sectors of 512 bytes, 1536000 bytes in all, chunk
  // 1 covers 487424.
  const uint64_t length = std::min(kChunkBytes, bytes - chunk * kChunkBytes);
  std::vector<uint8_t> data(length);
  const bool good = ReadAt(fd_, e.offset + chunk * kChunkBytes, data.data(), length) &&
                    Crc(data.data(), data.size()) == e.crcs[chunk];
  state = good ? 1 : 2;
  return good;
}

// Walks the range from front to back, each step covering either the rest of one extent or the gap
// up to the next. On failure the front of buf may already be filled.
bool reader::ReadDisk(uint32_t disk_item, uint64_t sector, uint32_t count, void* buf) {
  if (disk_item >= items_.size() || items_[disk_item].kind != kItemDisk) return false;
  const disk_fields& d = items_[disk_item].disk;
  if (count == 0) return true;
  // last_sector is itself readable. Comparing count - 1 with the distance to it avoids a sum that
  // could wrap: with last_sector 999, 10 sectors from 990 pass and 11 fail.
  if (sector > d.last_sector || count - 1 > d.last_sector - sector) return false;
  auto* out = static_cast<uint8_t*>(buf);
  const uint64_t ss = d.sector_size;
  for (uint64_t s = sector; s < sector + count;) {
    uint8_t* dest = out + (s - sector) * ss;
    size_t found = extents_.size();
    uint64_t next_start = sector + count;
    for (size_t i = 0; i < extents_.size(); ++i) {
      const extent& e = extents_[i];
      if (!Belongs(e, disk_item)) continue;
      if (s >= e.sector && s < e.sector + e.count) found = i;
      // Extents may come in any order, so the nearest start after s is searched for; it limits how
      // much of a gap is zeroed. A read of 100 sectors from 0 with one extent on 40 to 59 zeroes
      // 40, reads 20 and zeroes 40.
      if (e.sector > s) next_start = std::min(next_start, e.sector);
    }
    if (found == extents_.size()) {
      // Outside every extent: what the disk did not use, on a disk stored whole.
      if (!d.copied) return false;
      std::memset(dest, 0, (next_start - s) * ss);
      s = next_start;
      continue;
    }
    const extent& e = extents_[found];
    const uint64_t n = std::min(e.sector + e.count, sector + count) - s;
    const uint64_t byte_first = (s - e.sector) * ss, byte_end = byte_first + n * ss;
    // The wanted bytes need not line up with chunks, so each chunk they touch is checked in full
    // before only the wanted part is read into the caller's buffer.
    for (uint64_t c = byte_first / kChunkBytes; c * kChunkBytes < byte_end; ++c)
      if (!VerifyChunk(found, c)) return false;
    if (!ReadAt(fd_, e.offset + byte_first, dest, n * ss)) return false;
    s += n;
  }
  return true;
}

// Progress counts chunks, not bytes. Chunks already checked by earlier reads are answered from the
// table, and the first bad one ends the run. A partition's number selects only its own extents.
resizer::Message reader::Verify(uint32_t item_index, cancel_flag* cancel, const progress_fn& progress) {
  uint64_t total = 0, done = 0;
  std::vector<size_t> chosen;
  for (size_t i = 0; i < extents_.size(); ++i) {
    const extent& e = extents_[i];
    if (item_index < items_.size() && e.item != item_index && !Belongs(e, item_index)) continue;
    chosen.push_back(i);
    total += verified_[i].size();
  }
  for (size_t i : chosen)
    for (uint64_t c = 0; c < verified_[i].size(); ++c) {
      if (cancel && cancel->load()) return resizer::msg::kCanceled;
      if (!VerifyChunk(i, c)) return resizer::msg::kImageCorrupted;
      if (progress) progress(++done, total);
    }
  return nullptr;
}

// ---- writer ----

writer::~writer() {
  // Closing does not complete the file. Without Finish it has no magic at its start, so
  // reader::Open refuses it.
  if (fd_ >= 0) os::files().Close(fd_);
}

std::unique_ptr<writer> writer::Create(const std::string& path, resizer::Message* error) {
  std::unique_ptr<writer> w(new writer());
  // A new file only: an archive never overwrites what is there.
  w->fd_ = os::files().Open(path, os::kOpenWrite | os::kOpenCreate | os::kOpenExclusive, 0644);
  *error = w->fd_ < 0 ? resizer::msg::kWriteError : nullptr;
  return w->fd_ < 0 ? nullptr : std::move(w);
}

uint32_t writer::AddDisk(const disk_fields& d) {
  item it;
  it.kind = kItemDisk;
  it.disk = d;
  items_.push_back(it);
  return static_cast<uint32_t>(items_.size() - 1);
}

uint32_t writer::AddPartition(const part_fields& p) {
  item it;
  it.kind = kItemPartition;
  it.part = p;
  items_.push_back(it);
  return static_cast<uint32_t>(items_.size() - 1);
}

// sector_size must equal the one stored for the item's disk, because the reader works out byte
// positions from the stored value. The extent is recorded only after all its data is written, so a
// cancel or an error leaves end_ and the list of extents as they were.
resizer::Message writer::AddExtent(uint32_t item_index, uint64_t sector, uint64_t count, uint32_t sector_size,
                                   const sector_source& source, cancel_flag* cancel, const progress_fn& progress) {
  if (fd_ < 0 || item_index >= items_.size() || count == 0 || sector_size == 0) return resizer::msg::kWriteError;
  extent e;
  e.item = item_index;
  e.sector = sector;
  e.count = count;
  e.offset = end_;
  // One read must cover exactly one chunk, as it yields one CRC. With 512-byte sectors that is
  // 2048 sectors; the powers of two that Parse accepts all divide 1 MiB evenly.
  const uint64_t per_read = kChunkBytes / sector_size;
  std::vector<uint8_t> buf(kChunkBytes);
  static const std::vector<uint8_t> zeros(kAlign, 0);
  for (uint64_t done = 0; done < count;) {
    if (cancel && cancel->load()) return resizer::msg::kCanceled;
    const uint32_t n = static_cast<uint32_t>(std::min(per_read, count - done));
    const size_t bytes = size_t{n} * sector_size;
    if (!source(sector + done, n, buf.data())) return resizer::msg::kReadError;
    e.crcs.push_back(Crc(buf.data(), bytes));
    const uint64_t at = e.offset + done * sector_size;
    // Blocks of zeros stay holes of the sparse file.
    for (size_t b = 0; b < bytes; b += kAlign) {
      const size_t len = std::min<size_t>(kAlign, bytes - b);
      // A skipped block at the very end of the data still reads back as zeros, because the
      // manifest written after it extends the file past the hole.
      if (std::memcmp(buf.data() + b, zeros.data(), len) == 0) continue;
      if (!WriteAt(fd_, at + b, buf.data() + b, len)) return resizer::msg::kWriteError;
    }
    done += n;
    if (progress) progress(done, count);
  }
  // Rounds up to the next block, since Parse refuses an offset off the boundary. Data from 4096
  // with 3 sectors of 512 bytes ends at 5632, so end_ becomes 8192.
  end_ = (e.offset + count * sector_size + kAlign - 1) / kAlign * kAlign;
  extents_.push_back(std::move(e));
  return nullptr;
}

resizer::Message writer::Finish() {
  if (fd_ < 0) return resizer::msg::kWriteError;
  const std::string manifest = FormatManifest(items_, extents_);
  char pre[kPreambleBytes + 1];
  std::snprintf(pre, sizeof pre, "%s%u manifest=%016llx length=%08zx crc32=%08x", kMagic, kVersion,
                static_cast<unsigned long long>(end_), manifest.size(), Crc(manifest.data(), manifest.size()));
  // The text is 74 characters long, so 54 bytes of padding follow. They overwrite the terminator,
  // and the last of them becomes the newline that Open looks for.
  const size_t used = std::strlen(pre);
  std::memset(pre + used, ' ', kPreambleBytes - used);
  pre[kPreambleBytes - 1] = '\n';
  // The manifest goes first, so if that write fails no preamble points at it. Truncate cuts off
  // data left past end_ by an extent that was given up, because Open requires the manifest to end
  // the file.
  if (!WriteAt(fd_, end_, manifest.data(), manifest.size()) || !WriteAt(fd_, 0, pre, kPreambleBytes) ||
      os::files().Truncate(fd_, end_ + manifest.size()) != 0 || os::files().Sync(fd_) != 0)
    return resizer::msg::kWriteError;
  os::files().Close(fd_);
  // Marks the writer as finished: later calls of AddExtent or Finish return a write error, and the
  // destructor does not close the descriptor twice.
  fd_ = -1;
  return nullptr;
}

}  // namespace archive
