// The system's body of the devices seam: the kernel's trees as platform/linux/ reads them.
#include "platform/os/devices.h"

#include "platform/linux/holders.h"
#include "platform/linux/scan.h"
#include "platform/os/seam_slot.h"

namespace os {
namespace {

// Passes each question of the devices seam straight on to linux_devices and keeps no state of its
// own, so one static object serves every caller of devices(), unless a test's fake stands in the
// slot.
class SystemDevices final : public Devices {
 public:
  std::string PartitionNode(const std::string& disk, uint64_t offset, uint64_t length) override {
    // A default Roots is passed here, while ProcessName takes its root from the caller.
    return linux_devices::PartitionNode(linux_devices::Roots{}, disk, offset, length);
  }
  bool ForgetCachedBytes(const std::string& node, uint64_t offset, uint64_t length) override {
    return linux_devices::ForgetCachedBytes(node, offset, length);
  }
  std::string ProcessName(const std::string& proc_root, uint32_t pid) override {
    return linux_devices::ProcessName(proc_root, pid);
  }
};

}  // namespace

detail::Slot<Devices> detail::devices_slot;

Devices& devices() {
  static SystemDevices system;
  return detail::devices_slot.Get(system);
}

}  // namespace os
