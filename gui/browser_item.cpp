/*
 * Turns the engine's current selection, or one reading of a disk, into items that can be shown
 * column by column, compared, and used to select the same object again. An item starts with just
 * the numbers that identify it; load() then copies the engine's facts into its fields, and
 * getText() words those fields without asking the engine again. Sizes and many flags of a disk or
 * holder therefore mean something only after load(), and invalidate() makes the next load() read
 * anew. Each item owns a clone of its parent chain, so items can be copied and deleted
 * independently. The iterator at the end creates the child items from a single reading.
 */
#include "gui/browser_item.h"

#include <algorithm>
#include <string>

#include "app/catalog.h"
#include "app/text_format.h"
#include "engine/typed/open_operation.h"
#include "engine/typed/typed_engine.h"
#include "gui/browser.h"
#include "generic/fs_kind.h"
#include "gui/display_text.h"

namespace {

// Anything outside A to Z becomes 0, which the callers treat as having no letter.
UChar letterOf(uint32_t value) { return value >= 'A' && value <= 'Z' ? static_cast<UChar>(value) : 0; }

FXWString decimal(uint64_t value) {
  FXWString s;
  s.format(u"%llu", static_cast<unsigned long long>(value));
  return s;
}

FXWString text8(const std::string& bytes) { return fromCodepage(bytes.data(), static_cast<int32_t>(bytes.size())); }

// Division drops the fraction, so 999 of 1000 gives 99, while 5 of 1000 gives 0 and is shown as
// "<1". A part of 0 or a total of 0 also ends as "<1".
FXWString percent(uint64_t part, uint64_t total) {
  const uint64_t share = total ? part * 100 / total : 0;
  return share == 0 ? FXWString(u"<1") : decimal(share);
}

// "D", "D -> E", "- -> E": how a letter changes between the layout on disk and the planned one.
bool letterChange(UChar planned, UChar onDisk, FXWString& out) {
  // With no letter on either side there is nothing to show, and out is left as the caller had it.
  if (!planned && !onDisk) return false;
  if (planned == onDisk) {
    out = FXWString(planned);
    return true;
  }
  out = FXWString(onDisk ? onDisk : u'-') + FXWString(u" -> ") + FXWString(planned ? planned : u'-');
  return true;
}

// BIOS-style name: d(0)p(1) for the first partition of BIOS disk 128.
FXWString biosStyleName(const PartitionNumbering& n) {
  // Number 0 means no name. Otherwise the disk part counts from BIOS number 128, so 129 with
  // partition 2 gives d(1)p(2).
  if (n.number == 0) return FXWString();
  FXWString disk = n.hasBiosNumber ? decimal(n.biosNumber - 128) : FXWString(u"?");
  return FXWString(u"d(") + disk + FXWString(u")p(") + decimal(n.number) + FXWString(u")");
}

// Linux-style name: sda1, hdb5, or with the disk unknown sd?1.
FXWString linuxStyleName(const PartitionNumbering& n) {
  if (n.number == 0 || n.number == 0xFFFF) return FXWString();
  FXWString prefix(u"sd?");
  // Interface types 2 and 3 are the ones the disk's column 6 words as IDE. Only host 0 with bus
  // and target of 0 or 1 yields a definite letter: bus 1, target 0 gives 1*2+0 = 2, so "hdc".
  // Other positions keep the question mark.
  if (n.iface.type == 2 || n.iface.type == 3) {
    if (n.iface.host != 0 || n.iface.bus > 1 || n.iface.target > 1)
      prefix = FXWString(u"hd?");
    else
      prefix = FXWString(u"hd") + FXWString(static_cast<UChar>(u'a' + n.iface.bus * 2 + n.iface.target));
  }
  return prefix + decimal(n.number);
}

// The kind decides how the item is later selected and compared: partitions by id, areas by first
// sector. A free piece on an unsupported disk becomes KIND_OTHER, so it does not read as
// unallocated.
int32_t holderKind(const DiskPiece& piece, bool diskUnsupported) {
  if (piece.kind == DiskPiece::kPartition) return piece.primary ? KIND_PRIMARY : KIND_LOGICAL;
  return piece.kind == DiskPiece::kFree && !diskUnsupported ? KIND_UNALLOCATED : KIND_OTHER;
}

}  // namespace

// ---- FXKPvBrowserItem

