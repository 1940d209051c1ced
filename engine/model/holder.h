#pragma once
// Holders: one range of sectors on one disk — a partition, a level of partition table, or a
// free area. Partitions and table levels form each disk's table tree; every holder of a disk is
// also linked into the disk's holder list sorted by start sector, which the interface walks.
#include <cstdint>
#include <functional>

#include "engine/common/types.h"
#include "engine/model/disk.h"

class table_holder;
class pv_computer;
class vol_handler;
struct holder_info;

inline constexpr uint8_t kNoLetter = 0x7F;
inline constexpr uint32_t kNoNumber = 0xFFFF;
inline constexpr int kLetterSchemes = 8;
inline constexpr int kNumberSchemes = 3;

// Hidden modes of a table entry.
enum HiddenMode : uint32_t { kVisible = 0, kHiddenByType = 1, kHiddenByZeroType = 2 };

// One of the four entries of a table level: the 16 bytes as stored on disk, how it is hidden,
// and the holder it describes (a partition, or for a link the next table level).
struct table_entry {
  uint8_t entry[16] = {};
  uint32_t hidden_mode = kVisible;
  holder* target = nullptr;

  uint8_t boot() const { return entry[0]; }
  uint8_t type() const { return entry[4]; }
  uint32_t relative_start() const;
  uint32_t sector_count() const;
  void set_relative_start(uint32_t v);
  void set_sector_count(uint32_t v);
  bool empty() const;
};

// The caller's record that lets an operation delete an entry and make it again without losing
// what belongs to the partition.
struct holder_identity {
  uint32_t id = 0;
  uint8_t letter = 0;
  uint8_t keep_volume = 0;
  vol_handler* volume = nullptr;
  ~holder_identity();
};

class holder {
 public:
  holder() = default;
  holder(uint32_t first, uint32_t sectors) : start(first), length(sectors) {}
  virtual ~holder() = default;
  holder(const holder&) = delete;
  holder& operator=(const holder&) = delete;

  virtual void RemoveEntry(bool commit, bool delete_volume, holder_identity* identity, bool defer_record) {}
  virtual uint32_t GetBackupPart() const { return 0; }
  virtual uint32_t GetId() const { return 0; }
  virtual uint8_t GetLetter(int scheme) const { return 0x20; }
  virtual uint32_t GetLetterFlags(int scheme) const { return 0; }
  virtual uint8_t GetMark() const { return 0; }
  virtual bool Reserved1() const { return false; }
  virtual uint32_t GetNumber(int scheme) const { return 0; }
  virtual table_entry* GetEntries() { return nullptr; }
  virtual uint8_t GetType() const;
  virtual holder_info** GetInfoRecord() { return nullptr; }
  virtual vol_handler* GetVolume() const { return nullptr; }
  virtual bool IsChanged() const { return false; }
  virtual bool IsActive() const;
  virtual bool IsFree() const { return true; }
  virtual uint32_t GetHiddenMode() const;
  virtual bool IsPartition() const { return false; }
  virtual bool IsPrimary() const;
  virtual bool IsTable() const { return false; }
  virtual bool IsLoaded() const { return false; }
  virtual uint32_t GetLockState() const { return 0; }
  virtual void SetActive(bool commit) {}
  virtual void SetBackupPart(uint32_t) {}
  virtual void SetId(uint32_t) {}
  virtual void AssignNextLetter(int scheme, uint8_t* counter, uint32_t scheme_flags) {}
  virtual void SetLetter(int scheme, uint8_t letter, uint32_t scheme_flags) {}
  virtual void SetMark(uint8_t) {}
  virtual void Reserved2() {}
  virtual void SetExcluded(bool) {}
  virtual void AttachVolume(vol_handler* handler);
  virtual void SetChanged(bool) {}
  virtual void Invalidate();
  virtual void DetachVolume() {}
  virtual void OpenVolume(bool create_now, vol_handler* handler, uint8_t letter);
  virtual bool LockVolume(uint32_t lock_flags) { return true; }
  virtual void ChangeLetter(uint8_t letter, bool apply) {}
  virtual void UnlockVolume(uint32_t mode) {}
  virtual void ResetNumbers() {}
  virtual void AssignNextNumber(int scheme, uint32_t* counters) {}
  virtual void SetNumber(int scheme, uint32_t number) {}
  virtual void SetLoaded() {}

