#pragma once
// A directory of the file layer over native paths: opens files as posix_file objects, lists entries
// with readdir and lstat, and joins names to its path without touching the disk. Symbolic links are
// not followed when a path is built; resolveLink follows them on request.
#include <sys/stat.h>

#include <dirent.h>

#include <cstdint>
#include <string>

#include "app/file.h"

class posix_dir : public rio_dir {
 public:
  // `native_path` is absolute, without a trailing '/' except for the root.
  explicit posix_dir(std::string native_path);
  const std::string& nativePath() const { return path_; }

  // Joins a native name to this directory's path: an absolute name starts at the root; empty
  // components and "." are skipped; ".." removes the last component (never above the root).
  std::string resolvePath(const std::string& name) const;

  si_file* openFile(iterator* at) override;
  si_file* openFile(const UChar* name) override;
  i_dir* openDirectory(iterator* at) override;
  i_dir* openDirectory(const UChar* name) override;
  i_dir* resolve(const UChar*& path) override;
  iterator* findIdentifier(const identifier* id) override;
  iterator* find(const UChar* name) override;
  iterator* begin() override;
  iterator* selfEntry() override;
  const UChar* path() override;
  int compareLocation(const i_dir* other) const override;
  int compareNames(const identifier* a, const identifier* b) const override;
  void freeSpace(uint64_t& total, uint64_t& free, uint64_t& available) override;
  bool isSeparator(UChar unit) const override { return unit == u'/'; }
  UChar separator() const override { return u'/'; }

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

  class stat_iterator;
  class listing_iterator;
  class self_iterator;

 private:
  // The native path of a name or of an iterator's entry; false (error 6 or 7) when there is none.
  bool pathOf(const UChar* name, std::string& native);
  bool pathOf(iterator* at, std::string& native);
  class posix_file* openPath(const std::string& native, int flags, int32_t failure);
  template <typename Source>
  class posix_file* openAt(Source source, int flags, int32_t failure);
  template <typename Source>
  posix_dir* directoryAt(Source source);
  iterator* describe(const std::string& native);

  std::string path_;
  std::u16string display_;
};

// Entry details from lstat, shared by the listing and the single-entry iterators.
class posix_dir::stat_iterator : public i_dir::iterator {
 public:
  i_dir::identifier* identifier() override;
  const UChar* name() override;
  uint64_t size() override;
  uint64_t storedSize() override;
  int32_t kind() override;
  uint64_t creationTime() override;
  uint64_t accessTime() override;
  uint64_t writeTime() override;
  bool isHidden() override;
  int32_t mode() override;
  int32_t uid() override;
  int32_t gid() override;
  int32_t linkCount() override;
  bool resolveLink(i_dir*& directory, i_dir::identifier*& target) override;

  // The current entry's native name (owned by the iterator), null when there is none.
  virtual const char* nativeName() = 0;

 protected:
  // Makes sure the stat record belongs to the current entry; false (with the error set) when not.
  virtual bool refresh() = 0;
  void statPath(const std::string& full_path);
  void dropEntry();

  struct stat st_ {};
  bool stat_valid_ = false;
  bool has_name_ = false;
  std::u16string name_;
  std::string link_path_;
  bool link_resolved_ = false;
};

class posix_dir::listing_iterator : public posix_dir::stat_iterator {
 public:
  // Takes the open stream of `listed_path` and moves to its first entry.
  listing_iterator(const std::string& listed_path, DIR* stream);
  ~listing_iterator() override;
  void next() override;
  int32_t kind() override;
  const char* nativeName() override { return entry_ ? entry_->d_name : nullptr; }

 protected:
  bool refresh() override;

 private:
  std::string prefix_;  // the listed path with a '/' to put before entry names
  DIR* stream_;
  struct dirent* entry_ = nullptr;
};

class posix_dir::self_iterator : public posix_dir::stat_iterator {
 public:
  explicit self_iterator(const std::string& full_path);
  void next() override { fail(kFileUnsupported); }
  const char* nativeName() override { return component_.c_str(); }

 protected:
  bool refresh() override;

 private:
  std::string component_;
};

// The working directory as a POSIX directory, made on first call; current_dir() serves it unless the
// program is built with the Windows-path file layer.
rio_dir* posix_current_dir();

// The program's path as the kernel reports it ("/proc/self/exe"); empty when it cannot be read.
const char* readSelfExe();

// The file layer's password hook, kept for the application; nothing in the file layer calls it.
using password_hook = bool (*)(file_object* object, int32_t request);
void SetPasswordHook(password_hook hook);
password_hook GetPasswordHook();