FXKPvBrowserItem::FXKPvBrowserItem(int32_t kind, const FXKBrowserItem* parent)
    : kind_(kind), parent_(parent ? parent->clone() : nullptr) {}

// The parent is cloned because each item deletes its own; sharing the pointer would free it twice.
// The flags come along, so a copy of a loaded item counts as loaded.
FXKPvBrowserItem::FXKPvBrowserItem(const FXKPvBrowserItem& other)
    : FXKBrowserItem(other), kind_(other.kind_), parent_(other.parent_ ? other.parent_->clone() : nullptr),
      flags(other.flags) {}

FXKPvBrowserItem::~FXKPvBrowserItem() { delete parent_; }

// Fallback for columns a derived item does not handle: empty text and false.
bool FXKPvBrowserItem::getText(int, FXWString& out) const {
  out.remove();
  return false;
}

// Builds from the computer downwards. Each constructor clones the parent it is given, so the
// shallower item is deleted as soon as the deeper one exists. The caller owns the result. A holder
// is looked at only when a disk is selected too.
FXKPvBrowserItem* FXKPvBrowserItem::fromSelection(const EngineSelection& selection) {
  if (selection.computer == 0) return nullptr;
  FXKPvBrowserItem* item = new FXKPvComputer();
  if (selection.disk != 0) {
    FXKPvBrowserItem* d = new FXKPvDisk(item, selection.disk);
    delete item;
    item = d;
    if (selection.holder) {
      // A selected table becomes the extended item, identified by its first sector; other holders
      // take their disk from holderDisk.
      FXKPvBrowserItem* h =
          selection.table ? static_cast<FXKPvBrowserItem*>(new FXKPvExtended(item, selection.disk, selection.piece.begin,
                                                                             static_cast<uint8_t>(selection.type)))
                          : new FXKPvHolder(item, selection.holderDisk, selection.piece, selection.diskUnsupported);
      delete item;
      item = h;
    }
  }
  return item;
}

// The arguments serve only as zero or non-zero switches on the current selection; their values are
// not looked up. With (1, 0, 5) the disk is dropped, and the holder with it, so the computer item
// is returned.
FXKPvBrowserItem* FXKPvBrowserItem::fromEngineValues(uint32_t computer, uint32_t disk, uint32_t holder) {
  EngineSelection selection = CurrentSelection();
  if (computer == 0) selection.computer = 0;
  if (disk == 0) selection.disk = 0;
  if (holder == 0) selection.holder = false;
  return fromSelection(selection);
}

FXKPvBrowserItem* FXKPvBrowserItem::fromEngineSelection() { return fromSelection(CurrentSelection()); }

// ---- computer

FXKPvComputer::FXKPvComputer(const FXKBrowserItem* parent)
    : FXKPvBrowserItem(KIND_COMPUTER, parent), computer(CurrentComputer()) {}

// Every item that is not a computer counts as lying inside it, whatever its kind.
int FXKPvComputer::compare(const FXKBrowserItem* other) const { return other->kind() == KIND_COMPUTER ? 1 : 2; }

bool FXKPvComputer::getText(int column, FXWString& out) const {
  if (column == 0) {
    out = messageText(MSG_LOCAL_COMPUTER);
    return true;
  }
  if (column == 1 || column == 2) {
    out = messageText(MSG_MY_COMPUTER);
    return true;
  }
  return FXKPvBrowserItem::getText(column, out);
}

void FXKPvComputer::select() const { SelectComputer(computer); }

// ---- disk

FXKPvDisk::FXKPvDisk(const FXKBrowserItem* parent) : FXKPvDisk(parent, CurrentSelection().disk) {}

FXKPvDisk::FXKPvDisk(const FXKBrowserItem* parent, uint32_t number)
    : FXKPvBrowserItem(KIND_DISK, parent), computer(CurrentComputer()), disk(number) {}

int FXKPvDisk::compare(const FXKBrowserItem* other) const {
  const int32_t k = other->kind();
  if (k == KIND_DISK) return static_cast<const FXKPvDisk*>(other)->disk == disk ? 1 : 0;
  if (k == KIND_EXTENDED) return static_cast<const FXKPvExtended*>(other)->disk == disk ? 2 : 0;
  // The cast relies on the order of the enum: the kinds from KIND_HOLDER to KIND_LOGICAL belong to
  // FXKPvHolder. KIND_COPY_CLONE lies outside the range because its class has no disk field.
  if (k >= KIND_HOLDER && k <= KIND_LOGICAL) return static_cast<const FXKPvHolder*>(other)->disk == disk ? 2 : 0;
  return 0;
}

