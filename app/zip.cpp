#include "app/zip.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "library/endian.h"

using namespace zip_layout;

namespace {

constexpr uint64_t kMaxDeflateRatio = 1032;

// Reads `length` bytes at `position` of the archive's file. false when the file failed; `got` tells a
// short read (the file ended) from a full one.
bool ReadAt(ri_file* file, uint64_t position, void* buffer, uint32_t length, uint32_t& got) {
  got = 0;
  file->seek(static_cast<int64_t>(position));
  if (file->error != kFileNoError) return false;
  file->read(buffer, length, got);
  return file->error == kFileNoError;
}

// The 64-bit values an entry marks with 0xFFFFFFFF, taken from its zip64 extra field in the order the
// format fixes. A marked value without a field to supply it, or a field too short for what is marked,
// is a damaged entry. A value not marked stays as it is.
bool ReadZip64Extra(const uint8_t* extra, size_t length, uint64_t& uncompressed, uint64_t& compressed,
                    uint64_t* local_offset) {
  const bool want_u = uncompressed == kZip64Marker;
  const bool want_c = compressed == kZip64Marker;
  const bool want_o = local_offset && *local_offset == kZip64Marker;
  if (!want_u && !want_c && !want_o) return true;
  size_t pos = 0;
  while (length - pos >= 4) {
    const uint16_t id = le16(extra + pos);
    const uint16_t size = le16(extra + pos + 2);
    pos += 4;
    if (size > length - pos) return false;
    if (id == kZip64ExtraId) {
      const uint8_t* field = extra + pos;
      size_t left = size;
      for (auto [want, value] : {std::pair{want_u, &uncompressed}, {want_c, &compressed}, {want_o, local_offset}}) {
        if (!want) continue;
        if (left < 8) return false;
        *value = le64(field);
        field += 8;
        left -= 8;
      }
      return true;
    }
    pos += size;
  }
  return false;
}

}  // namespace

bool CompareArchiveNames(const UChar* wanted, const uint8_t* stored, size_t stored_length) {
  if (!wanted) return false;
  auto upper = [](UChar c) -> UChar { return c >= u'a' && c <= u'z' ? static_cast<UChar>(c - 0x20) : c; };
  for (size_t i = 0;; ++i) {
    if (wanted[i] == 0) return i == stored_length;
    if (i == stored_length) return false;
    const UChar s = stored[i];
    if (s == u'\\') return false;
    const UChar w = wanted[i] == u'\\' ? u'/' : wanted[i];
    if (upper(w) != upper(s)) return false;
  }
}

namespace {

UChar upperAscii(UChar c) { return c >= u'a' && c <= u'z' ? static_cast<UChar>(c - 0x20) : c; }

// A stored name as CompareArchiveNames sees it; false for a name that nothing matches.
bool storedKey(const uint8_t* stored, size_t length, std::u16string& key) {
  key.clear();
  for (size_t i = 0; i < length; ++i) {
    if (stored[i] == '\\') return false;
    key.push_back(upperAscii(stored[i]));
  }
  return true;
}

std::u16string wantedKey(const UChar* wanted) {
  std::u16string key;
  for (; *wanted; ++wanted) key.push_back(upperAscii(*wanted == u'\\' ? u'/' : *wanted));
  return key;
}

}  // namespace

zip_file::zip_file(ri_file* file) : file_(file) {
  if (!file_ || file_->error != kFileNoError) {
    error = kFileReadError;
    return;
  }
  const uint64_t size = file_->size();
  if (file_->error != kFileNoError) {
    error = kFileReadError;
    return;
  }
  uint64_t end_position = 0;
  if (!locateEnd(size, end_position)) return;
  try {
    usable_ = readDirectory(size, end_position);
  } catch (const std::bad_alloc&) {
    directory_.clear();
    entries_.clear();
    by_name_.clear();
    error = kFileNoMemory;
  }
}

// The end record is searched backwards, nearest to the end first, through the last 65535 bytes: an
// archive comment may hold at most that much after it.
bool zip_file::locateEnd(uint64_t file_size, uint64_t& end_position) {
  error = kFileBadFormat;
  if (file_size < kEndSize) return false;
  const uint64_t highest = file_size - kEndSize;
  const uint64_t lowest = file_size > kEndSearchLimit ? file_size - kEndSearchLimit : 1;
  if (highest < lowest) return false;
  uint8_t block[1024];
  // Each block covers the candidates [lo, hi] and the 3 bytes after hi that complete a signature.
  uint64_t hi = highest;
  for (;;) {
    const uint64_t lo = hi - lowest >= sizeof block - 4 ? hi - (sizeof block - 4) + 1 : lowest;
    const uint32_t length = static_cast<uint32_t>(hi - lo + 4);
    uint32_t got = 0;
    if (!ReadAt(file_, lo, block, length, got) || got != length) {
      error = kFileReadError;
      return false;
    }
    for (uint64_t p = hi + 1; p-- > lo;) {
      if (le32(block + (p - lo)) == kEndSignature) {
        end_position = p;
        error = kFileNoError;
        return true;
      }
    }
    if (lo == lowest) return false;
    hi = lo - 1;
  }
}

