#pragma once
// The file layer: files and directories as capability interfaces sharing one error state.
//
// Every class derives virtually from file_object, so an object seen through any of its interfaces
// has exactly one error code. Failures are codes, never exceptions: callers test `error` after each
// call (or the null result). A file's or an iterator's code, once set, stays, and its later reads,
// writes, flushes and truncates do nothing; a directory's code is the outcome of its last operation,
// so a directory recovers after a failed lookup.
//
// Names are UTF-16; sizes and positions are 64-bit; times are milliseconds since 1970 UTC (0: none).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unicode/umachine.h>

enum file_error : int32_t {
  kFileNoError = 0,
  kFileReadError = 1,       // read failure, or a failing system call with no closer code
  kFileEnd = 2,             // end of data, short read, no more entries, name not found
  kFileWriteError = 3,
  kFileDiskFull = 4,
  kFileSeekError = 5,
  kFileNoMemory = 6,
  kFileBadArgument = 7,     // null or failed iterator or identifier, invalid name, file that cannot be opened
  kFileDeleteError = 8,     // delete, make-directory or remove-directory failure
  kFileRenameError = 9,
  kFileCreateError = 10,
  kFileNotReady = 11,
  kFileWriteProtected = 12,
  kFileBadFormat = 13,      // not a usable archive, damaged data, checksum mismatch
  kFileUnsupported = 14,
};

// Entry kinds of an iterator's `kind` and a directory's `mediumKind`.
enum entry_kind : int32_t {
  kEntryFile = 0,
  kEntryCharDevice = 1,
  kEntryBlockDevice = 2,
  kEntryFifo = 3,
  kEntrySocket = 4,
  kEntrySymlink = 5,
  kEntryDirectory = 7,
  kEntryRemovableDrive = 9,
  kEntryFixedDrive = 10,
  kEntryNetworkDrive = 11,
  kEntryCdromDrive = 12,
  kEntryRamDisk = 14,
  kEntryUnknown = 15,
};

class file_object {
 public:
  virtual ~file_object() = default;
  // A request record whose first 32-bit field names its kind; an object that knows no such kind
  // marks error 14.
  virtual void control(void* request);

  // Sets the code unless one is already set (files and iterators keep their first failure).
  void fail(int32_t code) {
    if (error == kFileNoError) error = code;
  }

  int32_t error = kFileNoError;
};

class i_file : public virtual file_object {
 public:
  // Reads up to `length` bytes; `count` receives how many came (0 at the end or on error). Stopping
  // short because the data ended is not an error by itself.
  virtual void read(void* buffer, uint32_t length, uint32_t& count) = 0;
};

class o_file : public virtual file_object {
 public:
  virtual void write(const void* buffer, uint32_t length, uint32_t& count) = 0;
  virtual void flush() {}
};

class sized_file {
 public:
  virtual ~sized_file() = default;
  virtual uint64_t rewind() = 0;
  virtual uint64_t size() = 0;
};

class si_file : public i_file, public virtual sized_file {};

class raccess_file : public virtual sized_file {
 public:
  // Each returns the new position; a failure marks error 5 and returns 0.
  virtual uint64_t seek(int64_t position) = 0;
  virtual uint64_t seekRelative(int64_t offset) = 0;
  virtual uint64_t seekFromEnd(int64_t offset) = 0;
  uint64_t rewind() override { return seek(0); }
  // Leaves the position where it was.
  uint64_t size() override;
};

class ri_file : public si_file, public virtual raccess_file {};

class ro_file : public o_file, public virtual raccess_file {
 public:
  virtual void truncate(uint64_t position) = 0;
};

class rio_file : public ri_file, public ro_file {};

class i_dir : public virtual file_object {
 public:
  class iterator;

  // A copyable token naming one entry of a directory.
  class identifier {
   public:
    virtual ~identifier() = default;
    virtual identifier* clone() const = 0;
  };

  virtual si_file* openFile(iterator* at);
  virtual si_file* openFile(const UChar* name);
  virtual i_dir* openDirectory(iterator* at);
  virtual i_dir* openDirectory(const UChar* name);
  // Opens the directory holding the last component of `path` and advances `path` to that component;
  // a path without separators gives openDirectory(".").
  virtual i_dir* resolve(const UChar*& path);
  virtual i_dir* duplicate() { return nullptr; }
  virtual iterator* findIdentifier(const identifier* id);
  virtual iterator* find(const UChar* name);
  virtual iterator* begin();
  virtual iterator* selfEntry();
  // The directory's full path ending in its separator; owned by the directory.
  virtual const UChar* path() { return nullptr; }
  // 0 the same place, 1 the other lies inside this one, 2 otherwise (also for null).
  virtual int compareLocation(const i_dir* other) const { return other == this ? 0 : 2; }
  virtual int compareNames(const identifier* a, const identifier* b) const { return 0; }
  virtual int32_t mediumKind() { return kEntryUnknown; }
  virtual void freeSpace(uint64_t& total, uint64_t& free, uint64_t& available);
  virtual void volumeLabel(UChar* buffer, size_t size);
  virtual bool isSeparator(UChar unit) const { return unit == u'/' || unit == u'\\'; }
  virtual UChar separator() const { return u'\\'; }