  // The entry record that describes this holder in its parent table, or null.
  table_entry* ParentEntry() const;
  uint64_t End() const { return uint64_t{start} + length; }

  holder* next = nullptr;
  holder* prev = nullptr;
  uint32_t start = 0;
  uint32_t length = 0;
  uint8_t index = 0;
  table_holder* parent = nullptr;
  stddisk* disk = nullptr;
  uint32_t flags = 0;
  holder* sort_next = nullptr;
  uint32_t position = 0;
  uint32_t excluded = 0;
  uint8_t mark = 0;
};

class table_holder : public holder {
 public:
  table_holder(uint32_t sector) : holder(sector, 1) {}
  table_entry* GetEntries() override { return entries; }
  bool IsChanged() const override { return changed; }
  bool IsFree() const override { return false; }
  bool IsTable() const override { return true; }
  bool IsLoaded() const override { return loaded; }
  uint32_t GetNumber(int scheme) const override;
  void SetChanged(bool v) override { changed = v; }
  void SetLoaded() override { loaded = 1; }

  uint8_t loaded = 0;
  uint8_t changed = 0;
  table_entry entries[4];
};

class partition_holder : public holder {
 public:
  // A partition read from, or made in, a table entry.
  partition_holder(uint32_t first, uint32_t sectors, uint32_t part_id);
  ~partition_holder() override;

  void RemoveEntry(bool commit, bool delete_volume, holder_identity* identity, bool defer_record) override;
  uint32_t GetBackupPart() const override { return backup_part; }
  uint32_t GetId() const override { return id; }
  uint8_t GetLetter(int scheme) const override;
  uint32_t GetLetterFlags(int scheme) const override;
  uint8_t GetMark() const override { return user_letter; }
  uint32_t GetNumber(int scheme) const override;
  holder_info** GetInfoRecord() override { return &info; }
  vol_handler* GetVolume() const override { return volume; }
  bool IsFree() const override { return false; }
  bool IsPartition() const override { return true; }
  uint32_t GetLockState() const override;
  void SetActive(bool commit) override;
  void SetBackupPart(uint32_t v) override { backup_part = v; }
  void SetId(uint32_t v) override { id = v; }
  void AssignNextLetter(int scheme, uint8_t* counter, uint32_t scheme_flags) override;
  void SetLetter(int scheme, uint8_t letter, uint32_t scheme_flags) override;
  void SetMark(uint8_t v) override { user_letter = v; }
  void SetExcluded(bool v) override;
  void AttachVolume(vol_handler* handler) override;
  void DetachVolume() override;
  void OpenVolume(bool create_now, vol_handler* handler, uint8_t letter) override;
  bool LockVolume(uint32_t lock_flags) override;
  void ChangeLetter(uint8_t letter, bool apply) override;
  void UnlockVolume(uint32_t mode) override;
  void ResetNumbers() override;
  void AssignNextNumber(int scheme, uint32_t* counters) override;
  void SetNumber(int scheme, uint32_t number) override;

  holder_info* info = nullptr;
  uint8_t letters[kLetterSchemes];
  uint32_t letter_flags[kLetterSchemes] = {};
  uint32_t numbers[kNumberSchemes];
  uint32_t backup_part = 0;
  uint32_t id = 0;
  uint8_t user_letter = 0;  // the user's chosen drive letter, 0 when none
  vol_handler* volume = nullptr;
};

