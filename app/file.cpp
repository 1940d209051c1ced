/*
 * Supplies what a directory answers when its class lacks an operation: the unsupported code plus a
 * null result. It also derives writable directory opening from the virtual read-side calls, and
 * holds the helpers for identifiers, module paths and text lengths.
 */
#include "app/file.h"

#include <algorithm>

void file_object::control(void*) { fail(kFileUnsupported); }

// Seeking by 0 reveals the current position and seeking to the end gives the size, so the last
// seek must put the position back.
uint64_t raccess_file::size() {
  const uint64_t here = seekRelative(0);
  const uint64_t end = seekFromEnd(0);
  seek(static_cast<int64_t>(here));
  return end;
}

si_file* i_dir::openFile(iterator*) { return unsupported(); }
si_file* i_dir::openFile(const UChar*) { return unsupported(); }
i_dir* i_dir::openDirectory(iterator* at) {
  if (!at || at->error != kFileNoError) {
    error = kFileBadArgument;
    return nullptr;
  }
  return unsupported();
}
i_dir* i_dir::openDirectory(const UChar*) { return unsupported(); }
i_dir* i_dir::resolve(const UChar*&) { return unsupported(); }
i_dir::iterator* i_dir::findIdentifier(const identifier*) { return unsupported(); }
i_dir::iterator* i_dir::find(const UChar*) { return unsupported(); }
i_dir::iterator* i_dir::begin() { return unsupported(); }
i_dir::iterator* i_dir::selfEntry() { return unsupported(); }

void i_dir::freeSpace(uint64_t& total, uint64_t& free, uint64_t& available) {
  total = free = available = 0;
  error = kFileUnsupported;
}

void i_dir::volumeLabel(UChar* buffer, size_t size) {
  if (buffer && size > 0) buffer[0] = 0;
  error = kFileUnsupported;
}

// A zero length leaves block_ null, so bytes() answers null and length() 0.
binary_identifier::binary_identifier(const void* bytes, size_t length) {
  if (length == 0) return;
  const auto* p = static_cast<const uint8_t*>(bytes);
  block_ = std::make_shared<const std::vector<uint8_t>>(p, p + length);
}

i_dir* rio_dir::duplicate() { return openDirectory(u"."); }

namespace {
// The writable side of a directory just opened; a directory without one is not handed out.
o_dir* writable(i_dir* dir) {
  // Takes ownership of dir: it comes back as its writable side or is deleted. Null passes through
  // as null.
  auto* rw = dynamic_cast<rio_dir*>(dir);
  if (!rw) delete dir;
  return rw;
}
}  // namespace

o_dir* rio_dir::openDirectoryForWrite(const UChar* name) { return writable(openDirectory(name)); }

o_dir* rio_dir::resolveForWrite(const UChar*& path) { return writable(resolve(path)); }

void rio_dir::modulePath(UChar* buffer, size_t size) {
  if (!buffer || size == 0) return;
  const UChar* path = module_path();
  // One unit is kept for the terminator: size 4 and "/bin/x" give "/bi" and a zero.
  const size_t n = std::min(textLength(path), size - 1);
  std::copy(path, path + n, buffer);
  buffer[n] = 0;
}

size_t textLength(const UChar* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}