 protected:
  // Marks error 14 and returns null: the answer of every operation an implementation lacks.
  std::nullptr_t unsupported() {
    error = kFileUnsupported;
    return nullptr;
  }
};

class i_dir::iterator : public virtual file_object {
 public:
  // Moves to the next entry; after the last, error 2.
  virtual void next() = 0;
  virtual i_dir::identifier* identifier() { return nullptr; }
  // NUL-terminated, owned by the iterator; null when the iterator has failed.
  virtual const UChar* name() = 0;
  virtual const UChar* shortName() { return nullptr; }
  virtual const UChar* displayName() { return name(); }
  virtual uint64_t size() = 0;
  // Archive members: the compressed size; files on disk: the bytes allocated to them.
  virtual uint64_t storedSize() { return 0; }
  virtual int32_t kind() = 0;
  virtual uint64_t creationTime() { return 0; }
  virtual uint64_t accessTime() { return 0; }
  virtual uint64_t writeTime() { return 0; }
  virtual int32_t attributes() { return -1; }
  virtual bool isHidden() { return false; }
  // POSIX entry details; -1 (link count 1) where a medium has none.
  virtual int32_t mode() { return -1; }
  virtual int32_t uid() { return -1; }
  virtual int32_t gid() { return -1; }
  virtual int32_t linkCount() { return 1; }
  // For a symbolic link: the directory that holds its final target and the target's identifier.
  virtual bool resolveLink(i_dir*& directory, i_dir::identifier*& target) { return false; }
};

// An entry's name as a shared byte block (with its terminator); clones share the block.
class binary_identifier : public i_dir::identifier {
 public:
  binary_identifier(const void* bytes, size_t length);
  identifier* clone() const override { return new binary_identifier(*this); }
  const uint8_t* bytes() const { return block_ ? block_->data() : nullptr; }
  size_t length() const { return block_ ? block_->size() : 0; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> block_;
};

class si_dir : public i_dir {};
class ri_dir : public si_dir {};

class o_dir : public virtual file_object {
 public:
  virtual ro_file* openForWrite(const UChar* name) = 0;
  // A new file, replacing an existing one.
  virtual ro_file* create(const UChar* name) = 0;
  virtual void remove(const UChar* name) = 0;
  virtual void rename(const UChar* old_name, const UChar* new_name) = 0;
  virtual void makeDirectory(const UChar* name) = 0;
  virtual void removeDirectory(const UChar* name) = 0;
  virtual o_dir* openDirectoryForWrite(const UChar* name) = 0;
  virtual o_dir* resolveForWrite(const UChar*& path) = 0;
  // A new file written sequentially in whole sectors of the medium.
  virtual o_file* createSequential(const UChar* name) = 0;
  virtual uint32_t sectorSize() { return 512; }
};

class ro_dir : public o_dir {};

class rio_dir : public ri_dir, public ro_dir {
 public:
  i_dir* duplicate() override;
  o_dir* openDirectoryForWrite(const UChar* name) override;
  o_dir* resolveForWrite(const UChar*& path) override;
  virtual ro_file* openForWrite(iterator* at) = 0;
  using ro_dir::openForWrite;
  virtual rio_file* openForReadWrite(iterator* at) = 0;
  virtual rio_file* openForReadWrite(const UChar* name) = 0;
  // The running program's full path into `buffer` (NUL-terminated, cut to fit); empty on failure.
  virtual void modulePath(UChar* buffer, size_t size);
};

// The process-wide current directory (made on first call, kept until exit) and the running program's
// full path (read once). Their bodies belong to the platform's file classes.
rio_dir* current_dir();
const UChar* module_path();
// The name under which the current directory's layer finds the file of an 8-bit resource name: the
// same bytes on a medium whose names are bytes, the Latin-1 reading where names are Unicode.
std::u16string resource_file_name(const char* name);

// Length of a NUL-terminated UTF-16 text; 0 for null.
size_t textLength(const UChar* text);