// Holder lists (the disk's holders and free_snapshot): first and last pointers.
struct holder_list {
  holder** first;
  holder** last;
};
holder_list HolderList(stddisk* disk);
holder_list FreeSnapshotList(stddisk* disk);
void InsertHolderAfter(holder_list list, holder* position, holder* h);
void AppendHolder(holder_list list, holder* h);
void UnlinkHolder(holder_list list, holder* h);
void DeleteAllHolders(holder_list list);

// Lookups over every disk of every computer in NextDisk order.
holder* NextHolder(holder* h, pv_computer* computer);
holder* FindHolderById(uint32_t id);
holder* FindHolderAt(const stddisk* disk, uint32_t start, uint32_t length);
holder* FindHolderByNumber(const stddisk* disk, uint32_t number, int scheme);
holder* FindHolderByVolume(pv_computer* computer, const char16_t* os_volume);
pv_computer* GetHolderComputer(const holder* h);
bool HolderOverlaps(const holder* h, const stddisk* disk, uint32_t start, uint32_t length);
bool RangesOverlap(uint32_t start1, uint32_t length1, uint32_t start2, uint32_t length2);
bool CanCreatePrimaryHere(const holder* h);
bool CanCreateLogicalHere(const holder* h);

// A deep copy of a table tree (every level and partition; ids kept on the same disk).
table_holder* CloneTree(const table_holder* root, stddisk* target_disk);
// Deletes every holder reachable from root, root included.
void FreeTree(table_holder* root);

// Every partition of a disk's current table tree, in table order, until fn answers false.
bool ForEachTreePartition(stddisk* disk, const std::function<bool(partition_holder*)>& fn);

// Whether the disk's tables as last read or committed held a partition with exactly that place.
bool RemembersPartitionAt(stddisk* disk, uint32_t start, uint32_t length);
// Entry changes that need no layout analysis.
void MakeRoomAt(table_holder* table, int index);

// Sorted holder list.
struct sort_settings {
  bool advanced = false;
  bool skip_free = false;
  bool descending = false;
  bool by_number = false;
  uint32_t computer = 0;  // computer id, 0 = any
  uint32_t disk = 0;      // disk number, 0 = any
  int letter_scheme = 7;
  int number_scheme = 0;
  int method = 3;
};
sort_settings& SortSettings();
void BuildSortedHolders();
holder* SortedHolders();
uint32_t SortedHolderCount();

// CHS arithmetic (library/chs.h) of the encoded bytes of a table entry.
chs DecodeBiosChs(const uint8_t* bytes, bool large_heads);
void EncodeChs(uint8_t* bytes, const chs& p, const stddisk* disk);
bool SetChsField(uint8_t* bytes, uint32_t lba, const stddisk* disk);
// Alignment modes of AlignSector, as the engine's callers number them. "Up to" and "down to"
// leave a sector that already is where asked; the others always move.
enum AlignMode : int {
  kAlignNextCylinder = 0,        // start of the next cylinder
  kAlignCylinderStart = 1,       // start of this cylinder
  kAlignUpToCylinder = 2,        // up to a cylinder start
  kAlignDownToCylinderEnd = 3,   // down to the last sector of a cylinder
  kAlignNextTrack = 4,           // start of the next track
  kAlignNextTrackInside = 5,     // start of the next track, unless at a cylinder start
  kAlignCylinderEnd = 6,         // last sector of this cylinder
  kAlignCylinderDown = 7,        // the same head and sector one cylinder lower
  kAlignCylinderUp = 8,          // the same head and sector one cylinder higher
  kAlignNextHead = 9,            // the same sector one head further
  kAlignNextSector = 10,         // one sector further
  kAlignPreviousCylinder = 11,   // the cylinder start strictly below
};
// Moves *lba as mode asks; false (and *lba unchanged) for an unknown mode or a result outside
// the geometry's cylinders or 32 bits.
bool AlignSector(int mode, uint32_t* lba, const geometry& g);
