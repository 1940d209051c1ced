#include "generic/move/move_record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <cstring>
#include <ctime>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "library/endian.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"

namespace resizer {
namespace {

constexpr char kMagic[] = "tabulon-move 4";
// The form whose proof runs eight chained lanes (kProofLanes): read and carried on as such.
constexpr char kLanesMagic[] = "tabulon-move 3";
// The form whose proof chains each sector's words (kProofChained): read and carried on as such.
constexpr char kChainedMagic[] = "tabulon-move 2";
// The form before records carried a proof of their disk: read, never acted on.
constexpr char kOldMagic[] = "tabulon-move 1";
constexpr char kSuffix[] = ".move";
// A record is a few lines; anything larger is not one.
constexpr size_t kMaxRecordBytes = 4096;

std::string& ConfiguredFolder() {
  static std::string folder;
  return folder;
}

bool MakeFolder(const std::string& path) {
  // There already, as at every save but a move's first: one call says so. (What is there is
  // judged where it is opened.)
  os::FileStatus st;
  if (os::files().PathStatus(path, &st, false) == 0 && st.type == os::FileType::kDirectory) return true;
  // Each missing level is made in turn; an existing one is fine. A level just made is flushed into
  // its parent: else a power cut could take the folder, and the record flushed inside it, away.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (os::files().MakeDirectory(part, 0700) != 0) {
      if (errno != EEXIST) return false;
      continue;
    }
    const size_t slash = part.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : part.substr(0, slash);
    if (os::files().SyncDirectory(parent) != 0) return false;
  }
  return true;
}

// Why a folder or file of the records is not trusted, or empty: only what the running user owns
// and nobody else can write is read, as ssh does with its keys.
std::string Distrust(const os::FileStatus& st, bool folder) {
  if (st.type == os::FileType::kSymlink) return "is a symbolic link";
  if (st.type != (folder ? os::FileType::kDirectory : os::FileType::kFile))
    return folder ? "is not a folder" : "is not a plain file";
  if (st.owner != os::files().User())
    return "is owned by user " + std::to_string(st.owner) + ", not by the user running the program (" +
           std::to_string(os::files().User()) + ")";
  if (st.permissions & 022) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.permissions));
    return std::string("can be written by other users (mode ") + mode + ")";
  }
  return {};
}

// The folder opened, when it is trusted; else -1, with *why saying why (empty: there is none).
int OpenTrustedFolder(const std::string& folder, std::string* why) {
  why->clear();
  int fd = os::files().Open(folder, os::kOpenRead | os::kOpenDirectory | os::kOpenNoFollow);
  os::FileStatus st;
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    *why = os::files().PathStatus(folder, &st, false) == 0 ? Distrust(st, true) : std::string(std::strerror(errno));
    if (why->empty()) *why = "cannot be opened";
    return -1;
  }
  if (os::files().Status(fd, &st) != 0) *why = "cannot be examined";
  else *why = Distrust(st, true);
  if (why->empty()) return fd;
  os::files().Close(fd);
  return -1;
}

// A file of the records' folder, opened when the folder and the file are trusted (flags gain
// os::kOpenNoFollow); else -1 with *why saying why, or with errno ENOENT and why empty where it is not
// there.
int OpenTrusted(const std::string& folder, const std::string& name, uint32_t flags, std::string* why) {
  const int dir = OpenTrustedFolder(folder, why);
  if (dir < 0) {
    if (why->empty()) errno = ENOENT;
    return -1;
  }
  int fd = os::files().OpenAt(dir, name, flags | os::kOpenNoFollow, 0600);
  const int error = errno;
  os::FileStatus st;
  if (fd < 0) {
    if (error != ENOENT) {
      *why = os::files().StatusAt(dir, name, &st) == 0 ? Distrust(st, false) : "";
      if (why->empty()) *why = std::string("cannot be opened: ") + std::strerror(error);
    }
    os::files().Close(dir);
    errno = error;
    return -1;
  }
  os::files().Close(dir);
  *why = os::files().Status(fd, &st) == 0 ? Distrust(st, false) : "cannot be examined";
  if (why->empty()) return fd;
  os::files().Close(fd);
  errno = EPERM;
  return -1;
}

