#pragma once
// The two NTFS failures that callers treat apart from the rest.
#include "generic/errors.h"

namespace resizer {

// A record without the FILE signature, or a free record whose update sequence is broken: a scan
// counts it as free when nothing says it is in use.
class NoFileRecordMagic : public Error {
 public:
  NoFileRecordMagic() : Error(msg::kFileRecordCorrupted) {}
};

// A record or its mapping pairs have no room for a change; nothing has been written.
class FullCopyingRequired : public Error {
 public:
  explicit FullCopyingRequired(Message message) : Error(message) {}
};

}  // namespace resizer
