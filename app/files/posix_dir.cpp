/*
 * Implements directories and their iterators on POSIX calls. A directory object is just a path
 * string with no open descriptor, so each system call sees whatever lies at that path at the time.
 * Names and iterators pass through pathOf, which builds the native path and clears the directory's
 * error; the call that follows sets it again on failure. Iterators describe entries with lstat
 * data: a listing fetches it when first needed, a single looked-up entry at construction.
 */
#include "app/files/posix_dir.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "app/files/native_names.h"
#include "app/files/posix_file.h"

namespace {

// Bounds the symbolic-link chain resolveLink follows; a loop ends there.
constexpr int kMaxLinkHops = 128;

// The root already ends in a slash: "/" and "a" give "/a", while "/usr" and "a" give "/usr/a".
std::string joinEntry(const std::string& dir, const char* name) {
  return dir.size() > 1 ? dir + "/" + name : dir + name;
}

// The part of a path before its last '/' (the root for "/x"); false when there is no '/'.
bool parentOf(const std::string& path, std::string& parent) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  parent = slash == 0 ? "/" : path.substr(0, slash);
  return true;
}

int32_t kindOfMode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO: return kEntryFifo;
    case S_IFCHR: return kEntryCharDevice;
    case S_IFDIR: return kEntryDirectory;
    case S_IFBLK: return kEntryBlockDevice;
    case S_IFLNK: return kEntrySymlink;
    case S_IFSOCK: return kEntrySocket;
    default: return kEntryFile;
  }
}

uint64_t milliseconds(const timespec& t) {
  // Times before the first full second of 1970 become 0, the value for no time. 2 s and 5000000 ns
  // give 2005.
  return t.tv_sec <= 0 ? 0 : static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

password_hook stored_password_hook = nullptr;

}  // namespace

posix_dir::posix_dir(std::string native_path) : path_(std::move(native_path)) {
  // One character assigned, not a literal: GCC 12 at -O3 takes a literal's copy into a string
  // for an overlapping one (-Wrestrict).
  if (path_.empty()) path_.assign(1, '/');
}

// Works on the text alone and never asks the file system, so ".." drops the last written component
// even if that is a symbolic link. From "/usr/lib", "../bin/./x" gives "/usr/bin/x"; a leading '/'
// starts over at the root.
std::string posix_dir::resolvePath(const std::string& name) const {
  std::string result = path_;
  size_t pos = 0;
  if (!name.empty() && name[0] == '/') {
    result.assign(1, '/');
    pos = 1;
  }
  // Empty components are skipped, so doubled and trailing slashes vanish and an empty name yields
  // the directory itself.
  while (pos <= name.size()) {
    size_t end = name.find('/', pos);
    if (end == std::string::npos) end = name.size();
    const std::string component = name.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      const size_t slash = result.rfind('/');
      // The root's slash is kept: ".." from "/usr" gives "/", and from "/" gives "/" again.
      result.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
      continue;
    }
    if (result.size() > 1) result += '/';
    result += component;
  }
  return result;
}

// Success resets the error left by an earlier operation, so callers need to set a code only when
// their own system call fails.
bool posix_dir::pathOf(const UChar* name, std::string& native) {
  std::string converted;
  if (!name) {
    error = kFileBadArgument;
    return false;
  }
  if (!toNativeName(name, converted)) {
    error = kFileNoMemory;
    return false;
  }
  native = resolvePath(converted);
  error = kFileNoError;
  return true;
}

bool posix_dir::pathOf(iterator* at, std::string& native) {
  // An iterator of another class or one that has failed is refused. The entry's name is resolved
  // against this directory, whichever directory the iterator came from.
  auto* it = dynamic_cast<stat_iterator*>(at);
  const char* name = it && it->error == kFileNoError ? it->nativeName() : nullptr;
  if (!name) {
    error = kFileBadArgument;
    return false;
  }
  native = resolvePath(name);
  error = kFileNoError;
  return true;
}