void FXKPvDisk::select() const { SelectDisk(computer, disk); }

void FXKPvDisk::load() {
  if (isLoaded()) return;
  const EngineResult<DiskSnapshot> read = ReadDisk(disk);
  if (read.ok()) take(read.value);
  // Set even when the read failed: the fields then keep their earlier values, and no new read is
  // tried until invalidate().
  flags |= FLAG_LOADED;
}

void FXKPvDisk::take(const DiskSnapshot& d) {
  shownNumber = d.shownNumber;
  readWrite = d.readWrite ? 1 : 0;
  unsupported = d.unsupported;
  moveHeld = d.moveHeld;
  letters.remove();
  // Bit 0 stands for A, so a mask of 0xC gives "C:, D:".
  for (int i = 0; i < 26; ++i)
    if (d.letters & (1u << i)) {
      if (!letters.isEmpty()) letters.append(FXWString(u", "));
      letters.append(static_cast<UChar>(u'A' + i)).append(u':');
    }
  sectorSize = d.sectorSize;
  sectors = d.sectors;
  const double bytes = static_cast<double>(sectors) * sectorSize;
  // Unit and digits are settled here once, and getText() formats the size with them.
  unit = sizeUnitFor(bytes, 0);
  digits = sizeFractionDigits(bytes, unit, 1000);
  ifaceType = d.iface.type;
  if (ifaceType != 0) {
    ifaceHost = d.iface.host;
    ifaceBus = d.iface.bus;
    ifaceTarget = d.iface.target;
  }
  // The flag is cleared as well as set, since take() can run again on an item that already holds
  // facts.
  if (d.archive)
    flags |= FLAG_ARCHIVE;
  else
    flags &= ~FLAG_ARCHIVE;
  systemName = fromUtf16(d.systemName);
  model = text8(d.model);
}

bool FXKPvDisk::getText(int column, FXWString& out) const {
  out.remove();
  switch (column) {
    case 1:
      // Only the size column insists on a loaded item; the others answer from whatever the fields
      // hold.
      if (!isLoaded()) return false;
      out = formatSize(static_cast<double>(sectors) * sectorSize, unit, digits);
      return true;
    case 2:
      out = decimal(shownNumber);
      return true;
    case 3:
      out = systemName;
      return true;
    case 4:
      out = model;
      return true;
    case 5:
      out = interfaceTypeName(ifaceType);
      return true;
    case 6:
      // For host 0, bus 1, target 0 the text is "(0)" followed by the secondary and master words.
      // Other interface types have no such position.
      if (ifaceType != 2 && ifaceType != 3) return false;
      out = FXWString(u"(") + decimal(ifaceHost) + FXWString(u") ") + messageText(ifaceBus ? MSG_IDE_SECONDARY : MSG_IDE_PRIMARY) +
            FXWString(u" ") + messageText(ifaceTarget ? MSG_IDE_SLAVE : MSG_IDE_MASTER);
      return true;
    default:
      return false;
  }
}

// ---- extended

FXKPvExtended::FXKPvExtended(const FXKBrowserItem* parent, uint32_t disk_number, uint32_t first, uint8_t table_type)
    : FXKPvBrowserItem(KIND_EXTENDED, parent), computer(CurrentComputer()), disk(disk_number), begin(first),
      type(table_type) {}

int FXKPvExtended::compare(const FXKBrowserItem* other) const {
  const int32_t k = other->kind();
  if (k == KIND_EXTENDED) {
    const auto* e = static_cast<const FXKPvExtended*>(other);
    // The first sector tells extended items of one disk apart; the type is not compared.
    return e->disk == disk && e->begin == begin ? 1 : 0;
  }
  // A logical partition on the same disk counts as inside, judged by kind and disk number without
  // comparing sectors. Primary partitions and free areas there are unrelated.
  if (k > KIND_EXTENDED && k <= KIND_LOGICAL)
    return k == KIND_LOGICAL && static_cast<const FXKPvHolder*>(other)->disk == disk ? 2 : 0;
  return 0;
}

