#include "gui/browser_item.h"

#include <algorithm>

#include "app/catalog.h"
#include "app/text_format.h"
#include "engine/interface/interface.h"
#include "gui/browser.h"
#include "gui/display_text.h"

namespace {

uint32_t Q(uint32_t code) { return EngineQuery(code); }
void C(uint32_t code, uint32_t value) { EngineCommand(code, value); }

// Saves the named engine values above a stack mark; the destructor pops back to the mark, so
// the engine's selection is as before whatever the reader did in between.
class EngineState {
 public:
  EngineState(std::initializer_list<uint32_t> codes) {
    C(ENGINE_PUSH, ENGINE_STACK_MARK);
    for (uint32_t code : codes) C(ENGINE_PUSH, code);
  }
  ~EngineState() { C(ENGINE_POP, ENGINE_STACK_MARK); }
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;
};

UChar letterOf(uint32_t value) { return value >= 'A' && value <= 'Z' ? static_cast<UChar>(value) : 0; }

FXWString decimal(uint64_t value) {
  FXWString s;
  s.format(u"%llu", static_cast<unsigned long long>(value));
  return s;
}

FXWString engineText8(uint32_t handle) {
  size_t length = 0;
  const auto* bytes = static_cast<const char*>(EngineTextBytes(handle, &length));
  if (!bytes) return FXWString();
  while (length > 0 && bytes[length - 1] == 0) --length;
  return fromCodepage(bytes, static_cast<int32_t>(length));
}

FXWString percent(uint64_t part, uint64_t total) {
  const uint64_t share = total ? part * 100 / total : 0;
  return share == 0 ? FXWString(u"<1") : decimal(share);
}

// "D", "D -> E", "- -> E": how a letter changes between the layout on disk and the planned one.
bool letterChange(UChar planned, UChar onDisk, FXWString& out) {
  if (!planned && !onDisk) return false;
  if (planned == onDisk) {
    out = FXWString(planned);
    return true;
  }
  out = FXWString(onDisk ? onDisk : u'-') + FXWString(u" -> ") + FXWString(planned ? planned : u'-');
  return true;
}

// BIOS-style name: d(0)p(1) for the first partition of BIOS disk 128.
FXWString biosStyleName() {
  const uint32_t number = Q(ENGINE_NUMBER);
  if (number == 0) return FXWString();
  C(ENGINE_PUSH, ENGINE_CUR_DISK);
  C(ENGINE_CUR_DISK, Q(ENGINE_DISK));
  FXWString disk = Q(ENGINE_DISK_HAS_BIOS_NUM) ? decimal(Q(ENGINE_DISK_BIOS_NUM) - 128) : FXWString(u"?");
  C(ENGINE_POP, ENGINE_CUR_DISK);
  return FXWString(u"d(") + disk + FXWString(u")p(") + decimal(number) + FXWString(u")");
}

// Linux-style name: sda1, hdb5, or with the disk unknown sd?1.
FXWString linuxStyleName() {
  const uint32_t number = Q(ENGINE_NUMBER);
  if (number == 0 || number == 0xFFFF) return FXWString();
  C(ENGINE_PUSH, ENGINE_CUR_DISK);
  C(ENGINE_CUR_DISK, Q(ENGINE_DISK));
  const uint32_t type = Q(ENGINE_DISK_IFACE_TYPE);
  FXWString prefix(u"sd?");
  if (type == 2 || type == 3) {
    const uint32_t host = Q(ENGINE_DISK_IFACE_HOST), bus = Q(ENGINE_DISK_IFACE_BUS), target = Q(ENGINE_DISK_IFACE_TARGET);
    if (host != 0 || bus > 1 || target > 1)
      prefix = FXWString(u"hd?");
    else
      prefix = FXWString(u"hd") + FXWString(static_cast<UChar>(u'a' + bus * 2 + target));
  }
  C(ENGINE_POP, ENGINE_CUR_DISK);
  return prefix + decimal(number);
}

}  // namespace

// ---- FXKPvBrowserItem

FXKPvBrowserItem::FXKPvBrowserItem(int32_t kind, const FXKBrowserItem* parent)
    : kind_(kind), parent_(parent ? parent->clone() : nullptr) {}

FXKPvBrowserItem::FXKPvBrowserItem(const FXKPvBrowserItem& other)
    : FXKBrowserItem(other), kind_(other.kind_), parent_(other.parent_ ? other.parent_->clone() : nullptr),
      flags(other.flags) {}

