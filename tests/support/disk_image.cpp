/*
 * Builds disk image files with sfdisk, mkfs and dd, then reads, writes, copies and stamps them, so
 * a test can set up a disk and judge what became of it. Commands that must succeed go through
 * Checked, which turns a nonzero exit into an exception; the byte helpers open the image file
 * themselves. Sectors are 512 bytes throughout, and sector arguments become byte offsets just
 * before use. StampSectors and SectorsNotStamped share one sector layout and have to change
 * together. PeekBytes and SectorsNotStamped show a short or failed read in their result instead of
 * throwing.
 */
#include "tests/support/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace tabulon::test {
namespace {

// Folds stderr into the output, so the exception carries the tool's own message.
std::string Checked(const std::string& command) {
  int rc = 0;
  std::string out = RunCommand(command + " 2>&1", &rc);
  if (rc != 0) throw std::runtime_error("command failed (" + std::to_string(rc) + "): " + command + "\n" + out);
  return out;
}

// Opening with trunc drops what a reused name held; truncate then extends the empty file with a
// hole that reads as zeros.
void CreateSparse(const std::string& path, uint64_t bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  if (truncate(path.c_str(), static_cast<off_t>(bytes)) != 0) throw std::runtime_error("truncate failed: " + path);
}

}  // namespace

std::string MakeImage(const TempDir& dir, const std::string& name, const ImageSpec& spec) {
  std::string path = dir.file(name);
  CreateSparse(path, spec.bytes);
  if (!spec.sfdisk.empty()) {
    std::string script = dir.file(name + ".sfdisk");
    std::ofstream(script) << spec.sfdisk;
    Checked("sfdisk --no-reread --no-tell-kernel -q " + ShellQuote(path) + " < " + ShellQuote(script));
  }
  // An image made without a table has to leave here, since the step below looks partitions up in
  // one.
  if (spec.filesystems.empty()) return path;
  auto entries = SfdiskEntries(path);
  for (const auto& fs : spec.filesystems) {
    const SfdiskEntry* hit = nullptr;
    for (const auto& e : entries)
      if (e.number == fs.number) hit = &e;
    if (!hit) throw std::runtime_error("no partition " + std::to_string(fs.number) + " in " + path);
    std::string part = dir.file(name + ".part" + std::to_string(fs.number));
    // mkfs gets a scratch file of exactly the partition's size, so it needs neither an offset nor
    // a size limit.
    CreateSparse(part, hit->size * 512);
    Checked(fs.mkfs + " " + ShellQuote(part));
    // Without notrunc dd would cut the image off at the seek point, losing the partitions behind
    // it.
    Checked(DdSectors(part, 0, path, hit->start, 0, "conv=notrunc,sparse"));
    std::remove(part.c_str());
  }
  return path;
}

std::vector<SfdiskEntry> SfdiskEntries(const std::string& image) {
  std::vector<SfdiskEntry> out;
  std::string dump = Checked("sfdisk -d " + ShellQuote(image));
  std::istringstream in(dump);
  std::string line;
  // The lazy prefix leaves the whole trailing number to the first group: "disk.img12 :" gives 12,
  // where a greedy one would give 2. Header lines of the dump do not match and are skipped.
  static const std::regex row(R"(^\S*?(\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-fA-F]+)(, bootable)?)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    SfdiskEntry e;
    e.number = std::stoi(m[1]);
    e.start = std::stoull(m[2]);
    e.size = std::stoull(m[3]);
    e.type = static_cast<unsigned>(std::stoul(m[4], nullptr, 16));
    e.bootable = m[5].matched;
    out.push_back(e);
  }
  return out;
}

void PrintTo(const SfdiskEntry& e, std::ostream* os) {
  *os << e.number << ":" << e.start << "+" << e.size << " type " << std::hex << e.type << std::dec
      << (e.bootable ? " boot" : "");
}

