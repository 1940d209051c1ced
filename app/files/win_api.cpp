// The text-API layer on Linux: files and directories, the environment, the shell's opener,
// processes over /proc, and the failure answers of what the X11 toolkit does for itself. Its
// declaration and its system-free parts stay in app/: the registry operations in
// app/win_api_registry.cpp, the locale ones in app/win_api_locale.cpp.
#include "app/win_api.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <unicode/ustring.h>

#include "app/win_api_text.h"
#include "library/utf16.h"
#include "app/files/volume_facts.h"
#include "platform/os/processes.h"


// Carries out Windows-style calls on Linux system calls. Text arrives as UTF-16, passes through
// toUtf8 to the kernel, and results return through fromUtf8 and the answerText helpers. Whatever
// stays open between calls is a heap object derived from this type: a descriptor, a directory walk
// or a process snapshot. The opening call hands it to the caller, later calls recover its kind by
// dynamic_cast, and FindClose or CloseHandle deletes it. Recorded failures go to a per-thread last
// error that GetLastError reads. The window, font and dialog calls just give a fixed failure
// answer.
struct FXKHandleObject {
  // Being virtual, it lets CloseHandle delete a handle through this base and still run the derived
  // clean-up; it also makes the type polymorphic, which the dynamic_cast checks on handles need.
  virtual ~FXKHandleObject() = default;
};

namespace winapi {

// Null text is a failure, not an empty string, so callers can treat a missing argument and
// unconvertible text with one test. `out` is emptied first and holds nothing stale after a
// failure.
bool toUtf8(const UChar* text, std::string& out) {
  out.clear();
  if (!text) return false;
  return Utf16ToUtf8(text, static_cast<size_t>(u_strlen(text)), out);
}

// Converts in two passes: the first has no buffer and just counts the UTF-16 units, the second
// writes them. Bytes that are not valid UTF-8 give false.
bool fromUtf8(const std::string& bytes, std::u16string& out) {
  out.clear();
  int32_t units = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(nullptr, 0, &units, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  // With no room given, the counting pass reports an overflow for any non-empty text; that is the
  // expected outcome here, so just the other failures end the conversion.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(units));
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), units, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  return U_SUCCESS(status);
}

// Follows the Windows convention of two meanings in one result: on success the length without the
// NUL, otherwise the units needed with it. For "/tmp" a buffer of 5 units returns 4, while one of
// 4 units is left untouched and returns 5.
uint32_t answerText(const std::u16string& text, UChar* buffer, uint32_t units) {
  const auto length = static_cast<uint32_t>(text.size());
  if (!buffer || units <= length) return length + 1;
  std::copy(text.begin(), text.end(), buffer);
  buffer[length] = 0;
  return length;
}

// Unlike answerText, the count includes the NUL in both cases, and a buffer that is too small
// gives 0. Passing 0 units asks for the size: "/tmp" answers 5.
int32_t answerTextCounted(const std::u16string& text, UChar* buffer, int32_t units) {
  const auto needed = static_cast<int32_t>(text.size()) + 1;
  if (units == 0) return needed;
  if (!buffer || units < needed) return 0;
  std::copy(text.begin(), text.end(), buffer);
  buffer[needed - 1] = 0;
  return needed;
}

}  // namespace winapi

using namespace winapi;

namespace {

// Owns its descriptor: deleting the handle closes it, so a number obtained from fileDescriptor is
// good just as long as the handle lives.
struct FileHandle : FXKHandleObject {
  explicit FileHandle(int descriptor) : fd(descriptor) {}
  ~FileHandle() override { ::close(fd); }
  int fd;
  bool locked = false;  // FSCTL_LOCK_VOLUME holds; closing the descriptor lets it go
};

// State of one directory walk. FindFirstFile fills it and each nextMatch continues from where
// readdir stopped, so the position lives in `dir` itself.
struct FindHandle : FXKHandleObject {
  ~FindHandle() override {
    if (dir) closedir(dir);
  }
  DIR* dir = nullptr;
  std::string folder;  // ends with '/'
  std::u16string pattern;
};

// Kept per thread, so a failure in one thread does not overwrite what another is about to read.
// Successful calls do not reset it; it tells something just after a call that failed and records
// its error.
thread_local uint32_t lastError = kSuccess;

// Folds errno values into the Windows codes callers test for. Several share one answer: EACCES,
// EPERM, EISDIR and ELOOP all become access denied. A value not listed becomes a general failure.
uint32_t errorOf(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP: return kAccessDenied;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EROFS: return kErrorWriteProtect;
    case ENOMEDIUM: return kErrorNotReady;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskFull;
    case EEXIST: return kErrorFileExists;
    case ENOTEMPTY: return kErrorDirectoryNotEmpty;
    case ENAMETOOLONG: return kErrorNameTooLong;
    case EINVAL: return kInvalidParameter;
    case EBADF: return kErrorInvalidHandle;
    default: return kErrorGeneralFailure;
  }
}

// Keeps the failing call's errno as this thread's last error; answers `result` (the failure value).
template <typename T>
T failed(T result, int err = errno) {
  // `err` defaults to errno as it stands at the call, so nothing that may change errno should run
  // between the failing system call and failed(); where clean-up comes first, callers save the
  // value and pass it in.
  lastError = errorOf(err);
  return result;
}

// A list of process numbers taken at one moment, with a cursor. The details of a process are read
// from /proc later, when its entry is asked for. `owner` is the process whose module Module32First
// describes.
struct Snapshot : FXKHandleObject {
  uint32_t contents = 0;
  pid_t owner = 0;
  std::vector<pid_t> processes;
  size_t next = 0;
};

// Cuts the text to N - 1 units so that a NUL always fits, and clears the rest of the field so that
// no old content stays behind the name.
template <size_t N>
void putField(UChar (&field)[N], const std::u16string& text) {
  const size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.begin(), n, field);
  std::fill(field + n, field + N, 0);
}

// Without a '/' the search gives npos, and npos + 1 wraps to 0, so the whole text is the name.
// Text that is not UTF-8 gives an empty name, which fillProcess uses as its sign to fall back.
std::u16string baseName(const std::string& path) {
  std::u16string name;
  fromUtf8(path.substr(path.find_last_of('/') + 1), name);
  return name;
}

// Windows counts file times from 1601 in 100 ns steps.
FXKFileTime fileTime(const timespec& t) {
  // The seconds between the two epochs are added before scaling. The start of 1970 becomes
  // 116444736000000000 ticks, split into high 0x019DB1DE and low 0xD53E8000.
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  const uint64_t ticks = static_cast<uint64_t>(t.tv_sec + kSecondsFrom1601To1970) * 10000000u +
                         static_cast<uint64_t>(t.tv_nsec) / 100u;
  return FXKFileTime{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// Works from the mode bits, not from what this process may do: read-only means the owner's write
// bit is clear, even if the caller could write by other means.
uint32_t attributesOf(const struct stat& st, const std::string& name) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttributeDirectory;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) attributes |= kAttributeDevice;
  if (!(st.st_mode & S_IWUSR)) attributes |= kAttributeReadOnly;
  // A leading dot marks a hidden name, but "." and ".." are directory links and are left out: the
  // first by the length test, the second by name.
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= kAttributeHidden;
  // The normal attribute stands alone: it is given when no other bit is set and is not combined
  // with the rest.
  return attributes ? attributes : kAttributeNormal;
}