int OpenTrusted(const std::string& folder, const std::string& name, uint32_t flags) {
  std::string why;
  return OpenTrusted(folder, name, flags, &why);
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool SyncFolder(const std::string& folder) {
  int fd = os::files().Open(folder, os::kOpenRead | os::kOpenDirectory);
  if (fd < 0) return false;
  const bool ok = os::files().Sync(fd) == 0;
  os::files().Close(fd);
  return ok;
}

// Identities are made by the disks themselves; anything outside this set would not be a safe
// file name.
bool SafeIdentity(const std::string& identity) {
  if (identity.empty() || identity.size() > 128) return false;
  for (char c : identity)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string RecordPath(const std::string& folder, const std::string& identity) {
  return folder + "/" + identity + kSuffix;
}

bool ParseNumber(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

bool ParseHex(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 16) return false;
  uint64_t v = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    v = v << 4 | static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

uint64_t Rotate(uint64_t x, int bits) { return x << bits | x >> (64 - bits); }

// Read as little-endian, so that a record proves its disk on any machine.
uint64_t Word(const uint8_t* p) { return le64(p); }

// A 64-bit hash of bytes: eight chains of multiplies side by side, so the processor runs them
// at once where one chain waits on each multiply (a sector of the chained proof costs three times
// as long). Each step of a chain is one to one in its state, so no word is ever lost to a later
// one; the chains meet in one final mix.
uint64_t LanesHash(uint64_t seed, const uint8_t* p, size_t size) {
  constexpr uint64_t k = 0x9fb21c651e98df25ull;
  uint64_t a0 = seed ^ 1, a1 = seed ^ 2, a2 = seed ^ 3, a3 = seed ^ 4, a4 = seed ^ 5, a5 = seed ^ 6, a6 = seed ^ 7,
           a7 = seed ^ 8;
  size_t at = 0;
  for (; at + 64 <= size; at += 64) {
    a0 = Rotate((a0 ^ Word(p + at)) * k, 31);
    a1 = Rotate((a1 ^ Word(p + at + 8)) * k, 31);
    a2 = Rotate((a2 ^ Word(p + at + 16)) * k, 31);
    a3 = Rotate((a3 ^ Word(p + at + 24)) * k, 31);
    a4 = Rotate((a4 ^ Word(p + at + 32)) * k, 31);
    a5 = Rotate((a5 ^ Word(p + at + 40)) * k, 31);
    a6 = Rotate((a6 ^ Word(p + at + 48)) * k, 31);
    a7 = Rotate((a7 ^ Word(p + at + 56)) * k, 31);
  }
  for (; at + 8 <= size; at += 8) a0 = Rotate((a0 ^ Word(p + at)) * k, 31);
  // The last bytes, with the length, so that trailing zeros count.
  uint64_t tail = size;
  for (size_t i = 0; at + i < size; ++i) tail ^= uint64_t{p[at + i]} << (8 * (i + 1));
  a1 = Rotate((a1 ^ tail) * k, 31);
  return Mix(a0 + Rotate(a1, 8) + Rotate(a2, 16) + Rotate(a3, 24) + Rotate(a4, 32) + Rotate(a5, 40) +
             Rotate(a6, 48) + Rotate(a7, 56));
}

// The wide proof: eight lanes over each 64 bytes, every lane adding the product of its word's two
// halves (the word mixed with a key that changes from one 64 bytes to the next, so that where a
// word lies counts) and its neighbour's word as it is (so that no word is lost where a product is
// zero). No lane waits on a multiply of its own, and a vector unit runs four or eight lanes in one
// instruction: about a third of the instructions of the chained lanes above, and nothing in the
// move's copy waits on the proof any more. The portable form below is the definition; the vector
// forms give the same sums on the same bytes, so a record proves its disk on any machine.
struct wide_lanes {
  uint64_t acc[8] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull, 0xa4093822299f31d0ull, 0x082efa98ec4e6c89ull,
                     0x452821e638d01377ull, 0xbe5466cf34e90c6cull, 0xc0ac29b7c97c50ddull, 0x3f84d5b5b5470917ull};
  uint64_t key[8] = {0x9216d5d98979fb1bull, 0xd1310ba698dfb5acull, 0x2ffd72dbd01adfb7ull, 0xb8e1afed6a267e96ull,
                     0xba7c9045f12c7f99ull, 0x24a19947b3916cf7ull, 0x0801f2e2858efc16ull, 0x636920d871574e69ull};
};
constexpr uint64_t kWideKeyStep = 0x9e3779b97f4a7c15ull;

void WideStripesPortable(wide_lanes& l, const uint8_t* p, size_t stripes) {
  for (size_t s = 0; s < stripes; ++s, p += 64) {
    for (int i = 0; i < 8; ++i) {
      const uint64_t mixed = Word(p + 8 * i) ^ l.key[i];
      l.acc[i] += (mixed & 0xffffffffull) * (mixed >> 32) + Word(p + 8 * (i ^ 1));
      l.key[i] += kWideKeyStep;
    }
  }
}

// The lanes met in one value, with the seed and the length: a lane is rotated by its own amount so
// that equal lanes do not cancel, and the final mix spreads every bit.
uint64_t WideEnd(const wide_lanes& l, uint64_t seed, size_t size) {
  uint64_t h = seed + size * 0xc2b2ae3d27d4eb4full;
  for (int i = 0; i < 8; ++i) h += Rotate(l.acc[i], 8 * i + 5);
  return Mix(h);
}

// The bytes after the last whole 64 of size, padded with zeros into last (the length in WideEnd
// tells them apart); false when there are none.
bool WideTail(const uint8_t* p, size_t size, uint8_t (&last)[64]) {
  if (size % 64 == 0) return false;
  std::memset(last, 0, sizeof last);
  std::memcpy(last, p + size / 64 * 64, size % 64);
  return true;
}

uint64_t WideHashPortable(uint64_t seed, const uint8_t* p, size_t size) {
  wide_lanes l;
  uint8_t last[64];
  WideStripesPortable(l, p, size / 64);
  if (WideTail(p, size, last)) WideStripesPortable(l, last, 1);
  return WideEnd(l, seed, size);
}

uint64_t SectorSeed(uint64_t offset) { return offset * 0x9e3779b97f4a7c15ull; }

// The sum of each sector's hash, seeded by its offset.
template <uint64_t (*Hash)(uint64_t seed, const uint8_t* p, size_t size)>
uint64_t WideSectors(uint64_t first_offset, const uint8_t* bytes, uint64_t sectors, uint32_t sector_size) {
  uint64_t total = 0;
  for (uint64_t s = 0; s < sectors; ++s) total += Hash(SectorSeed(first_offset + s), bytes + s * sector_size, sector_size);
  return total;
}

#if defined(__x86_64__)
// The same lanes four to a 256-bit register (the words are little-endian here, as Word reads them).
__attribute__((target("avx2"))) inline void WideStripesAvx2(wide_lanes& l, const uint8_t* p, size_t stripes) {
  __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.acc));
  __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.acc + 4));
  __m256i k0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.key));
  __m256i k1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l.key + 4));
  const __m256i step = _mm256_set1_epi64x(static_cast<long long>(kWideKeyStep));
  for (size_t s = 0; s < stripes; ++s, p += 64) {
    const __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i m0 = _mm256_xor_si256(d0, k0), m1 = _mm256_xor_si256(d1, k1);
    // Low half times high half of each lane; the neighbour's word is its pair within 128 bits.
    a0 = _mm256_add_epi64(a0, _mm256_mul_epu32(m0, _mm256_srli_epi64(m0, 32)));
    a1 = _mm256_add_epi64(a1, _mm256_mul_epu32(m1, _mm256_srli_epi64(m1, 32)));
    a0 = _mm256_add_epi64(a0, _mm256_shuffle_epi32(d0, _MM_SHUFFLE(1, 0, 3, 2)));
    a1 = _mm256_add_epi64(a1, _mm256_shuffle_epi32(d1, _MM_SHUFFLE(1, 0, 3, 2)));
    k0 = _mm256_add_epi64(k0, step);
    k1 = _mm256_add_epi64(k1, step);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(l.acc), a0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(l.acc + 4), a1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(l.key), k0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(l.key + 4), k1);
}

