/*
 * Wraps the system calls made on a block device, turning their failures into a false, a -1 or a
 * text. OpenBlockForReading yields the descriptor that the geometry, sector and re-read calls
 * take, and the caller must close it. Unmount stands apart and works on a path.
 */
#include "platform/linux/block.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace linux_devices {

int OpenBlockForReading(const std::string& node, uint32_t major_number, uint32_t minor_number, std::string* error) {
  struct stat named {};
  if (stat(node.c_str(), &named) != 0) {
    *error = node + ": " + std::strerror(errno);
    return -1;
  }
  // Only the block device sysfs named is opened: opening anything else can have effects of its own.
  if (!S_ISBLK(named.st_mode) || major(named.st_rdev) != major_number || minor(named.st_rdev) != minor_number) {
    *error = node + ": not the block device " + std::to_string(major_number) + ":" + std::to_string(minor_number);
    return -1;
  }
  // O_NONBLOCK keeps the open from depending on a medium being present in a removable drive;
  // O_CLOEXEC keeps the descriptor out of programs started later.
  int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = node + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  // The node may have been replaced between stat and open, so the device number is compared again
  // on the open descriptor.
  if (fstat(fd, &st) != 0 || st.st_rdev != named.st_rdev) {
    close(fd);
    *error = node + ": changed while it was opened";
    return -1;
  }
  return fd;
}

bool BlockGeometry(int fd, uint64_t* bytes, uint32_t* sector_size) {
  int logical = 0;
  // On false *bytes may already be written; *sector_size is not.
  if (ioctl(fd, BLKGETSIZE64, bytes) != 0 || ioctl(fd, BLKSSZGET, &logical) != 0 || logical < 512) return false;
  *sector_size = static_cast<uint32_t>(logical);
  return true;
}

bool ReadFirstSector(int fd, uint32_t sector_size, std::vector<uint8_t>* out) {
  out->assign(sector_size, 0);
  size_t done = 0;
  while (done < sector_size) {
    ssize_t n = pread(fd, out->data() + done, sector_size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the device ended early, which counts as failure; a short read just goes round
    // again.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string RereadPartitionTable(int fd) {
  int rc;
  do rc = ioctl(fd, BLKRRPART);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return std::string();
  return errno == EBUSY ? "busy" : std::strerror(errno);
}

std::string Unmount(const std::string& mount_point) {
  // Flags 0 also rule out a lazy detach.
  if (umount2(mount_point.c_str(), 0) == 0) return std::string();
  return std::strerror(errno);
}

}  // namespace linux_devices
