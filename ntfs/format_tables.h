#pragma once
// The fixed contents of a new volume: the upper-case table, the attribute definitions and the
// security descriptors of the system files.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace resizer {

// 65536 UTF-16 units, little-endian.
void BuildUpcaseTable(uint8_t* out);
inline constexpr uint32_t kAttrDefBytes = 36000;
void BuildAttrDef(uint8_t* out);

enum class Descriptor { kSystem, kVolume, kRoot };
std::vector<uint8_t> SecurityDescriptor(Descriptor which);

}  // namespace resizer
