#pragma once
// Named read-only data of the program (the message catalog, images, fonts, keyboard layouts) and
// the data archive that carries them.
//
// A resource is looked for in the program's own directory, first as a plain file and then as a
// member of the data archive beside the program (the program's path with ".dat" appended; failing
// that, an archive appended to the program file itself). The working directory is never searched: a
// program started by root from someone else's directory must not take its catalog or images there.
#include <cstdint>
#include <string>
#include <vector>

#include "app/file.h"

// Every resource is opened through this hook: an 8-bit plain name in, a new stream the caller
// deletes (or null) out. Its value is resourceOpener unless a platform layer replaces it before the
// first resource is opened.
using file_open_hook = si_file* (*)(const char* name);
extern file_open_hook fileOpenHook;

si_file* resourceOpener(const char* name);
// The archive member of that name, opening the archive on first use; null when there is none.
si_file* openResourceArchive(const UChar* name);
// The whole resource; empty when it is missing or empty. `error` (when given) receives the stream's
// code after the read: a damaged member (CRC mismatch, short data) still yields what was read, and
// the caller decides whether to use it.
std::vector<uint8_t> loadResource(const char* name, int32_t* error = nullptr);
// Deletes the archive and then its file; runs at exit and may run earlier.
void closeResourceArchive();

// The program whose directory and archive serve resources, in place of the running one (tests and
// tools that serve another program's data). Closes an archive already open.
void setResourceProgram(const std::u16string& program_path);
