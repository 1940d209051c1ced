#pragma once
// The handle table itself, shared by handles.cpp and the test controls (engine/testing/), which
// count its entries by lifetime. Nothing else includes this.
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace handle_table {

enum class life : uint8_t { answered, given, owned, name, holder, disk, outside };

struct entry {
  life kind;
  std::vector<uint8_t> bytes;
  const void* object = nullptr;
};

extern std::unordered_map<uint32_t, entry> table;

}  // namespace handle_table
