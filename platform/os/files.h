#pragma once
// The seam for files and directories: everything above platform/ opens, reads, writes,
// flushes, renames, lists and examines files through os::files(), never through the system's
// calls. The calls keep the system's manner so a call site reads as before: descriptors are ints,
// a failure answers -1 (or false) with errno set, and a caller tests errno (ENOENT, EEXIST, EINTR)
// as it would after the system call. Tests put a fake (platform/testing/) in its place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace os {

// How Open and OpenAt open; every descriptor is closed on exec.
enum OpenFlags : uint32_t {
  kOpenRead = 0,
  kOpenWrite = 1u << 0,
  kOpenReadWrite = 1u << 1,
  kOpenCreate = 1u << 2,
  kOpenExclusive = 1u << 3,    // with kOpenCreate: fails (EEXIST) where the name is taken
  kOpenTruncate = 1u << 4,
  kOpenNoFollow = 1u << 5,     // a symbolic link as the last component fails the open (ELOOP)
  kOpenDirectory = 1u << 6,    // anything but a directory fails the open (ENOTDIR)
  kOpenNonBlocking = 1u << 7,  // a FIFO opens at once instead of waiting for its other end
};

enum class FileType { kOther, kFile, kDirectory, kSymlink, kBlockDevice, kCharDevice, kFifo, kSocket };

// What fstat, stat and lstat say of one file, in the words the callers use.
struct FileStatus {
  FileType type = FileType::kOther;
  uint32_t permissions = 0;  // the mode's low twelve bits (07777)
  uint32_t owner = 0;        // the owning user's id
  uint64_t size = 0;
  uint64_t device = 0, inode = 0;
};

class Files {
 public:
  virtual ~Files() = default;

  // A path or a name relative to an open directory; mode applies to a file the call creates.
  virtual int Open(const std::string& path, uint32_t flags, uint32_t mode = 0600) = 0;
  virtual int OpenAt(int directory, const std::string& name, uint32_t flags, uint32_t mode = 0600) = 0;
  virtual int Close(int fd) = 0;

  // One system call each: the count moved (possibly short), 0 at the end, -1 on a failure.
  virtual int64_t Read(int fd, void* buffer, size_t length) = 0;
  virtual int64_t ReadAt(int fd, void* buffer, size_t length, uint64_t offset) = 0;
  virtual int64_t WriteAt(int fd, const void* buffer, size_t length, uint64_t offset) = 0;

  virtual int Sync(int fd) = 0;      // data and metadata, as fsync
  virtual int SyncData(int fd) = 0;  // data and what reading it back needs, as fdatasync
  // The directory's own entries (names made, renamed or removed in it), as fsync of the
  // directory opened for reading: a rename is on the medium only once its directory is.
  virtual int SyncDirectory(const std::string& path) = 0;
  virtual int Truncate(int fd, uint64_t size) = 0;

  virtual int Status(int fd, FileStatus* status) = 0;
  // follow_links false examines a symbolic link itself (lstat).
  virtual int PathStatus(const std::string& path, FileStatus* status, bool follow_links) = 0;
  // The name within an open directory, never following a link.
  virtual int StatusAt(int directory, const std::string& name, FileStatus* status) = 0;

  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int MakeDirectory(const std::string& path, uint32_t mode) = 0;
  virtual int Remove(const std::string& path) = 0;  // a file's name (unlink)
  // The names an open directory holds ("." and ".." among them), in the system's order; the
  // directory stays open and its own position is not moved.
  virtual int List(int directory, std::vector<std::string>* names) = 0;

  // Whether the path is there, and whether the running user may write it (access).
  virtual bool Exists(const std::string& path) = 0;
  virtual bool MayWrite(const std::string& path) = 0;
  // The user id files are checked against: the process's effective user.
  virtual uint32_t User() = 0;
  // The bytes the running user may still write on the file system holding the path (statvfs's
  // available blocks); -1 on a failure.
  virtual int AvailableBytes(const std::string& path, uint64_t* bytes);
  // Sets an open file's permission bits (07777), as fchmod.
  virtual int SetPermissions(int fd, uint32_t permissions);

  // Whole transfers over ReadAt and WriteAt, an interrupted call repeated. WriteFully: true once
  // every byte is written. ReadFully: 1 read whole, 0 the file ended first, -1 a failure.
  bool WriteFully(int fd, const void* buffer, size_t length, uint64_t offset);
  int ReadFully(int fd, void* buffer, size_t length, uint64_t offset);
};

// The seam in use: the system's files unless a test put a fake in its place.
Files& files();

}  // namespace os
