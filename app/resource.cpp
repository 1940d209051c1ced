#include "app/resource.h"

#include <cstring>
#include <memory>
#include <new>

#include "app/zip.h"

file_open_hook fileOpenHook = resourceOpener;

namespace {

struct ResourceArchive {
  ri_file* file = nullptr;
  zip_file* archive = nullptr;
  std::u16string program;  // empty: the running program
  ~ResourceArchive() { close(); }
  void close() {
    delete archive;
    archive = nullptr;
    delete file;
    file = nullptr;
  }
};

// Made during static initialisation, so its destructor (the release at exit) runs after every
// resource user that was made later.
ResourceArchive& state() {
  static ResourceArchive s;
  return s;
}

std::u16string programPath() {
  const ResourceArchive& s = state();
  return s.program.empty() ? std::u16string(module_path()) : s.program;
}

// A full path as the build's file layer writes one: POSIX, or a drive path when files are served by
// Windows paths.
bool isFullPath(const std::u16string& path) {
  return !path.empty() && (path[0] == u'/' || (path.size() > 3 && path[1] == u':' && path[2] == u'\\'));
}

ri_file* openReadable(const std::u16string& path) {
  si_file* f = current_dir()->openFile(path.c_str());
  auto* r = dynamic_cast<ri_file*>(f);
  if (!r) delete f;
  return r;
}

}  // namespace

si_file* resourceOpener(const char* name) {
  // Resource names are plain names: nothing may lead out of the program's directory.
  if (!name || !*name || std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
    return nullptr;
  // Member names are compared byte for byte as Latin-1 units; a plain file's name is given in the
  // form the file layer the program was built with names that file.
  std::u16string member;
  for (const char* p = name; *p; ++p) member.push_back(static_cast<unsigned char>(*p));
  const std::u16string plain_name = resource_file_name(name);
  const std::u16string program = programPath();
  if (!isFullPath(program)) return nullptr;  // no program path: no safe place to look
  const UChar* last = program.c_str();
  std::unique_ptr<i_dir> home(current_dir()->resolve(last));
  if (home) {
    if (si_file* plain = home->openFile(plain_name.c_str())) return plain;
  }
  return openResourceArchive(member.c_str());
}

si_file* openResourceArchive(const UChar* name) {
  ResourceArchive& s = state();
  if (!s.archive) {
    if (!s.file) {
      const std::u16string program = programPath();
      if (!isFullPath(program)) return nullptr;
      s.file = openReadable(program + u".dat");
      if (!s.file) s.file = openReadable(program);
      if (!s.file) return nullptr;  // tried again on the next lookup
    }
    s.archive = new (std::nothrow) zip_file(s.file);
    if (!s.archive) return nullptr;
  }
  return s.archive->openFile(name);
}

std::vector<uint8_t> loadResource(const char* name, int32_t* error) {
  if (error) *error = kFileNoError;
  std::unique_ptr<si_file> stream(fileOpenHook(name));
  std::vector<uint8_t> data;
  if (!stream) return data;
  const uint64_t size = stream->size();
  if (size == 0 || size > SIZE_MAX) return data;
  try {
    data.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    if (error) *error = kFileNoMemory;
    return data;
  }
  uint64_t done = 0;
  while (done < size && stream->error == kFileNoError) {
    uint32_t count = 0;
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(size - done, 1u << 30));
    stream->read(data.data() + done, piece, count);
    if (count == 0) break;
    done += count;
  }
  if (done < size) stream->fail(kFileEnd);
  if (error) *error = stream->error;
  return data;
}

void closeResourceArchive() { state().close(); }

void setResourceProgram(const std::u16string& program_path) {
  ResourceArchive& s = state();
  s.close();
  s.program = program_path;
}

namespace {
// Registers the release at exit before anything opens a resource.
[[maybe_unused]] const bool registered = (state(), true);
}  // namespace