// Trailing slashes go first, so "/a/.b/" gives ".b" and its hidden mark is still seen. "/" gives
// an empty name.
std::string lastComponent(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed.substr(trimmed.find_last_of('/') + 1);
}

// '*' any run of units, '?' exactly one; "*.*" is every name, as the Windows callers mean it.
bool matches(const char16_t* pattern, const char16_t* name) {
  // Remembers the last '*' and where its run began. On a mismatch the run grows by one unit and
  // matching restarts after the star: "*.txt" against "a.b.txt" fails at 'b', widens the run to
  // "a.b" and then succeeds. One remembered star is enough, as a later one makes the earlier
  // choice final.
  const char16_t *star = nullptr, *resume = nullptr;
  while (*name) {
    if (*pattern == u'?' || *pattern == *name) {
      ++pattern, ++name;
    } else if (*pattern == u'*') {
      star = pattern++;
      resume = name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == u'*') ++pattern;
  return *pattern == 0;
}

// Reads on until an entry can be reported, and fills `data` just then; false means the directory
// has no further match. Both FindFirstFile and FindNextFile go through here.
bool nextMatch(FindHandle& find, FXKFindData* data) {
  while (dirent* entry = readdir(find.dir)) {
    std::u16string name;
    // A name that is not UTF-8 could not be named back through this layer: it is not listed.
    if (!fromUtf8(entry->d_name, name) || name.size() >= std::size(data->fileName)) continue;
    if (find.pattern != u"*.*" && !matches(find.pattern.c_str(), name.c_str())) continue;
    const std::string path = find.folder + entry->d_name;
    struct stat st {};
    // A link is described by what it points to. If that is gone, lstat describes the link itself,
    // so a dangling link is still listed; an entry that has vanished since readdir is skipped.
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;
    *data = FXKFindData{};
    data->attributes = attributesOf(st, entry->d_name);
    // Linux keeps no creation time that every file system answers: the last write stands in.
    data->creationTime = fileTime(st.st_mtim);
    data->lastAccessTime = fileTime(st.st_atim);
    data->lastWriteTime = fileTime(st.st_mtim);
    // The size Linux reports for a directory belongs to its own bookkeeping, so directories answer
    // 0.
    const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->sizeHigh = static_cast<uint32_t>(size >> 32);
    data->sizeLow = static_cast<uint32_t>(size);
    putField(data->fileName, name);
    return true;
  }
  return false;
}

// write may take less than it was given, so the loop carries on from what was accepted. A result
// of 0 counts as failure; otherwise the loop could spin without progress.
bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    // A signal interrupted the call before anything was written: the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Puts `from` at `to`; with `keep` an existing `to` makes it fail. File systems without the
// no-replace rename get a link and an unlink, which refuse an existing target the same way.
bool renameInto(const std::string& from, const std::string& to, bool keep) {
  if (!keep) return ::rename(from.c_str(), to.c_str()) == 0;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two errors mean that the kernel or the file system does not know the no-replace flag.
  // Any other error, such as EEXIST, is the real answer and must not lead to the second method.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Writes to a temporary file and renames it when it is complete, so a failed copy leaves an
// existing target as it was. On failure the temporary file is removed again.
bool copyFile(const std::string& from, const std::string& to, bool failIfExists) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  // Directories, devices and pipes are refused; the check is made on the open descriptor, so it
  // concerns the very file that will be read.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  // The temporary name lies beside the target because rename works within one file system.
  // mkostemp replaces the six X in place, so `temporary` afterwards holds the real name.
  std::string temporary = to + ".copy-XXXXXX";
  const int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  // mkostemp creates the file for its owner alone, so the source's mode is put on it. The times
  // are set after the last write, as writing would change them again.
  ok = ok && fchmod(out, st.st_mode & 07777) == 0 && futimens(out, times) == 0;
  // Some file systems report a failed write just at close, so its result counts. The close stands
  // before `&& ok` so that the descriptor is released even after an earlier failure.
  ok = (::close(out) == 0) && ok;
  ::close(in);
  ok = ok && renameInto(temporary, to, failIfExists);
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// The length of the path is not known beforehand: the buffer doubles, 4096 to 8192 and on, while
// getcwd reports ERANGE. Any other error gives an empty path, which callers take as failure.
std::u16string currentDirectory() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  std::u16string path;
  fromUtf8(buffer.data(), path);
  return path;
}

// A scheme and ':' make the text an address for the opener ("file://...", "https:..."), not a path.
bool isAddress(const std::string& text) {
  const size_t colon = text.find(':');
  // The part before the colon must start with a letter and hold just letters, digits, '+', '-' and
  // '.'. "my file:1" is therefore a path, as its space rules out a scheme.
  if (colon == std::string::npos || colon == 0 || !isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// The child runs on its own and is reaped when it ends: the caller never waits.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments, const std::string& directory) {
  return os::processes().StartDetached(program, arguments, directory);
}

// Reads through to the end without asking for a size, which suits /proc, where files report a size
// of 0. A file that cannot be opened gives an empty text.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// readlink adds no NUL and silently cuts a long target. A result that fills the whole buffer may
// have been cut, so it is answered as empty instead of as a wrong path.
std::string linkTarget(const std::string& path) {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<size_t>(n));
}

// Builds the entry from /proc. False means that the process has ended meanwhile or its line could
// not be parsed; `entry` is untouched in that case, and nextProcess moves on to the next number.
bool fillProcess(pid_t pid, FXKProcessEntry* entry) {
  const std::string folder = "/proc/" + std::to_string(pid);
  const std::string stat = readText(folder + "/stat");
  // "pid (name) state ppid ..." where the name may hold spaces and ')': the last ')' ends it.
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  // Parsing starts after the name, so field[0] is the third field of the line, the state. The
  // index is thus the field number less 3: nice, the 19th, is field[16], and the thread count, the
  // 20th, is field[17].
  std::istringstream fields(stat.substr(close + 1));
  std::vector<std::string> field;
  for (std::string word; fields >> word;) field.push_back(word);
  // After the name: state, ppid, ... nice is the 19th field of the line, threads the 20th.
  if (field.size() < 18) return false;
  // The caller's size survives the reset because Process32Next checks it when the same entry is
  // passed in again.
  const uint32_t size = entry->size;
  *entry = FXKProcessEntry{};
  entry->size = size;
  entry->processId = static_cast<uint32_t>(pid);
  entry->parentProcessId = static_cast<uint32_t>(std::strtoul(field[1].c_str(), nullptr, 10));
  entry->threads = static_cast<uint32_t>(std::strtoul(field[17].c_str(), nullptr, 10));
  // Windows' normal base priority is 8, from 1 (idle) to 15 (high): nice -20..19 spread over it.
  const long nice = std::strtol(field[16].c_str(), nullptr, 10);
  // Nice 0 gives 8, nice -20 gives 8 + 7 = 15, and nice 19 gives 8 - 6 = 2, since 133 / 20 is cut
  // to 6.
  entry->priorityBase = static_cast<int32_t>(std::clamp(8 - nice * 7 / 20, 1L, 15L));
  // The executable's name; the kernel's short name when the executable is not ours to read.
  const std::string exe = linkTarget(folder + "/exe");
  std::u16string name = exe.empty() ? std::u16string() : baseName(exe);
  if (name.empty()) fromUtf8(stat.substr(open + 1, close - open - 1), name);
  putField(entry->exeFile, name);
  return true;
}

// The cursor moves before the process is read, so one that ended after the snapshot is passed over
// once and not tried again. False means the list is used up.
bool nextProcess(Snapshot& snapshot, FXKProcessEntry* entry) {
  while (snapshot.next < snapshot.processes.size()) {
    if (fillProcess(snapshot.processes[snapshot.next++], entry)) return true;
  }
  return false;
}

// Turns a caller's handle into a snapshot taken with the wanted contents; a null handle, another
// kind of handle or a snapshot without those contents gives null. The invalid-handle value is
// sorted out first because dynamic_cast would read through it.
Snapshot* snapshotOf(FXKHandle handle, uint32_t contents) {
  auto* snapshot = handle == kInvalidHandle ? nullptr : dynamic_cast<Snapshot*>(handle);
  return snapshot && (snapshot->contents & contents) ? snapshot : nullptr;
}

}  // namespace

