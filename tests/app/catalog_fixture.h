#pragma once
// Catalog files made by a test, laid out as tools/msgc lays them out.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/catalog.h"
#include "library/endian.h"

// A catalog file laid out as the compiler lays it out: UTF-16 texts in number order, then the 8-bit
// texts. Entries not given are empty.
struct CatalogFixture {
  uint32_t count = kMessageCount;
  std::map<uint32_t, std::u16string> wide;
  std::map<uint32_t, std::string> narrow;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> area;
    std::vector<uint32_t> offsets(count);
    for (uint32_t n = 0; n < count; ++n) {
      if (isEightBitMessage(n)) continue;
      offsets[n] = static_cast<uint32_t>(area.size());
      auto it = wide.find(n);
      if (it != wide.end()) {
        for (char16_t u : it->second) {
          area.push_back(static_cast<uint8_t>(u));
          area.push_back(static_cast<uint8_t>(u >> 8));
        }
      }
      area.push_back(0);
      area.push_back(0);
    }
    for (uint32_t n = 0; n < count; ++n) {
      if (!isEightBitMessage(n)) continue;
      offsets[n] = static_cast<uint32_t>(area.size());
      auto it = narrow.find(n);
      if (it != narrow.end()) area.insert(area.end(), it->second.begin(), it->second.end());
      area.push_back(0);
    }
    std::vector<uint8_t> file(8 + 4 * size_t{count});
    put_le32(file.data() + 0, count);
    put_le32(file.data() + 4, static_cast<uint32_t>(area.size()));
    for (uint32_t n = 0; n < count; ++n) put_le32(file.data() + 8 + 4 * size_t{n}, offsets[n]);
    file.insert(file.end(), area.begin(), area.end());
    return file;
  }
};