FXKPvBrowserItem::~FXKPvBrowserItem() { delete parent_; }

bool FXKPvBrowserItem::getText(int, FXWString& out) const {
  out.remove();
  return false;
}

FXKPvBrowserItem* FXKPvBrowserItem::fromEngineValues(uint32_t computer, uint32_t disk, uint32_t holder) {
  if (computer == 0) return nullptr;
  FXKPvBrowserItem* item = new FXKPvComputer();
  if (disk != 0) {
    FXKPvBrowserItem* d = new FXKPvDisk(item);
    delete item;
    item = d;
    if (holder != 0) {
      FXKPvBrowserItem* h = Q(ENGINE_IS_TABLE) ? static_cast<FXKPvBrowserItem*>(new FXKPvExtended(item))
                                               : new FXKPvHolder(item);
      delete item;
      item = h;
    }
  }
  return item;
}

FXKPvBrowserItem* FXKPvBrowserItem::fromEngineSelection() {
  return fromEngineValues(Q(ENGINE_COMPUTER), Q(ENGINE_CUR_DISK), Q(ENGINE_HOLDER));
}

// ---- computer

FXKPvComputer::FXKPvComputer(const FXKBrowserItem* parent)
    : FXKPvBrowserItem(KIND_COMPUTER, parent), computer(Q(ENGINE_COMPUTER)) {}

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

void FXKPvComputer::select() const {
  C(ENGINE_COMPUTER, computer);
  C(ENGINE_CUR_DISK, 0);
  C(ENGINE_HOLDER, 0);
}

// ---- disk

FXKPvDisk::FXKPvDisk(const FXKBrowserItem* parent)
    : FXKPvBrowserItem(KIND_DISK, parent), computer(Q(ENGINE_COMPUTER)), disk(Q(ENGINE_CUR_DISK)) {}

int FXKPvDisk::compare(const FXKBrowserItem* other) const {
  const int32_t k = other->kind();
  if (k == KIND_DISK) return static_cast<const FXKPvDisk*>(other)->disk == disk ? 1 : 0;
  if (k == KIND_EXTENDED) return static_cast<const FXKPvExtended*>(other)->disk == disk ? 2 : 0;
  if (k >= KIND_HOLDER && k <= KIND_LOGICAL) return static_cast<const FXKPvHolder*>(other)->disk == disk ? 2 : 0;
  return 0;
}

void FXKPvDisk::select() const {
  C(ENGINE_COMPUTER, computer);
  C(ENGINE_CUR_DISK, disk);
  C(ENGINE_HOLDER, 0);
}

void FXKPvDisk::load() {
  if (isLoaded()) return;
  EngineState saved{ENGINE_COMPUTER, ENGINE_CUR_DISK, ENGINE_SORT_DISK, ENGINE_HOLDER};
  select();
  shownNumber = Q(ENGINE_DISK_NUM);
  readWrite = Q(ENGINE_DISK_IS_READ_WRITE);
  unsupported = static_cast<char>(Q(ENGINE_DISK_UNSUP));
  moveHeld = Q(ENGINE_DISK_MOVE_HOLD) != 0;
  uint32_t set = 0;
  C(ENGINE_HOLDER, 0);
  for (C(ENGINE_NEXT_DISK, 0); Q(ENGINE_HOLDER); C(ENGINE_NEXT_DISK, 0))
    if (UChar l = letterOf(Q(ENGINE_LETTER))) set |= 1u << (l - u'A');
  letters.remove();
  for (int i = 0; i < 26; ++i)
    if (set & (1u << i)) {
      if (!letters.isEmpty()) letters.append(FXWString(u", "));
      letters.append(static_cast<UChar>(u'A' + i)).append(u':');
    }
  sectorSize = Q(ENGINE_SECTOR_SIZE);
  // The whole disk, also where it is larger than its table can address.
  sectors = std::max(uint64_t{Q(ENGINE_DISK_SIZE1)} + 1, uint64_t{Q(ENGINE_DISK_SECTORS_HIGH)} << 32 | Q(ENGINE_DISK_SECTORS));
  const double bytes = static_cast<double>(sectors) * sectorSize;
  unit = sizeUnitFor(bytes, 0);
  digits = sizeFractionDigits(bytes, unit, 1000);
  ifaceType = Q(ENGINE_DISK_IFACE_TYPE);
  if (ifaceType != 0) {
    ifaceHost = Q(ENGINE_DISK_IFACE_HOST);
    ifaceBus = Q(ENGINE_DISK_IFACE_BUS);
    ifaceTarget = Q(ENGINE_DISK_IFACE_TARGET);
  }
  if (Q(ENGINE_COMPUTER_ARCHIVE))
    flags |= FLAG_ARCHIVE;
  else
    flags &= ~FLAG_ARCHIVE;
  systemName = engineText16(Q(ENGINE_DISK_SYSNAME));
  if (systemName.isEmpty()) systemName = engineText8(Q(ENGINE_DISK_SYSNAME));
  model = engineText8(Q(ENGINE_DISK_MODEL));
  flags |= FLAG_LOADED;
}