posix_file* posix_dir::openPath(const std::string& native, int flags, int32_t failure) {
  int fd;
  // A signal may interrupt the open, which is then repeated. O_CLOEXEC keeps the descriptor out of
  // programs started by exec, and the mode 0644 matters only with O_CREAT.
  do fd = ::open(native.c_str(), flags | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = fileErrorFromErrno(errno, failure);
    return nullptr;
  }
  // A directory opens for reading but is no file: reads would fail long after the open succeeded.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = failure;
    return nullptr;
  }
  // If this allocation fails, no object holds the descriptor, so it has to be closed here.
  auto* file = new (std::nothrow) posix_file(fd);
  if (!file) {
    ::close(fd);
    error = kFileNoMemory;
    return nullptr;
  }
  error = kFileNoError;
  return file;
}

// Source is a name or an iterator; its type selects the pathOf overload.
template <typename Source>
posix_file* posix_dir::openAt(Source source, int flags, int32_t failure) {
  std::string native;
  return pathOf(source, native) ? openPath(native, flags, failure) : nullptr;
}

// Nothing is checked on disk: a path that does not exist still gives a directory object, and the
// failure appears when a later operation such as begin() uses it.
template <typename Source>
posix_dir* posix_dir::directoryAt(Source source) {
  std::string native;
  if (!pathOf(source, native)) return nullptr;
  auto* dir = new (std::nothrow) posix_dir(native);
  if (!dir) error = kFileNoMemory;
  return dir;
}

si_file* posix_dir::openFile(iterator* at) { return openAt(at, O_RDONLY, kFileBadArgument); }
si_file* posix_dir::openFile(const UChar* name) { return openAt(name, O_RDONLY, kFileBadArgument); }
ro_file* posix_dir::openForWrite(const UChar* name) { return openAt(name, O_WRONLY, kFileBadArgument); }
ro_file* posix_dir::openForWrite(iterator* at) { return openAt(at, O_WRONLY, kFileBadArgument); }
rio_file* posix_dir::openForReadWrite(iterator* at) { return openAt(at, O_RDWR, kFileBadArgument); }
rio_file* posix_dir::openForReadWrite(const UChar* name) { return openAt(name, O_RDWR, kFileBadArgument); }
// A new file is made in the directory itself: a symbolic link at its name fails the open (ELOOP)
// instead of truncating whatever the link names.
ro_file* posix_dir::create(const UChar* name) {
  return openAt(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, kFileCreateError);
}
o_file* posix_dir::createSequential(const UChar* name) {
  return openAt(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, kFileCreateError);
}
i_dir* posix_dir::openDirectory(iterator* at) { return directoryAt(at); }
i_dir* posix_dir::openDirectory(const UChar* name) { return directoryAt(name); }

i_dir* posix_dir::resolve(const UChar*& path) {
  if (!path) {
    error = kFileBadArgument;
    return nullptr;
  }
  // For "a/b/c.txt" slash stops at 4, the prefix is "a/b/" and path moves on to "c.txt". On
  // failure path stays where it was.
  const size_t length = textLength(path);
  size_t slash = length;
  while (slash > 0 && path[slash - 1] != u'/') --slash;
  if (slash == 0) return openDirectory(u".");
  const std::u16string prefix(path, slash);
  i_dir* dir = openDirectory(prefix.c_str());
  if (dir) path += slash;
  return dir;
}

i_dir::iterator* posix_dir::describe(const std::string& native) {
  if (native.empty()) {
    error = kFileBadArgument;
    return nullptr;
  }
  auto* it = new (std::nothrow) self_iterator(native);
  if (!it) {
    error = kFileNoMemory;
    return nullptr;
  }
  // The lookup's outcome moves from the iterator to the directory, so a missing entry shows as
  // null with kFileEnd here and the caller never receives a failed iterator.
  error = it->error;
  it->error = kFileNoError;
  if (error != kFileNoError) {
    delete it;
    return nullptr;
  }
  return it;
}

i_dir::iterator* posix_dir::find(const UChar* name) {
  std::string native;
  return pathOf(name, native) ? describe(native) : nullptr;
}

i_dir::iterator* posix_dir::findIdentifier(const identifier* id) {
  const auto* bin = dynamic_cast<const binary_identifier*>(id);
  if (!bin || !bin->bytes()) {
    error = kFileBadArgument;
    return nullptr;
  }
  // The block may lack a terminator, so its length bounds the scan. The name is then joined as it
  // stands, without resolvePath interpreting dots or slashes.
  const std::string name(reinterpret_cast<const char*>(bin->bytes()),
                         strnlen(reinterpret_cast<const char*>(bin->bytes()), bin->length()));
  return describe(joinEntry(path_, name.c_str()));
}