bool FXKPvExtended::getText(int column, FXWString& out) const {
  if (column < 0 || column > 2) return FXKPvBrowserItem::getText(column, out);
  out = partitionTypeName(type);
  return true;
}

void FXKPvExtended::select() const { SelectTable(computer, disk, begin); }

// ---- holder

FXKPvHolder::FXKPvHolder(const FXKBrowserItem* parent, uint32_t disk_number, const DiskPiece& piece,
                         bool diskUnsupported)
    : FXKPvBrowserItem(holderKind(piece, diskUnsupported), parent), computer(CurrentComputer()), disk(disk_number),
      id(piece.kind == DiskPiece::kPartition ? piece.id : 0), begin(piece.begin), size(piece.size) {}

// Partitions match by id, so one that was moved or resized is still recognised; the other kinds
// have id 0 and match by first sector. The kind must be equal too, and load() can change it.
bool FXKPvHolder::sameHolder(const FXKBrowserItem* other) const {
  if (other->kind() != kind_) return false;
  const auto* h = static_cast<const FXKPvHolder*>(other);
  if (h->disk != disk || h->data != data) return false;
  return kind_ < KIND_PRIMARY ? h->begin == begin : h->id == id;
}

int FXKPvHolder::compare(const FXKBrowserItem* other) const {
  const int32_t k = other->kind();
  // The range check keeps sameHolder() from casting an item of another class. A holder contains
  // nothing, so the answer is never 2.
  return k > KIND_EXTENDED && k <= KIND_LOGICAL && sameHolder(other) ? 1 : 0;
}

void FXKPvHolder::select() const {
  // The same split as in sameHolder(): an id finds a partition wherever it now begins, while an
  // area can only be found by its place.
  if (kind_ == KIND_PRIMARY || kind_ == KIND_LOGICAL)
    SelectPartition(id);
  else
    SelectDiskPlace(computer, disk, begin);
}

void FXKPvHolder::load() {
  if (isLoaded()) return;
  const bool partition = kind_ == KIND_PRIMARY || kind_ == KIND_LOGICAL;
  // While a step is being built, its holder is read as the step would leave it.
  const bool step = OpenOperation::isOpen();
  // The open step's reading takes no place, so this item's disk, id and begin do not steer it.
  const HolderFacts f = step ? ReadOpenStepHolderFacts() : ReadHolderFacts(HolderPlace{disk, partition, id, begin});
  // A partition is found again by its id; where a queued step has moved or resized it, its place
  // is read anew, so that its total matches the free space read below.
  if (step || (partition && f.partition && f.id == id)) {
    begin = f.begin;
    size = f.size;
  }
  // Drops FLAG_LOADED and all the fact flags set below, so a fact that no longer holds does not
  // survive a reload.
  flags &= 0xE;
  number = f.number;
  type = static_cast<uint8_t>(f.type);
  fs = static_cast<int32_t>(f.fs);
  fatWidth = static_cast<int>(f.fatWidth);
  sectorSize = f.sectorSize;
  // Must come after begin and size were refreshed above, or the unit would be chosen for the old
  // size.
  const double bytes = static_cast<double>(size) * sectorSize;
  unit = sizeUnitFor(bytes, 0);
  digits = sizeFractionDigits(bytes, unit, 1000);
  maximum = f.maximum;
  minimum = f.minimum;
  letter = letterOf(f.letter);
  free = f.free;
  if (f.active) flags |= FLAG_ACTIVE;
  if (f.hidden) flags |= FLAG_HIDDEN;
  if (f.check) flags |= FLAG_CHECK;
  if (f.freeKnown) flags |= FLAG_FREE_KNOWN;
  if (f.mbr) flags |= FLAG_MBR;
  if (f.flagged) flags |= FLAG_FLAGGED;
  if (!f.found) flags |= FLAG_NO_HOLDER;
  if (f.readWrite) flags |= FLAG_READ_WRITE;
  if (f.canSetLetter) flags |= FLAG_CAN_SET_LETTER;
  // With an open step, even an item made for a free area takes on a partition's path, label and
  // kind here, so its kind_ may differ after loading.
  if (partition || step) {
    useful = f.useful;
    path = fromUtf16(f.path);
    kind_ = f.primary ? KIND_PRIMARY : KIND_LOGICAL;
    label = f.fs == FS_NONE ? FXWString() : engineTextToString(f.label.data(), static_cast<int32_t>(f.fs));
    fsError = f.fsError;
    // Without an error the reason is emptied, which also removes one left by an earlier load.
    fsErrorReason = fsError ? volumeErrorReason(fsError, fsErrorWhy(fsError, f.fsErrorText.c_str(), f.fsRefusedFeatures))
                            : FXWString();
  }
  unsupported = f.unsupported;
  moveHeld = f.moveHeld;
  inUse = text8(f.inUse);
  structErrors = f.structErrors;
  // During an open step these names and extra letters are not refreshed and keep their previous
  // values.
  if (!step) {
    biosNameOnDisk = biosStyleName(f.biosOnDisk);
    biosName = biosStyleName(f.biosPlanned);
    linuxNameOnDisk = linuxStyleName(f.linuxOnDisk);
    linuxName = linuxStyleName(f.linuxPlanned);
    letter2OnDisk = letterOf(f.letter2OnDisk);
    letter2 = letterOf(f.letter2);
    letter3OnDisk = letterOf(f.letter3OnDisk);
    letter3 = letterOf(f.letter3);
  }
  flags |= FLAG_LOADED;
}

