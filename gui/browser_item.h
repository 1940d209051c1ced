#pragma once
// Browser items: small values that name one object of the engine's model (the computer, a disk,
// the extended partition, a partition or free area) by the numbers that select it again. They
// hold no pointer into the engine: they are made from one reading of a disk's pieces, and load
// their shown facts by the typed reads, each of which leaves the engine's selection as it was.
#include <cstdint>
#include <memory>
#include <vector>

#include "app/wstring.h"

// The typed layer's readings the items are made from (engine/typed/typed_engine.h).
struct DiskPiece;
struct DiskSnapshot;
struct EngineSelection;

enum FXKItemKind : int32_t {
  KIND_COMPUTER = 1,
  KIND_DISK = 2,
  KIND_EXTENDED = 3,
  KIND_HOLDER = 4,
  KIND_OTHER = 5,
  KIND_UNALLOCATED = 6,
  KIND_PRIMARY = 7,
  KIND_LOGICAL = 8,
  KIND_COPY_CLONE = 9,
};

class FXKBrowserItem {
 public:
  FXKBrowserItem() = default;
  FXKBrowserItem(const FXKBrowserItem&) = default;
  FXKBrowserItem& operator=(const FXKBrowserItem&) = delete;
  virtual ~FXKBrowserItem() = default;
  virtual int32_t kind() const { return 0; }
  // 0 unrelated, 1 the same object, 2 other lies inside this item.
  virtual int compare(const FXKBrowserItem* other) const { return other == this ? 1 : 0; }
  virtual FXKBrowserItem* clone() const { return new FXKBrowserItem(*this); }
  virtual bool hasChildren() const { return false; }

  uint32_t data = 0;
};

class FXKPvBrowserItem : public FXKBrowserItem {
 public:
  static constexpr uint32_t FLAG_LOADED = 0x1;

  FXKPvBrowserItem(int32_t kind, const FXKBrowserItem* parent);
  FXKPvBrowserItem(const FXKPvBrowserItem& other);
  ~FXKPvBrowserItem() override;
  int32_t kind() const override { return kind_; }
  FXKBrowserItem* clone() const override = 0;
  bool hasChildren() const override { return kind_ < KIND_HOLDER; }
  virtual const FXKBrowserItem* parent() const { return parent_; }
  virtual bool getText(int column, FXWString& out) const;
  virtual void select() const = 0;
  virtual void load() = 0;
  virtual void invalidate() { flags &= ~FLAG_LOADED; }
  bool isLoaded() const { return (flags & FLAG_LOADED) != 0; }

  // The deepest item of that selection of the engine; none without a computer.
  static FXKPvBrowserItem* fromSelection(const EngineSelection& selection);
  // The same for the engine's selection now, without the parts whose value is 0.
  static FXKPvBrowserItem* fromEngineValues(uint32_t computer, uint32_t disk, uint32_t holder);
  static FXKPvBrowserItem* fromEngineSelection();

  int32_t kind_;
  FXKBrowserItem* parent_ = nullptr;
  uint32_t flags = 0;
};

class FXKPvComputer : public FXKPvBrowserItem {
 public:
  explicit FXKPvComputer(const FXKBrowserItem* parent = nullptr);
  FXKBrowserItem* clone() const override { return new FXKPvComputer(*this); }
  int compare(const FXKBrowserItem* other) const override;
  bool getText(int column, FXWString& out) const override;
  void select() const override;
  void load() override {}

  uint32_t computer;
};

class FXKPvDisk : public FXKPvBrowserItem {
 public:
  static constexpr uint32_t FLAG_ARCHIVE = 0x10000000;

  // The disk the engine has selected, or the disk of that number.
  explicit FXKPvDisk(const FXKBrowserItem* parent);
  FXKPvDisk(const FXKBrowserItem* parent, uint32_t number);
  FXKBrowserItem* clone() const override { return new FXKPvDisk(*this); }
  int compare(const FXKBrowserItem* other) const override;
  bool getText(int column, FXWString& out) const override;
  void select() const override;
  void load() override;
  // Takes the shown facts from a reading of the disk.
  void take(const DiskSnapshot& disk);

  uint32_t computer;
  uint32_t disk;
  uint32_t shownNumber = 0;
  uint64_t sectors = 0;
  uint32_t sectorSize = 0;
  int unit = 0;
  int digits = 0;
  uint32_t ifaceType = 0, ifaceHost = 0, ifaceBus = 0, ifaceTarget = 0;
  uint32_t readWrite = 0;  // the disk is open for writing
  char unsupported = 0;    // the engine's mark of a disk whose tables it will not write
  bool moveHeld = false;   // never written: a move on it may have been cut short (the start says why)
  FXWString letters;
  FXWString systemName;
  FXWString model;
};