FXKWinApi::~FXKWinApi() = default;

// The window system belongs to the X11 toolkit here: these answer as the functions do when they fail.
uint16_t FXKWinApi::RegisterClassEx(const FXKWindowClass*) { return 0; }
intptr_t FXKWinApi::DefWindowProc(FXKWindow, uint32_t, uintptr_t, intptr_t) { return 0; }
int32_t FXKWinApi::GetWindowLong(FXKWindow, int32_t) { return 0; }
int32_t FXKWinApi::SetWindowLong(FXKWindow, int32_t, int32_t) { return 0; }
intptr_t FXKWinApi::SendMessage(FXKWindow, uint32_t, uintptr_t, intptr_t) { return 0; }
FXKBool FXKWinApi::SendNotifyMessage(FXKWindow, uint32_t, uintptr_t, intptr_t) { return 0; }
FXKBool FXKWinApi::PostMessage(FXKWindow, uint32_t, uintptr_t, intptr_t) { return 0; }
FXKWindow FXKWinApi::CreateDialogIndirectParam(FXKInstance, const void*, FXKWindow, void*, intptr_t) {
  return nullptr;
}
FXKBool FXKWinApi::PeekMessage(FXKMessage*, FXKWindow, uint32_t, uint32_t, uint32_t) { return 0; }
intptr_t FXKWinApi::DispatchMessage(const FXKMessage*) { return 0; }
uint32_t FXKWinApi::RegisterClipboardFormat(const UChar*) { return 0; }
int32_t FXKWinApi::GetClipboardFormatName(uint32_t, UChar*, int32_t) { return 0; }
FXKBool FXKWinApi::SetWindowText(FXKWindow, const UChar*) { return 0; }
FXKBool FXKWinApi::SystemParametersInfo(uint32_t, uint32_t, void*, uint32_t) { return 0; }
FXKFont FXKWinApi::CreateFontIndirect(const FXKFontDescription*) { return nullptr; }
FXKBool FXKWinApi::GetTextMetrics(FXKDrawContext, FXKTextMetrics*) { return 0; }
int32_t FXKWinApi::EnumFontFamiliesEx(FXKDrawContext, FXKFontDescription*, FXKFontCallback, intptr_t, uint32_t) {
  return 0;
}
FXKBool FXKWinApi::GetOpenFileName(FXKOpenFileName*) { return 0; }
FXKBool FXKWinApi::GetSaveFileName(FXKOpenFileName*) { return 0; }
// Zero would be a valid key code in this call, so the failure answer is a value of its own.
int16_t FXKWinApi::VkKeyScan(UChar) { return kNoKey; }
int16_t FXKWinApi::VkKeyScanEx(UChar, void*) { return kNoKey; }
FXKBool FXKWinApi::WinHelp(FXKWindow, const UChar*, uint32_t, uintptr_t) { return 0; }
int32_t FXKWinApi::ToUnicode(uint32_t, uint32_t, const uint8_t*, UChar*, int32_t, uint32_t, uint32_t) { return 0; }
uintptr_t FXKWinApi::SHGetFileInfo(const UChar*, uint32_t, FXKFileInfo*, uint32_t, uint32_t) { return 0; }
FXKBool FXKWinApi::SHGetPathFromIDList(const void*, UChar*) { return 0; }
// Version resources live in Windows executables; Linux files carry none.
uint32_t FXKWinApi::GetFileVersionInfoSize(const UChar*, uint32_t* handle) {
  // The outputs of a failing query are cleared, so that a caller who looks at them before the
  // result finds zero.
  if (handle) *handle = 0;
  return 0;
}
FXKBool FXKWinApi::GetFileVersionInfo(const UChar*, uint32_t, uint32_t, void*) { return 0; }
FXKBool FXKWinApi::VerQueryValue(const void*, const UChar*, void** value, uint32_t* bytes) {
  if (value) *value = nullptr;
  if (bytes) *bytes = 0;
  return 0;
}
FXKModule FXKWinApi::LoadLibrary(const UChar*) { return nullptr; }
FXKBool FXKWinApi::CreateProcess(const UChar*, UChar*, void*, void*, FXKBool, uint32_t, void*, const UChar*,
                                 FXKStartupInfo*, FXKProcessInformation*) {
  return 0;
}
uint32_t FXKWinApi::GetSystemDirectory(UChar*, uint32_t) { return 0; }
uint32_t FXKWinApi::GetWindowsDirectory(UChar*, uint32_t) { return 0; }

// The size is the one field filled; the rest keep the defaults of the structure, as there are no
// Windows start-up settings to pass on.
void FXKWinApi::GetStartupInfo(FXKStartupInfo* startup) {
  if (!startup) return;
  *startup = FXKStartupInfo{};
  startup->size = sizeof(FXKStartupInfo);
}

FXKHandle FXKWinApi::FindFirstFile(const UChar* pattern, FXKFindData* data) {
  std::string path;
  if (!data || !toUtf8(pattern, path)) return failed(kInvalidHandle, EINVAL);
  const size_t slash = path.find_last_of('/');
  auto find = std::make_unique<FindHandle>();
  find->folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  if (!fromUtf8(path.substr(slash == std::string::npos ? 0 : slash + 1), find->pattern) || find->pattern.empty())
    return failed(kInvalidHandle, EINVAL);
  find->dir = opendir(find->folder.c_str());
  // opendir's ENOENT means that the folder is missing. It is turned into ENOTDIR so that the
  // caller sees "path not found", apart from "file not found", which means that nothing in the
  // folder matched.
  if (!find->dir) return failed(kInvalidHandle, errno == ENOENT ? ENOTDIR : errno);
  if (!nextMatch(*find, data)) return failed(kInvalidHandle, ENOENT);
  return find.release();
}

FXKBool FXKWinApi::FindNextFile(FXKHandle handle, FXKFindData* data) {
  // The invalid-handle value is not a real address and must be kept away from dynamic_cast. A
  // handle of another kind gives null and is answered as invalid.
  auto* find = handle == kInvalidHandle ? nullptr : dynamic_cast<FindHandle*>(handle);
  if (!find || !data) return failed(0, EBADF);
  if (nextMatch(*find, data)) return 1;
  // Set directly, as no errno stands for the end of a listing. Callers use this code to tell a
  // finished walk from a broken one.
  lastError = kErrorNoMoreFiles;
  return 0;
}

