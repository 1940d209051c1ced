// The layer behind the process-wide current directory, chosen when the program is built: the POSIX
// classes, or the Windows-path classes over the text-API layer. Everything that differs between the
// two choices lives here and nowhere else, and both choices define the same functions, so the tests
// can link the choice the build did not make in place of this one.
#include "app/file.h"
#include "app/files/native_names.h"
#include "app/files/posix_dir.h"
#include "app/files/win_file.h"

#if TABULON_WIN_FILE_LAYER

// The program's path as a drive path; its Linux form when no drive holds it.
const UChar* module_path() {
  static const std::u16string path = [] {
    const std::u16string native = widenRawBytes(readSelfExe());
    std::u16string drive_path;
    if (!winPathOfLinux(native, drive_path)) return native;
    drive_path.pop_back();
    return drive_path;
  }();
  return path.c_str();
}

rio_dir* current_dir() { return win_current_dir(); }

// Windows names are Unicode: a resource's bytes are read as Latin-1, each byte the unit of its value,
// as the Windows program widens them; the text-API layer keeps that name in UTF-8 on Linux.
std::u16string resource_file_name(const char* name) {
  std::u16string wide;
  for (const char* p = name; p && *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

#else

const UChar* module_path() {
  static const std::u16string path = widenRawBytes(readSelfExe());
  return path.c_str();
}

rio_dir* current_dir() { return posix_current_dir(); }

// Linux names are bytes: each byte above 127 travels as its raw-byte unit, which the POSIX classes
// turn back into that same byte whatever the locale.
std::u16string resource_file_name(const char* name) { return widenRawBytes(name ? name : ""); }

#endif