__attribute__((target("avx2"))) uint64_t WideHashAvx2(uint64_t seed, const uint8_t* p, size_t size) {
  wide_lanes l;
  uint8_t last[64];
  WideStripesAvx2(l, p, size / 64);
  if (WideTail(p, size, last)) WideStripesAvx2(l, last, 1);
  return WideEnd(l, seed, size);
}

// All eight lanes in one 512-bit register. (GCC 12's own AVX-512 headers trip its
// uninitialized warnings on the intrinsics' unused merge operands.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
__attribute__((target("avx512f"))) uint64_t WideHashAvx512(uint64_t seed, const uint8_t* p, size_t size) {
  const wide_lanes start;
  __m512i acc = _mm512_loadu_si512(start.acc), key = _mm512_loadu_si512(start.key);
  const __m512i step = _mm512_set1_epi64(static_cast<long long>(kWideKeyStep));
  const auto stripe = [&](const uint8_t* at) __attribute__((target("avx512f"))) {
    const __m512i d = _mm512_loadu_si512(at);
    const __m512i m = _mm512_xor_si512(d, key);
    acc = _mm512_add_epi64(acc, _mm512_mul_epu32(m, _mm512_srli_epi64(m, 32)));
    acc = _mm512_add_epi64(acc, _mm512_shuffle_epi32(d, _MM_PERM_BADC));
    key = _mm512_add_epi64(key, step);
  };
  const size_t whole = size / 64;
  for (size_t s = 0; s < whole; ++s) stripe(p + 64 * s);
  uint8_t last[64];
  if (WideTail(p, size, last)) stripe(last);
  // WideEnd's rotations and sum, lane by lane at once.
  const __m512i turned = _mm512_rolv_epi64(acc, _mm512_set_epi64(61, 53, 45, 37, 29, 21, 13, 5));
  // Summed as unsigned words: the compiler's own reduction adds them as signed ones, and the sum
  // wraps by design.
  uint64_t lanes[8];
  _mm512_storeu_si512(lanes, turned);
  uint64_t sum = 0;
  for (uint64_t lane : lanes) sum += lane;
  return Mix(seed + size * 0xc2b2ae3d27d4eb4full + sum);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool HasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

uint64_t WideSectorsAny(uint64_t first_offset, const uint8_t* bytes, uint64_t sectors, uint32_t sector_size) {
#if defined(__x86_64__)
  if (HasAvx512()) return WideSectors<WideHashAvx512>(first_offset, bytes, sectors, sector_size);
  if (HasAvx2()) return WideSectors<WideHashAvx2>(first_offset, bytes, sectors, sector_size);
#endif
  return WideSectors<WideHashPortable>(first_offset, bytes, sectors, sector_size);
}

uint64_t WideHash(uint64_t seed, const uint8_t* p, size_t size) {
#if defined(__x86_64__)
  if (HasAvx512()) return WideHashAvx512(seed, p, size);
  if (HasAvx2()) return WideHashAvx2(seed, p, size);
#endif
  return WideHashPortable(seed, p, size);
}

}  // namespace

uint64_t SectorsProof(uint8_t proof, uint64_t first_offset, const uint8_t* bytes, uint64_t sectors,
                      uint32_t sector_size) {
  uint64_t total = 0;
  if (proof == kProofChained) {
    for (uint64_t s = 0; s < sectors; ++s) {
      const uint8_t* p = bytes + s * sector_size;
      uint64_t h = Mix(first_offset + s + 0x9e3779b97f4a7c15ull);
      uint32_t at = 0;
      for (; at + 8 <= sector_size; at += 8) {
        uint64_t word;
        std::memcpy(&word, p + at, 8);
        h = (h ^ word) * 0x9fb21c651e98df25ull;
        h = h << 31 | h >> 33;
      }
      for (; at < sector_size; ++at) h = (h ^ p[at]) * 0x100000001b3ull;
      total += Mix(h);
    }
    return total;
  }
  if (proof == kProofLanes) {
    for (uint64_t s = 0; s < sectors; ++s)
      total += LanesHash((first_offset + s) * 0x9e3779b97f4a7c15ull, bytes + s * sector_size, sector_size);
    return total;
  }
  return WideSectorsAny(first_offset, bytes, sectors, sector_size);
}

uint64_t SectorsProofPortable(uint64_t first_offset, const uint8_t* bytes, uint64_t sectors, uint32_t sector_size) {
  return WideSectors<WideHashPortable>(first_offset, bytes, sectors, sector_size);
}

