/*
 * Presents Windows-style paths, files and directories on top of a Linux file system. A name is
 * joined to a directory's path by normaliseWinPath, turned into a Linux path by systemPath through
 * the drive table, and then handed to the winApi or FXKWinApi calls. A directory's path ends in
 * "\", or is empty for the machine level, whose entries are the drives. Directories set their
 * error member afresh in most operations, while files and iterators stop working after their first
 * error. The drive table is shared by all of this, so setWinDrives belongs before other use.
 */
#include "app/files/win_file.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <new>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace {

// The table is built on first use with C: standing for "/", so there is a usable drive even if
// setWinDrives is never called. Callers get the live vector, not a copy.
std::vector<win_drive>& driveTable() {
  static std::vector<win_drive> drives{{u'C', u"/"}};
  return drives;
}

// Both slashes separate components on input; normalised paths hold only "\".
bool isSeparatorUnit(UChar u) { return u == u'/' || u == u'\\'; }
bool isLetter(UChar u) { return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'); }
// Changes ASCII letters only, 'a' (97) to 'A' (65); anything else comes back as it is. Drive
// letters and device names need no more than that.
UChar upper(UChar u) { return u >= u'a' && u <= u'z' ? static_cast<UChar>(u - 32) : u; }

// Separators are not in this set, as normaliseWinPath has already split at them; isSingleWinName
// has to test for them itself.
bool isReservedUnit(UChar u) {
  return (u >= 1 && u <= 31) || u == u'"' || u == u'*' || u == u':' || u == u'<' || u == u'>' || u == u'?' ||
         u == u'|';
}

// AUX, CON, NUL, PRN, COM1-9 and LPT1-9, alone or before spaces or a "." and an extension.
bool isDeviceName(const std::u16string& component) {
  // Cutting at the first dot and then dropping spaces makes "con .tar.gz" into "con", which
  // matches. Without a dot, find gives npos and the whole component stays.
  std::u16string stem = component.substr(0, component.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.pop_back();
  for (UChar& u : stem) u = upper(u);
  if (stem == u"AUX" || stem == u"CON" || stem == u"NUL" || stem == u"PRN") return true;
  // Exactly four units with a digit from 1 to 9: "COM1" matches, while "COM0" and "COM10" are
  // ordinary names.
  return stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0) &&
         stem[3] >= u'1' && stem[3] <= u'9';
}

// The root a name starting with one separator is taken from; empty when the base has none.
std::u16string rootOf(const std::u16string& base) {
  if (base.size() < 3) return {};
  if (base[1] == u':') return base.substr(0, 3);
  if (!isSeparatorUnit(base[0]) || !isSeparatorUnit(base[1])) return {};
  // For "\\srv\share\dir\" the server ends at index 5 and the share at 11, so the first 12 units,
  // "\\srv\share\", are the root. The search starts at 2 to step over the leading pair.
  const size_t server_end = base.find(u'\\', 2);
  if (server_end == std::u16string::npos) return {};
  const size_t share_end = base.find(u'\\', server_end + 1);
  if (share_end == std::u16string::npos || share_end == server_end + 1) return {};
  return base.substr(0, share_end + 1);
}

bool isDriveRoot(const std::u16string& path) { return path.size() == 3 && path[1] == u':' && path[2] == u'\\'; }

// Translates only the codes that mean the same whatever was being done; for the others the
// caller's fallback names the operation that failed.
int32_t mapError(uint32_t error, int32_t fallback) {
  switch (error) {
    case winapi::kErrorNotEnoughMemory: return kFileNoMemory;
    case winapi::kErrorNoMoreFiles: return kFileEnd;
    case winapi::kErrorWriteProtect: return kFileWriteProtected;
    case winapi::kErrorNotReady: return kFileNotReady;
    case winapi::kErrorDiskFull: return kFileDiskFull;
    default: return fallback;
  }
}

// Must follow the failed call directly, since another API call in between may replace the last
// error.
int32_t lastError(int32_t fallback) { return mapError(FXKWinApi::GetLastError(), fallback); }

// The Linux path a full Windows path names, checked against the links on the way; false with the
// Windows error kept as the last error.
bool systemPath(const std::u16string& full, std::u16string& native, bool follow_last) {
  std::u16string root;
  uint32_t error = 0;
  // linuxPathOf hands its error back as a value, so it is stored as the last error here. Callers
  // can then use lastError whichever of the two steps refused the path.
  if (!linuxPathOf(longPathForm(full), native, root, error)) {
    FXKWinApi::SetLastError(error);
    return false;
  }
  // Callers that delete or rename an entry pass false for follow_last; those that open, list or
  // create pass true.
  return FXKWinApi::PathStaysWithin(root.c_str(), native.c_str(), follow_last) != 0;
}

// A time as milliseconds since 1970; a missing time and 1980-01-01 00:00 local (what some media keep
// for "no time") give 0.
uint64_t milliseconds(const FXKFileTime& time) {
  // Worked out once, with the time zone in force at the first call. A tm_isdst of -1 leaves it to
  // mktime to find out whether summer time applied.
  static const uint64_t unset_local = [] {
    std::tm start{};
    start.tm_year = 80;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    const std::time_t t = std::mktime(&start);
    return (static_cast<uint64_t>(t) + 11644473600u) * 10000000u;
  }();
  // Ticks are 100 ns units since 1601, and 11644473600 seconds lie between 1601 and 1970. One
  // second into 1970 is 116444736010000000 ticks; divided by 10000 and less the offset, that gives
  // 1000 ms.
  const uint64_t ticks = (uint64_t{time.high} << 32) | time.low;
  // Times before 1970 also give 0, because the unsigned subtraction below would wrap to a huge
  // value.
  if (ticks == 0 || ticks == unset_local || ticks / 10000 < 11644473600000u) return 0;
  return ticks / 10000 - 11644473600000u;
}

int32_t driveKind(uint32_t type) {
  switch (type) {
    case winapi::kDriveRemovable: return kEntryRemovableDrive;
    case winapi::kDriveFixed: return kEntryFixedDrive;
    case winapi::kDriveRemote: return kEntryNetworkDrive;
    case winapi::kDriveCdrom: return kEntryCdromDrive;
    case winapi::kDriveRamDisk: return kEntryRamDisk;
    default: return kEntryUnknown;
  }
}

// The pointer leads into the table itself, so it must not be kept across a call of setWinDrives.
// Null means that no drive has this letter.
const win_drive* driveOf(UChar letter) {
  for (const win_drive& d : driveTable())
    if (d.letter == upper(letter)) return &d;
  return nullptr;
}

// The root directory of the volume the Linux directory `path` lies on; empty when there is none.
std::u16string volumeRootOf(const std::u16string& path) {
  // Room for 4096 units and the terminator. A failed call is turned into an empty string, which
  // the callers test for.
  UChar root[4097] = {};
  return FXKWinApi::GetVolumePathName(path.c_str(), root, 4097) ? std::u16string(root) : std::u16string();
}

// Below a drive's root, a directory (the Linux directory `native`) lies on the drive's volume unless
// another file system is mounted on the way (a disc, a stick, a RAM disk): then on that one, whose
// root directory `volume` gets.
bool mountedBelowDrive(const win_drive& drive, const std::u16string& native, std::u16string& volume) {
  volume = volumeRootOf(native);
  const std::u16string top = volumeRootOf(drive.root);
  // A mount point that is longer than the drive's own and begins with it lies deeper: with the
  // drive on "/" and the directory on "/media/disc/", the result is true. If both are on the same
  // volume the lengths are equal and it is false. The volume argument is filled in either case.
  return !volume.empty() && !top.empty() && volume.size() > top.size() && volume.compare(0, top.size(), top) == 0;
}

uint32_t driveType(const win_drive& drive) {
  // As the volume calls read the drive's medium, a medium that is a device gives its kind; an image
  // file is no drive of its own, and the root directory answers.
  if (!drive.medium.empty()) {
    // kDriveNoRootDir is the answer for something that is no volume of its own, and sends the
    // question on to the root directory.
    const uint32_t type = winApi->GetDriveType(drive.medium.c_str());
    if (type != winapi::kDriveNoRootDir) return type;
  }
  std::u16string root = drive.root;
  // A volume root is named with a trailing separator; the test avoids a double one for the root
  // "/".
  if (root.back() != u'/') root += u'/';
  const uint32_t type = winApi->GetDriveType(root.c_str());
  // A drive may stand for any directory: its kind is that of the volume the directory lies on.
  if (type != winapi::kDriveNoRootDir) return type;
  const std::u16string volume = volumeRootOf(root);
  return volume.empty() ? type : winApi->GetDriveType(volume.c_str());
}

// The path a volume call is given for a full directory path: its Linux directory, or for a drive's
// root the drive's medium when the table names one. False with the last error set.
bool volumePath(const std::u16string& full, std::u16string& native) {
  if (!systemPath(full, native, true)) return false;
  // Only the drive's root is swapped for the medium. A directory below it keeps its Linux path,
  // since it may lie on another mounted file system.
  const win_drive* drive = isDriveRoot(full) ? driveOf(full[0]) : nullptr;
  if (drive && !drive->medium.empty()) native = drive->medium;
  return true;
}

// Entries of a FindFirstFile listing, "." and ".." skipped.
class find_iterator : public i_dir::iterator {
 public:
  // The object is built even when the search fails, so the creator has to look at error before
  // using it. The failure argument is the code for errors that mapError has no own code for.
  find_iterator(const std::u16string& native_pattern, int32_t failure) {
    handle_ = winApi->FindFirstFile(native_pattern.c_str(), &data_);
    if (handle_ == kInvalidHandle) {
      const uint32_t e = FXKWinApi::GetLastError();
      // No match counts as the end of the listing and not as a failure. begin depends on this to
      // return an iterator for an empty directory.
      fail(e == winapi::kFileNotFound ? kFileEnd : mapError(e, failure));
      return;
    }
    skipDots();
  }
  ~find_iterator() override {
    if (handle_ != kInvalidHandle) FXKWinApi::FindClose(handle_);
  }
  void next() override {
    if (error != kFileNoError) return;
    advance();
    skipDots();
  }
  i_dir::identifier* identifier() override {
    if (error != kFileNoError) return nullptr;
    // The terminator is included in the bytes, so "a.txt" gives 6 units or 12 bytes.
    // findIdentifier and compareNames cut the name at that zero again.
    return new binary_identifier(data_.fileName, (textLength(data_.fileName) + 1) * sizeof(UChar));
  }
  // Points into data_, which next() overwrites; a caller that needs the name for longer has to
  // copy it.
  const UChar* name() override { return error == kFileNoError ? data_.fileName : nullptr; }
  const UChar* shortName() override {
    return error == kFileNoError && data_.alternateName[0] ? data_.alternateName : nullptr;
  }
  uint64_t size() override {
    // The high half must be widened before the shift: a sizeHigh of 1 and a sizeLow of 0 make
    // 4294967296 bytes.
    return error == kFileNoError ? (uint64_t{data_.sizeHigh} << 32) | data_.sizeLow : 0;
  }
  int32_t kind() override {
    if (error != kFileNoError) return 0;
    return data_.attributes & winapi::kAttributeDirectory ? kEntryDirectory : kEntryFile;
  }
  uint64_t creationTime() override { return error ? 0 : milliseconds(data_.creationTime); }
  uint64_t accessTime() override { return error ? 0 : milliseconds(data_.lastAccessTime); }
  uint64_t writeTime() override { return error ? 0 : milliseconds(data_.lastWriteTime); }
  // The mask leaves a value that is never negative, so -1 can stand for an iterator without an
  // entry.
  int32_t attributes() override { return error ? -1 : static_cast<int32_t>(data_.attributes & 0x7F37); }
  bool isHidden() override { return error || (data_.attributes & winapi::kAttributeHidden); }

 private:
  void advance() {
    // lastError turns "no more files" into kFileEnd, the normal end of a listing; other codes
    // without a mapping become a read error. Either one stops the loop in skipDots.
    if (!winApi->FindNextFile(handle_, &data_)) fail(lastError(kFileReadError));
  }
  // Besides "." and "..", a Linux name that no Windows path can name back (a "\", a reserved
  // character, trailing spaces or dots) is not listed: opened by its listed name it would be
  // another file.
  void skipDots() {
    while (error == kFileNoError && !isListable(data_.fileName)) advance();
  }
  static bool isListable(const UChar* name) {
    const std::u16string_view n(name);
    // isSingleWinName refuses an empty name, which is what makes the back() calls below valid.
    if (n == u"." || n == u".." || !isSingleWinName(name, false)) return false;
    return n.back() != u' ' && n.back() != u'.';
  }
  FXKHandle handle_ = kInvalidHandle;
  FXKFindData data_{};
};

// The drives of the table, alphabetically, from `first`; with `only` just that one.
class drive_iterator : public i_dir::iterator {
 public:
  drive_iterator(UChar first, bool only) : only_(only) {
    letter_ = upper(first);
    settle();
    // settle moves on to the next letter in use, which is wrong for a single drive. With C: and E:
    // in the table, asking for D: lands on E and must end instead.
    if (only_ && error == kFileNoError && letter_ != upper(first)) fail(kFileEnd);
  }
  void next() override {
    if (error != kFileNoError) return;
    if (only_) {
      fail(kFileEnd);
      return;
    }
    ++letter_;
    settle();
  }
  i_dir::identifier* identifier() override {
    // Six bytes: the letter, the colon and the terminator, the same layout as for file names, so
    // findIdentifier can read both.
    return error ? nullptr : new binary_identifier(name_, sizeof name_);
  }
  const UChar* name() override { return error ? nullptr : name_; }
  uint64_t size() override { return 0; }
  int32_t kind() override {
    if (error) return 0;
    // The kind is asked for only when wanted and then kept until settle resets it to -1, so
    // listing the letters does not query each drive. driveOf finds the letter because settle
    // stopped at it, as long as the table is not replaced during the listing.
    if (kind_ < 0) kind_ = driveKind(driveType(*driveOf(letter_)));
    return kind_;
  }
  int32_t attributes() override { return error ? -1 : static_cast<int32_t>(winapi::kAttributeDirectory); }
  bool isHidden() override { return error != kFileNoError; }

 private:
  // Leaves letter_ where it is if the table has it, or else goes up to the next one that is there;
  // past Z the listing ends. Both the constructor and next() rely on it to refill name_.
  void settle() {
    while (letter_ <= u'Z' && !driveOf(letter_)) ++letter_;
    if (letter_ > u'Z') {
      fail(kFileEnd);
      return;
    }
    name_[0] = letter_;
    kind_ = -1;
  }
  bool only_;
  UChar letter_;
  UChar name_[3] = {0, u':', 0};
  int32_t kind_ = -1;
};

// The machine level's own entry: one entry with an empty name.
class machine_entry : public i_dir::iterator {
 public:
  void next() override { fail(kFileEnd); }
  const UChar* name() override { return error ? nullptr : u""; }
  uint64_t size() override { return 0; }
  int32_t kind() override { return error ? 0 : kEntryDirectory; }
  bool isHidden() override { return error != kFileNoError; }
};

}  // namespace