FXKBool FXKWinApi::FindClose(FXKHandle handle) {
  auto* find = handle == kInvalidHandle ? nullptr : dynamic_cast<FindHandle*>(handle);
  // Deleting null does nothing, so a handle that is not a find handle is left alone and answered
  // with 0.
  delete find;
  return find != nullptr;
}

uint32_t FXKWinApi::GetCurrentDirectory(uint32_t units, UChar* buffer) {
  const std::u16string path = currentDirectory();
  return path.empty() ? 0 : answerText(path, buffer, units);
}

FXKBool FXKWinApi::SetCurrentDirectory(const UChar* path) {
  std::string native;
  return toUtf8(path, native) && ::chdir(native.c_str()) == 0;
}

// Opens files and devices alike and returns a handle that CloseHandle ends. The unnamed
// parameters, sharing mode among them, have no effect: other openers are not kept out.
FXKHandle FXKWinApi::CreateFile(const UChar* name, uint32_t access, uint32_t, void*, uint32_t disposition, uint32_t,
                                FXKHandle) {
  std::string path;
  if (!toUtf8(name, path)) return failed(kInvalidHandle, EINVAL);
  const bool reads = access & kGenericRead, writes = access & kGenericWrite;
  // With neither read nor write access asked for, the file is opened for reading, since open needs
  // one of the three modes. O_CLOEXEC keeps the descriptor from programs started later.
  int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
  switch (disposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting:
      // Cutting a file needs write access; a request without it is refused before the file is
      // opened.
      if (!writes) return failed(kInvalidHandle, EINVAL);
      flags |= O_TRUNC;
      break;
    default: return failed(kInvalidHandle, EINVAL);
  }
  // 0666 is the widest mode for a new file; the process's umask takes its bits away. It has no
  // effect on a file that exists.
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return failed(kInvalidHandle);
  // A directory is not a file to read or write: the system refuses it as access denied.
  struct stat st {};
  // Linux lets a directory be opened for reading, so open alone would not refuse it.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return failed(kInvalidHandle, EISDIR);
  }
  return new FileHandle(fd);
}

uint32_t FXKWinApi::GetLogicalDriveStrings(uint32_t units, UChar* buffer) {
  // One root, the list ended by a second NUL.
  if (!buffer || units < 3) return 3;
  // Writes "/" and two NULs. The result, 2, counts the root with its own NUL but not the closing
  // one, while a buffer that is too short is told the full 3.
  buffer[0] = u'/', buffer[1] = 0, buffer[2] = 0;
  return 2;
}

namespace {

// The top of a mounted file system: "/" or a directory whose parent lies on another device.
bool isMountRoot(const std::string& path, const struct stat& st) {
  // "/" is its own parent, so there the device is the same and the inode numbers are equal; that
  // is the second test. A directory bound from elsewhere in the same file system is not seen as a
  // root by either.
  struct stat parent {};
  if (::stat((path + "/..").c_str(), &parent) != 0) return false;
  return parent.st_dev != st.st_dev || parent.st_ino == st.st_ino;
}

// The directory holding `path`, by name: "/a/b/" and "/a/b" give "/a"; "/" stays.
std::string parentPath(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  // The root is answered both when the last slash is the first character and when there is none,
  // so repeated calls on an absolute path end at "/".
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

// The form of the text decides: with a closing '/' it must be the root of a mounted file system,
// without one it must name a block device. So "/mnt/usb/" can be a drive while "/mnt/usb" has no
// root.
uint32_t FXKWinApi::GetDriveType(const UChar* root) {
  std::string path = ".";
  if (root && (!toUtf8(root, path) || path.empty())) return kDriveNoRootDir;
  struct stat st {};
  if (path.back() != '/') {
    // A device that holds one volume is a drive of that device's kind.
    if (::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) return driveTypeOfDevice(st.st_rdev);
    return kDriveNoRootDir;
  }
  struct statfs fs {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !isMountRoot(path, st) ||
      statfs(path.c_str(), &fs) != 0)
    return kDriveNoRootDir;
  // f_type is a signed value, and some of these numbers have the top bit set. Cutting it to 32
  // unsigned bits makes the comparison hold whether or not the value was sign-extended.
  switch (static_cast<uint32_t>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
      return kDriveRemote;
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      return kDriveRamDisk;
    default:
      // A disc's file system, mounted from a CD drive, is a CD-ROM drive's.
      return driveTypeOfDevice(st.st_dev);
  }
}

// Finds the mount point above a path that need not exist yet. Missing names are dropped from the
// end until realpath succeeds, then the walk goes up to the first mount root. The answer ends with
// '/', the form GetDriveType expects of a directory.
FXKBool FXKWinApi::GetVolumePathName(const UChar* name, UChar* buffer, uint32_t units) {
  std::string path;
  if (!name || !toUtf8(name, path) || path.empty() || path[0] != '/') return failed(0, EINVAL);
  char* real = nullptr;
  // For "/mnt/usb/new/file", with "new" missing, "/mnt/usb/new" is tried next and then "/mnt/usb",
  // which resolves. Failure at "/" ends the loop, as nothing is left to drop.
  while (!(real = ::realpath(path.c_str(), nullptr))) {
    if (path == "/") return failed(0);
    path = parentPath(path);
  }
  path = real;
  std::free(real);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(0);
  // Links were resolved above, so the parent by name is also the parent on disk and the walk
  // crosses the true mount point.
  while (path != "/" && !isMountRoot(path, st)) {
    path = parentPath(path);
    if (::stat(path.c_str(), &st) != 0) return failed(0);
  }
  if (path != "/") path += '/';
  std::u16string answer;
  if (!fromUtf8(path, answer)) return failed(0, EILSEQ);
  if (!buffer || answer.size() >= units) return failed(0, ENAMETOOLONG);
  std::copy(answer.begin(), answer.end(), buffer);
  buffer[answer.size()] = 0;
  return 1;
}

namespace {

// The logical sector size the kernel describes for a block device (a partition's is its disk's); 0
// when there is none to ask.
uint32_t deviceSectorSize(dev_t device) {
  const std::string base =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/";
  // A whole disk has "queue" in its own directory; a partition has none and finds it one level up,
  // in its disk's.
  for (const char* place : {"queue/logical_block_size", "../queue/logical_block_size"}) {
    std::ifstream in(base + place);
    uint32_t bytes = 0;
    // Just a power of two from 512 to 65536 is taken: 4096 & 4095 is 0 and passes, 520 & 519 is
    // not and falls through to the next place.
    if (in >> bytes && bytes >= 512 && bytes <= 65536 && !(bytes & (bytes - 1))) return bytes;
  }
  return 0;
}

// The volume on the image file or block device `path`, read; false with the last error set.
bool readMedium(const std::string& path, const struct stat& st, volume_facts& facts) {
  // A pipe, socket or character device holds no volume, and is refused before it is opened.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    lastError = kErrorInvalidName;
    return false;
  }
  // A drive without a medium in it fails here: ENOMEDIUM answers ERROR_NOT_READY.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(false);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // st_size is the length of an image file but says nothing about a block device, whose length
  // must be asked of its driver.
  const bool sized = S_ISREG(st.st_mode) || ::ioctl(fd, BLKGETSIZE64, &size) == 0;
  const bool known = sized && readVolumeFacts(fd, size, facts);
  // Saved before the close, which may change errno; it is used below when the size could not be
  // had.
  const int err = errno;
  ::close(fd);
  if (!sized) return failed(false, err);
  if (!known) lastError = kErrorUnrecognizedVolume;
  return known;
}

// A volume that `root` names, read; false with the last error set. `medium` is false for a
// directory, which is checked to be a root and left unread.
bool volumeAt(const UChar* root, std::string& path, struct stat& st, bool& medium, volume_facts& facts) {
  // The common first step of GetDiskFreeSpace and GetVolumeInformation. `path` comes back without
  // trailing slashes, so "/tmp/disk.img/" still names the image, where stat with the slash would
  // fail. `facts` is filled just for a medium.
  if (!toUtf8(root, path) || path.empty()) return failed(false, EINVAL);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (::stat(path.c_str(), &st) != 0) return failed(false);
  medium = !S_ISDIR(st.st_mode);
  if (!medium) {
    // Asked about a directory inside a file system, these calls fail instead of answering for the
    // volume around it; GetVolumePathName finds the root to ask about.
    if (isMountRoot(path, st)) return true;
    lastError = kErrorDirNotRoot;
    return false;
  }
  return readMedium(path, st, facts);
}

// The volume a mounted file system was mounted from, read from its block device as a medium is;
// false with the last error set (ERROR_NOT_SUPPORTED for a file system that has no block device).
bool mountedVolume(dev_t device, volume_facts& facts) {
  const std::string node = mountedVolumeNode(device);
  struct stat st {};
  // An empty name means that there is no block device behind the file system. A node that cannot
  // be examined gets the same answer.
  if (node.empty() || ::stat(node.c_str(), &st) != 0) {
    lastError = kErrorNotSupported;
    return false;
  }
  return readMedium(node, st, facts);
}

// Cluster counts are 32-bit in this call: a larger volume answers the largest count.
uint32_t clusterCount(uint64_t count) { return static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFFu)); }

}  // namespace