bool FXKPvDisk::getText(int column, FXWString& out) const {
  out.remove();
  switch (column) {
    case 1:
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
      if (ifaceType != 2 && ifaceType != 3) return false;
      out = FXWString(u"(") + decimal(ifaceHost) + FXWString(u") ") + messageText(ifaceBus ? MSG_IDE_SECONDARY : MSG_IDE_PRIMARY) +
            FXWString(u" ") + messageText(ifaceTarget ? MSG_IDE_SLAVE : MSG_IDE_MASTER);
      return true;
    default:
      return false;
  }
}

// ---- extended

FXKPvExtended::FXKPvExtended(const FXKBrowserItem* parent)
    : FXKPvBrowserItem(KIND_EXTENDED, parent), computer(Q(ENGINE_COMPUTER)), disk(Q(ENGINE_CUR_DISK)),
      begin(Q(ENGINE_BEGIN)), type(static_cast<uint8_t>(Q(ENGINE_TYPE))) {}

int FXKPvExtended::compare(const FXKBrowserItem* other) const {
  const int32_t k = other->kind();
  if (k == KIND_EXTENDED) {
    const auto* e = static_cast<const FXKPvExtended*>(other);
    return e->disk == disk && e->begin == begin ? 1 : 0;
  }
  if (k > KIND_EXTENDED && k <= KIND_LOGICAL)
    return k == KIND_LOGICAL && static_cast<const FXKPvHolder*>(other)->disk == disk ? 2 : 0;
  return 0;
}

bool FXKPvExtended::getText(int column, FXWString& out) const {
  if (column < 0 || column > 2) return FXKPvBrowserItem::getText(column, out);
  out = partitionTypeName(type);
  return true;
}

void FXKPvExtended::select() const {
  C(ENGINE_COMPUTER, computer);
  C(ENGINE_CUR_DISK, disk);
  C(ENGINE_SORT_DISK, disk);
  C(ENGINE_HOLDER, 0);
  do C(ENGINE_NEXT_DISK, 0);
  while (Q(ENGINE_HOLDER) && Q(ENGINE_BEGIN) != begin);
}

// ---- holder

FXKPvHolder::FXKPvHolder(const FXKBrowserItem* parent)
    : FXKPvBrowserItem(KIND_HOLDER, parent), computer(Q(ENGINE_COMPUTER)), disk(Q(ENGINE_DISK)) {
  if (Q(ENGINE_IS_PARTITION)) {
    kind_ = Q(ENGINE_PRIMARY) ? KIND_PRIMARY : KIND_LOGICAL;
    id = Q(ENGINE_ID);
  } else {
    kind_ = Q(ENGINE_IS_FREE) && Q(ENGINE_DISK_UNSUP) == 0 ? KIND_UNALLOCATED : KIND_OTHER;
  }
  begin = Q(ENGINE_BEGIN);
  size = Q(ENGINE_SIZE);
}

bool FXKPvHolder::sameHolder(const FXKBrowserItem* other) const {
  if (other->kind() != kind_) return false;
  const auto* h = static_cast<const FXKPvHolder*>(other);
  if (h->disk != disk || h->data != data) return false;
  return kind_ < KIND_PRIMARY ? h->begin == begin : h->id == id;
}

int FXKPvHolder::compare(const FXKBrowserItem* other) const {
  const int32_t k = other->kind();
  return k > KIND_EXTENDED && k <= KIND_LOGICAL && sameHolder(other) ? 1 : 0;
}

void FXKPvHolder::select() const {
  if (kind_ == KIND_PRIMARY || kind_ == KIND_LOGICAL) {
    C(ENGINE_ID, id);
    return;
  }
  C(ENGINE_COMPUTER, computer);
  C(ENGINE_CUR_DISK, disk);
  C(ENGINE_FIND_INTERIOR, begin);
}