class FXKPvExtended : public FXKPvBrowserItem {
 public:
  FXKPvExtended(const FXKBrowserItem* parent, uint32_t disk_number, uint32_t first, uint8_t table_type);
  FXKBrowserItem* clone() const override { return new FXKPvExtended(*this); }
  int compare(const FXKBrowserItem* other) const override;
  bool getText(int column, FXWString& out) const override;
  void select() const override;
  void load() override {}

  uint32_t computer;
  uint32_t disk;
  uint32_t begin;
  uint8_t type;
};

class FXKPvHolder : public FXKPvBrowserItem {
 public:
  static constexpr uint32_t FLAG_ACTIVE = 0x20, FLAG_HIDDEN = 0x80, FLAG_CHECK = 0x200, FLAG_FREE_KNOWN = 0x400,
                            FLAG_MBR = 0x800, FLAG_FLAGGED = 0x2000, FLAG_NO_HOLDER = 0x4000,
                            FLAG_READ_WRITE = 0x8000, FLAG_CAN_SET_LETTER = 0x10000;

  // A piece of a disk; a free area of a disk marked unsupported is not offered as unallocated.
  FXKPvHolder(const FXKBrowserItem* parent, uint32_t disk_number, const DiskPiece& piece, bool diskUnsupported);
  FXKBrowserItem* clone() const override { return new FXKPvHolder(*this); }
  int compare(const FXKBrowserItem* other) const override;
  bool getText(int column, FXWString& out) const override;
  void select() const override;
  void load() override;
  virtual bool sameHolder(const FXKBrowserItem* other) const;

  uint32_t computer;
  uint32_t disk;
  uint32_t id = 0;
  uint32_t begin = 0;
  uint32_t size = 0;
  uint32_t number = 0;
  FXWString biosName, biosNameOnDisk, linuxName, linuxNameOnDisk;
  UChar letter = 0;
  UChar letter2 = 0, letter2OnDisk = 0, letter3 = 0, letter3OnDisk = 0;
  uint32_t maximum = 0, minimum = 0, sectorSize = 0, free = 0;
  uint8_t type = 0;
  int32_t fs = 0;
  int fatWidth = 0;  // 12 or 16 for the FAT12/16 kind, else 0
  int unit = 0, digits = 0;
  FXWString label;
  uint32_t fsError = 0;
  FXWString fsErrorReason;  // why the engine changes nothing of the volume; empty without fsError
  uint32_t structErrors = 0;  // the engine's structure-error bits of the entry (bit 4: past the end)
  char unsupported = 0;
  bool moveHeld = false;  // its disk is never written: a move on it may have been cut short
  FXWString path;
  // Why the running system holds the partition or its disk; empty when it holds neither. The
  // name the views show carries it, so the reason a step is refused is seen before it is tried.
  FXWString inUse;
  uint64_t useful = 0;
};

class FXKPvCopyCloneItem : public FXKBrowserItem {
 public:
  explicit FXKPvCopyCloneItem(FXKPvBrowserItem* item) : wrapped(item) {}
  ~FXKPvCopyCloneItem() override { delete wrapped; }
  FXKPvCopyCloneItem(const FXKPvCopyCloneItem&) = delete;
  int32_t kind() const override { return KIND_COPY_CLONE; }
  int compare(const FXKBrowserItem* other) const override;
  FXKBrowserItem* clone() const override { return wrapped->clone(); }
  const FXKBrowserItem* parent() const { return wrapped->parent(); }
  bool getText(int column, FXWString& out) const { return wrapped->getText(column, out); }
  void select() const { wrapped->select(); }
  void load() { wrapped->load(); }

  FXKPvBrowserItem* wrapped;
};

class FXKPvBrowser;

// Walks the children of an item: the disks of the computer, or the holders of a disk (the
// partition-table holders are skipped). A new iterator already stands on its first child.
class FXKIterator {
 public:
  class iterator {
   public:
    virtual ~iterator() = default;
    virtual void reset() = 0;
    virtual void next() = 0;
    virtual bool valid() const = 0;
    virtual FXKBrowserItem* current() const = 0;
  };
  virtual ~FXKIterator() = default;
};

class FXKPvBrowserIterator : public FXKIterator::iterator {
 public:
  FXKPvBrowserIterator(FXKPvBrowser* browser, const FXKBrowserItem* parent);
  ~FXKPvBrowserIterator() override;
  FXKPvBrowserIterator(const FXKPvBrowserIterator&) = delete;
  FXKPvBrowserIterator& operator=(const FXKPvBrowserIterator&) = delete;
  void reset() override {}
  void next() override;
  bool valid() const override { return child != nullptr; }
  FXKBrowserItem* current() const override { return child; }

 private:
  static constexpr size_t kDone = ~size_t{0};
  FXKPvBrowser* browser;
  FXKBrowserItem* parentItem;
  size_t position = 0;  // of the next child
  std::vector<uint32_t> disks;         // a computer's
  std::unique_ptr<DiskSnapshot> disk;  // a disk's pieces
  FXKBrowserItem* child = nullptr;
};
