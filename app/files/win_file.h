#pragma once
// The file layer over Windows paths, served by the text-API layer (`winApi`).
//
// A directory holds its full Windows path: "C:\dir\" on a drive, "\\server\share\dir\" on a share,
// or the empty text for the machine level, whose entries are the drives. Names given to a directory
// are normalised here, textually: "/" and "\" separate, "." is skipped, ".." removes the component
// before it (from a drive root it reaches the machine level, and nothing may follow), trailing spaces
// and dots are dropped, wildcards, control characters, quotes, ':' and the other reserved characters
// are refused, and a reserved device name (CON, NUL, COM1, ...) throws file_error 10.
//
// How a Windows path reaches Linux. Before a call the path gets its long-path form ("\\?\C:\dir",
// "\\?\UNC\server\share"), and that form is mapped through the drive table, a process-wide list of
// drive letters each standing for one Linux directory (by default C: for "/"): "\\?\C:\a\b" becomes
// the drive's directory followed by "/a/b". Refused before any system call: a letter the table does
// not hold (path not found), shares (bad network path) and every other long-path form such as
// "\\?\Volume{...}" or "\\?\GLOBALROOT" (bad path name). Since ".." never survives normalisation, a
// path can only leave its drive's directory through a symbolic link: every link on the way is
// followed and must land inside the drive's directory (PathStaysWithin), or the call fails as access
// denied. The links are looked at just before the call that uses the path; a link swapped in between
// the two is not caught.
//
// Which class serves the process-wide current directory is chosen when the program is built (the
// POSIX classes unless the Windows-path layer is asked for); nothing at run time changes it.
#include <cstdint>
#include <string>
#include <vector>

#include "app/file.h"
#include "app/win_api.h"

struct win_drive {
  UChar letter;          // 'A' to 'Z'
  std::u16string root;   // an absolute Linux directory, without a trailing '/' (except "/")
  // The image file or device that holds the drive's volume, as a mounted drive's volume is its
  // device: the volume calls (label, sector size) read it in place of the root directory. Empty:
  // they ask the root directory, as the system describes the file system it lies on.
  std::u16string medium = {};
};

// The drive table. Set before the first directory of this layer is made; not locked.
void setWinDrives(std::vector<win_drive> drives);
const std::vector<win_drive>& winDrives();

// Normalises `name` against the directory path `base`; false when the name fails. Throws file_error
// 10 (kFileCreateError) for a reserved device name.
bool normaliseWinPath(const std::u16string& base, const UChar* name, std::u16string& full);
// The form handed to the system: the final "\" removed and the long-path prefix added.
std::u16string longPathForm(const std::u16string& full);
// The Linux path a long-path form stands for; false with the Windows error in `error` when refused.
bool linuxPathOf(const std::u16string& long_form, std::u16string& linux_path, std::u16string& drive_root,
                 uint32_t& error);
// A Linux path as a drive path ("C:\a\b\" for a directory), by the drive whose directory holds it
// (the longest); false when no drive does.
bool winPathOfLinux(const std::u16string& linux_path, std::u16string& win_path);

class win_file : public rio_file {
 public:
  // Owns `handle`; `granularity` above 0 makes writes that halve in whole multiples of it.
  explicit win_file(FXKHandle handle, uint32_t granularity = 0) : handle_(handle), granularity_(granularity) {}
  ~win_file() override;
  win_file(const win_file&) = delete;
  win_file& operator=(const win_file&) = delete;

  void control(void* request) override;
  void read(void* buffer, uint32_t length, uint32_t& count) override;
  void write(const void* buffer, uint32_t length, uint32_t& count) override;
  void flush() override;
  uint64_t seek(int64_t position) override;
  uint64_t seekRelative(int64_t offset) override;
  uint64_t seekFromEnd(int64_t offset) override;
  void truncate(uint64_t position) override;

 private:
  uint64_t move(int64_t distance, uint32_t origin);
  FXKHandle handle_;
  uint32_t granularity_;
};

// The fields of a device-control request given to win_file::control, in order.
struct win_control_request {
  uint32_t kind;  // the bytes "WIOC"
  uint32_t code;
  void* input;
  uint32_t inputSize;
  void* output;
  uint32_t outputSize;
  uint32_t returned;     // out
  uint32_t systemError;  // out, 0 on success
};
inline constexpr uint32_t kWinControlKind = 0x434F4957;  // "WIOC" in memory order

class win_dir : public rio_dir {
 public:
  // `full_path` as normalised: ends with "\" or is empty (the machine level).
  explicit win_dir(std::u16string full_path) : path_(std::move(full_path)) {}

  si_file* openFile(iterator* at) override;
  si_file* openFile(const UChar* name) override;
  i_dir* openDirectory(iterator* at) override;
  i_dir* openDirectory(const UChar* name) override;
  i_dir* resolve(const UChar*& path) override;
  iterator* findIdentifier(const identifier* id) override;
  iterator* find(const UChar* name) override;
  iterator* begin() override;
  iterator* selfEntry() override;
  const UChar* path() override { return path_.c_str(); }
  int compareLocation(const i_dir* other) const override;
  int compareNames(const identifier* a, const identifier* b) const override;
  int32_t mediumKind() override;
  void freeSpace(uint64_t& total, uint64_t& free, uint64_t& available) override;
  // The directory's volume label; a directory that is not its volume's root has none to give (1).
  void volumeLabel(UChar* buffer, size_t size) override;
  // The bytes per sector of the directory's volume (asked of the drive's root when the directory is
  // not a root); 512 when neither answers.
  uint32_t sectorSize() override;

  ro_file* openForWrite(const UChar* name) override;
  ro_file* openForWrite(iterator* at) override;
  rio_file* openForReadWrite(iterator* at) override;
  rio_file* openForReadWrite(const UChar* name) override;
  ro_file* create(const UChar* name) override;
  o_file* createSequential(const UChar* name) override;
  void remove(const UChar* name) override;
  void rename(const UChar* old_name, const UChar* new_name) override;
  void makeDirectory(const UChar* name) override;
  void removeDirectory(const UChar* name) override;

  bool isMachineLevel() const { return path_.empty(); }

 private:
  win_file* open(const UChar* name, uint32_t access, uint32_t disposition, int32_t failure, uint32_t granularity = 0);
  const UChar* nameAt(iterator* at);
  iterator* findFull(const std::u16string& full, int32_t failure);

  std::u16string path_;
};

// Whether `name` is one component as find and createSequential take it (at the machine level: a
// drive letter and ':').
bool isSingleWinName(const UChar* name, bool machine_level);

// The current directory as this layer sees it: the Linux working directory by the drive that holds
// it, else the machine level. Made on first call.
rio_dir* win_current_dir();