// Takes its numbers from the volume's own structures for an image or device, and from statvfs for
// a mounted root, then puts both into sectors and clusters. Null outputs are skipped.
FXKBool FXKWinApi::GetDiskFreeSpace(const UChar* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                                     uint32_t* freeClusters, uint32_t* totalClusters) {
  std::string path;
  struct stat st {};
  bool medium = false;
  volume_facts facts;
  if (!volumeAt(root, path, st, medium, facts)) return 0;
  uint64_t cluster_bytes = 0, total = 0, free = 0;
  uint32_t sector = 0;
  if (medium) {
    // A volume's own sector size first (a FAT boot sector says it); else the device's; an image
    // file has no sectors of its own and is read in the 512-byte sectors of a disk.
    sector = facts.bytesPerSector;
    if (!sector && S_ISBLK(st.st_mode)) sector = deviceSectorSize(st.st_rdev);
    cluster_bytes = facts.clusterBytes;
    total = facts.totalClusters;
    free = facts.freeClusters;
  } else {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) return failed(0);
    sector = deviceSectorSize(st.st_dev);
    // statvfs counts blocks in units of f_frsize; f_bsize stands in where a file system leaves
    // that at 0.
    cluster_bytes = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    total = fs.f_blocks;
    free = fs.f_bfree;
  }
  if (!sector) sector = 512;
  // A cluster is a whole number of sectors: blocks smaller than a sector are counted in sectors.
  const bool small = cluster_bytes < sector;
  // 4096-byte blocks on 512-byte sectors give 8. At least 1 is answered, because callers multiply
  // by this value and zero would make the volume vanish.
  if (sectorsPerCluster) *sectorsPerCluster = static_cast<uint32_t>(std::max<uint64_t>(1, cluster_bytes / sector));
  if (bytesPerSector) *bytesPerSector = sector;
  if (freeClusters) *freeClusters = clusterCount(small ? free * cluster_bytes / sector : free);
  // With 1024-byte blocks on 4096-byte sectors a cluster becomes one sector, so 1000 blocks are
  // answered as 1000 * 1024 / 4096 = 250 clusters. That keeps the product of the answers equal to
  // the real size.
  if (totalClusters) *totalClusters = clusterCount(small ? total * cluster_bytes / sector : total);
  return 1;
}

FXKBool FXKWinApi::GetVolumeInformation(const UChar* root, UChar* label, uint32_t labelUnits, uint32_t* serial,
                                         uint32_t* maxComponent, uint32_t* flags, UChar* fileSystem,
                                         uint32_t fileSystemUnits) {
  std::string path;
  struct stat st {};
  bool medium = false;
  volume_facts facts;
  if (!volumeAt(root, path, st, medium, facts)) return 0;
  // A root directory describes the volume its file system was mounted from.
  if (!medium && !mountedVolume(st.st_dev, facts)) return 0;
  const std::u16string kind(facts.fileSystem.begin(), facts.fileSystem.end());
  // Both buffers are checked before either is written, so a failure leaves no half answer. Each
  // needs room for the NUL: a volume without a label still needs one unit.
  if ((label && labelUnits <= facts.label.size()) || (fileSystem && fileSystemUnits <= kind.size())) {
    lastError = kErrorInsufficientBuffer;
    return 0;
  }
  if (label) answerText(facts.label, label, labelUnits);
  if (fileSystem) answerText(kind, fileSystem, fileSystemUnits);
  if (serial) *serial = facts.serial;
  if (maxComponent) *maxComponent = 255;
  // FAT keeps its long names in UTF-16 and compares them without case; NTFS keeps UTF-16 names and
  // can be searched by case; the Linux file systems keep bytes.
  const bool fat = facts.fileSystem.compare(0, 3, "FAT") == 0;
  const bool ntfs = facts.fileSystem == "NTFS";
  if (flags)
    *flags = fat    ? kCasePreservedNames | kUnicodeOnDisk
             : ntfs ? kCaseSensitiveSearch | kCasePreservedNames | kUnicodeOnDisk
                    : kCaseSensitiveSearch | kCasePreservedNames;
  return 1;
}

// There are no short names here, so an existing path is its own short form. A missing one gives 0.
uint32_t FXKWinApi::GetShortPathName(const UChar* longPath, UChar* shortPath, uint32_t units) {
  std::string path;
  struct stat st {};
  if (!toUtf8(longPath, path) || stat(path.c_str(), &st) != 0) return 0;
  return answerText(std::u16string(longPath), shortPath, units);
}

FXKBool FXKWinApi::CreateDirectory(const UChar* path, void*) {
  std::string native;
  if (!toUtf8(path, native)) return failed(0, EINVAL);
  // The mode is cut by the umask, as for new files. An existing name fails; parents are not
  // created.
  return ::mkdir(native.c_str(), 0777) == 0 ? 1 : failed(0);
}

FXKBool FXKWinApi::RemoveDirectory(const UChar* path) {
  std::string native;
  if (!toUtf8(path, native)) return failed(0, EINVAL);
  return ::rmdir(native.c_str()) == 0 ? 1 : failed(0);
}

uint32_t FXKWinApi::GetFileAttributes(const UChar* name) {
  std::string path;
  struct stat st {};
  // Follows links: a link to a directory has the directory's attributes but its own name decides
  // whether it is hidden. A dangling link answers as missing.
  if (!toUtf8(name, path) || stat(path.c_str(), &st) != 0) return kInvalidAttributes;
  return attributesOf(st, lastComponent(path));
}