bool zip_file::readDirectory(uint64_t file_size, uint64_t end_position) {
  uint8_t end[kEndSize];
  uint32_t got = 0;
  if (!ReadAt(file_, end_position, end, kEndSize, got) || got != kEndSize) {
    error = kFileReadError;
    return false;
  }
  uint64_t entries = le16(end + kEndEntriesTotal);
  uint64_t directory_size = le32(end + kEndDirectorySize);
  uint64_t directory_offset = le32(end + kEndDirectoryOffset);
  uint64_t directory_limit = end_position;  // the directory must end before this
  const uint64_t needed = end_position + kEndSize + le16(end + kEndCommentLength);
  error = kFileBadFormat;
  if (le16(end + kEndThisDisk) != 0 || le16(end + kEndDirectoryDisk) != 0 ||
      le16(end + kEndEntriesHere) != entries || entries == 0)
    return false;
  // The comment must fit in the file: a length running past its end means this is no end record.
  if (needed > file_size) return false;

  // A zip64 locator right before the end record points to the zip64 end record, which holds the
  // counts and offsets in 64 bits (and the 32-bit ones may be marked or stale).
  uint8_t locator[kZip64LocatorSize];
  if (end_position >= kZip64LocatorSize + kZip64EndSize &&
      ReadAt(file_, end_position - kZip64LocatorSize, locator, kZip64LocatorSize, got) && got == kZip64LocatorSize &&
      le32(locator) == kZip64LocatorSignature) {
    if (le32(locator + kZip64LocatorDisk) != 0 || le32(locator + kZip64LocatorDisks) != 1) return false;
    const uint64_t record = end_position - kZip64LocatorSize - kZip64EndSize;
    uint8_t z[kZip64EndSize];
    if (!ReadAt(file_, record, z, kZip64EndSize, got) || got != kZip64EndSize) {
      error = kFileReadError;
      return false;
    }
    // Only the record without extensible data lies at a known place before the locator.
    if (le32(z) != kZip64EndSignature || le64(z + kZip64EndRecordSize) != kZip64EndSize - 12) {
      error = kFileUnsupported;
      return false;
    }
    entries = le64(z + kZip64EndEntriesTotal);
    directory_size = le64(z + kZip64EndDirectorySize);
    directory_offset = le64(z + kZip64EndDirectoryOffset);
    if (le32(z + kZip64EndThisDisk) != 0 || le32(z + kZip64EndDirectoryDisk) != 0 ||
        le64(z + kZip64EndEntriesHere) != entries || entries == 0)
      return false;
    const uint64_t record_offset = le64(locator + kZip64LocatorOffset);
    if (record < record_offset) return false;
    // The directory lies before the zip64 end record in the archive's own offsets.
    if (directory_offset > record_offset || record_offset - directory_offset < directory_size) return false;
    base_ = record - record_offset;
    directory_limit = record;
  } else {
    base_ = 0;  // placed below, from the end record's own position
  }
  if (directory_limit < directory_size || directory_limit - directory_size < directory_offset) return false;
  if (directory_limit == end_position) base_ = end_position - directory_size - directory_offset;
  directory_start_ = base_ + directory_offset;
  if (directory_start_ > directory_limit || directory_limit - directory_start_ < directory_size) return false;
  // Each entry takes at least its fixed part, so a count the directory cannot hold is refused before
  // anything is reserved for it.
  if (entries > directory_size / kCentralSize) return false;
  if (directory_size > UINT32_MAX) {
    error = kFileUnsupported;
    return false;
  }

  directory_.resize(directory_size);
  if (directory_size > 0 &&
      (!ReadAt(file_, directory_start_, directory_.data(), static_cast<uint32_t>(directory_size), got) ||
       got != directory_size)) {
    directory_.clear();
    error = kFileReadError;
    return false;
  }

  entries_.reserve(entries);
  size_t pos = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    if (directory_.size() - pos < kCentralSize) return false;  // the directory ends before its entries
    const uint8_t* e = directory_.data() + pos;
    if (le32(e) != kCentralSignature) return false;
    const size_t name_length = le16(e + kCentralNameLength);
    const size_t extra_length = le16(e + kCentralExtraLength);
    const size_t record_length = kCentralSize + name_length + extra_length + le16(e + kCentralCommentLength);
    if (directory_.size() - pos < record_length) return false;
    if (le16(e + kCentralDiskStart) != 0) return false;
    zip_entry entry;
    entry.record = pos;
    entry.flags = le16(e + kCentralFlags);
    entry.method = le16(e + kCentralMethod);
    entry.crc = le32(e + kCentralCrc);
    entry.compressed = le32(e + kCentralCompressed);
    entry.uncompressed = le32(e + kCentralUncompressed);
    entry.local_offset = le32(e + kCentralLocalOffset);
    entry.name = e + kCentralSize;
    entry.name_length = static_cast<uint16_t>(name_length);
    if (!ReadZip64Extra(e + kCentralSize + name_length, extra_length, entry.uncompressed, entry.compressed,
                        &entry.local_offset))
      return false;
    // The local header must lie before the central directory.
    if (entry.local_offset > directory_start_ - base_ || directory_start_ - base_ - entry.local_offset < kLocalSize)
      return false;
    entries_.push_back(entry);
    pos += record_length;
  }
  std::u16string key;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (storedKey(entries_[i].name, entries_[i].name_length, key)) by_name_.emplace(key, i);
  error = kFileNoError;
  return true;
}

