#pragma once
// The decorator of the stand-in library's answers that injects the faults the test controls name:
// bad sectors, a hook that refuses chosen requests, a failing start or other status words, drive
// records edited after the library filled them, and the answer to an image's table re-read.
// Whatever it is not told to bend it passes to the answers it wraps. Part of the test controls:
// programs never link it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/glacis_state.h"

namespace glacis_detail {

class FaultyAnswers final : public Answers {
 public:
  explicit FaultyAnswers(Answers& inner) : inner_(inner) {}

  uint32_t Request(uint32_t drive, char op, uint64_t sector, uint64_t count) override;
  bool MayTellZeros(uint32_t drive, uint64_t sector, uint64_t count) override;
  uint32_t Start(uint32_t* status, uint32_t* system) override;
  void DriveRecord(uint32_t drive, uint8_t* record) override;
  uint32_t ImageReread(uint32_t drive) override;

  // Called under the library's lock, as the requests are.
  std::map<uint32_t, std::map<uint64_t, uint32_t>> bad;  // drive -> sector -> failures left, 0 for always
  std::function<uint32_t(uint32_t, char, uint64_t, uint64_t)> request_hook;
  bool start_fails = false;
  bool start_words = false;  // the status and system words below replace the machine's
  uint32_t status = 0, system = 0;
  bool reread_answered = false;
  uint32_t reread_answer = kGsOk;

  // Read outside the library's lock, so kept under a lock of its own.
  void SetDriveRecordEditor(std::function<void(uint32_t, uint8_t*)> editor);

 private:
  Answers& inner_;
  std::mutex editor_mutex_;
  std::function<void(uint32_t, uint8_t*)> editor_;
};

// The decorator around the state's answers, put in place on first use. Call with the lock held.
FaultyAnswers& Faults(State& s);

}  // namespace glacis_detail