std::vector<uint64_t> RewriteSamples(uint64_t count) {
  constexpr uint64_t kSamples = 16;
  std::vector<uint64_t> out;
  if (count == 0) return out;
  for (uint64_t k = 0; k < kSamples; ++k) {
    const uint64_t at = static_cast<uint64_t>(static_cast<unsigned __int128>(count - 1) * k / (kSamples - 1));
    if (out.empty() || out.back() != at) out.push_back(at);
  }
  return out;
}

void SetMoveRecordFolder(const std::string& folder) { ConfiguredFolder() = folder; }

std::string MoveRecordFolder() { return ConfiguredFolder(); }

std::string MoveRecordPath(const std::string& identity) { return RecordPath(MoveRecordFolder(), identity); }

std::string FormatMoveRecord(const move_record& r) {
  // Written without string streams: they are the only thing that would make a resize tool set up
  // the C++ locales at its start.
  const auto hex = [](uint64_t v) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(v));
    return std::string(digits);
  };
  // A record keeps the form it began with: its sums are of that form.
  const char* magic = r.proof == kProofChained ? kChainedMagic : r.proof == kProofLanes ? kLanesMagic : kMagic;
  return std::string(magic) + "\nidentity " + r.identity + "\nfrom " + std::to_string(r.from) + "\nto " +
         std::to_string(r.to) + "\ncount " + std::to_string(r.count) + "\nreversing " +
         std::to_string(unsigned{r.reversing}) + "\nmoved " + std::to_string(r.moved) + "\nrestored " +
         std::to_string(r.restored) + "\nkept_at " + std::to_string(r.kept_at) + "\nkept_count " +
         std::to_string(r.kept_count) + "\nkept_file " + std::to_string(r.kept_file) + "\nsectors " +
         std::to_string(r.sectors) + "\ntable " + hex(r.table) + "\nsum " + hex(r.sum) + "\nkept_sum " +
         hex(r.kept_sum) + "\n" +
         (r.relocated_to ? "relocated_to " + std::to_string(r.relocated_to) + "\nwhole " +
                               std::to_string(unsigned{r.relocated_whole}) + "\n"
                         : std::string());
}

bool ParseMoveRecord(const std::string& text, move_record* record) {
  if (text.size() > kMaxRecordBytes) return false;
  size_t at = 0;
  // The next line without its end; false past the last one.
  const auto getline = [&](std::string& line) {
    if (at >= text.size()) return false;
    const size_t end = std::min(text.find('\n', at), text.size());
    line.assign(text, at, end - at);
    at = end + 1;
    return true;
  };
  std::string line;
  if (!getline(line) || (line != kMagic && line != kLanesMagic && line != kChainedMagic && line != kOldMagic))
    return false;
  static const char* const kFields[] = {"identity", "from",     "to",      "count",      "reversing", "moved",
                                        "restored", "kept_at",  "kept_count", "kept_file", "sectors",   "table",
                                        "sum",      "kept_sum"};
  move_record r;
  r.proven = line != kOldMagic;
  r.proof = line == kMagic ? kProofWide : line == kLanesMagic ? kProofLanes : kProofChained;
  uint64_t reversing = 0;
  uint64_t* const numbers[] = {nullptr,    &r.from,    &r.to,        &r.count, &reversing, &r.moved,
                               &r.restored, &r.kept_at, &r.kept_count, &r.kept_file, &r.sectors, &r.table,
                               &r.sum,      &r.kept_sum};
  // The older form ends before the proof.
  const size_t fields = r.proven ? sizeof kFields / sizeof kFields[0] : 10;
  for (size_t i = 0; i < fields; ++i) {
    if (!getline(line)) return false;
    const std::string key = std::string(kFields[i]) + " ";
    if (line.compare(0, key.size(), key) != 0) return false;
    const std::string value = line.substr(key.size());
    if (!numbers[i]) {
      if (!SafeIdentity(value)) return false;
      r.identity = value;
    } else if (!(i >= 11 ? ParseHex(value, numbers[i]) : ParseNumber(value, numbers[i]))) {
      return false;
    }
  }
  // A relocation's two lines follow; a reader without them finds a line too many and leaves the
  // record (and its disk) alone.
  if (r.proven && getline(line)) {
    uint64_t whole = 0;
    const std::string key = "relocated_to ";
    if (line.compare(0, key.size(), key) != 0 || !ParseNumber(line.substr(key.size()), &r.relocated_to) ||
        r.relocated_to == 0 || !getline(line) || line.compare(0, 6, "whole ") != 0 ||
        !ParseNumber(line.substr(6), &whole) || whole > 1)
      return false;
    r.relocated_whole = static_cast<uint8_t>(whole);
    if (r.from != r.to || r.relocated_to == r.from) return false;
  }
  if (getline(line) || reversing > 1) return false;
  r.reversing = static_cast<uint8_t>(reversing);
  // A record that cannot describe a move on one disk is not acted on.
  if (r.count == 0 || r.moved > r.count || r.restored > r.moved) return false;
  // A rewrite in place is whole at its place from the start: nothing is copied to take it back.
  if (r.from == r.to && (r.moved != r.count || reversing || r.restored || r.kept_count)) return false;
  if (r.from > UINT64_MAX - r.count || r.to > UINT64_MAX - r.count) return false;
  if (r.kept_at > r.count || r.kept_count > r.count - r.kept_at || r.kept_file > 1) return false;
  // A kept piece is never larger than the largest piece of the smallest sectors.
  if (r.kept_count > kMaxKeptPieceBytes / 512) return false;
  *record = r;
  return true;
}

