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
inline constexpr char kNotEnoughMemory[] = "\x02" "Not enough memory";
inline constexpr char kReadError[] = "\x03" "Read error";
inline constexpr char kWriteError[] = "\x04" "Write error";
inline constexpr char kInvalidFormat[] = "\x05" "Invalid format";
inline constexpr char kInvalidPartitionSize[] = "\x06" "Invalid partition size";
inline constexpr char kFormatImpossible[] = "\x07" "Format impossible";
inline constexpr char kResizeImpossible[] = "\x08" "Resize impossible";
inline constexpr char kUnableToSetLabel[] = "\x09" "Unable to set volume label";
inline constexpr char kUnsupportedVersion[] = "\x0A" "Unsupported FS version";
inline constexpr char kFatCorrupted[] = "\x0B" "FAT corrupted";
inline constexpr char kDirectoryCorrupted[] = "\x0E" "Directory corrupted";
inline constexpr char kInvalidFileSize[] = "\x0F" "Invalid file size";
inline constexpr char kGroupDescriptorCorrupted[] = "\x11" "Group descriptor corrupted";
inline constexpr char kInodeCorrupted[] = "\x12" "I-node corrupted";
inline constexpr char kInconsistentLinkCount[] = "\x13" "Inconsistent link count";
inline constexpr char kInvalidBlockList[] = "\x14" "Invalid block list";
inline constexpr char kBlockBitmapCorrupted[] = "\x16" "Block bitmap corrupted";
inline constexpr char kInodeBitmapCorrupted[] = "\x17" "I-node bitmap corrupted";
inline constexpr char kMftBitmapCorrupted[] = "\x18" "MFT bitmap corrupted";
inline constexpr char kFileRecordCorrupted[] = "\x19" "File record corrupted";
inline constexpr char kInvalidFileReference[] = "\x1A" "Invalid file reference";
inline constexpr char kAttributeListCorrupted[] = "\x1B" "Attribute list corrupted";
inline constexpr char kRunlistCorrupted[] = "\x1C" "Runlist corrupted";
inline constexpr char kNodeCorrupted[] = "\x1D" "Node corrupted";
inline constexpr char kUnfinishedTransactions[] = "\x1E" "Journal contains unfinished transactions";
inline constexpr char kUnsupportedImageVersion[] = "\x1F" "Unsupported image version";
inline constexpr char kImageCorrupted[] = "\x20" "Image corrupted";
inline constexpr char kSnapshotFailed[] = "\x21" "Unable to create volume snapshot";
inline constexpr char kCanceled[] = "\x22" "Operation canceled by user";
inline constexpr char kBadBlocks[] = "\x23" "Unable to resize partition with bad blocks";
// A disk's size or table sectors are no longer what the model was read from: nothing is written.
inline constexpr char kDiskChanged[] = "\x24" "the disk changed since it was read";
// The running system took a partition of a disk the commit writes since the disks were read.
inline constexpr char kInUseSinceRead[] = "\x25" "a partition of the disk was taken into use since the disks were read";
// Writes the disk failed were let go at the user's answer (Ignore, Ignore all): the step is not
// done, whatever else of it reached the disk.
inline constexpr char kNotWritten[] = "\x26" "sectors were not written: the disk failed to write them and they were ignored";
inline constexpr char kUnhandledException[] = "\x01" "Internal error: unhandled exception";
}  // namespace msg

inline constexpr uint8_t kCodeInternal = 0x01;
inline constexpr uint8_t kCodeCanceled = 0x22;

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