void FXKPvHolder::load() {
  if (isLoaded()) return;
  EngineState saved{ENGINE_COMPUTER, ENGINE_CUR_DISK,      ENGINE_SORT_DISK,     ENGINE_HOLDER,
                    ENGINE_ORIGINAL, ENGINE_SORT_NUMBERS, ENGINE_SORT_LETTERS};
  const bool context = Q(ENGINE_CONTEXT_OP) != 0;
  if (!context) select();
  // A partition is found again by its id; where a queued step has moved or resized it, its place
  // is read anew, so that its total matches the free space read below.
  if (!context && (kind_ == KIND_PRIMARY || kind_ == KIND_LOGICAL) && Q(ENGINE_IS_PARTITION) && Q(ENGINE_ID) == id) {
    begin = Q(ENGINE_BEGIN);
    size = Q(ENGINE_SIZE);
  }
  flags &= 0xE;
  number = Q(ENGINE_CURRENT);
  type = static_cast<uint8_t>(Q(ENGINE_TYPE));
  fs = static_cast<int32_t>(Q(ENGINE_FS));
  fatWidth = static_cast<int>(Q(ENGINE_FAT_TYPE));
  sectorSize = Q(ENGINE_SECTOR_SIZE);
  const double bytes = static_cast<double>(size) * sectorSize;
  unit = sizeUnitFor(bytes, 0);
  digits = sizeFractionDigits(bytes, unit, 1000);
  maximum = Q(ENGINE_MAXIMUM);
  minimum = Q(ENGINE_MINIMUM);
  letter = letterOf(Q(ENGINE_LETTER));
  free = Q(ENGINE_FREE);
  const bool hasHolder = Q(ENGINE_HOLDER) != 0;
  if (Q(ENGINE_ACTIVE)) flags |= FLAG_ACTIVE;
  if (Q(ENGINE_HIDDEN)) flags |= FLAG_HIDDEN;
  if (Q(ENGINE_CHECK) && hasHolder) flags |= FLAG_CHECK;
  if (Q(ENGINE_IS_FREE_KNOWN)) flags |= FLAG_FREE_KNOWN;
  if (Q(ENGINE_IS_MBR)) flags |= FLAG_MBR;
  if (Q(ENGINE_FLAG) || Q(ENGINE_USER_DATA)) flags |= FLAG_FLAGGED;
  if (!hasHolder) flags |= FLAG_NO_HOLDER;
  if (Q(ENGINE_DISK_IS_READ_WRITE)) flags |= FLAG_READ_WRITE;
  if (Q(ENGINE_CAN_SET_LETTER)) flags |= FLAG_CAN_SET_LETTER;
  if (kind_ > KIND_UNALLOCATED || context) {
    useful = (uint64_t{Q(ENGINE_USEFUL_HIGH)} << 32) | Q(ENGINE_USEFUL);
    if (context) {
      begin = Q(ENGINE_FULL_BEGIN);
      size = Q(ENGINE_FULL_SIZE);
    }
    path = engineText16(Q(ENGINE_PATH));
    kind_ = Q(ENGINE_PRIMARY) ? KIND_PRIMARY : KIND_LOGICAL;
    label = engineTextToString();
    fsError = Q(ENGINE_FS_ERROR);
    fsErrorReason = currentVolumeErrorReason();
  }
  unsupported = static_cast<char>(Q(ENGINE_DISK_UNSUP));
  moveHeld = Q(ENGINE_DISK_MOVE_HOLD) != 0;
  inUse = hasHolder ? engineText8(Q(ENGINE_IN_USE)) : FXWString();
  structErrors = hasHolder ? Q(ENGINE_STRUCT_ERRS) : 0;
  if (!context) {
    // ENGINE_ORIGINAL 1 answers for the layout on disk, 0 for the planned one; the names are
    // read on the holder's disk, then again with the item selected in the planned layout.
    auto names = [this](uint32_t numbering, FXWString (*name)(), FXWString& onDisk, FXWString& planned) {
      C(ENGINE_SORT_NUMBERS, numbering);
      C(ENGINE_ORIGINAL, 1);
      C(ENGINE_CUR_DISK, Q(ENGINE_DISK));
      onDisk = name();
      C(ENGINE_ORIGINAL, 0);
      select();
      planned = name();
    };
    names(2, biosStyleName, biosNameOnDisk, biosName);
    names(0, linuxStyleName, linuxNameOnDisk, linuxName);
    auto letters = [](uint32_t scheme, UChar& onDisk, UChar& planned) {
      C(ENGINE_SORT_LETTERS, scheme);
      C(ENGINE_ORIGINAL, 1);
      onDisk = letterOf(Q(ENGINE_LETTER));
      C(ENGINE_ORIGINAL, 0);
      planned = letterOf(Q(ENGINE_LETTER));
    };
    letters(2, letter2OnDisk, letter2);
    letters(3, letter3OnDisk, letter3);
  }
  flags |= FLAG_LOADED;
}