std::string SectorsSha256(const std::string& image, uint64_t first, uint64_t count) {
  std::string out = Checked(DdSectors(image, first, "", 0, count) + " | sha256sum");
  // sha256sum prints 64 hex digits and then a file name, which is dropped here.
  return out.substr(0, 64);
}

// The byte flags let sector positions be exact although the block is 1 MiB. Skip 3, seek 5 and
// count 7 become skip=1536 count=3584 iflag=skip_bytes,count_bytes and seek=2560 oflag=seek_bytes;
// without the flags dd would take those numbers as whole blocks.
std::string DdSectors(const std::string& in, uint64_t skip, const std::string& out, uint64_t seek, uint64_t count,
                      const std::string& conv) {
  std::string command = "dd if=" + ShellQuote(in) + (out.empty() ? "" : " of=" + ShellQuote(out)) + " bs=1M";
  std::string iflags;
  if (skip) {
    command += " skip=" + std::to_string(skip * 512);
    iflags = "skip_bytes";
  }
  if (count) {
    command += " count=" + std::to_string(count * 512);
    iflags += iflags.empty() ? "count_bytes" : ",count_bytes";
  }
  if (!iflags.empty()) command += " iflag=" + iflags;
  if (seek) command += " seek=" + std::to_string(seek * 512) + " oflag=seek_bytes";
  if (!conv.empty()) command += " " + conv;
  return command + " status=none";
}

const TempDir& ProgramTempDir() {
  // Made on the first call and destroyed at normal program exit.
  static const TempDir dir;
  return dir;
}

std::string CopyImage(const std::string& from, const TempDir& dir, const std::string& name) {
  const std::string to = dir.file(name);
  CopySparse(from, to);
  return to;
}

void CopySparse(const std::string& from, const std::string& to, uint64_t at_byte, uint64_t file_bytes) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::runtime_error("cannot open " + from);
  struct stat st {};
  ::fstat(in, &st);
  const off_t size = st.st_size;
  const off_t shift = static_cast<off_t>(at_byte);
  const off_t out_size = file_bytes ? static_cast<off_t>(file_bytes) : size + shift;
  // A new file, not the old one cut to nothing: ext4 writes out a file truncated to zero and
  // written again as soon as it is closed, which under load took seconds a copy.
  ::unlink(to.c_str());
  // O_EXCL makes the open fail if the old file could not be unlinked, so data is never written
  // over old contents.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // ftruncate sets the final length first, so whatever is skipped below reads as zeros, including
  // a hole at the end.
  bool ok = out >= 0 && size + shift <= out_size && ::ftruncate(out, out_size) == 0;
  constexpr size_t kBlock = 4096;
  static const std::vector<char> zeros(kBlock, 0);
  std::vector<char> piece(size_t{1} << 20);
  // The source's data runs only, read a MiB at a time; a block of zeros stays a hole, as with
  // cp --sparse=always.
  for (off_t at = 0; ok && at < size;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    // The end of a file counts as a hole, so the last data run ends at size.
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    for (off_t p = data; ok && p < hole;) {
      const size_t n = static_cast<size_t>(std::min<off_t>(hole - p, static_cast<off_t>(piece.size())));
      ok = ::pread(in, piece.data(), n, p) == static_cast<ssize_t>(n);
      // Each run of blocks that are not all zeros in one write.
      for (size_t b = 0; ok && b < n;) {
        auto zero = [&](size_t block) {
          // The last block of a piece may be short: with n = 5000 the block at 4096 compares only
          // 904 bytes.
          return std::memcmp(piece.data() + block, zeros.data(), std::min(kBlock, n - block)) == 0;
        };
        if (zero(b)) {
          b += kBlock;
          continue;
        }
        size_t e = b + kBlock;
        while (e < n && !zero(e)) e += kBlock;
        // Stepping by whole blocks can overshoot: with n = 5000, e reaches 8192 and is cut back to
        // 5000.
        e = std::min(e, n);
        ok = ::pwrite(out, piece.data() + b, e - b, shift + p + static_cast<off_t>(b)) == static_cast<ssize_t>(e - b);
        b = e;
      }
      p += static_cast<off_t>(n);
    }
    at = hole;
  }
  ::close(in);
  // close can be the first call to report a failed write, so its result counts too.
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (!ok) throw std::runtime_error("cannot copy " + from + " to " + to);
}

