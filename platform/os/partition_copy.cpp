#include "platform/os/partition_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/os/files.h"
#include "platform/os/random.h"

namespace os {

namespace {

constexpr size_t kCopyBlock = 1 << 20;

bool allZero(const std::vector<unsigned char>& block, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (block[i]) return false;
  return true;
}

// Closes a descriptor of the file seam when it goes, keeping errno as the failure left it.
struct SeamFd {
  int fd = -1;
  ~SeamFd() {
    const int saved = errno;
    if (fd >= 0) os::files().Close(fd);
    errno = saved;
  }
};

}  // namespace

PartitionCopy::~PartitionCopy() { Remove(); }

void PartitionCopy::Remove() {
  const int saved = errno;
  if (!path_.empty()) os::files().Remove(path_);
  path_.clear();
  errno = saved;
}

bool PartitionCopy::Make(const std::string& disk, uint64_t offset, uint64_t length, const std::string& temporary) {
  Remove();
  os::Files& f = os::files();
  if (length == 0 || offset + length < offset || temporary.empty() || temporary[0] != '/') {
    errno = EINVAL;
    return false;
  }
  // The copy may take the partition's whole length: a folder without that much room for the
  // running user is not filled up to its last byte (a failing write would only come at its end).
  uint64_t room = 0;
  if (f.AvailableBytes(temporary, &room) != 0) return false;
  if (room < length) {
    errno = ENOSPC;
    return false;
  }
  SeamFd in;
  in.fd = f.Open(disk, os::kOpenRead);
  if (in.fd < 0) return false;
  os::FileStatus status;
  if (f.Status(in.fd, &status) != 0) return false;
  unsigned char id[8];
  if (!os::random().Fill(id, sizeof id)) {
    errno = EIO;
    return false;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name = temporary + "/tabulon-partition-";
  for (unsigned char b : id) name += {kHex[b >> 4], kHex[b & 15]};
  name += ".img";
  SeamFd out;
  // A name taken already, or a link put there, fails the open rather than being written through.
  out.fd = f.Open(name, os::kOpenWrite | os::kOpenCreate | os::kOpenExclusive | os::kOpenNoFollow, 0600);
  if (out.fd < 0) return false;
  path_ = name;
  std::vector<unsigned char> block(kCopyBlock);
  for (uint64_t done = 0; done < length;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, length - done));
    const int got = f.ReadFully(in.fd, block.data(), piece, offset + done);
    if (got <= 0) {
      if (got == 0) errno = EIO;  // the disk ends inside the partition
      Remove();
      return false;
    }
    if (!allZero(block, piece) && !f.WriteFully(out.fd, block.data(), piece, done)) {
      Remove();
      return false;
    }
    done += piece;
  }
  if (f.Truncate(out.fd, length) != 0 || f.Close(out.fd) != 0) {
    out.fd = -1;
    Remove();
    return false;
  }
  out.fd = -1;
  disk_ = disk;
  offset_ = offset;
  length_ = length;
  device_ = status.device;
  inode_ = status.inode;
  return true;
}

bool PartitionCopy::WriteBack(uint64_t* written) {
  *written = 0;
  os::Files& f = os::files();
  if (path_.empty()) {
    errno = EINVAL;
    return false;
  }
  SeamFd copy, out;
  copy.fd = f.Open(path_, os::kOpenRead | os::kOpenNoFollow);
  if (copy.fd < 0) return false;
  os::FileStatus copy_status, disk_status;
  if (f.Status(copy.fd, &copy_status) != 0) return false;
  if (copy_status.size != length_) {
    errno = EINVAL;
    return false;
  }
  out.fd = f.Open(disk_, os::kOpenReadWrite);
  if (out.fd < 0) return false;
  if (f.Status(out.fd, &disk_status) != 0) return false;
  if (disk_status.device != device_ || disk_status.inode != inode_) {
    errno = ESTALE;
    return false;
  }
  std::vector<unsigned char> mine(kCopyBlock), theirs(kCopyBlock);
  for (uint64_t done = 0; done < length_;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, length_ - done));
    int got = f.ReadFully(copy.fd, theirs.data(), piece, done);
    if (got > 0) got = f.ReadFully(out.fd, mine.data(), piece, offset_ + done);
    if (got <= 0) {
      if (got == 0) errno = EIO;
      return false;
    }
    if (std::memcmp(mine.data(), theirs.data(), piece) != 0) {
      if (!f.WriteFully(out.fd, theirs.data(), piece, offset_ + done)) return false;
      *written += piece;
    }
    done += piece;
  }
  return f.Sync(out.fd) == 0;
}

}  // namespace os
