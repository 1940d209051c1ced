#include "gui/disk_status.h"

#include "app/catalog.h"
#include "gui/browser_item.h"

namespace {
constexpr uint8_t kGptMark = 0xEE;
// A boot manager's mark: the engine writes around it.
constexpr uint8_t kBootManagerMark = 0xBB;

FXWString reason(char mark, bool readWrite, bool moveHeld) {
  const auto m = static_cast<uint8_t>(mark);
  FXWString table;
  // A disk that may be half-moved is read-only for that reason, whatever its tables are.
  if (moveHeld) table = messageText(MSG_MOVE_RECORD_HOLD);
  else if (m == 0 || m == kBootManagerMark) return readWrite ? FXWString() : messageText(MSG_READ_ONLY_DISK);
  else switch (mark) {
    case 'B': table = messageText(MSG_DYNAMIC_DISK); break;
    case 'D': table = messageText(MSG_GOBACK); break;
    case 'T': table = messageText(MSG_ONTRACK_DDO); break;
    case 'U': table = messageText(MSG_EZ_BIOS); break;
    default: table = messageText(m == kGptMark ? MSG_GPT_DISK : MSG_UNTRUSTED_TABLE); break;
  }
  FXWString text;
  return text.formatMessage(messageText(MSG_NEVER_WRITTEN), FXFormattable(table));
}
}  // namespace

FXWString neverWrittenText(const FXKBrowserItem* item) {
  // The views hold clones that may not have read their details yet; reading them is what load does.
  if (const auto* disk = dynamic_cast<const FXKPvDisk*>(item)) {
    auto* d = const_cast<FXKPvDisk*>(disk);
    d->load();
    return reason(d->unsupported, d->readWrite != 0, d->moveHeld);
  }
  if (const auto* holder = dynamic_cast<const FXKPvHolder*>(item)) {
    auto* h = const_cast<FXKPvHolder*>(holder);
    h->load();
    return reason(h->unsupported, (h->flags & FXKPvHolder::FLAG_READ_WRITE) != 0, h->moveHeld);
  }
  return FXWString();
}

FXWString withNeverWrittenText(const FXWString& name, const FXKBrowserItem* item) {
  const FXWString why = neverWrittenText(item);
  return why.isEmpty() ? name : name + u"  (" + why + u")";
}