FXKBool FXKWinApi::DeleteFile(const UChar* name) {
  std::string path;
  if (!toUtf8(name, path)) return failed(0, EINVAL);
  // Removes a name: a link is removed itself, not what it points to, and a file still open
  // elsewhere keeps its content until it is closed.
  return ::unlink(path.c_str()) == 0 ? 1 : failed(0);
}

FXKBool FXKWinApi::CopyFile(const UChar* existing, const UChar* target, FXKBool failIfExists) {
  std::string from, to;
  return toUtf8(existing, from) && toUtf8(target, to) && copyFile(from, to, failIfExists != 0);
}

FXKBool FXKWinApi::MoveFile(const UChar* existing, const UChar* target) {
  std::string from, to;
  if (!toUtf8(existing, from) || !toUtf8(target, to)) return failed(0, EINVAL);
  // Windows refuses a move onto an existing name where plain rename would replace it, hence the
  // no-replace flag. It works for directories too.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 1;
  if (errno == EINVAL || errno == ENOSYS) {
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) return failed(0, EEXIST);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 1 : failed(0);
  }
  // EXDEV means that the two names lie on different file systems, the one case left in which
  // copying helps.
  if (errno != EXDEV) return failed(0);
  // Across file systems a file is copied, then its first name removed; a directory is not moved.
  if (!copyFile(from, to, true)) return failed(0);
  if (::unlink(from.c_str()) == 0) return 1;
  // The source could not be removed, so the copy is taken back and one file remains. The errno is
  // saved first, as the second unlink may change it.
  const int err = errno;
  ::unlink(to.c_str());
  return failed(0, err);
}

// Works on the text alone: nothing needs to exist and links are not resolved. From "/home/u",
// "../x/./y" becomes "/home/x/y".
uint32_t FXKWinApi::GetFullPathName(const UChar* name, uint32_t units, UChar* buffer, UChar** filePart) {
  if (filePart) *filePart = nullptr;
  if (!name || !*name) return 0;
  std::u16string path(name);
  if (path[0] != u'/') {
    const std::u16string here = currentDirectory();
    if (here.empty()) return 0;
    path = here + u"/" + path;
  }
  // Remembered before splitting, because the parts lose their slashes; a closing '/' is put back
  // at the end.
  const bool folder = path.back() == u'/';
  std::vector<std::u16string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string::npos) end = path.size();
    const std::u16string part = path.substr(start, end - start);
    if (part == u"..") {
      // At the top there is nothing to remove, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string full;
  for (const std::u16string& part : parts) full += u"/" + part;
  if (full.empty() || folder) full += u"/";
  const uint32_t answer = answerText(full, buffer, units);
  // With too few units the answer is the length plus 1, which is not below `units`, so no pointer
  // into an unwritten buffer is given. A path ending in '/' has no file part.
  if (filePart && answer < units && full.back() != u'/')
    *filePart = buffer + full.find_last_of(u'/') + 1;
  return answer;
}

void FXKWinApi::OutputDebugString(const UChar* text) {
  std::string line;
  if (toUtf8(text, line)) std::fputs(line.c_str(), stderr);
}

// Replaces each %NAME% by the variable's value in a single pass; a '%' within a value is not
// expanded again. The result is the size needed with the NUL, whether or not the buffer could take
// it.
uint32_t FXKWinApi::ExpandEnvironmentStrings(const UChar* source, UChar* buffer, uint32_t units) {
  if (!source) return 0;
  const std::u16string text(source);
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    // A '%' without a partner is ordinary text: "50% off" comes out as it went in.
    const size_t close = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string::npos;
    if (close == std::u16string::npos) {
      out += text[i++];
      continue;
    }
    const std::u16string name = text.substr(i + 1, close - i - 1);
    std::string nativeName;
    std::u16string value;
    const char* found = nullptr;
    // An empty name, as in "%%", and one holding '=' cannot be variables, so they are not looked
    // up.
    if (!name.empty() && toUtf8(name.c_str(), nativeName) && nativeName.find('=') == std::string::npos)
      found = std::getenv(nativeName.c_str());
    if (found && fromUtf8(found, value)) {
      out += value;
    } else {
      // An unknown variable stays as written, both percent signs included, and the scan goes on
      // after the second one.
      out += text.substr(i, close - i + 1);
    }
    i = close + 1;
  }
  const auto needed = static_cast<uint32_t>(out.size()) + 1;
  if (buffer && units >= needed) {
    std::copy(out.begin(), out.end(), buffer);
    buffer[needed - 1] = 0;
  }
  return needed;
}