namespace {

// The record file holds two slots; each save writes the slot the last one did not, with a
// sequence number and a checksum, and a torn slot is passed over for the other. So an update is
// one write and one flush of the record's own file: no rename, no flush of the folder.
constexpr size_t kSlotBytes = 512;

uint64_t TextSum(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::map<std::string, uint64_t>& Sequences() {
  static std::map<std::string, uint64_t> last;
  return last;
}

// The newest whole record of the file's two slots, or false; *read says how many bytes the file
// gave (a file cut short still gives what it holds).
bool ReadSlots(int fd, move_record* record, uint64_t* sequence, int64_t* read = nullptr) {
  uint8_t slots[2 * kSlotBytes];
  const int64_t got = os::files().ReadAt(fd, slots, sizeof slots, 0);
  if (read) *read = got;
  if (got <= 0) return false;
  return ParseMoveRecordSlots(slots, static_cast<size_t>(got), record, sequence);
}

// The sequence number a slot's head names, where its first line is whole in the bytes there.
bool SlotSequence(const char* bytes, size_t size, uint64_t* sequence) {
  const std::string head(bytes, strnlen(bytes, std::min(size, kSlotBytes)));
  const size_t eol = head.find('\n');
  if (eol == std::string::npos) return false;
  unsigned long long seq = 0, sum = 0;
  char tail = 0;
  if (std::sscanf(head.substr(0, eol).c_str(), "seq %llu sum %llx%c", &seq, &sum, &tail) != 2) return false;
  *sequence = seq;
  return true;
}

}  // namespace

bool ParseMoveRecordSlots(const uint8_t* bytes, size_t size, move_record* record, uint64_t* sequence) {
  const char* slots = reinterpret_cast<const char*>(bytes);
  bool found = false;
  move_record newest;
  uint64_t newest_sequence = 0;
  // Every whole slot the bytes hold counts.
  for (size_t i = 0; i < 2 && (i + 1) * kSlotBytes <= size; ++i) {
    const std::string slot(slots + i * kSlotBytes, strnlen(slots + i * kSlotBytes, kSlotBytes));
    const size_t eol = slot.find('\n');
    if (eol == std::string::npos) continue;
    unsigned long long seq = 0, sum = 0;
    char tail = 0;
    if (std::sscanf(slot.substr(0, eol).c_str(), "seq %llu sum %llx%c", &seq, &sum, &tail) != 2) continue;
    const std::string text = slot.substr(eol + 1);
    move_record r;
    if (TextSum(text) != sum || !ParseMoveRecord(text, &r)) continue;
    if (found && seq <= newest_sequence) continue;
    newest = r;
    newest_sequence = seq;
    found = true;
  }
  // A torn slot is the one a crash caught being written, so the other is the last whole save. A
  // file cut short is another matter: the program never makes one, and the slot it lost may hold
  // the newer record, with the piece after it already written over the source the older one
  // would copy from. Its whole slot counts only where what is left of the other names an older
  // save (or the same one, as a new file's two slots do).
  if (found && size < 2 * kSlotBytes) {
    uint64_t other = 0;
    if (size <= kSlotBytes || !SlotSequence(slots + kSlotBytes, size - kSlotBytes, &other) || other > newest_sequence)
      return false;
  }
  if (found) {
    *record = newest;
    *sequence = newest_sequence;
  }
  return found;
}

namespace {

// As SaveMoveRecord; *made tells whether the record's file was new (its folder then flushed).
bool SaveRecord(const move_record& record, bool* made) {
  const std::string folder = MoveRecordFolder();
  if (folder.empty() || !SafeIdentity(record.identity) || !MakeFolder(folder)) return false;
  // A record is written only where it will be read: in a trusted folder, to a trusted file.
  int fd = OpenTrusted(folder, FileName(RecordPath(folder, record.identity)), os::kOpenReadWrite | os::kOpenCreate);
  if (fd < 0) return false;
  os::FileStatus st;
  bool ok = os::files().Status(fd, &st) == 0 && st.type == os::FileType::kFile;
  const bool fresh = ok && st.size == 0;
  if (fresh) Sequences().erase(record.identity);
  uint64_t& sequence = Sequences()[record.identity];
  if (ok && !fresh && sequence == 0) {
    // A record another run left: carry on after its sequence.
    move_record old;
    ReadSlots(fd, &old, &sequence);
  }
  const std::string text = FormatMoveRecord(record);
  char header[64];
  std::snprintf(header, sizeof header, "seq %llu sum %llx\n", static_cast<unsigned long long>(sequence + 1),
                static_cast<unsigned long long>(TextSum(text)));
  std::string slot = header + text;
  ok = ok && slot.size() <= kSlotBytes;
  slot.resize(kSlotBytes, '\0');
  const uint64_t at = ((sequence + 1) % 2) * kSlotBytes;
  // A new file gets both slots at once, so that its length is whole from the start.
  if (ok && fresh)
    ok = os::files().WriteAt(fd, (slot + slot).data(), 2 * kSlotBytes, 0) == static_cast<int64_t>(2 * kSlotBytes);
  else if (ok) ok = os::files().WriteAt(fd, slot.data(), kSlotBytes, at) == static_cast<int64_t>(kSlotBytes);
  ok = ok && os::files().SyncData(fd) == 0;
  ok = os::files().Close(fd) == 0 && ok;
  if (!ok) return false;
  ++sequence;
  *made = fresh;
  // The name of a new file must be on the medium too before anything relies on it.
  return !fresh || SyncFolder(folder);
}

}  // namespace

bool SaveMoveRecord(const move_record& record) {
  bool made = false;
  return SaveRecord(record, &made);
}

bool RemoveMoveRecord(const std::string& identity) {
  const std::string folder = MoveRecordFolder();
  if (folder.empty() || !SafeIdentity(identity)) return false;
  if (os::files().Remove(RecordPath(folder, identity)) != 0 && errno != ENOENT) return false;
  Sequences().erase(identity);
  os::files().Remove(KeptPiecePath(identity, 0));
  os::files().Remove(KeptPiecePath(identity, 1));
  os::files().Remove(BeforeImagesPath(identity));
  return SyncFolder(folder);
}

std::string KeptPiecePath(const std::string& identity, uint64_t file) {
  return MoveRecordFolder() + "/" + identity + (file ? ".piece1" : ".piece0");
}

bool SaveKeptPiece(const std::string& identity, uint64_t file, const void* bytes, size_t size) {
  const std::string folder = MoveRecordFolder();
  if (folder.empty() || !SafeIdentity(identity) || !MakeFolder(folder)) return false;
  int fd = OpenTrusted(folder, FileName(KeptPiecePath(identity, file)), os::kOpenWrite | os::kOpenCreate);
  if (fd < 0) return false;
  os::FileStatus st;
  const bool fresh = os::files().Status(fd, &st) == 0 && st.size == 0;
  // Written in place: the record names a piece only after this returned, and no longer while
  // the next one is written here.
  bool ok = os::files().WriteFully(fd, bytes, size, 0);
  ok = ok && os::files().Truncate(fd, size) == 0 && os::files().SyncData(fd) == 0;
  ok = os::files().Close(fd) == 0 && ok;
  return ok && (!fresh || SyncFolder(folder));
}

bool LoadKeptPiece(const std::string& identity, uint64_t file, void* bytes, size_t size) {
  if (MoveRecordFolder().empty() || !SafeIdentity(identity)) return false;
  int fd = OpenTrusted(MoveRecordFolder(), FileName(KeptPiecePath(identity, file)), os::kOpenRead | os::kOpenNonBlocking);
  if (fd < 0) return false;
  os::FileStatus st;
  bool ok = os::files().Status(fd, &st) == 0 && st.type == os::FileType::kFile && st.size == size;
  ok = ok && os::files().ReadFully(fd, bytes, size, 0) == 1;
  os::files().Close(fd);
  return ok;
}

namespace {

// The before-image file: a head naming the move, then pieces, each a head and its sectors. Its
// sums are of the record's form: the bytes one at a time for a record of the chained proof (the
// form before-image files had then), eight chained lanes for the next, the wide lanes for the newest.
constexpr char kBeforeMagic[16] = {'t', 'a', 'b', 'u', 'l', 'o', 'n', '-', 'b', 'e', 'f', 'o', 'r', 'e', ' ', '3'};
constexpr char kLanesBeforeMagic[16] = {'t', 'a', 'b', 'u', 'l', 'o', 'n', '-',
                                        'b', 'e', 'f', 'o', 'r', 'e', ' ', '2'};
constexpr char kChainedBeforeMagic[16] = {'t', 'a', 'b', 'u', 'l', 'o', 'n', '-',
                                          'b', 'e', 'f', 'o', 'r', 'e', ' ', '1'};
constexpr size_t kBeforeFrom = 16, kBeforeTo = 24, kBeforeCount = 32, kBeforeSectorSize = 40, kBeforeSum = 48;
constexpr size_t kBeforeHeadBytes = 56;
constexpr size_t kPieceOffset = 0, kPieceSectors = 8, kPieceSum = 16;
constexpr size_t kPieceHeadBytes = 24;
// Pieces at least this large are written from where they lie; smaller ones are gathered behind
// their heads into one write.
constexpr size_t kGatheredPieceBytes = 64u << 10;

uint64_t BytesSum(uint64_t h, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}
constexpr uint64_t kSumStart = 1469598103934665603ull;

uint64_t BeforeSum(uint8_t proof, uint64_t start, const uint8_t* bytes, size_t size) {
  if (proof == kProofChained) return BytesSum(start, bytes, size);
  return proof == kProofLanes ? LanesHash(start, bytes, size) : WideHash(start, bytes, size);
}

void MakeBeforeHead(const move_record& r, uint32_t sector_size, uint8_t* head) {
  std::memcpy(head,
              r.proof == kProofChained ? kChainedBeforeMagic : r.proof == kProofLanes ? kLanesBeforeMagic : kBeforeMagic,
              sizeof kBeforeMagic);
  put_le64(head + kBeforeFrom, r.from);
  put_le64(head + kBeforeTo, r.to);
  put_le64(head + kBeforeCount, r.count);
  put_le64(head + kBeforeSectorSize, sector_size);
  put_le64(head + kBeforeSum, BeforeSum(r.proof, kSumStart, head, kBeforeSum));
}

uint64_t PieceSum(uint8_t proof, const uint8_t* head, const uint8_t* bytes, size_t size) {
  return BeforeSum(proof, BeforeSum(proof, kSumStart, head, kPieceSum), bytes, size);
}

}  // namespace

std::string BeforeImagesPath(const std::string& identity) { return MoveRecordFolder() + "/" + identity + ".before"; }

bool AppendBeforeImage(const move_record& record, uint32_t sector_size, uint64_t offset, const void* bytes,
                       uint32_t sectors) {
  return AppendBeforeImages(record, sector_size, {{offset, sectors, bytes}});
}

bool AppendBeforeImages(const move_record& record, uint32_t sector_size, const std::vector<before_piece>& pieces) {
  const std::string folder = MoveRecordFolder();
  if (folder.empty() || !SafeIdentity(record.identity) || !MakeFolder(folder)) return false;
  if (pieces.empty()) return false;
  for (const before_piece& p : pieces)
    if (p.sectors == 0 || size_t{p.sectors} * sector_size > kMaxKeptPieceBytes || p.offset > record.count ||
        p.sectors > record.count - p.offset)
      return false;
  int fd = OpenTrusted(folder, FileName(BeforeImagesPath(record.identity)), os::kOpenReadWrite | os::kOpenCreate);
  if (fd < 0) return false;
  os::FileStatus st;
  bool ok = os::files().Status(fd, &st) == 0 && st.type == os::FileType::kFile;
  const bool fresh = ok && st.size == 0;
  uint64_t at = fresh ? 0 : st.size;
  // Heads and small pieces gather here; a large piece is written from the caller's bytes, so
  // that megabytes are not copied once more on their way to the file.
  std::vector<uint8_t> out;
  auto write_out = [&] {
    ok = ok && os::files().WriteFully(fd, out.data(), out.size(), at);
    at += out.size();
    out.clear();
  };
  if (fresh) {
    out.resize(kBeforeHeadBytes);
    MakeBeforeHead(record, sector_size, out.data());
  }
  // A crash while they are written tears at most the last ones, which LoadBeforeImages passes
  // over: none of their writes was made yet.
  for (const before_piece& p : pieces) {
    const size_t size = size_t{p.sectors} * sector_size;
    const uint8_t* bytes = static_cast<const uint8_t*>(p.bytes);
    uint8_t head[kPieceHeadBytes] = {};
    put_le64(head + kPieceOffset, p.offset);
    put_le64(head + kPieceSectors, p.sectors);
    put_le64(head + kPieceSum, PieceSum(record.proof, head, bytes, size));
    out.insert(out.end(), head, head + kPieceHeadBytes);
    if (size < kGatheredPieceBytes) {
      out.insert(out.end(), bytes, bytes + size);
      continue;
    }
    write_out();
    ok = ok && os::files().WriteFully(fd, bytes, size, at);
    at += size;
  }
  if (!out.empty()) write_out();
  ok = ok && os::files().SyncData(fd) == 0;
  ok = os::files().Close(fd) == 0 && ok;
  return ok && (!fresh || SyncFolder(folder));
}

bool LoadBeforeImages(const move_record& record, uint32_t sector_size,
                      const std::function<bool(uint64_t offset, uint32_t sectors, const uint8_t* bytes)>& each) {
  if (MoveRecordFolder().empty() || !SafeIdentity(record.identity) || sector_size == 0) return false;
  std::string why;
  int fd = OpenTrusted(MoveRecordFolder(), FileName(BeforeImagesPath(record.identity)), os::kOpenRead | os::kOpenNonBlocking, &why);
  if (fd < 0) return errno == ENOENT && why.empty();
  os::FileStatus st;
  bool ok = os::files().Status(fd, &st) == 0 && st.type == os::FileType::kFile;
  uint8_t head[kBeforeHeadBytes], expected[kBeforeHeadBytes];
  MakeBeforeHead(record, sector_size, expected);
  int got = ok ? os::files().ReadFully(fd, head, sizeof head, 0) : -1;
  // A head that is torn or names another move: nothing was ever kept for this one.
  if (got < 0) ok = false;
  uint64_t at = kBeforeHeadBytes;
  std::vector<uint8_t> bytes;
  while (ok && got == 1 && std::memcmp(head, expected, sizeof head) == 0) {
    uint8_t piece[kPieceHeadBytes];
    got = os::files().ReadFully(fd, piece, sizeof piece, at);
    if (got != 1) break;
    const uint64_t offset = le64(piece + kPieceOffset), sectors = le64(piece + kPieceSectors);
    if (sectors == 0 || sectors > kMaxKeptPieceBytes / sector_size || offset > record.count ||
        sectors > record.count - offset)
      break;
    bytes.resize(sectors * sector_size);
    got = os::files().ReadFully(fd, bytes.data(), bytes.size(), at + kPieceHeadBytes);
    if (got != 1 || PieceSum(record.proof, piece, bytes.data(), bytes.size()) != le64(piece + kPieceSum)) break;
    if (!each(offset, static_cast<uint32_t>(sectors), bytes.data())) ok = false;
    at += kPieceHeadBytes + bytes.size();
  }
  if (got < 0) ok = false;
  os::files().Close(fd);
  return ok;
}

bool SaveMoveRecordWithBeforeImages(const move_record& record, uint32_t sector_size) {
  const std::string folder = MoveRecordFolder();
  if (folder.empty() || !SafeIdentity(record.identity) || !MakeFolder(folder)) return false;
  // The before-image file is made (its head alone) ahead of the record: the record's flush and
  // its folder's then carry both new names to the medium, where making the file at the first keep
  // costs a flush of a new file and of the folder once more. A crash before the record is saved
  // leaves a head no record names; the next guard of the disk starts the file again. A new file's
  // head is not flushed here: nothing the record guards is overwritten before the first keep,
  // whose flush carries the head with its piece, and a head a crash left torn or empty before
  // then reads as nothing kept, which is all there is to put back.
  int fd = OpenTrusted(folder, FileName(BeforeImagesPath(record.identity)), os::kOpenReadWrite | os::kOpenCreate);
  if (fd < 0) return false;
  os::FileStatus st;
  bool ok = os::files().Status(fd, &st) == 0 && st.type == os::FileType::kFile;
  const bool made_file = ok && st.size == 0;
  uint8_t head[kBeforeHeadBytes];
  MakeBeforeHead(record, sector_size, head);
  ok = ok && os::files().Truncate(fd, 0) == 0 && os::files().WriteFully(fd, head, sizeof head, 0);
  // Pieces an earlier rewrite of the same place left (its end could not remove them) would read
  // as this one's: they are gone from the medium before a record names the file.
  if (!made_file) ok = ok && os::files().SyncData(fd) == 0;
  bool made_record = false;
  ok = ok && SaveRecord(record, &made_record);
  ok = os::files().Close(fd) == 0 && ok;
  // A record that was there already had its folder left unflushed.
  return ok && (!made_file || made_record || SyncFolder(folder));
}

bool RemoveBeforeImages(const std::string& identity) {
  const std::string folder = MoveRecordFolder();
  if (folder.empty() || !SafeIdentity(identity)) return false;
  if (os::files().Remove(BeforeImagesPath(identity)) != 0) return errno == ENOENT;
  return SyncFolder(folder);
}

std::vector<move_record> LoadMoveRecords(std::vector<std::string>* refused,
                                         std::vector<unusable_move_record>* unusable) {
  std::vector<move_record> records;
  const std::string folder = MoveRecordFolder();
  if (folder.empty()) return records;
  std::string why;
  const int dir_fd = OpenTrustedFolder(folder, &why);
  const size_t suffix = std::strlen(kSuffix);
  if (dir_fd < 0) {
    if (!why.empty() && refused)
      refused->push_back("The move records in " + folder + " are not read: the folder " + why +
                         ". Only a folder of your own that nobody else can write is trusted (chmod 700 " + folder +
                         "); nothing was written to any disk.");
    // Nothing in it is read, but the names still say which disks may be half-moved.
    const int listing = why.empty() || !unusable
                            ? -1
                            : os::files().Open(folder, os::kOpenRead | os::kOpenDirectory | os::kOpenNoFollow);
    std::vector<std::string> names;
    if (listing >= 0 && os::files().List(listing, &names) == 0)
      for (const std::string& name : names)
        if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSuffix) == 0) {
          const std::string named = name.substr(0, name.size() - suffix);
          unusable->push_back({SafeIdentity(named) ? named : std::string(), folder + "/" + name,
                               "it lies in a folder that " + why});
        }
    if (listing >= 0) os::files().Close(listing);
    return records;
  }
  std::vector<std::string> names;
  const bool listed = os::files().List(dir_fd, &names) == 0;
  os::files().Close(dir_fd);
  if (!listed) return records;
  for (const std::string& name : names) {
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSuffix) != 0) continue;
    const std::string path = folder + "/" + name;
    // Named after its disk: a file that cannot be used still says which disk may be half-moved.
    const std::string named = name.substr(0, name.size() - suffix);
    const auto unusable_file = [&](const std::string& because) {
      if (unusable) unusable->push_back({SafeIdentity(named) ? named : std::string(), path, because});
    };
    // Opening without blocking keeps a FIFO planted there from stopping the start; only a plain file is read.
    int fd = OpenTrusted(folder, name, os::kOpenRead | os::kOpenNonBlocking, &why);
    if (fd < 0) {
      if (why.empty()) continue;  // gone since the folder was listed
      if (unusable)
        unusable_file("it " + why + ". Only a file of your own that nobody else can write is read: if it is yours, "
                      "make it so (chown and chmod 600) and start the program again to finish or take back its move");
      else if (refused)
        refused->push_back("The move record " + path + " is not read: it " + why +
                           ". Only a file of your own that nobody else can write is trusted; nothing was written "
                           "to any disk.");
      continue;
    }
    move_record r;
    uint64_t sequence = 0;
    int64_t got = 0;
    const bool read = ReadSlots(fd, &r, &sequence, &got);
    const int error = errno;
    os::files().Close(fd);
    if (read && name == r.identity + kSuffix) {
      records.push_back(r);
      Sequences()[r.identity] = sequence;
    } else if (read) {
      unusable_file("it names another disk (" + r.identity + ") than its file name does");
    } else if (got < 0) {
      unusable_file(std::string("it cannot be read (") + std::strerror(error) + ")");
    } else if (got < static_cast<int64_t>(2 * kSlotBytes)) {
      unusable_file("it is cut short (" + std::to_string(got) + " of its " + std::to_string(2 * kSlotBytes) +
                    " bytes) and holds no whole copy of the record that is surely the last one saved");
    } else {
      unusable_file("neither of its two copies of the record is whole");
    }
  }
  return records;
}