i_dir::iterator* zip_file::find(const UChar* name) {
  if (!usable_) return nullptr;  // the archive's own error stays
  if (!name) {
    error = kFileBadArgument;
    return nullptr;
  }
  const auto hit = by_name_.find(wantedKey(name));
  if (hit == by_name_.end()) {
    error = kFileEnd;
    return nullptr;
  }
  auto* it = new (std::nothrow) zip_iterator(this, hit->second);
  error = it ? kFileNoError : kFileNoMemory;
  return it;
}

i_dir::iterator* zip_file::begin() {
  if (!usable_) {
    if (error == kFileNoError) error = kFileBadFormat;
    return nullptr;
  }
  auto* it = new (std::nothrow) zip_iterator(this, 0);
  error = it ? kFileNoError : kFileNoMemory;
  return it;
}

si_file* zip_file::openFile(iterator* at) {
  auto* it = dynamic_cast<zip_iterator*>(at);
  if (!it || it->error != kFileNoError || !it->entry()) {
    error = kFileBadArgument;
    return nullptr;
  }
  auto* member = new (std::nothrow) file_in_zip(this, *it->entry());
  if (!member) {
    error = kFileNoMemory;
    return nullptr;
  }
  // A member that cannot be read (unsupported method, damaged header) is not handed out: the
  // archive carries the reason.
  error = member->error;
  if (error != kFileNoError) {
    delete member;
    return nullptr;
  }
  return member;
}

si_file* zip_file::openFile(const UChar* name) {
  std::unique_ptr<iterator> it(find(name));
  return it ? openFile(it.get()) : nullptr;
}

zip_iterator::zip_iterator(const zip_file* archive, size_t index) : archive_(archive), index_(index) {
  if (index_ >= archive_->entries_.size()) error = kFileEnd;
}

const zip_entry* zip_iterator::entry() const {
  return error == kFileNoError && index_ < archive_->entries_.size() ? &archive_->entries_[index_] : nullptr;
}

void zip_iterator::next() {
  if (error != kFileNoError) return;
  name_.clear();
  if (++index_ >= archive_->entries_.size()) error = kFileEnd;
}

const UChar* zip_iterator::name() {
  const zip_entry* e = entry();
  if (!e) return nullptr;
  if (name_.empty()) name_.assign(e->name, e->name + e->name_length);  // each byte its own unit
  return name_.c_str();
}

uint64_t zip_iterator::size() {
  const zip_entry* e = entry();
  return e ? e->uncompressed : 0;
}

uint64_t zip_iterator::storedSize() {
  const zip_entry* e = entry();
  return e ? e->compressed : 0;
}

struct file_in_zip::inflater {
  static constexpr uint32_t kInputBytes = 32768;
  z_stream stream{};
  std::unique_ptr<uint8_t[]> input;
  bool started = false;
  ~inflater() {
    if (started) inflateEnd(&stream);
  }
};

file_in_zip::file_in_zip(zip_file* archive, const zip_entry& entry) : archive_(archive), entry_(entry) {
  try {
    open();
  } catch (const std::bad_alloc&) {
    inflater_.reset();
    error = kFileNoMemory;
  }
}

file_in_zip::~file_in_zip() = default;

