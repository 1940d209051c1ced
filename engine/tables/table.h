#pragma once
// Master and extended boot records: the sector layout, the checksummed record that keeps the
// real types of entries hidden by the boot manager, and the iterator that reads a disk's table
// chain into its table tree and writes changed levels on the way back up.
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "engine/model/holder.h"

// One table sector.
namespace mbr {
inline constexpr size_t kSectorBytes = 512;
inline constexpr size_t kBootCodeBytes = 426;
inline constexpr size_t kLongRecord = 424;    // 16 bytes, read only
inline constexpr size_t kShortRecord = 426;   // 14 bytes, read and written
inline constexpr size_t kMarkerRecord = 428;  // u16 0x5678, drive, CHS
inline constexpr size_t kRecordSize = 438;    // u16: 14 short form, 16 long form
inline constexpr size_t kDiskSignature = 440;
inline constexpr size_t kEntries = 446;
inline constexpr size_t kEntryBytes = 16;
inline constexpr size_t kSignature = 510;

// Fields of one entry.
inline constexpr size_t kEntryBoot = 0;
inline constexpr size_t kEntryStartChs = 1;
inline constexpr size_t kEntryType = 4;
inline constexpr size_t kEntryEndChs = 5;

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
inline void put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline bool HasSignature(const uint8_t* sector) { return sector[kSignature] == 0x55 && sector[kSignature + 1] == 0xAA; }
inline uint8_t* Entry(uint8_t* sector, int i) { return sector + kEntries + kEntryBytes * i; }
inline const uint8_t* Entry(const uint8_t* sector, int i) { return sector + kEntries + kEntryBytes * i; }
}  // namespace mbr

// The checksummed record as recognised in a table sector.
struct checksummed_record {
  enum Form { kNone, kShort, kLong, kMarker };
  Form form = kNone;
  uint8_t real_types[4] = {};  // 0 = none given for the slot
  // The boot manager's location: sector, BIOS drive, two kept bytes; zero unless it counts.
  uint32_t location_sector = 0;
  uint8_t location_drive = 0;
  uint8_t location_extra[2] = {};
};

// Recognises the three forms in a 512-byte sector; the first that matches wins. The marker form
// gives its location in CHS, decoded with the disk's geometry.
checksummed_record ReadChecksummedRecord(const uint8_t* sector, const stddisk* disk);
// Writes the short form: the four record slots are taken as they stand in bytes 430-433.
void WriteShortRecord(uint8_t* sector, const uint8_t* location);

// The engine's own boot code for a master boot record that has none worth keeping.
extern const uint8_t kBuiltInBootCode[mbr::kBootCodeBytes];

class partition_table_iterator {
 public:
  using LeaveCallback = void (*)(void* argument);

  void Start(stddisk* disk, uint32_t mode, table_holder** root = nullptr);
  // The current entry's holder (the root before the walk has entered the master boot record).
  holder* Current() const;
  // Makes the current entry's holder exist (reading a new level's sector) and links it as the
  // mode says; true when the walk is over.
  bool Load();
  // Moves to the next entry, writing finished levels; false when the walk is over.
  bool Next(LeaveCallback callback = nullptr, void* argument = nullptr);

  stddisk* disk = nullptr;
  uint32_t mode = 0;
  table_holder** root = nullptr;
  table_holder* level = nullptr;
  int index = 0;
  uint8_t type = 0;
  bool second_pass = false;
  bool new_level = false;
  uint32_t sector = 0;
  uint32_t length = 0;
  uint32_t ext_base = 0;
  uint32_t ext_length = 0;
  uint32_t chain_base = 0;
  uint32_t max_end = 0;
  bool has_max_end = false;
  int dos_hidden = 0;
  int second_ext = 0;
  int lba_ext = 0;
  bool error = false;        // a table sector could not be read or written
  bool write_error = false;  // a changed level could not be written

 private:
  table_entry* CurrentEntry() const;
  void Store(holder* h);
  void ComputePosition();
  void ReadLevel(table_holder* t);
  bool LinkAcceptable(const table_holder* t) const;
  bool Collapse();
  void CountLink(const table_holder* parent, int link_index, int delta);
  void FixUpLink(table_holder* child);
  void WriteLevel(table_holder* t);
  void MarkUnsupported(uint8_t type);

  std::unordered_set<uint32_t> levels_seen_;
  bool done_ = false;
};

// Marks every holder of the disk's list that shares a sector with another one (overlap flag),
// in one pass over the list; a walk that links holders ends with it.
void MarkOverlappingHolders(stddisk* disk);

// Whether an entry counts as hidden in a way that hides it from older systems.
inline bool IsHiddenEntry(const table_entry& e) { return e.hidden_mode != kVisible; }