bool FXKPvHolder::getText(int column, FXWString& out) const {
  out.remove();
  const bool partition = kind_ == KIND_PRIMARY || kind_ == KIND_LOGICAL;
  const bool freeKnown = (flags & FLAG_FREE_KNOWN) != 0;
  const uint64_t total = uint64_t{size} * sectorSize;
  // Free space is never shown above the total, nor the used space below nothing.
  const uint64_t freeBytes = std::min<uint64_t>(uint64_t{free} * sectorSize, total);
  switch (column) {
    case 0:
    case 1:
    case 2:
      if (flags & FLAG_NO_HOLDER) return getText(6, out);
      if (flags & FLAG_MBR) {
        out = messageText(MSG_MBR);
        return true;
      }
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
      if (kind_ == KIND_OTHER || kind_ == KIND_UNALLOCATED) return true;
      if (!partition) return false;
      out.format(u"%Xh", type);
      if (out[0] >= u'A') out.insert(0, u'0');
      return true;
    case 6:
      if (kind_ == KIND_OTHER || kind_ == KIND_UNALLOCATED) return true;
      if (!partition) return false;
      out = FXWString(fileSystemName(fs, fatWidth));
      return true;
    case 7: {
      if (kind_ == KIND_PRIMARY) out = messageText(MSG_PRIMARY_SHORT);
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
      out = !onDisk.isEmpty() && onDisk != planned ? onDisk + FXWString(u" -> ") + planned : planned;
      return true;
    }
    case 19:
    case 21:
      if (!partition) return false;
      out = column == 19 ? biosName : linuxName;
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
  if (other->kind() == KIND_COPY_CLONE) return 1;
  const int answer = wrapped->compare(other);
  return answer == 1 ? 0 : answer;
}

// ---- iterator

FXKPvBrowserIterator::FXKPvBrowserIterator(FXKPvBrowser* owner_browser, const FXKBrowserItem* parent)
    : browser(owner_browser), parentItem(parent ? parent->clone() : nullptr) {
  next();
}

FXKPvBrowserIterator::~FXKPvBrowserIterator() {
  delete parentItem;
  delete child;
}

void FXKPvBrowserIterator::next() {
  FXKBrowserItem* previous = child;
  child = nullptr;
  const int32_t k = parentItem ? parentItem->kind() : 0;
  if (k == KIND_COMPUTER) {
    EngineState saved{ENGINE_CUR_DISK, ENGINE_SORT_DISK};
    C(ENGINE_CUR_DISK, position);
    C(ENGINE_DISK_NEXT, 0);
    if (Q(ENGINE_CUR_DISK)) child = new FXKPvDisk(parentItem);
    position = Q(ENGINE_CUR_DISK);
  } else if (k == KIND_DISK || k == KIND_EXTENDED) {
    EngineState saved{ENGINE_CUR_DISK, ENGINE_SORT_DISK, ENGINE_HOLDER};
    if (previous) {
      static_cast<FXKPvBrowserItem*>(previous)->select();
      C(ENGINE_SORT_DISK, Q(ENGINE_CUR_DISK));
    } else {
      const uint32_t disk = k == KIND_DISK ? static_cast<const FXKPvDisk*>(parentItem)->disk
                                           : static_cast<const FXKPvExtended*>(parentItem)->disk;
      C(ENGINE_CUR_DISK, disk);
      C(ENGINE_SORT_DISK, disk);
      C(ENGINE_HOLDER, 0);
    }
    do C(ENGINE_NEXT_DISK, 0);
    while (Q(ENGINE_HOLDER) && Q(ENGINE_IS_TABLE));
    if (Q(ENGINE_HOLDER)) child = new FXKPvHolder(parentItem);
    position = Q(ENGINE_HOLDER);
  } else {
    position = 0;
  }
  delete previous;
  if (valid() && browser) browser->verifyChild(child);
}
