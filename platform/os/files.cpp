// The system's files and directories: each call is the POSIX call of the same meaning.
#include "platform/os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/seam_slot.h"

namespace os {
namespace {

// Carries out the files seam with POSIX calls, leaving errno as the failing call set it. Open
// flags are translated on the way in, and the three status calls share one conversion of struct
// stat on the way out. The object behind files() holds no state; descriptors belong to the caller,
// apart from those that SyncDirectory and List open and close themselves. The whole transfers at
// the end are built on the virtual ReadAt and WriteAt, so they run over a fake's calls as well.
int NativeFlags(uint32_t flags) {
  int native = O_CLOEXEC;
  // kOpenRead is 0 and cannot be tested as a bit, so reading alone is what remains when neither
  // write flag is set; with both set, read-write wins.
  native |= (flags & kOpenReadWrite) ? O_RDWR : (flags & kOpenWrite) ? O_WRONLY : O_RDONLY;
  if (flags & kOpenCreate) native |= O_CREAT;
  if (flags & kOpenExclusive) native |= O_EXCL;
  if (flags & kOpenTruncate) native |= O_TRUNC;
  if (flags & kOpenNoFollow) native |= O_NOFOLLOW;
  if (flags & kOpenDirectory) native |= O_DIRECTORY;
  if (flags & kOpenNonBlocking) native |= O_NONBLOCK;
  return native;
}

FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kFile;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  if (S_ISBLK(mode)) return FileType::kBlockDevice;
  if (S_ISCHR(mode)) return FileType::kCharDevice;
  if (S_ISFIFO(mode)) return FileType::kFifo;
  if (S_ISSOCK(mode)) return FileType::kSocket;
  return FileType::kOther;
}

// Takes the stat call's result along with the buffer it filled: on a failure the result passes
// through and *status keeps its old contents, so callers must check the result before using it.
int Describe(int result, const struct stat& st, FileStatus* status) {
  if (result != 0) return result;
  status->type = TypeOf(st.st_mode);
  // Drops the file type bits and keeps the rest: a mode of 0100644 gives 0644.
  status->permissions = static_cast<uint32_t>(st.st_mode & 07777);
  status->owner = static_cast<uint32_t>(st.st_uid);
  status->size = static_cast<uint64_t>(st.st_size);
  status->device = static_cast<uint64_t>(st.st_dev);
  status->inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

class SystemFiles final : public Files {
 public:
  int Open(const std::string& path, uint32_t flags, uint32_t mode) override {
    return ::open(path.c_str(), NativeFlags(flags), static_cast<mode_t>(mode));
  }
  int OpenAt(int directory, const std::string& name, uint32_t flags, uint32_t mode) override {
    return ::openat(directory, name.c_str(), NativeFlags(flags), static_cast<mode_t>(mode));
  }
  int Close(int fd) override { return ::close(fd); }
  int64_t Read(int fd, void* buffer, size_t length) override { return ::read(fd, buffer, length); }
  int64_t ReadAt(int fd, void* buffer, size_t length, uint64_t offset) override {
    return ::pread(fd, buffer, length, static_cast<off_t>(offset));
  }
  int64_t WriteAt(int fd, const void* buffer, size_t length, uint64_t offset) override {
    return ::pwrite(fd, buffer, length, static_cast<off_t>(offset));
  }
  int Sync(int fd) override { return ::fsync(fd); }
  int SyncData(int fd) override { return ::fdatasync(fd); }
  int SyncDirectory(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int result = ::fsync(fd);
    // The close that follows may change errno, so the value fsync left is kept across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
  }
  int Truncate(int fd, uint64_t size) override { return ::ftruncate(fd, static_cast<off_t>(size)); }
  int Status(int fd, FileStatus* status) override {
    struct stat st {};
    return Describe(::fstat(fd, &st), st, status);
  }
  int PathStatus(const std::string& path, FileStatus* status, bool follow_links) override {
    struct stat st {};
    return Describe(follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), st, status);
  }
  int StatusAt(int directory, const std::string& name, FileStatus* status) override {
    struct stat st {};
    return Describe(::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), st, status);
  }
  int Rename(const std::string& from, const std::string& to) override { return ::rename(from.c_str(), to.c_str()); }
  int MakeDirectory(const std::string& path, uint32_t mode) override {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode));
  }
  int Remove(const std::string& path) override { return ::unlink(path.c_str()); }
  int List(int directory, std::vector<std::string>* names) override {
    // A stream of its own over the same directory, read from its start: the caller's descriptor
    // stays open and unmoved.
    const int own = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return -1;
    DIR* stream = ::fdopendir(own);
    // Once fdopendir succeeds the stream owns the descriptor and closedir closes it; only on this
    // failure must it be closed by hand.
    if (!stream) {
      const int error = errno;
      ::close(own);
      errno = error;
      return -1;
    }
    names->clear();
    // readdir answers null both at the end and on a failure; clearing errno first is what tells
    // the two apart after the loop.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) names->push_back(entry->d_name);
    const int error = errno;
    ::closedir(stream);
    errno = error;
    // After a failure part way, names still holds the entries read before it.
    return error ? -1 : 0;
  }
  bool Exists(const std::string& path) override { return ::access(path.c_str(), F_OK) == 0; }
  bool MayWrite(const std::string& path) override { return ::access(path.c_str(), W_OK) == 0; }
  uint32_t User() override { return static_cast<uint32_t>(::geteuid()); }
};

}  // namespace

detail::Slot<Files> detail::files_slot;

// Not pure in the base class: a Files that does not override it asks the real file system. Blocks
// are counted in units of f_frsize, so 1000 available blocks of 4096 give 4096000 bytes.
int Files::AvailableBytes(const std::string& path, uint64_t* bytes) {
  struct statvfs room {};
  if (statvfs(path.c_str(), &room) != 0) return -1;
  *bytes = uint64_t{room.f_bavail} * room.f_frsize;
  return 0;
}

int Files::SetPermissions(int fd, uint32_t permissions) { return ::fchmod(fd, static_cast<mode_t>(permissions)); }

// Goes on after a short write from where it stopped: if 4 of 10 bytes go out, the next call writes
// 6 at offset + 4. A count of zero ends it with false, so the loop cannot spin without progress.
bool Files::WriteFully(int fd, const void* buffer, size_t length, uint64_t offset) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    const int64_t n = WriteAt(fd, p + done, length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// When the file ends early, the bytes read so far are already in the buffer, but their count is
// not reported. A length of zero answers 1 without a read.
int Files::ReadFully(int fd, void* buffer, size_t length, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    const int64_t n = ReadAt(fd, p + done, length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 0;
    done += static_cast<size_t>(n);
  }
  return 1;
}

Files& files() {
  static SystemFiles system;
  return detail::files_slot.Get(system);
}

}  // namespace os
