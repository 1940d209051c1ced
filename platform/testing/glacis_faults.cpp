/*
 * Stands between the library and its wrapped answers: each override first looks for a fault that
 * was set, and otherwise passes the call on. Request and MayTellZeros read the same hook and
 * bad-sector marks, so a read that could fail is not skipped as a hole. Faults creates the object
 * on first use.
 */
#include "platform/testing/glacis_faults.h"

namespace glacis_detail {

uint32_t FaultyAnswers::Request(uint32_t drive, char op, uint64_t sector, uint64_t count) {
  if (request_hook) {
    // A refusal by the hook returns before the marks are looked at, so it uses up none of their
    // remaining failures.
    if (uint32_t code = request_hook(drive, op, sector, count)) return code;
  }
  bool hit = false;
  if (auto sectors = bad.find(drive); sectors != bad.end()) {
    auto& marks = sectors->second;
    // lower_bound makes it->first at least sector, so the subtraction cannot wrap, and no end
    // sector is computed that could overflow. For sector 100 and count 8, a mark at 107 is hit (7
    // < 8) and one at 108 ends the loop.
    for (auto it = marks.lower_bound(sector); it != marks.end() && it->first - sector < count;) {
      hit = true;
      if (it->second == 1) {
        it = marks.erase(it);
      } else {
        if (it->second > 1) --it->second;
        ++it;
      }
    }
  }
  if (hit) return kGsErrIo;
  return inner_.Request(drive, op, sector, count);
}

// A hole is read whenever a fault could stand in the read's way: the hook may refuse any request,
// a bad sector refuses its own.
bool FaultyAnswers::MayTellZeros(uint32_t drive, uint64_t sector, uint64_t count) {
  if (request_hook) return false;
  if (auto sectors = bad.find(drive); sectors != bad.end()) {
    auto it = sectors->second.lower_bound(sector);
    if (it != sectors->second.end() && it->first - sector < count) return false;
  }
  return inner_.MayTellZeros(drive, sector, count);
}

uint32_t FaultyAnswers::Start(uint32_t* status_word, uint32_t* system_word) {
  if (start_fails) return kGsErrNotInitialized;
  const uint32_t code = inner_.Start(status_word, system_word);
  if (code == kGsOk && start_words) {
    *status_word = status;
    *system_word = system;
  }
  return code;
}

void FaultyAnswers::DriveRecord(uint32_t drive, uint8_t* record) {
  inner_.DriveRecord(drive, record);
  std::function<void(uint32_t, uint8_t*)> editor;
  {
    // Only the copy is made under the lock; the editor runs after its release, so it may itself
    // call SetDriveRecordEditor without deadlock.
    std::lock_guard<std::mutex> lock(editor_mutex_);
    editor = editor_;
  }
  if (editor) editor(drive, record);
}

uint32_t FaultyAnswers::ImageReread(uint32_t drive) {
  return reread_answered ? reread_answer : inner_.ImageReread(drive);
}

void FaultyAnswers::SetDriveRecordEditor(std::function<void(uint32_t, uint8_t*)> editor) {
  std::lock_guard<std::mutex> lock(editor_mutex_);
  editor_ = std::move(editor);
}

FaultyAnswers& Faults(State& s) {
  if (!s.decorated) s.decorated = std::make_unique<FaultyAnswers>(s.plain);
  return static_cast<FaultyAnswers&>(*s.decorated);
}

}  // namespace glacis_detail