bool FXKPvHolder::getText(int column, FXWString& out) const {
  out.remove();
  const bool partition = kind_ == KIND_PRIMARY || kind_ == KIND_LOGICAL;
  const bool freeKnown = (flags & FLAG_FREE_KNOWN) != 0;
  // Widened before multiplying, because a 32-bit sector count times the sector size can exceed 32
  // bits.
  const uint64_t total = uint64_t{size} * sectorSize;
  // Free space is never shown above the total, nor the used space below nothing.
  const uint64_t freeBytes = std::min<uint64_t>(uint64_t{free} * sectorSize, total);
  switch (column) {
    case 0:
    case 1:
    case 2:
      // With no holder found, the name columns show the file system text of column 6 instead.
      if (flags & FLAG_NO_HOLDER) return getText(6, out);
      if (flags & FLAG_MBR) {
        out = messageText(MSG_MBR);
        return true;
      }
      // A mark on the disk takes the place of the ordinary name and returns at once, so the in-use
      // note below is not added to it.
      switch (unsupported) {
        case 'B': out = messageText(MSG_DYNAMIC_DISK); return true;
        case 'D': out = messageText(MSG_GOBACK); return true;
        case 'T': out = messageText(MSG_ONTRACK_DDO); return true;
        case 'U': out = messageText(MSG_EZ_BIOS); return true;
        default: break;
      }
      if (partition)
        out = fileSystemAndTypeText(type, fs, fatWidth);
      else if (kind_ == KIND_UNALLOCATED)
        out = messageText(MSG_UNALLOCATED);
      else
        out = partitionTypeName(type);
      if (!inUse.isEmpty()) out = out + FXWString(u" (in use: ") + inUse + FXWString(u")");
      return true;
    case 3:
      out = label;
      return true;
    case 4:
      if (!letter) return false;
      out = FXWString(letter);
      return true;
    case 5:
      // Areas give an empty text but still answer true, unlike the false of a column with no
      // value.
      if (kind_ == KIND_OTHER || kind_ == KIND_UNALLOCATED) return true;
      if (!partition) return false;
      out.format(u"%Xh", type);
      // A leading 0 goes before a hex letter: type 0x0F reads "0Fh" and 0xA5 reads "0A5h", while
      // 0x83 stays "83h".
      if (out[0] >= u'A') out.insert(0, u'0');
      return true;
    case 6:
      if (kind_ == KIND_OTHER || kind_ == KIND_UNALLOCATED) return true;
      if (!partition) return false;
      out = FXWString(fileSystemName(fs, fatWidth));
      return true;
    case 7: {
      if (kind_ == KIND_PRIMARY) out = messageText(MSG_PRIMARY_SHORT);
      // The comma is added only after existing text, so a hidden logical partition starts directly
      // with its own word.
      auto add = [&](uint32_t n) {
        if (!out.isEmpty()) out.append(u',');
        out.append(messageText(n));
      };
      if (flags & FLAG_ACTIVE) add(1164);
      if (flags & FLAG_HIDDEN) add(1165);
      return true;
    }
    case 8:
      out = formatSize(static_cast<double>(total), unit, digits);
      return true;
    case 9:
      if (!freeKnown) return false;
      out = formatSize(static_cast<double>(freeBytes), unit, digits);
      return true;
    case 10:
      if (!freeKnown) return false;
      out = percent(freeBytes, total);
      return true;
    case 11:
      if (!freeKnown) return false;
      out = formatSize(static_cast<double>(total - freeBytes), unit, digits);
      return true;
    case 12:
      if (!freeKnown) return false;
      // Free and used shares are rounded down separately and may not add up to 100: 333 free of
      // 1000 shows 33 and 66.
      out = percent(total - freeBytes, total);
      return true;
    case 13:
      if (!number) return false;
      out = decimal(number);
      return true;
    case 14:
      out = decimal(begin);
      return true;
    case 15:
      // The last sector is inclusive: begin 2048 with size 1000 gives 3047. The 64-bit sum cannot
      // wrap.
      out = decimal(uint64_t{begin} + size - 1);
      return true;
    case 16:
      return letterChange(letter2, letter2OnDisk, out);
    case 17:
      return letterChange(letter3, letter3OnDisk, out);
    case 18:
    case 20: {
      if (!partition) return false;
      const FXWString& planned = column == 18 ? biosName : linuxName;
      const FXWString& onDisk = column == 18 ? biosNameOnDisk : linuxNameOnDisk;
      // The arrow appears only when a name exists on disk and differs from the planned one;
      // otherwise the planned name stands alone.
      out = !onDisk.isEmpty() && onDisk != planned ? onDisk + FXWString(u" -> ") + planned : planned;
      return true;
    }
    case 19:
    case 21:
      if (!partition) return false;
      out = column == 19 ? biosName : linuxName;
      // Unlike columns 18 and 20, an empty planned name is reported as no value.
      return !out.isEmpty();
    case 23:
      if (!partition) return false;
      out = formatSize(static_cast<double>(useful) * sectorSize);
      return true;
    default:
      return false;
  }
}

