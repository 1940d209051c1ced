/*
 * Turns disks and holders into 32-bit handles and back, where resolving looks a handle up under
 * its kind and then compares the address found with the live objects one by one, so a handle whose
 * object has gone gives null.
 */
#include "engine/interface/interface_handles.h"

#include "engine/model/computer.h"
#include "engine/model/disk.h"
#include "engine/model/holder.h"

uint32_t HolderHandle(holder* h) { return ObjectHandle(handle_object::holder, h); }

holder* ResolveHolder(uint32_t handle) {
  const void* object = HandleObject(handle, handle_object::holder);
  if (!object) return nullptr;
  // Compared only, never followed, until it is found among the live holders.
  for (holder* h = NextHolder(nullptr, nullptr); h; h = NextHolder(h, nullptr))
    if (h == object) return h;
  return nullptr;
}

uint32_t DiskHandle(stddisk* d) { return ObjectHandle(handle_object::disk, d); }

stddisk* ResolveDisk(uint32_t handle) {
  const void* object = HandleObject(handle, handle_object::disk);
  if (!object) return nullptr;
  for (stddisk* d = NextDisk(nullptr); d; d = NextDisk(d))
    if (d == object) return d;
  return nullptr;
}
