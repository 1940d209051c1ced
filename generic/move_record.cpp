/*
 * Keeps the progress of sector moves on file, so that a move cut short can be found again at a
 * later start. Each record is a short text file named after its disk's identity, and beside it may
 * lie a second file with the raw bytes of a kept piece. Saving formats the record and swaps it in
 * by rename; loading scans the folder and accepts only text that passes the parser's checks. All
 * paths hang off one configurable folder, so saving, loading and removing must run under the same
 * setting. A piece has to be saved before the record that names it.
 */
#include "generic/move_record.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace resizer {
namespace {

constexpr char kMagic[] = "tabulon-move 1";
constexpr char kSuffix[] = ".move";
// A record is a few lines; anything larger is not one.
constexpr size_t kMaxRecordBytes = 4096;

std::string& ConfiguredFolder() {
  static std::string folder;
  return folder;
}

// The scan starts at 1 so the leading slash never yields an empty part: "/a/b" makes "/a", then
// "/a/b". The pass at path.size() makes the last level, which has no slash after it.
bool MakeFolder(const std::string& path) {
  // Each missing level is made in turn; an existing one is fine.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A signal before any byte was written is no failure; a return of zero is, so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Syncing a file does not make its directory entry durable; a rename, creation or unlink needs the
// folder itself synced.
bool SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Identities are made by the disks themselves; anything outside this set would not be a safe
// file name.
bool SafeIdentity(const std::string& identity) {
  if (identity.empty() || identity.size() > 128) return false;
  // With no slash or dot an identity cannot lead out of the folder, and with no space or newline
  // it stays one value on one record line.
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
    // Tested before multiplying, so v never wraps: at v = 1844674407370955161 a digit 5 still fits
    // (UINT64_MAX), while a digit 6 lowers the limit to ...160 and is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

}  // namespace

void SetMoveRecordFolder(const std::string& folder) { ConfiguredFolder() = folder; }

// The result is empty when no folder is set and HOME is missing; saving then fails and loading
// finds nothing.
std::string MoveRecordFolder() {
  if (!ConfiguredFolder().empty()) return ConfiguredFolder();
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return std::string(home) + "/.foxrc/Kestrin/Tabulon.moves";
}

std::string FormatMoveRecord(const move_record& r) {
  std::ostringstream out;
  // The order here must match kFields in ParseMoveRecord, which reads line by line. The widening
  // to unsigned makes reversing print as a digit, since a uint8_t would be streamed as a
  // character.
  out << kMagic << "\nidentity " << r.identity << "\nfrom " << r.from << "\nto " << r.to << "\ncount " << r.count
      << "\nreversing " << unsigned{r.reversing} << "\nmoved " << r.moved << "\nrestored " << r.restored
      << "\nkept_at " << r.kept_at << "\nkept_count " << r.kept_count << "\n";
  return out.str();
}

bool ParseMoveRecord(const std::string& text, move_record* record) {
  if (text.size() > kMaxRecordBytes) return false;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return false;
  static const char* const kFields[] = {"identity", "from",     "to",      "count",     "reversing",
                                        "moved",    "restored", "kept_at", "kept_count"};
  move_record r;
  uint64_t reversing = 0;
  // Runs parallel to kFields; the null entry marks the identity, the one field that is not a
  // number.
  uint64_t* const numbers[] = {nullptr,   &r.from,     &r.to,      &r.count,     &reversing,
                               &r.moved, &r.restored, &r.kept_at, &r.kept_count};
  for (size_t i = 0; i < sizeof kFields / sizeof kFields[0]; ++i) {
    if (!std::getline(in, line)) return false;
    const std::string key = std::string(kFields[i]) + " ";
    if (line.compare(0, key.size(), key) != 0) return false;
    const std::string value = line.substr(key.size());
    if (!numbers[i]) {
      if (!SafeIdentity(value)) return false;
      r.identity = value;
    } else if (!ParseNumber(value, numbers[i])) {
      return false;
    }
  }
  // Any line after the last field is refused. The range of reversing is checked before the cast,
  // which would turn 256 into 0.
  if (std::getline(in, line) || reversing > 1) return false;
  r.reversing = static_cast<uint8_t>(reversing);
  // A record that cannot describe a move on one disk is not acted on.
  if (r.count == 0 || r.from == r.to || r.moved > r.count || r.restored > r.moved) return false;
  if (r.from > UINT64_MAX - r.count || r.to > UINT64_MAX - r.count) return false;
  // The first test keeps the subtraction from wrapping. With count 100 and kept_at 90, a
  // kept_count of 10 passes and 11 does not.
  if (r.kept_at > r.count || r.kept_count > r.count - r.kept_at) return false;
  *record = r;
  return true;
}

bool SaveMoveRecord(const move_record& record) {
  const std::string folder = MoveRecordFolder();
  if (folder.empty() || !SafeIdentity(record.identity) || !MakeFolder(folder)) return false;
  const std::string path = RecordPath(folder, record.identity);
  // The scratch name does not end in kSuffix, so LoadMoveRecords skips one left behind by a crash.
  const std::string scratch = path + ".new";
  int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // The new text replaces the old in one rename, so a crash leaves one whole record or the other.
  bool ok = WriteAll(fd, FormatMoveRecord(record)) && fdatasync(fd) == 0;
  // close comes first in the expression so the descriptor is released even after a failed write.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(scratch.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(scratch.c_str());
    return false;
  }
  // False here can also mean that the new record is already in place but its rename may not
  // survive a crash.
  return SyncFolder(folder);
}

bool RemoveMoveRecord(const std::string& identity) {
  const std::string folder = MoveRecordFolder();
  if (folder.empty() || !SafeIdentity(identity)) return false;
  // The record goes before its piece, so an interruption leaves a stray piece rather than a record
  // naming a lost one. A record already gone counts as removed.
  if (unlink(RecordPath(folder, identity).c_str()) != 0 && errno != ENOENT) return false;
  unlink(KeptPiecePath(identity).c_str());
  return SyncFolder(folder);
}

std::string KeptPiecePath(const std::string& identity) { return MoveRecordFolder() + "/" + identity + ".piece"; }

bool SaveKeptPiece(const std::string& identity, const void* bytes, size_t size) {
  const std::string folder = MoveRecordFolder();
  if (folder.empty() || !SafeIdentity(identity) || !MakeFolder(folder)) return false;
  const std::string path = KeptPiecePath(identity);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Written in place: the record names a piece only after this returned, and no longer while
  // the next one is written here.
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    ssize_t n = pwrite(fd, static_cast<const uint8_t*>(bytes) + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The file is opened without truncation, so a longer earlier piece is cut here: 4096 bytes
  // written over 8192 would otherwise fail the size check in LoadKeptPiece.
  ok = ok && ftruncate(fd, static_cast<off_t>(size)) == 0 && fdatasync(fd) == 0;
  ok = close(fd) == 0 && ok;
  return ok && SyncFolder(folder);
}

// Succeeds only when the file holds exactly size bytes; after a false return the buffer may be
// partly filled.
bool LoadKeptPiece(const std::string& identity, void* bytes, size_t size) {
  if (MoveRecordFolder().empty() || !SafeIdentity(identity)) return false;
  int fd = open(KeptPiecePath(identity).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
  size_t done = 0;
  while (ok && done < size) {
    ssize_t n = pread(fd, static_cast<uint8_t*>(bytes) + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

std::vector<move_record> LoadMoveRecords() {
  std::vector<move_record> records;
  const std::string folder = MoveRecordFolder();
  if (folder.empty()) return records;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return records;
  const size_t suffix = std::strlen(kSuffix);
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSuffix) != 0) continue;
    // Only a regular file is read; O_NONBLOCK keeps a FIFO planted there from blocking the open.
    int fd = open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxRecordBytes) {
      text.resize(static_cast<size_t>(st.st_size));
      ssize_t n = pread(fd, text.data(), text.size(), 0);
      // A short read leaves empty text, which the parser refuses at its first line.
      if (n != static_cast<ssize_t>(text.size())) text.clear();
    }
    close(fd);
    move_record r;
    // The file name must agree with the identity inside, because RemoveMoveRecord finds the file
    // by identity; a renamed copy is passed over.
    if (ParseMoveRecord(text, &r) && name == r.identity + kSuffix) records.push_back(r);
  }
  closedir(dir);
  return records;
}

}  // namespace resizer