i_dir::iterator* posix_dir::selfEntry() { return describe(path_); }

// The new iterator already stands on the first entry and closes the stream when destroyed. For an
// empty directory it is still returned, with kFileEnd in its own error while the directory's stays
// clear.
i_dir::iterator* posix_dir::begin() {
  DIR* stream = ::opendir(path_.c_str());
  if (!stream) {
    error = fileErrorFromErrno(errno, kFileBadArgument);
    return nullptr;
  }
  auto* it = new (std::nothrow) listing_iterator(path_, stream);
  if (!it) {
    ::closedir(stream);
    error = kFileNoMemory;
    return nullptr;
  }
  error = kFileNoError;
  return it;
}

const UChar* posix_dir::path() {
  if (display_.empty()) {
    std::u16string name;
    if (!fromNativeName(path_.c_str(), name)) return nullptr;
    // The root already ends in its separator and must not get a second one.
    if (path_.size() > 1) name += u'/';
    display_ = std::move(name);
  }
  return display_.c_str();
}

int posix_dir::compareLocation(const i_dir* other) const {
  if (!other) return 2;
  if (other == this) return 0;
  const auto* dir = dynamic_cast<const posix_dir*>(other);
  if (!dir) return 2;
  const std::string& mine = path_;
  const std::string& theirs = dir->path_;
  const size_t n = mine.size();
  const size_t m = theirs.size();
  if (m < n) return 2;
  // The prefix must end at a component boundary: against "/usr", "/usr/lib" is inside but
  // "/usrlocal" is not. The root is exempt because its own slash is that boundary. Only the path
  // texts are compared, so links are not followed.
  if (m > n && n > 1 && theirs[n] != '/') return 2;
  if (theirs.compare(0, n, mine) != 0) return 2;
  return m == n ? 0 : 1;
}