// Runs an executable file directly and gives anything else to the desktop's opener. The result is
// a code in the shape of a handle, as on Windows; it does not stand for a running program.
FXKInstance FXKWinApi::ShellExecute(FXKWindow, const UChar* operation, const UChar* file, const UChar* parameters,
                                    const UChar* directory, int32_t) {
  auto answer = [](intptr_t code) { return reinterpret_cast<FXKInstance>(code); };
  const std::u16string verb = operation ? operation : u"open";
  if (verb != u"open" && verb != u"explore") return answer(kShellNoAssociation);
  std::string target, folder, argument;
  if (!toUtf8(file, target) || target.empty()) return answer(kShellFileNotFound);
  struct stat st {};
  if (directory && *directory && (!toUtf8(directory, folder) || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    return answer(kShellPathNotFound);
  if (parameters && *parameters && !toUtf8(parameters, argument)) return answer(kShellFileNotFound);
  const bool address = isAddress(target);
  if (!address && !folder.empty() && target[0] != '/') target = folder + "/" + target;
  if (!address && stat(target.c_str(), &st) != 0) return answer(kShellFileNotFound);
  bool started;
  // A directory may have its execute bit set as well, so the file type is tested first;
  // directories thus go to the opener.
  if (!address && S_ISREG(st.st_mode) && access(target.c_str(), X_OK) == 0) {
    // A program: the parameters reach it as one argument, whatever they hold.
    if (target.find('/') == std::string::npos) target = "./" + target;
    std::vector<std::string> argv{target};
    if (!argument.empty()) argv.push_back(argument);
    started = spawnDetached(target, argv, folder);
  } else {
    // A document or an address: the desktop's opener; a name that looks like an option is made a path.
    if (!address && target[0] == '-') target = "./" + target;
    started = spawnDetached("xdg-open", {"xdg-open", target}, folder);
  }
  return answer(started ? kShellStarted : kShellNoAssociation);
}

// Collects the process numbers at once and leaves the details for later. With `processId` 0 the
// calling process is the owner, which matters for modules alone. CloseHandle ends the snapshot.
FXKHandle FXKWinApi::CreateToolhelp32Snapshot(uint32_t contents, uint32_t processId) {
  if (!(contents & (kSnapProcesses | kSnapModules))) return kInvalidHandle;
  auto snapshot = std::make_unique<Snapshot>();
  snapshot->contents = contents;
  snapshot->owner = processId ? static_cast<pid_t>(processId) : static_cast<pid_t>(os::processes().Current());
  if (contents & kSnapProcesses) {
    DIR* proc = opendir("/proc");
    if (!proc) return kInvalidHandle;
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
      // Processes are the entries of /proc whose whole name is a number: "1234" is kept, while
      // "self" and "12ab" leave characters unread and are not.
      if (*entry->d_name && !*end) snapshot->processes.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    // readdir promises no order; sorting makes the walk run by rising process number.
    std::sort(snapshot->processes.begin(), snapshot->processes.end());
  }
  return snapshot.release();
}

FXKBool FXKWinApi::Process32First(FXKHandle handle, FXKProcessEntry* entry) {
  Snapshot* snapshot = snapshotOf(handle, kSnapProcesses);
  // The caller must set `size` before the call. It shows that both sides mean the same structure
  // before anything is written into it.
  if (!snapshot || !entry || entry->size != sizeof(FXKProcessEntry)) return 0;
  // Starting again rewinds the list, so one snapshot can be walked more than once.
  snapshot->next = 0;
  return nextProcess(*snapshot, entry);
}

FXKBool FXKWinApi::Process32Next(FXKHandle handle, FXKProcessEntry* entry) {
  Snapshot* snapshot = snapshotOf(handle, kSnapProcesses);
  if (!snapshot || !entry || entry->size != sizeof(FXKProcessEntry)) return 0;
  return nextProcess(*snapshot, entry);
}

// Describes one module, the owner's executable; shared libraries are not listed. It needs the
// owner's link and memory map to be readable, otherwise it gives 0.
FXKBool FXKWinApi::Module32First(FXKHandle handle, FXKModuleEntry* entry) {
  Snapshot* snapshot = snapshotOf(handle, kSnapModules);
  if (!snapshot || !entry || entry->size != sizeof(FXKModuleEntry)) return 0;
  const std::string folder = "/proc/" + std::to_string(snapshot->owner);
  const std::string exe = linkTarget(folder + "/exe");
  std::u16string path;
  if (exe.empty() || !fromUtf8(exe, path) || path.size() >= std::size(entry->exePath)) return 0;
  // The executable's mappings follow one another: the first start to the last end is the module.
  uintptr_t first = 0, last = 0;
  std::istringstream maps(readText(folder + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.find('/');
    // A line of the map ends with the path of the mapped file, so the text from the first '/' is
    // compared to its end. Another file whose path merely begins with the same text does not
    // match.
    if (slash == std::string::npos || line.compare(slash, std::string::npos, exe) != 0) continue;
    const uintptr_t start = std::strtoull(line.c_str(), nullptr, 16);
    const uintptr_t end = std::strtoull(line.c_str() + line.find('-') + 1, nullptr, 16);
    // The map is in rising address order, so the first match is the base. Mappings
    // 0x400000-0x401000 and 0x402000-0x404000 give base 0x400000 and size 0x4000, the gap
    // included.
    if (!first) first = start;
    last = std::max(last, end);
  }
  if (!first) return 0;
  *entry = FXKModuleEntry{};
  entry->size = sizeof(FXKModuleEntry);
  entry->moduleId = 1;
  entry->processId = static_cast<uint32_t>(snapshot->owner);
  entry->globalUsage = entry->processUsage = 1;
  entry->baseAddress = reinterpret_cast<uint8_t*>(first);
  entry->baseSize = static_cast<uint32_t>(std::min<uintptr_t>(last - first, UINT32_MAX));
  entry->module = entry->baseAddress;
  putField(entry->moduleName, baseName(exe));
  putField(entry->exePath, path);
  return 1;
}

FXKBool FXKWinApi::CloseHandle(FXKHandle handle) {
  // Find handles must go to FindClose, as on Windows, and are refused here. Files and snapshots
  // are deleted; the pointer is dead afterwards and must not be passed in again.
  if (!handle || handle == kInvalidHandle || dynamic_cast<FindHandle*>(handle)) return 0;
  delete handle;
  return 1;
}

// Lends the descriptor without giving it away: closing it is left to the handle, and a caller who
// closed it would make the handle close that number a second time. -1 means that this is no file
// handle.
int FXKWinApi::fileDescriptor(FXKHandle handle) {
  auto* file = handle && handle != kInvalidHandle ? dynamic_cast<FileHandle*>(handle) : nullptr;
  return file ? file->fd : -1;
}

namespace {

FileHandle* fileOf(FXKHandle handle) {
  return handle && handle != kInvalidHandle ? dynamic_cast<FileHandle*>(handle) : nullptr;
}

}  // namespace

namespace {

// Answers `bytes` into the caller's output, or ERROR_INSUFFICIENT_BUFFER when they do not fit.
FXKBool answerBytes(const std::vector<uint8_t>& bytes, void* output, uint32_t outputSize, uint32_t* returned) {
  if (!output || outputSize < bytes.size()) {
    lastError = kErrorInsufficientBuffer;
    return 0;
  }
  std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(output));
  if (returned) *returned = static_cast<uint32_t>(bytes.size());
  return 1;
}

// Writes the lowest byte first whatever the machine's own order: 512 in 4 bytes becomes 00 02 00
// 00.
void putLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// Answers a few disk and volume requests for a block device or an image file alike. The structures
// are built byte by byte, so their layout does not depend on the compiler's padding.
FXKBool FXKWinApi::DeviceIoControl(FXKHandle device, uint32_t code, const void*, uint32_t, void* output,
                                   uint32_t outputSize, uint32_t* returned, void*) {
  if (returned) *returned = 0;
  FileHandle* file = fileOf(device);
  if (!file) return failed(0, EBADF);
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return failed(0);
  const bool disk = S_ISBLK(st.st_mode);
  if (!disk && !S_ISREG(st.st_mode)) {
    lastError = kErrorInvalidFunction;
    return 0;
  }
  uint64_t length = static_cast<uint64_t>(st.st_size);
  // fstat gives no length for a block device, so the driver is asked; an image keeps its file
  // size.
  if (disk && ::ioctl(file->fd, BLKGETSIZE64, &length) != 0) return failed(0);
  switch (code) {
    case kIoctlDiskGetLengthInfo: {
      std::vector<uint8_t> out;
      putLe(out, length, 8);
      return answerBytes(out, output, outputSize, returned);
    }
    case kIoctlDiskGetDriveGeometry: {
      uint32_t sector = disk ? deviceSectorSize(st.st_rdev) : 0;
      if (!sector) sector = 512;
      std::vector<uint8_t> out;
      // The heads and sectors per track are fixed and the cylinders follow from the length. The
      // division rounds down, so a last incomplete cylinder is not counted; the exact length comes
      // from the length request. The 64-bit first factor keeps the product from overflowing.
      putLe(out, length / (uint64_t{kImageHeads} * kImageSectorsPerTrack * sector), 8);  // cylinders
      putLe(out, kFixedMedia, 4);
      putLe(out, kImageHeads, 4);
      putLe(out, kImageSectorsPerTrack, 4);
      putLe(out, sector, 4);
      return answerBytes(out, output, outputSize, returned);
    }
    case kFsctlLockVolume:
      // LOCK_NB makes a taken lock fail at once instead of waiting, and that case is answered as
      // access denied. flock belongs to the opening, so a second handle on the same file competes
      // even within one process; it binds just those who ask for the lock.
      if (::flock(file->fd, LOCK_EX | LOCK_NB) != 0) return failed(0, errno == EWOULDBLOCK ? EACCES : errno);
      file->locked = true;
      return 1;
    case kFsctlUnlockVolume:
      // flock would accept an unlock without a lock, so the flag is what lets this be reported as
      // an error.
      if (!file->locked) {
        lastError = kErrorNotLocked;
        return 0;
      }
      if (::flock(file->fd, LOCK_UN) != 0) return failed(0);
      file->locked = false;
      return 1;
    default:
      lastError = kErrorInvalidFunction;
      return 0;
  }
}

// Reads until the request is filled or the input ends. Reaching the end is a success with fewer
// bytes in `read`, and 0 bytes at the end itself, so callers must look at the count.
FXKBool FXKWinApi::ReadFile(FXKHandle handle, void* buffer, uint32_t bytes, uint32_t* read, void*) {
  if (read) *read = 0;
  FileHandle* file = fileOf(handle);
  // `read` is required, as the loop counts in it. A null buffer is accepted just for a request of
  // 0 bytes. The error tells a bad handle from a bad argument.
  if (!file || !read || (!buffer && bytes)) return failed(0, file ? EINVAL : EBADF);
  auto* out = static_cast<char*>(buffer);
  while (*read < bytes) {
    const ssize_t n = ::read(file->fd, out + *read, bytes - *read);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(0);
    if (n == 0) break;
    *read += static_cast<uint32_t>(n);
  }
  return 1;
}

FXKBool FXKWinApi::WriteFile(FXKHandle handle, const void* buffer, uint32_t bytes, uint32_t* written, void*) {
  if (written) *written = 0;
  FileHandle* file = fileOf(handle);
  if (!file || !written || (!buffer && bytes)) return failed(0, file ? EINVAL : EBADF);
  const auto* in = static_cast<const char*>(buffer);
  while (*written < bytes) {
    const ssize_t n = ::write(file->fd, in + *written, bytes - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without an error leaves errno meaningless, so a full disk is
      // reported.
      const int err = n < 0 ? errno : ENOSPC;
      // Bytes already written are reported as a success with the smaller count; the caller sees
      // the shortfall, and the error comes up on the next call if it persists.
      if (*written > 0) return 1;
      return failed(0, err);
    }
    *written += static_cast<uint32_t>(n);
  }
  return 1;
}

FXKBool FXKWinApi::SetFilePointerEx(FXKHandle handle, int64_t distance, int64_t* position, uint32_t origin) {
  FileHandle* file = fileOf(handle);
  if (!file) return failed(0, EBADF);
  const int whence = origin == kSeekBegin ? SEEK_SET : origin == kSeekCurrent ? SEEK_CUR : origin == kSeekEnd ? SEEK_END : -1;
  // -1 marks an origin that is none of the three known ones.
  if (whence < 0) return failed(0, EINVAL);
  const off_t r = ::lseek(file->fd, static_cast<off_t>(distance), whence);
  if (r < 0) {
    // The origin is known to be right by now, so EINVAL from lseek points at the resulting
    // position: it would lie before the start of the file.
    if (errno != EINVAL) return failed(0);
    lastError = kErrorNegativeSeek;
    return 0;
  }
  if (position) *position = static_cast<int64_t>(r);
  return 1;
}

FXKBool FXKWinApi::FlushFileBuffers(FXKHandle handle) {
  FileHandle* file = fileOf(handle);
  if (!file) return failed(0, EBADF);
  // Waits until the kernel has handed the file's data to the device; a write error that appeared
  // late is reported here.
  return ::fsync(file->fd) == 0 ? 1 : failed(0);
}

FXKBool FXKWinApi::SetEndOfFile(FXKHandle handle) {
  FileHandle* file = fileOf(handle);
  if (!file) return failed(0, EBADF);
  // The current position becomes the new length, so callers seek first. Beyond the old end the
  // file grows and the added part reads as zeros.
  const off_t here = ::lseek(file->fd, 0, SEEK_CUR);
  if (here < 0) return failed(0);
  int r;
  do r = ::ftruncate(file->fd, here);
  while (r != 0 && errno == EINTR);
  return r == 0 ? 1 : failed(0);
}

FXKBool FXKWinApi::GetDiskFreeSpaceEx(const UChar* path, uint64_t* available, uint64_t* total, uint64_t* free) {
  std::string native;
  if (!toUtf8(path, native)) return failed(0, EINVAL);
  struct statvfs fs {};
  if (statvfs(native.c_str(), &fs) != 0) return failed(0);
  const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  // Available blocks leave out those reserved for the superuser, so `available` can be smaller
  // than `free`, which counts every free block. The path may be any in the file system, not just
  // its root.
  if (available) *available = unit * fs.f_bavail;
  if (total) *total = unit * fs.f_blocks;
  if (free) *free = unit * fs.f_bfree;
  return 1;
}

uint32_t FXKWinApi::GetLastError() { return lastError; }
void FXKWinApi::SetLastError(uint32_t error) { lastError = error; }

namespace {

bool inside(const std::string& root, const std::string& path) {
  if (root == "/") return !path.empty() && path[0] == '/';
  // The character after the prefix must be a slash: "/data/x" is inside "/data", while "/database"
  // merely begins alike.
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

std::string realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

// Walks `path` below the root one component at a time and follows links as the kernel would,
// checking where each one leads. `followLast` says whether the coming operation follows a link in
// the last place or acts on the link itself.
FXKBool FXKWinApi::PathStaysWithin(const UChar* rootText, const UChar* pathText, FXKBool followLast) {
  std::string root, path;
  if (!toUtf8(rootText, root) || !toUtf8(pathText, path) || !inside(root, path)) return failed(0, EACCES);
  std::string here = realPath(root);
  if (here.empty()) return failed(0);
  // Link targets are resolved in full, so they must be compared with the resolved root; a root
  // reached through a link would otherwise contain none of them.
  const std::string real_root = here;
  // The walk starts behind the root's own text, which inside() has shown to be a prefix. For "/"
  // that text is the leading slash itself, hence 0.
  size_t at = root == "/" ? 0 : root.size();
  while (at < path.size()) {
    const size_t start = at + 1;
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string component = path.substr(start, end - start);
    at = end;
    if (component.empty()) continue;
    // The prefix test above looks at text alone, and "/data/../etc" passes it; refusing dot
    // components is what makes that test mean something.
    if (component == "." || component == "..") return failed(0, EACCES);
    const std::string next = (here == "/" ? "" : here) + "/" + component;
    struct stat st {};
    if (lstat(next.c_str(), &st) != 0) {
      // Nothing past a missing component exists, so nothing past it leads anywhere; the call that
      // follows reports the missing part itself.
      if (errno == ENOENT) return 1;
      return failed(0);
    }
    const bool last = end >= path.size();
    if (S_ISLNK(st.st_mode) && (!last || followLast)) {
      const std::string target = realPath(next);
      // A link whose target cannot be resolved gives an empty text and is refused, as there is no
      // telling where it leads.
      if (target.empty() || !inside(real_root, target)) return failed(0, EACCES);
      // The walk continues from the resolved target, so later components are looked up where the
      // kernel would look for them.
      here = target;
    } else {
      here = next;
    }
  }
  return 1;
}

namespace {
// Constant-initialised: every static initialiser of the program may already call it.
constinit FXKWinApi theWinApi;
}  // namespace

// The address of a static object is a constant, so this pointer too is set before any initialiser
// runs.
FXKWinApi* const winApi = &theWinApi;