std::string MoveRecordFolderDistrust() {
  std::string why;
  const int fd = OpenTrustedFolder(MoveRecordFolder(), &why);
  if (fd >= 0) os::files().Close(fd);
  return why;
}

std::string SetAsideFolder() { return MoveRecordFolder() + "/set-aside"; }

bool SetAsideMoveRecord(const std::string& identity, std::string* where) {
  const std::string folder = MoveRecordFolder(), aside = SetAsideFolder();
  if (folder.empty() || !SafeIdentity(identity) || !MakeFolder(aside)) return false;
  // Named by the time it was set aside, so that an earlier one of the same disk stays.
  char stamp[32];
  const time_t now = static_cast<time_t>(os::clock().WallSeconds());
  struct tm utc {};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string base = aside + "/" + identity + "-" + stamp;
  os::FileStatus st;
  for (int n = 2; os::files().PathStatus(base + kSuffix, &st, false) == 0 && n < 1000; ++n)
    base = aside + "/" + identity + "-" + stamp + "-" + std::to_string(n);
  const std::pair<std::string, std::string> files[] = {{RecordPath(folder, identity), base + kSuffix},
                                                       {KeptPiecePath(identity, 0), base + ".piece0"},
                                                       {KeptPiecePath(identity, 1), base + ".piece1"},
                                                       {BeforeImagesPath(identity), base + ".before"}};
  bool ok = true;
  for (const auto& [from, to] : files)
    if (os::files().Rename(from, to) != 0 && errno != ENOENT) ok = false;
  Sequences().erase(identity);
  ok = SyncFolder(aside) && SyncFolder(folder) && ok;
  if (where) *where = base + kSuffix;
  return ok;
}

}  // namespace resizer