// Letters are stored in upper case because driveOf compares them with an upper-case letter. Roots
// are kept as given: they must not be empty, and one other than "/" must have no trailing "/", as
// the path functions add their own. Replacing the table invalidates pointers and references to its
// old entries.
void setWinDrives(std::vector<win_drive> drives) {
  for (win_drive& d : drives) d.letter = upper(d.letter);
  std::sort(drives.begin(), drives.end(), [](const win_drive& a, const win_drive& b) { return a.letter < b.letter; });
  driveTable() = std::move(drives);
}

const std::vector<win_drive>& winDrives() { return driveTable(); }

// On success full is absolute and ends in "\", for files too, or is empty for the machine level.
// From "C:\work\", the name "..\a.txt" gives "C:\a.txt\". On failure it is left empty. A device
// name is not reported by false but thrown as kFileCreateError, which the win_dir methods let
// through to their caller.
bool normaliseWinPath(const std::u16string& base, const UChar* name, std::u16string& full) {
  // Cleared before base is read, so full and base must not be the same string.
  full.clear();
  const size_t n = textLength(name);
  if (n == 0) return false;
  std::u16string_view rest(name, n);
  // Gives 0 past the end, so the prefix tests below need no length checks of their own.
  auto at = [&](size_t i) { return i < rest.size() ? rest[i] : UChar{0}; };
  std::u16string result;
  if (isSeparatorUnit(at(0)) && isSeparatorUnit(at(1))) {
    // The long forms of shares and drives are brought back to the short ones, so that one place
    // has one spelling: "\\?\UNC\srv\x" becomes "\\srv\x\" and "\\?\c:\x" becomes "C:\x\". Any
    // other long form keeps its prefix.
    if (at(2) == u'?' && isSeparatorUnit(at(3))) {
      if (upper(at(4)) == u'U' && upper(at(5)) == u'N' && upper(at(6)) == u'C' && isSeparatorUnit(at(7))) {
        result = u"\\\\";
        rest.remove_prefix(8);
      } else if (isLetter(at(4)) && at(5) == u':') {
        result = {upper(at(4)), u':', u'\\'};
        rest.remove_prefix(6);
      } else {
        result = u"\\\\?\\";
        rest.remove_prefix(4);
      }
    } else {
      result = u"\\\\";
      rest.remove_prefix(2);
    }
  } else if (isSeparatorUnit(at(0))) {
    result = rootOf(base);
    if (result.empty()) return false;
    rest.remove_prefix(1);
  } else if (isLetter(at(0)) && at(1) == u':') {
    const UChar letter = upper(at(0));
    // "C:x" counts from the base if that lies on C:. No current directory is kept for other
    // drives, so with the base "C:\a\" the name "D:x" means "D:\x\".
    if (!isSeparatorUnit(at(2)) && !base.empty() && base[0] == letter) {
      result = base;
    } else {
      result = {letter, u':', u'\\'};
    }
    rest.remove_prefix(isSeparatorUnit(at(2)) ? 3 : 2);
  } else {
    result = base;
  }
  // With an empty base and a name without a drive, only components such as "." can follow; they
  // leave the result at the machine level.
  bool at_machine = result.empty();
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !isSeparatorUnit(rest[end])) ++end;
    std::u16string component(rest.substr(0, end));
    // Removes the component and its separator; min covers the last component, which has no
    // separator after it.
    rest.remove_prefix(std::min(rest.size(), end + 1));
    if (component.empty() || component == u".") continue;
    if (at_machine) return false;  // nothing follows the machine level
    if (component == u"..") {
      // Going up from a drive's root leads to the machine level, shown by an empty result.
      if (isDriveRoot(result)) {
        result.clear();
        at_machine = true;
        continue;
      }
      // The search starts before the trailing "\": in "C:\a\b\" it finds the one at index 4, and
      // resizing to 5 leaves "C:\a\".
      const size_t cut = result.size() >= 2 ? result.rfind(u'\\', result.size() - 2) : std::u16string::npos;
      // A share's or a long-path form's prefix is not left: ".." stops at it.
      if (cut != std::u16string::npos && cut >= 1 && !(result.compare(0, 4, u"\\\\?\\") == 0 && cut < 4))
        result.resize(cut + 1);
      continue;
    }
    if (std::any_of(component.begin(), component.end(), isReservedUnit)) return false;
    while (!component.empty() && (component.back() == u' ' || component.back() == u'.')) component.pop_back();
    // The length is checked after the trailing spaces and dots are gone. A component made of
    // nothing else, such as "...", ends up empty and is refused.
    if (component.empty() || component.size() > 255) return false;
    if (isDeviceName(component)) throw kFileCreateError;
    result += component;
    result += u'\\';
  }
  if (result.empty() && !at_machine) return false;
  // A bare "\\" or "\\?\" names no place.
  if (result.size() == 2 || result == u"\\\\?\\") return false;
  full = std::move(result);
  return true;
}