// A null, foreign or empty identifier compares as the empty name and so sorts first. strcmp relies
// on the terminator that identifier() stores in the block.
int posix_dir::compareNames(const identifier* a, const identifier* b) const {
  const auto* x = dynamic_cast<const binary_identifier*>(a);
  const auto* y = dynamic_cast<const binary_identifier*>(b);
  const char* p = x && x->bytes() ? reinterpret_cast<const char*>(x->bytes()) : "";
  const char* q = y && y->bytes() ? reinterpret_cast<const char*>(y->bytes()) : "";
  const int r = std::strcmp(p, q);  // compares as unsigned bytes
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

void posix_dir::freeSpace(uint64_t& total, uint64_t& free, uint64_t& available) {
  total = free = available = 0;
  struct statvfs sv {};
  if (::statvfs(path_.c_str(), &sv) != 0) {
    error = kFileReadError;
    return;
  }
  // The block counts are in f_frsize units, with f_bsize used only when that is 0. 1000 blocks of
  // 4096 give 4096000 bytes.
  const uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  total = unit * sv.f_blocks;
  free = unit * sv.f_bfree;
  available = unit * sv.f_bavail;
  error = kFileNoError;
}

void posix_dir::remove(const UChar* name) {
  std::string native;
  if (!pathOf(name, native)) return;
  if (::unlink(native.c_str()) != 0) error = fileErrorFromErrno(errno, kFileDeleteError);
}

void posix_dir::rename(const UChar* old_name, const UChar* new_name) {
  std::string from, to;
  // Stops at the first name that fails, since converting the second would clear the error.
  if (!pathOf(old_name, from) || !pathOf(new_name, to)) return;
  if (::rename(from.c_str(), to.c_str()) != 0) error = fileErrorFromErrno(errno, kFileRenameError);
}

void posix_dir::makeDirectory(const UChar* name) {
  std::string native;
  if (!pathOf(name, native)) return;
  if (::mkdir(native.c_str(), 0755) != 0) error = fileErrorFromErrno(errno, kFileCreateError);
}

void posix_dir::removeDirectory(const UChar* name) {
  std::string native;
  if (!pathOf(name, native)) return;
  if (::rmdir(native.c_str()) != 0) error = fileErrorFromErrno(errno, kFileDeleteError);
}

// --- iterators

void posix_dir::stat_iterator::statPath(const std::string& full_path) {
  // lstat describes a symbolic link itself rather than its target, which lets kind() report links
  // and resolveLink() recognise them.
  if (::lstat(full_path.c_str(), &st_) != 0) {
    // A missing entry is "name not found"; anything else is a failed lookup.
    error = errno == ENOENT || errno == ENOTDIR ? kFileEnd : kFileReadError;
    stat_valid_ = false;
    return;
  }
  error = kFileNoError;
  stat_valid_ = true;
  if (S_ISLNK(st_.st_mode)) {
    link_path_ = full_path;
    link_resolved_ = false;
  }
}

// All that was cached for the previous entry must go before moving on, or name() would keep
// returning the old name. st_ may keep stale data because stat_valid_ guards it.
void posix_dir::stat_iterator::dropEntry() {
  stat_valid_ = false;
  has_name_ = false;
  name_.clear();
  link_path_.clear();
  link_resolved_ = false;
}

i_dir::identifier* posix_dir::stat_iterator::identifier() {
  if (error != kFileNoError) return nullptr;
  const char* native = nativeName();
  if (!native) return nullptr;
  return new (std::nothrow) binary_identifier(native, std::strlen(native) + 1);
}

const UChar* posix_dir::stat_iterator::name() {
  if (error != kFileNoError) return nullptr;
  if (!has_name_) {
    const char* native = nativeName();
    if (!native || !fromNativeName(native, name_)) return nullptr;
    has_name_ = true;
  }
  return name_.c_str();
}

// The error is tested first, then refresh() makes sure the status is loaded. If either fails the
// getter answers its neutral value; the status getters below follow the same pattern.
uint64_t posix_dir::stat_iterator::size() {
  return error == kFileNoError && refresh() ? static_cast<uint64_t>(st_.st_size) : 0;
}

uint64_t posix_dir::stat_iterator::storedSize() {
  // st_blocks counts 512-byte units whatever the file system's block size: 8 give 4096. A sparse
  // file can occupy less than size() reports.
  return error == kFileNoError && refresh() ? static_cast<uint64_t>(st_.st_blocks) * 512 : 0;
}

int32_t posix_dir::stat_iterator::kind() {
  return error == kFileNoError && refresh() ? kindOfMode(st_.st_mode) : kEntryFile;
}

uint64_t posix_dir::stat_iterator::creationTime() {
  return error == kFileNoError && refresh() ? milliseconds(st_.st_ctim) : 0;
}

uint64_t posix_dir::stat_iterator::accessTime() {
  return error == kFileNoError && refresh() ? milliseconds(st_.st_atim) : 0;
}

uint64_t posix_dir::stat_iterator::writeTime() {
  return error == kFileNoError && refresh() ? milliseconds(st_.st_mtim) : 0;
}

bool posix_dir::stat_iterator::isHidden() {
  if (error != kFileNoError) return true;
  const char* native = nativeName();
  return !native || native[0] == '.';
}

int32_t posix_dir::stat_iterator::mode() {
  return error == kFileNoError && refresh() ? static_cast<int32_t>(st_.st_mode) : -1;
}

int32_t posix_dir::stat_iterator::uid() {
  return error == kFileNoError && refresh() ? static_cast<int32_t>(st_.st_uid) : -1;
}

int32_t posix_dir::stat_iterator::gid() {
  return error == kFileNoError && refresh() ? static_cast<int32_t>(st_.st_gid) : -1;
}

int32_t posix_dir::stat_iterator::linkCount() {
  return error == kFileNoError && refresh() ? static_cast<int32_t>(st_.st_nlink) : 1;
}

// On success the caller owns both results; on failure both are null.
bool posix_dir::stat_iterator::resolveLink(i_dir*& directory, i_dir::identifier*& target) {
  directory = nullptr;
  target = nullptr;
  if (error != kFileNoError || !refresh() || !S_ISLNK(st_.st_mode)) return false;
  std::string parent;
  if (!parentOf(link_path_, parent)) return false;
  auto dir = std::make_unique<posix_dir>(parent);
  if (!link_resolved_) {
    // The chain is walked once. Afterwards link_path_ holds its end, and later calls reuse that.
    link_resolved_ = true;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
      char buffer[PATH_MAX];
      const ssize_t n = ::readlink(link_path_.c_str(), buffer, sizeof buffer - 1);
      if (n <= 0) break;  // no longer a link
      buffer[n] = 0;
      // Link text is relative to the directory holding the link: "/a/l" containing "../b/m" leads
      // to "/b/m", and the next hop starts from "/b".
      link_path_ = dir->resolvePath(buffer);
      if (!parentOf(link_path_, parent)) return false;
      dir = std::make_unique<posix_dir>(parent);
    }
  }
  // A slash exists because parentOf succeeded. A link to the root leaves an empty name in
  // directory "/", which findIdentifier joins back to "/".
  const size_t slash = link_path_.rfind('/');
  const std::string last = link_path_.substr(slash + 1);
  target = new (std::nothrow) binary_identifier(last.c_str(), last.size() + 1);
  if (!target) return false;
  directory = dir.release();
  return true;
}