// ---- copy-clone wrapper

int FXKPvCopyCloneItem::compare(const FXKBrowserItem* other) const {
  // Any two wrappers count as the same object, whatever they wrap.
  if (other->kind() == KIND_COPY_CLONE) return 1;
  const int answer = wrapped->compare(other);
  // A wrapper is not the same object as the item it wraps, so 1 becomes 0; the answer 2, for lying
  // inside, passes through.
  return answer == 1 ? 0 : answer;
}

// ---- iterator

FXKPvBrowserIterator::FXKPvBrowserIterator(FXKPvBrowser* owner_browser, const FXKBrowserItem* parent)
    : browser(owner_browser), parentItem(parent ? parent->clone() : nullptr) {
  // Reads the children and steps onto the first one, so valid() and current() can be used right
  // after construction.
  next();
}

FXKPvBrowserIterator::~FXKPvBrowserIterator() {
  delete parentItem;
  delete child;
}

void FXKPvBrowserIterator::next() {
  // The iterator owns the current child, so a pointer from current() dies here; a caller that
  // wants to keep the item must clone it.
  delete child;
  child = nullptr;
  const int32_t k = parentItem ? parentItem->kind() : 0;
  if (position == 0) {
    // The children are read once, as the engine has them when the walk begins.
    if (k == KIND_COMPUTER) {
      disks = DiskNumbers();
    } else if (k == KIND_DISK || k == KIND_EXTENDED) {
      const uint32_t number = k == KIND_DISK ? static_cast<const FXKPvDisk*>(parentItem)->disk
                                             : static_cast<const FXKPvExtended*>(parentItem)->disk;
      // After a failed read the snapshot stays null and the walk ends without a child.
      if (EngineResult<DiskSnapshot> read = ReadDisk(number); read.ok())
        disk = std::make_unique<DiskSnapshot>(std::move(read.value));
    }
  }
  if (k == KIND_COMPUTER && position < disks.size()) {
    child = new FXKPvDisk(parentItem, disks[position]);
  } else if ((k == KIND_DISK || k == KIND_EXTENDED) && disk && position < disk->pieces.size()) {
    // The disk's mark is passed as a yes or no, which turns its free pieces into KIND_OTHER.
    child = new FXKPvHolder(parentItem, disk->number, disk->pieces[position], disk->unsupported != 0);
  }
  // kDone is the largest size_t, so it lies past every list and is not 0; further calls neither
  // read the children again nor restart the walk.
  position = child ? position + 1 : kDone;
  if (valid() && browser) browser->verifyChild(child);
}
