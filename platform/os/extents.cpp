// The system's answers on a file's place: the inode flags and the extent map ioctls.
#include "platform/os/extents.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/os/seam_slot.h"

namespace os {
namespace {

class SystemExtents final : public Extents {
 public:
  bool KeepUncompressed(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_COMPR_FL)) {
      flags &= ~FS_COMPR_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);  // a file system without compression has nothing to undo
    }
    ::close(fd);
    return true;
  }

  bool FirstBlock(const std::string& path, uint64_t* first) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::fsync(fd);  // delayed allocation gives a file its place only when written out
    int block = 0;
    alignas(struct fiemap) uint8_t buffer[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto* map = reinterpret_cast<struct fiemap*>(buffer);
    map->fm_start = 0;
    map->fm_length = ~0ULL;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    const bool ok = ::ioctl(fd, FIGETBSZ, &block) == 0 && block > 0 && ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    if (!ok || map->fm_mapped_extents == 0) return false;
    const struct fiemap_extent& e = map->fm_extents[0];
    if (e.fe_logical != 0 || (e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_INLINE)))
      return false;
    *first = e.fe_physical / static_cast<uint64_t>(block);
    return true;
  }
};

}  // namespace

detail::Slot<Extents> detail::extents_slot;

Extents& extents() {
  static SystemExtents system;
  return detail::extents_slot.Get(system);
}

}  // namespace os