// Drops the trailing "\" that normalised paths carry: "C:\dir\" becomes "\\?\C:\dir" and "C:\"
// becomes "\\?\C:", which linuxPathOf accepts as the root. For "\\srv\share\" the insertion after
// the first "\" gives "\\?\UNC\srv\share".
std::u16string longPathForm(const std::u16string& full) {
  std::u16string path = full;
  if (!path.empty() && path.back() == u'\\') path.pop_back();
  if (path.compare(0, 4, u"\\\\?\\") == 0) return path;
  if (path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\') return path.insert(1, u"\\?\\UNC");
  return u"\\\\?\\" + path;
}

bool linuxPathOf(const std::u16string& long_form, std::u16string& linux_path, std::u16string& drive_root,
                 uint32_t& error) {
  linux_path.clear();
  drive_root.clear();
  if (long_form.compare(0, 4, u"\\\\?\\") != 0) {
    error = winapi::kErrorBadPathName;
    return false;
  }
  const std::u16string rest = long_form.substr(4);
  // Shares have no entry in the drive table, so they get an error of their own instead of being
  // looked up.
  if (rest.size() >= 4 && upper(rest[0]) == u'U' && upper(rest[1]) == u'N' && upper(rest[2]) == u'C' &&
      rest[3] == u'\\') {
    error = winapi::kErrorBadNetworkPath;
    return false;
  }
  // After the colon comes either the end or a "\"; "C:x" is no full path and is refused.
  if (rest.size() < 2 || !isLetter(rest[0]) || rest[1] != u':' || (rest.size() > 2 && rest[2] != u'\\')) {
    error = winapi::kErrorBadPathName;
    return false;
  }
  const win_drive* drive = driveOf(rest[0]);
  if (!drive) {
    error = winapi::kErrorPathNotFound;
    return false;
  }
  std::u16string tail = rest.size() > 3 ? rest.substr(3) : std::u16string();
  if (std::find(tail.begin(), tail.end(), u'/') != tail.end()) {
    error = winapi::kErrorBadPathName;  // never made by normalisation
    return false;
  }
  std::replace(tail.begin(), tail.end(), u'\\', u'/');
  drive_root = drive->root;
  // The two special cases avoid "//a" for the root "/" and a trailing "/" for a drive's root. With
  // D: on "/mnt/d", "\\?\D:\a\b" gives "/mnt/d/a/b" and "\\?\D:" gives "/mnt/d".
  linux_path = drive->root == u"/" ? u"/" + tail : tail.empty() ? drive->root : drive->root + u"/" + tail;
  return true;
}

// The drive with the longest matching root wins: with C: on "/" and D: on "/mnt/d", "/mnt/d/x"
// becomes "D:\x\". Names are not checked against the Windows rules here; win_current_dir leaves
// that to openDirectory.
bool winPathOfLinux(const std::u16string& linux_path, std::u16string& win_path) {
  const win_drive* best = nullptr;
  for (const win_drive& d : driveTable()) {
    // The root must end at a component boundary, or "/mnt/dx" would count as lying on a drive at
    // "/mnt/d".
    const bool holds = d.root == u"/" ? !linux_path.empty() && linux_path[0] == u'/'
                                      : linux_path.compare(0, d.root.size(), d.root) == 0 &&
                                            (linux_path.size() == d.root.size() || linux_path[d.root.size()] == u'/');
    if (holds && (!best || d.root.size() > best->root.size())) best = &d;
  }
  if (!best) return false;
  win_path = {best->letter, u':', u'\\'};
  std::u16string tail = linux_path.substr(best->root == u"/" ? 1 : best->root.size());
  while (!tail.empty() && tail[0] == u'/') tail.erase(0, 1);
  std::replace(tail.begin(), tail.end(), u'/', u'\\');
  if (!tail.empty()) win_path += tail + (tail.back() == u'\\' ? u"" : u"\\");
  return true;
}

// At the machine level only a letter and a colon will do. Elsewhere some unit other than a space
// or a dot is needed, which rules out "", "." and "..". Device names are not looked for here;
// normaliseWinPath does that.
bool isSingleWinName(const UChar* name, bool machine_level) {
  const size_t n = textLength(name);
  if (machine_level) return n == 2 && isLetter(name[0]) && name[1] == u':';
  bool meaningful = false;
  for (size_t i = 0; i < n; ++i) {
    const UChar u = name[i];
    if (isReservedUnit(u) || u == u'/' || u == u'\\') return false;
    if (u != u' ' && u != u'.') meaningful = true;
  }
  return meaningful;
}

// --- files

win_file::~win_file() {
  if (handle_ != kInvalidHandle) FXKWinApi::CloseHandle(handle_);
}

// The request must carry kWinControlKind, because the void pointer says nothing about its type. A
// wrong kind is an error of the file, unlike a refused control.
void win_file::control(void* request) {
  if (error != kFileNoError) return;
  auto* r = static_cast<win_control_request*>(request);
  if (!r || r->kind != kWinControlKind) {
    fail(kFileUnsupported);
    return;
  }
  // File-system controls take the same way as the rest: the older systems that sent them another
  // way are none this layer stands for. The answer, success or not, is the request's: the file stays
  // usable after a refused request.
  uint32_t returned = 0;
  const bool ok = FXKWinApi::DeviceIoControl(handle_, r->code, r->input, r->inputSize, r->output, r->outputSize,
                                             &returned, nullptr) != 0;
  r->returned = returned;
  // Read right after the control call, before anything else can change the last error.
  r->systemError = ok ? 0 : FXKWinApi::GetLastError();
}

void win_file::read(void* buffer, uint32_t length, uint32_t& count) {
  count = 0;
  if (error != kFileNoError) return;
  uint32_t got = 0;
  if (!FXKWinApi::ReadFile(handle_, buffer, length, &got, nullptr)) {
    fail(lastError(kFileReadError));
    return;
  }
  // Fewer bytes than asked for are no error; the caller has to look at count.
  count = got;
}

// A medium that fills up takes what fits: a write that moves nothing is retried with half the chunk
// until the chunk is too small to split, and ends without an error, short.
void win_file::write(const void* buffer, uint32_t length, uint32_t& count) {
  count = 0;
  if (error != kFileNoError) return;
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Chunks are cut in multiples of the granularity, or of one byte if none was given.
  const uint32_t step = granularity_ ? granularity_ : 1;
  uint32_t chunk = length;
  while (count < length) {
    const uint32_t n = std::min(chunk, length - count);
    uint32_t wrote = 0;
    const bool ok = FXKWinApi::WriteFile(handle_, in + count, n, &wrote, nullptr) != 0;
    // A successful call that wrote nothing is treated like a full disk. Otherwise the loop could
    // repeat the same write forever.
    if (ok && wrote > 0) {
      count += wrote;
      // A partial write means the medium took what it could; count tells the caller how much.
      if (wrote < n) return;
      continue;
    }
    if (!ok && FXKWinApi::GetLastError() != winapi::kErrorDiskFull) {
      fail(lastError(kFileWriteError));
      return;
    }
    if (n / step < 2) return;  // one unit or less: the medium is full
    // Halves the number of units, rounding up. With units of 512, a refused 4096 goes to 2048,
    // 1024 and 512, and then the check above ends it; 3 units go to 2 and then to 1, so the chunk
    // shrinks each time. The smaller size stays in use after a write succeeds.
    chunk = ((n / step + 1) / 2) * step;
  }
}

void win_file::flush() {
  if (error != kFileNoError) return;
  if (!FXKWinApi::FlushFileBuffers(handle_)) fail(lastError(kFileWriteError));
}

// Returns the new position, measured from the start. The 0 returned on failure is also a valid
// position, so callers must look at error.
uint64_t win_file::move(int64_t distance, uint32_t origin) {
  if (error != kFileNoError) return 0;
  int64_t position = 0;
  if (!FXKWinApi::SetFilePointerEx(handle_, distance, &position, origin)) {
    fail(lastError(kFileSeekError));
    return 0;
  }
  return static_cast<uint64_t>(position);
}

uint64_t win_file::seek(int64_t position) { return move(position, winapi::kSeekBegin); }
uint64_t win_file::seekRelative(int64_t offset) { return move(offset, winapi::kSeekCurrent); }
uint64_t win_file::seekFromEnd(int64_t offset) { return move(offset, winapi::kSeekEnd); }

void win_file::truncate(uint64_t position) {
  if (error != kFileNoError) return;
  // The end is set at the current position, so the file is moved there first and stays there
  // afterwards. If the move fails, the end must not be set at the old position.
  seek(static_cast<int64_t>(position));
  if (error != kFileNoError) return;
  if (!FXKWinApi::SetEndOfFile(handle_)) fail(lastError(kFileWriteError));
}

// --- directories

win_file* win_dir::open(const UChar* name, uint32_t access, uint32_t disposition, int32_t failure,
                        uint32_t granularity) {
  std::u16string full, native;
  FXKHandle handle = kInvalidHandle;
  if (!normaliseWinPath(path_, name, full)) {
    // Set by hand so that the common failure branch below does not pick up an older error.
    // mapError has no case for this code, so the caller gets its own failure code.
    FXKWinApi::SetLastError(winapi::kErrorBadPathName);
  } else if (systemPath(full, native, true)) {
    handle = winApi->CreateFile(native.c_str(), access, 0, nullptr, disposition, winapi::kAttributeNormal, nullptr);
  }
  if (handle == kInvalidHandle) {
    error = lastError(failure);
    return nullptr;
  }
  // The new file owns the handle and closes it in its destructor. With nothrow, running out of
  // memory comes back here, where the handle can still be closed.
  auto* file = new (std::nothrow) win_file(handle, granularity);
  if (!file) {
    FXKWinApi::CloseHandle(handle);
    error = kFileNoMemory;
    return nullptr;
  }
  error = kFileNoError;
  return file;
}

// Only the name is taken from the iterator, and it is looked up in this directory. An iterator
// made by another directory would thus lead to an entry of the same name here.
const UChar* win_dir::nameAt(iterator* at) {
  const UChar* name = at && at->error == kFileNoError ? at->name() : nullptr;
  if (!name) error = kFileBadArgument;
  return name;
}

si_file* win_dir::openFile(const UChar* name) {
  return open(name, winapi::kGenericRead, winapi::kOpenExisting, kFileBadArgument);
}
si_file* win_dir::openFile(iterator* at) {
  const UChar* name = nameAt(at);
  return name ? openFile(name) : nullptr;
}
ro_file* win_dir::openForWrite(const UChar* name) {
  return open(name, winapi::kGenericWrite, winapi::kOpenExisting, kFileBadArgument);
}
ro_file* win_dir::openForWrite(iterator* at) {
  const UChar* name = nameAt(at);
  return name ? openForWrite(name) : nullptr;
}
rio_file* win_dir::openForReadWrite(const UChar* name) {
  return open(name, winapi::kGenericRead | winapi::kGenericWrite, winapi::kOpenExisting, kFileBadArgument);
}
rio_file* win_dir::openForReadWrite(iterator* at) {
  const UChar* name = nameAt(at);
  return name ? openForReadWrite(name) : nullptr;
}
ro_file* win_dir::create(const UChar* name) {
  return open(name, winapi::kGenericWrite, winapi::kCreateAlways, kFileCreateError);
}
o_file* win_dir::createSequential(const UChar* name) {
  if (!isSingleWinName(name, isMachineLevel())) {
    error = kFileUnsupported;
    return nullptr;
  }
  // The sector size becomes the unit in which win_file::write splits a chunk when the medium is
  // nearly full.
  return open(name, winapi::kGenericWrite, winapi::kCreateAlways, kFileCreateError, sectorSize());
}

// Works on the path alone and does not look whether the directory exists; a missing one shows up
// at its first use.
i_dir* win_dir::openDirectory(const UChar* name) {
  std::u16string full;
  if (!normaliseWinPath(path_, name, full)) {
    error = kFileBadArgument;
    return nullptr;
  }
  auto* dir = new (std::nothrow) win_dir(std::move(full));
  error = dir ? kFileNoError : kFileNoMemory;
  return dir;
}
i_dir* win_dir::openDirectory(iterator* at) {
  const UChar* name = nameAt(at);
  return name ? openDirectory(name) : nullptr;
}

// Opens the directory part and moves path on to the last component: "sub\a.txt" opens "sub\" and
// leaves "a.txt", and "C:a.txt" opens "C:". If the directory can't be opened, path stays as it
// was.
i_dir* win_dir::resolve(const UChar*& path) {
  const size_t n = textLength(path);
  size_t cut = n;
  while (cut > 0 && !isSeparatorUnit(path[cut - 1]) && path[cut - 1] != u':') --cut;
  // Gives a new object for this same directory, so the caller owns the result here as in the other
  // case.
  if (cut == 0) return openDirectory(u".");
  const std::u16string before(path, cut);
  i_dir* dir = openDirectory(before.c_str());
  if (dir) path += cut;
  return dir;
}

// The full path itself serves as the search pattern, so at most its own entry is found. Unlike
// begin, a search without a match gives null, with kFileEnd as the error.
i_dir::iterator* win_dir::findFull(const std::u16string& full, int32_t failure) {
  std::u16string native;
  if (!systemPath(full, native, true)) {
    error = lastError(failure);
    return nullptr;
  }
  auto it = std::make_unique<find_iterator>(native, failure);
  if (it->error != kFileNoError) {
    error = it->error;
    return nullptr;
  }
  error = kFileNoError;
  return it.release();
}

i_dir::iterator* win_dir::find(const UChar* name) {
  if (!name || !isSingleWinName(name, isMachineLevel())) {
    error = kFileBadArgument;
    return nullptr;
  }
  if (isMachineLevel()) {
    auto it = std::make_unique<drive_iterator>(name[0], true);
    error = it->error;
    return error ? nullptr : it.release();
  }
  std::u16string full;
  if (!normaliseWinPath(path_, name, full)) {
    error = kFileBadArgument;
    return nullptr;
  }
  return findFull(full, kFileBadArgument);
}

i_dir::iterator* win_dir::findIdentifier(const identifier* id) {
  const auto* bin = dynamic_cast<const binary_identifier*>(id);
  // Needs at least one whole unit; an odd number of bytes can't be a name.
  if (!bin || bin->length() < sizeof(UChar) || bin->length() % sizeof(UChar) != 0) {
    error = kFileBadArgument;
    return nullptr;
  }
  std::u16string name(bin->length() / sizeof(UChar), 0);
  // Copied bytewise because the identifier's bytes need not be aligned for UChar. The resize then
  // cuts at the first zero, or keeps the full length if there is none.
  std::copy_n(bin->bytes(), bin->length(), reinterpret_cast<uint8_t*>(name.data()));
  name.resize(textLength(name.c_str()));
  return find(name.c_str());
}

i_dir::iterator* win_dir::begin() {
  if (isMachineLevel()) {
    error = kFileNoError;
    return new drive_iterator(u'A', false);
  }
  std::u16string native;
  if (!systemPath(path_, native, true)) {
    error = lastError(kFileReadError);
    return nullptr;
  }
  auto it = std::make_unique<find_iterator>(native + u"/*", kFileReadError);
  // An empty directory is no failure: the caller gets an iterator that is already at its end.
  if (it->error != kFileNoError && it->error != kFileEnd) {
    error = it->error;
    return nullptr;
  }
  error = kFileNoError;
  return it.release();
}

i_dir::iterator* win_dir::selfEntry() {
  if (isMachineLevel()) {
    error = kFileNoError;
    return new machine_entry;
  }
  // A drive's root has no entry in a parent directory to search for, so the drive itself is the
  // entry.
  if (isDriveRoot(path_)) {
    auto it = std::make_unique<drive_iterator>(path_[0], true);
    error = it->error;
    return error ? nullptr : it.release();
  }
  return findFull(path_, kFileReadError);
}

// 0 means the same place, 1 that other lies below this directory, and 2 anything else, including
// other being above it.
int win_dir::compareLocation(const i_dir* other) const {
  if (!other) return 2;
  if (other == this) return 0;
  const auto* dir = dynamic_cast<const win_dir*>(other);
  if (!dir || dir->path_.size() < path_.size()) return 2;
  // Because paths end in "\", a matching prefix ends at a component boundary: "C:\a\" and "C:\ab\"
  // differ at index 4. The empty path of the machine level is a prefix of all others, so they
  // count as below it.
  for (size_t i = 0; i < path_.size(); ++i)
    if (path_[i] != dir->path_[i] && u_toupper(path_[i]) != u_toupper(dir->path_[i])) return 2;
  return dir->path_.size() == path_.size() ? 0 : 1;
}

// Orders names without regard to case. Identifiers of another type or without bytes compare as 0,
// so 0 alone does not prove equal names.
int win_dir::compareNames(const identifier* a, const identifier* b) const {
  const auto* x = dynamic_cast<const binary_identifier*>(a);
  const auto* y = dynamic_cast<const binary_identifier*>(b);
  if (!x || !y || !x->bytes() || !y->bytes()) return 0;
  std::u16string left(x->length() / sizeof(UChar), 0), right(y->length() / sizeof(UChar), 0);
  std::copy_n(x->bytes(), left.size() * sizeof(UChar), reinterpret_cast<uint8_t*>(left.data()));
  std::copy_n(y->bytes(), right.size() * sizeof(UChar), reinterpret_cast<uint8_t*>(right.data()));
  const int r = u_strcasecmp(left.c_str(), right.c_str(), U_FOLD_CASE_DEFAULT);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int32_t win_dir::mediumKind() {
  if (isMachineLevel()) return kEntryUnknown;
  const win_drive* drive = driveOf(path_[0]);
  if (path_[1] != u':' || !drive) return kEntryUnknown;
  std::u16string native, volume;
  if (isDriveRoot(path_) || !systemPath(path_, native, true)) return driveKind(driveType(*drive));
  // Asks from the nearest place outwards: the directory itself may be a volume's root, then a file
  // system may be mounted between it and the drive's root, and last comes the drive.
  const uint32_t type = winApi->GetDriveType((native + u'/').c_str());
  if (type != winapi::kDriveNoRootDir) return driveKind(type);
  if (mountedBelowDrive(*drive, native, volume)) return driveKind(winApi->GetDriveType(volume.c_str()));
  return driveKind(driveType(*drive));
}

void win_dir::freeSpace(uint64_t& total, uint64_t& free, uint64_t& available) {
  total = free = available = 0;
  std::u16string native;
  if (isMachineLevel() || !systemPath(path_, native, true) ||
      !FXKWinApi::GetDiskFreeSpaceEx(native.c_str(), &available, &total, &free)) {
    // Cleared again since a failed call may have filled some of the values.
    total = free = available = 0;
    error = isMachineLevel() ? kFileReadError : lastError(kFileReadError);
    return;
  }
  error = kFileNoError;
}

void win_dir::volumeLabel(UChar* buffer, size_t size) {
  // Emptied first, so a failure leaves an empty string and not old contents.
  if (buffer && size > 0) buffer[0] = 0;
  std::u16string native;
  if (isMachineLevel() || !volumePath(path_, native)) {
    error = kFileUnsupported;
    return;
  }
  UChar label[261] = {};
  if (!winApi->GetVolumeInformation(native.c_str(), label, 261, nullptr, nullptr, nullptr, nullptr, 0)) {
    error = lastError(kFileReadError);
    return;
  }
  if (buffer && size > 0) {
    // Keeps room for the terminator: with a size of 5, "BACKUP" is cut to "BACK".
    const size_t n = std::min(textLength(label), size - 1);
    std::copy_n(label, n, buffer);
    buffer[n] = 0;
  }
  error = kFileNoError;
}

// Falls back to 512 whenever the volume gives no answer, and leaves error alone, so
// createSequential can call it without a check.
uint32_t win_dir::sectorSize() {
  if (isMachineLevel()) return 512;
  uint32_t bytes = 0;
  auto askRoot = [&bytes](const std::u16string& native) {
    uint32_t sectors_per_cluster = 0, free_clusters = 0, total_clusters = 0;
    return winApi->GetDiskFreeSpace(native.c_str(), &sectors_per_cluster, &bytes, &free_clusters, &total_clusters);
  };
  auto ask = [&askRoot](const std::u16string& full) {
    std::u16string native;
    return volumePath(full, native) && askRoot(native);
  };
  if (ask(path_)) return bytes;
  // Only a volume's root answers for it: that of a file system mounted below the drive's root, or
  // else the drive's own (a share's volume is not reached).
  const win_drive* drive = driveOf(path_[0]);
  // Climbing to a volume's root helps only if the call failed because the directory is not one.
  // The last error is still that of ask(path_), as driveOf makes no API call.
  if (FXKWinApi::GetLastError() != winapi::kErrorDirNotRoot || path_[1] != u':' || !drive) return 512;
  std::u16string native, volume;
  if (systemPath(path_, native, true) && mountedBelowDrive(*drive, native, volume))
    return askRoot(volume) ? bytes : 512;
  // The first three units are the drive's root, "C:\", for which volumePath uses the drive's
  // medium if it has one.
  return ask(path_.substr(0, 3)) ? bytes : 512;
}

void win_dir::remove(const UChar* name) {
  std::u16string full, native;
  if (!normaliseWinPath(path_, name, full)) {
    error = kFileDeleteError;
    return;
  }
  // If the path is refused, the delete is not tried and lastError reports the reason systemPath
  // left.
  error = systemPath(full, native, false) && winApi->DeleteFile(native.c_str()) ? kFileNoError
                                                                                : lastError(kFileDeleteError);
}

// Both names are taken from this directory, and new_name may be a path that leads elsewhere. Both
// are resolved before anything is moved, so a bad new name leaves the old entry in place.
void win_dir::rename(const UChar* old_name, const UChar* new_name) {
  std::u16string from, to, native_from, native_to;
  if (!normaliseWinPath(path_, old_name, from) || !normaliseWinPath(path_, new_name, to)) {
    error = kFileRenameError;
    return;
  }
  error = systemPath(from, native_from, false) && systemPath(to, native_to, false) &&
                  winApi->MoveFile(native_from.c_str(), native_to.c_str())
              ? kFileNoError
              : lastError(kFileRenameError);
}

void win_dir::makeDirectory(const UChar* name) {
  std::u16string full, native;
  if (!normaliseWinPath(path_, name, full)) {
    error = kFileCreateError;
    return;
  }
  error = systemPath(full, native, true) && winApi->CreateDirectory(native.c_str(), nullptr)
              ? kFileNoError
              : lastError(kFileDeleteError);
}

void win_dir::removeDirectory(const UChar* name) {
  std::u16string full, native;
  if (!normaliseWinPath(path_, name, full)) {
    error = kFileDeleteError;
    return;
  }
  error = systemPath(full, native, false) && winApi->RemoveDirectory(native.c_str()) ? kFileNoError
                                                                                    : lastError(kFileDeleteError);
}

// Built once at the first call and shared from then on, so callers must not delete it. A later
// change of the working directory or of the drive table does not alter it.
rio_dir* win_current_dir() {
  static rio_dir* const dir = []() -> rio_dir* {
    std::u16string here(4096, 0);
    const uint32_t n = winApi->GetCurrentDirectory(static_cast<uint32_t>(here.size()), here.data());
    std::u16string win_path;
    // A result as large as the buffer or larger means that the path did not fit; the machine level
    // is used then.
    if (n > 0 && n < here.size()) {
      here.resize(n);
      if (winPathOfLinux(here, win_path)) {
        win_dir machine(u"");
        try {
          // openDirectory runs the path through normaliseWinPath, which refuses names that Windows
          // could not hold. The cast is valid because win_dir::openDirectory creates a win_dir.
          if (i_dir* found = machine.openDirectory(win_path.c_str())) return static_cast<win_dir*>(found);
        } catch (file_error) {
          // A working directory under a device name ("/srv/con") has no Windows path.
        }
      }
    }
    return new win_dir(u"");
  }();
  return dir;
}