void PokeBytes(const std::string& image, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Opening for both in and out keeps the existing contents and fails if the file does not exist.
  std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
  if (!f) throw std::runtime_error("cannot open " + image);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + image);
}

std::vector<uint8_t> TableEntryBytes(uint32_t first, uint32_t count) {
  std::vector<uint8_t> e(16, 0);
  e[4] = 0x83;
  for (int i = 0; i < 4; ++i) {
    // Both fields are little-endian: first = 2048 (0x800) is stored as 00 08 00 00.
    e[8 + i] = static_cast<uint8_t>(first >> (8 * i));
    e[12 + i] = static_cast<uint8_t>(count >> (8 * i));
  }
  return e;
}

std::vector<uint8_t> PeekBytes(const std::string& image, uint64_t offset, size_t count) {
  std::ifstream f(image, std::ios::binary);
  std::vector<uint8_t> out(count);
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
  // A read past the file's end gives a shorter vector, and a file that cannot be opened an empty
  // one, so callers can't count on getting count bytes.
  out.resize(static_cast<size_t>(f.gcount()));
  return out;
}

// Both go a MiB of sectors at a time through one buffer: a buffer of the whole run (20 MiB in the
// move tests, each image stamped and read back once per kill point) is most of those tests'
// processor time under the sanitizers, which hand every large buffer out in fresh pages.
constexpr uint64_t kStampPiece = 2048;

void StampSectors(const std::string& image, uint64_t first, uint64_t count) {
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + image);
  std::vector<uint64_t> words(std::min(count, kStampPiece) * 64);
  bool ok = true;
  for (uint64_t done = 0; ok && done < count;) {
    const uint64_t n = std::min(count - done, kStampPiece);
    // The index counts from the start of the run, not of the disk: with first = 100, sector 3100
    // holds 3000. A run moved elsewhere can therefore be checked from its new place with the same
    // count.
    for (uint64_t i = 0; i < n; ++i) std::fill_n(words.begin() + static_cast<ptrdiff_t>(i * 64), 64, done + i);
    const size_t bytes = n * 512;
    ok = ::pwrite(fd, words.data(), bytes, static_cast<off_t>((first + done) * 512)) == static_cast<ssize_t>(bytes);
    done += n;
  }
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + image);
}

uint64_t SectorsNotStamped(const std::string& image, uint64_t at, uint64_t count) {
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> bytes(std::min(count, kStampPiece) * 512);
  uint64_t missing = 0;
  for (uint64_t done = 0; done < count;) {
    const uint64_t n = std::min(count - done, kStampPiece);
    // A sector the file does not reach, or cannot give, is missing.
    const ssize_t got = fd < 0 ? 0 : ::pread(fd, bytes.data(), n * 512, static_cast<off_t>((at + done) * 512));
    // Only full sectors count as read: 1124 bytes give 2, and the 100 left over belong to a
    // missing sector.
    const uint64_t whole = got > 0 ? static_cast<uint64_t>(got) / 512 : 0;
    for (uint64_t i = 0; i < n; ++i) {
      // The complement can't equal the index, so a sector that was not read counts as missing. For
      // the others only the first of the 64 words is compared.
      uint64_t v = ~(done + i);
      if (i < whole) std::memcpy(&v, bytes.data() + i * 512, 8);
      missing += v != done + i;
    }
    done += n;
  }
  if (fd >= 0) ::close(fd);
  return missing;
}

}  // namespace tabulon::test
