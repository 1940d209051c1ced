#pragma once
// The engine's one exception family. The payload is a pointer to a constant message whose first
// byte is the error code; every message is a static object, so callers may compare pointers.
#include <cstdint>
#include <new>

namespace resizer {

using Message = const char*;

inline uint8_t MessageCode(Message m) { return m ? static_cast<uint8_t>(m[0]) : 0; }
// The English text after the code byte.
inline const char* MessageText(Message m) { return m ? m + 1 : ""; }

namespace msg {
// One message per error of engine_errors.def: its code byte, then its English words. Each is one
// object, so callers may compare pointers.
#define ENGINE_ERROR(name, code, code_byte, text_row, details_row, english) \
  inline constexpr char k##name[] = code_byte english;                     \
  static_assert(static_cast<uint8_t>(k##name[0]) == (code) && sizeof(code_byte) == 2, "one code byte: " #name);
#include "library/engine_errors.def"
#undef ENGINE_ERROR
inline constexpr char kUnhandledException[] = "\x01" "Internal error: unhandled exception";
}  // namespace msg

#define ENGINE_ERROR(name, code, code_byte, text_row, details_row, english) inline constexpr uint8_t kCode##name = code;
#include "library/engine_errors.def"
#undef ENGINE_ERROR
inline constexpr uint8_t kCodeInternal = 0x01;

class Error {
 public:
  explicit Error(Message message) : message_(message) {}
  virtual ~Error() = default;
  Message message() const { return message_; }
  uint8_t code() const { return MessageCode(message_); }

 private:
  Message message_;
};

// The signature matched but the superblock or boot sector is unusable; the kind is filled in
// by the factory on the way out so the caller knows what was recognised.
class ErrorInSuperblock : public Error {
 public:
  explicit ErrorInSuperblock(Message message, int32_t kind = 0) : Error(message), fs_kind(kind) {}
  int32_t fs_kind;
};

class InvalidFileSystem : public Error {
 public:
  InvalidFileSystem() : Error(msg::kInvalidFormat) {}
};

class ResizeRequired : public Error {
 public:
  ResizeRequired() : Error(msg::kResizeImpossible) {}
};

[[noreturn]] void ThrowNotEnoughMemory();

// Installs ThrowNotEnoughMemory as the allocation-failure handler for the life of the object and
// puts the previous handler back on every path out.
class new_handler_guard {
 public:
  new_handler_guard() : previous_(std::set_new_handler(&ThrowNotEnoughMemory)) {}
  ~new_handler_guard() { std::set_new_handler(previous_); }
  new_handler_guard(const new_handler_guard&) = delete;
  new_handler_guard& operator=(const new_handler_guard&) = delete;

 private:
  std::new_handler previous_;
};

// Runs fn and turns what escapes into the engine's answer: null, the error's message, or the
// unhandled-exception message for anything outside the family.
template <typename Fn>
Message CatchToMessage(Fn&& fn) {
  new_handler_guard guard;
  try {
    fn();
    return nullptr;
  } catch (const Error& e) {
    return e.message();
  } catch (...) {
    return msg::kUnhandledException;
  }
}

}  // namespace resizer

namespace resizer::detail {
// One word of a unit's name (its folder, or its file without the extension): lower-case letters,
// digits and '_'. A backslash typed into a word, where the macro below joins the two, would make
// an escape ("fat\fs_fat" is "fat", form feed, "s_fat") and fails here at compile time.
constexpr bool UnitWord(const char* word) {
  if (!*word) return false;
  for (; *word; ++word)
    if (!((*word >= 'a' && *word <= 'z') || (*word >= '0' && *word <= '9') || *word == '_')) return false;
  return true;
}
}  // namespace resizer::detail

// Throws an internal error (code 1) whose text names its source unit, folder and file, e.g.
// RESIZER_INTERNAL("generic", "fs", "unaligned read") gives
// "Internal error: unaligned read in generic\fs". The backslash between them is written here
// only. Each site owns its own static message.
#define RESIZER_INTERNAL_MESSAGE(folder, file, text)                                                  \
  ([]() -> ::resizer::Message {                                                                       \
    static_assert(::resizer::detail::UnitWord(folder) && ::resizer::detail::UnitWord(file),           \
                  "a unit is named by its folder and its file, each one plain word");                \
    static constexpr char kMessage[] = "\x01" "Internal error: " text " in " folder "\\" file;      \
    return kMessage;                                                                                  \
  }())
#define RESIZER_INTERNAL(folder, file, text) throw ::resizer::Error(RESIZER_INTERNAL_MESSAGE(folder, file, text))