posix_dir::listing_iterator::listing_iterator(const std::string& listed_path, DIR* stream)
    : prefix_(listed_path.size() > 1 ? listed_path + "/" : listed_path), stream_(stream) {
  next();
}

posix_dir::listing_iterator::~listing_iterator() {
  if (stream_) ::closedir(stream_);
}

void posix_dir::listing_iterator::next() {
  if (error != kFileNoError) return;
  dropEntry();
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    entry_ = ::readdir(stream_);
    if (!entry_) {
      error = errno != 0 ? kFileReadError : kFileEnd;
      return;
    }
    if (std::strcmp(entry_->d_name, ".") != 0 && std::strcmp(entry_->d_name, "..") != 0) return;
  }
}

int32_t posix_dir::listing_iterator::kind() {
  if (error != kFileNoError) return kEntryFile;
  // The listing often carries the type already, which saves an lstat per entry. An unknown type
  // falls through to the status.
  if (!stat_valid_ && entry_) {
    switch (entry_->d_type) {
      case DT_FIFO: return kEntryFifo;
      case DT_CHR: return kEntryCharDevice;
      case DT_DIR: return kEntryDirectory;
      case DT_BLK: return kEntryBlockDevice;
      case DT_REG: return kEntryFile;
      case DT_LNK: return kEntrySymlink;
      case DT_SOCK: return kEntrySocket;
      default: break;
    }
  }
  return stat_iterator::kind();
}

bool posix_dir::listing_iterator::refresh() {
  if (!entry_) {
    fail(kFileReadError);
    return false;
  }
  if (!stat_valid_) {
    statPath(prefix_ + entry_->d_name);
    // kFileEnd would look like the end of the listing to a caller looping over entries, so a
    // vanished entry is reported as a read error.
    if (error == kFileEnd) error = kFileReadError;  // listed a moment ago: the entry went away
  }
  return stat_valid_;
}

posix_dir::self_iterator::self_iterator(const std::string& full_path) {
  const size_t slash = full_path.rfind('/');
  component_ = slash == std::string::npos ? full_path : full_path.substr(slash + 1);
  // The root has no last component, so it is named "/", which resolvePath turns back into the
  // root.
  if (component_.empty()) component_.assign(1, '/');
  statPath(full_path);
}

bool posix_dir::self_iterator::refresh() {
  if (!stat_valid_) fail(kFileUnsupported);
  return stat_valid_;
}

// --- process-wide objects

const char* readSelfExe() {
  // The buffer is shared by all calls and overwritten by each. A failed readlink gives the empty
  // string.
  static char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  buffer[n > 0 ? n : 0] = 0;
  return buffer;
}

rio_dir* posix_current_dir() {
  // The working directory is read once, on the first call, so a later chdir does not move this
  // object. If getcwd fails, the root is used.
  static posix_dir* const dir = [] {
    char buffer[PATH_MAX];
    return new posix_dir(::getcwd(buffer, sizeof buffer) ? buffer : "/");
  }();
  return dir;
}

// The last hook set replaces the earlier one; until then the getter returns null.
void SetPasswordHook(password_hook hook) { stored_password_hook = hook; }
password_hook GetPasswordHook() { return stored_password_hook; }