bool file_in_zip::open() {
  if (entry_.method != kMethodStored && entry_.method != kMethodDeflated) {
    error = kFileUnsupported;
    return false;
  }
  if (entry_.flags & kFlagEncrypted) {
    error = kFileUnsupported;
    return false;
  }
  const uint64_t local = archive_->base_ + entry_.local_offset;
  uint8_t h[kLocalSize];
  uint32_t got = 0;
  if (!ReadAt(archive_->file_, local, h, kLocalSize, got)) {
    error = kFileReadError;
    return false;
  }
  if (got != kLocalSize) {
    error = kFileEnd;
    return false;
  }
  error = kFileBadFormat;
  if (le32(h) != kLocalSignature || le16(h + kLocalMethod) != entry_.method) return false;
  // With a data descriptor the local copies may be zero; sizes marked for zip64 live in the local
  // extra field, and the central ones (already checked) are the ones used.
  if (!(le16(h + kLocalFlags) & kFlagDataDescriptor)) {
    if (le32(h + kLocalCrc) != entry_.crc) return false;
    const uint32_t c = le32(h + kLocalCompressed);
    const uint32_t u = le32(h + kLocalUncompressed);
    if (c != kZip64Marker && c != entry_.compressed) return false;
    if (u != kZip64Marker && u != entry_.uncompressed) return false;
  }
  data_position_ = local + kLocalSize + le16(h + kLocalNameLength) + le16(h + kLocalExtraLength);
  // The member's data must end before the central directory.
  if (data_position_ > archive_->directory_start_ || archive_->directory_start_ - data_position_ < entry_.compressed)
    return false;
  if (entry_.method == kMethodStored && entry_.compressed != entry_.uncompressed) return false;
  // Deflate cannot expand its input more than 1032 times: a larger size is no size these data give.
  if (entry_.method == kMethodDeflated && entry_.uncompressed / kMaxDeflateRatio > entry_.compressed) return false;
  compressed_left_ = entry_.compressed;
  uncompressed_left_ = entry_.uncompressed;
  crc_ = 0;
  if (entry_.method == kMethodDeflated) {
    inflater_ = std::make_unique<inflater>();
    inflater_->input.reset(new uint8_t[inflater::kInputBytes]);
    if (inflateInit2(&inflater_->stream, -MAX_WBITS) != Z_OK) {
      error = kFileNoMemory;
      return false;
    }
    inflater_->started = true;
  }
  error = kFileNoError;
  return true;
}

void file_in_zip::read(void* buffer, uint32_t length, uint32_t& count) {
  count = 0;
  if (error != kFileNoError || length == 0) return;
  if (uncompressed_left_ == 0) {
    if (crc_ != entry_.crc) fail(kFileBadFormat);
    return;
  }
  length = static_cast<uint32_t>(std::min<uint64_t>(length, uncompressed_left_));
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t got = entry_.method == kMethodStored ? readStored(out, length) : readDeflated(out, length);
  if (error != kFileNoError) return;
  if (got == 0) {
    fail(kFileBadFormat);  // the data ended before the member's size
    return;
  }
  crc_ = static_cast<uint32_t>(crc32(crc_, out, got));
  uncompressed_left_ -= got;
  count = got;
  // The read that delivers the last byte checks the whole member, so a reader that stops after
  // exactly the member's size still learns of damage.
  if (uncompressed_left_ == 0 && crc_ != entry_.crc) fail(kFileBadFormat);
}

uint32_t file_in_zip::readStored(uint8_t* out, uint32_t length) {
  const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(length, compressed_left_));
  if (wanted == 0) return 0;
  uint32_t got = 0;
  if (!ReadAt(archive_->file_, data_position_, out, wanted, got)) {
    fail(kFileReadError);
    return 0;
  }
  data_position_ += got;
  compressed_left_ -= got;
  return got;
}

uint32_t file_in_zip::readDeflated(uint8_t* out, uint32_t length) {
  z_stream& z = inflater_->stream;
  z.next_out = out;
  z.avail_out = length;
  while (z.avail_out > 0) {
    if (z.avail_in == 0 && compressed_left_ > 0) {
      const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(inflater::kInputBytes, compressed_left_));
      uint32_t got = 0;
      if (!ReadAt(archive_->file_, data_position_, inflater_->input.get(), wanted, got)) {
        fail(kFileReadError);
        return 0;
      }
      if (got == 0) break;
      data_position_ += got;
      compressed_left_ -= got;
      z.next_in = inflater_->input.get();
      z.avail_in = got;
    }
    const int r = inflate(&z, Z_SYNC_FLUSH);
    if (r == Z_STREAM_END || r == Z_BUF_ERROR) break;
    if (r != Z_OK) {
      fail(r == Z_MEM_ERROR ? kFileNoMemory : kFileBadFormat);
      return 0;
    }
  }
  return length - z.avail_out;
}

uint64_t file_in_zip::rewind() {
  fail(kFileUnsupported);
  return 0;
}
