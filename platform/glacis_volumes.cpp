// The stand-in's volume manager: the OS volumes over the disks' sectors, their letters, locks,
// dismounts, creation, extension and deletion, as the raw-disk library reports and changes them.
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "library/endian.h"
#include "platform/glacis.h"
#include "platform/glacis_state.h"

using namespace glacis_detail;

namespace glacis_detail {

// Both 0 and 0x7F mean "no letter" and succeed with *out set to 0. Otherwise only capital C to Z
// pass; on false *out is not written.
bool ParseLetter(uint32_t letter, char* out) {
  if (letter == 0 || letter == 0x7F) return *out = 0, true;
  if (letter < 'C' || letter > 'Z') return false;
  *out = static_cast<char>(letter);
  return true;
}

// A place is known by all three values together. One that merely overlaps, or starts at the same
// sector with another length, is a different place.
bool SamePlace(const glacis_machine::PlaceLetter& p, uint32_t drive, uint64_t start, uint64_t length) {
  return p.drive == drive && p.start == start && p.length == length;
}

// Whether `letter` belongs to something other than volume `except` / the place given.
bool LetterTaken(const State& s, char letter, uint32_t except, const glacis_machine::PlaceLetter* place) {
  // Having no letter can never clash, so a request to clear a letter always gets past this check.
  if (!letter) return false;
  for (const auto& v : s.volumes)
    if (v.letter == letter && v.number != except) return true;
  for (const auto& p : s.place_letters)
    if (p.letter == letter && !(place && SamePlace(p, place->drive, place->start, place->length))) return true;
  return false;
}

// Compares by subtraction so that a huge start or length cannot wrap. On a disk of 1000 sectors,
// start 990 with length 10 fits and length 11 does not.
bool PlaceFits(const Disk& d, uint64_t start, uint64_t length) {
  return length > 0 && start <= d.sectors && length <= d.sectors - start;
}

// Whether [start, start+length) of the drive meets any extent of a volume other than `except`.
bool Overlaps(const State& s, uint32_t drive, uint64_t start, uint64_t length, uint32_t except) {
  // The ranges are half-open: one ending at sector 100 does not meet one starting at 100. The
  // callers here run PlaceFits first, which keeps start + length from wrapping.
  for (const auto& v : s.volumes) {
    if (v.number == except) continue;
    for (const auto& e : v.extents)
      if (e.drive == drive && start < e.start + e.length && e.start < start + length) return true;
  }
  return false;
}

std::u16string DefaultVolumeName(uint32_t number) { return u"Volume{" + Utf16(std::to_string(number)) + u"}"; }

}  // namespace glacis_detail

namespace {

// The two clears step around the size in the first four bytes and the caller's extent pointer
// words, so the same record can be handed back for the next call. Every other field set below
// starts from zero.
void FillVolumeInfo(const OsVolume& v, uint8_t* r) {
  std::memset(r + 4, 0, gs_volume::kExtentPointerLow - 4);
  std::memset(r + gs_volume::kLetter, 0, gs_volume::kExtentPointerHigh - gs_volume::kLetter);
  put_le32(r + gs_volume::kNumber, v.number);
  put_le32(r + gs_volume::kSectorSize, v.sector_size);
  put_le64(r + gs_volume::kSectors, v.Sectors());
  PutText16(r + gs_volume::kName, gs_volume::kNameUnits, v.name);
  put_le32(r + gs_volume::kExtentBytes, static_cast<uint32_t>(v.extents.size() * kGsVolumeExtentSize));
  put_le32(r + gs_volume::kLetter, static_cast<uint8_t>(v.letter));
  put_le32(r + gs_volume::kFlags, v.flags);
}

// Builds the packed list: a 32-bit process count, then for each process its 32-bit pid, its file
// names as zero-terminated UTF-16 and one more zero unit to end the names. One process holding the
// file "ab" takes 4 + 4 + 6 + 2 = 16 bytes.
std::vector<uint8_t> OpenedFilesList(const OsVolume& v) {
  std::vector<uint8_t> out(4);
  put_le32(out.data(), static_cast<uint32_t>(v.holders.size()));
  auto unit = [&](char16_t c) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  };
  for (const auto& p : v.holders) {
    // An offset is kept rather than a pointer, since the resize may move the bytes.
    size_t at = out.size();
    out.resize(at + 4);
    put_le32(out.data() + at, p.pid);
    for (const auto& f : p.files) {
      // Zero units inside a name are dropped, because a reader would take them for the end of the
      // name.
      for (char16_t c : f)
        if (c) unit(c);
      unit(0);
    }
    unit(0);
  }
  return out;
}

}  // namespace

// Letters a place on a drive. If a volume consists of exactly that one extent, the volume gets the
// letter; otherwise it is remembered in place_letters until gsCreateVolume makes a volume there.
uint32_t gsSetVolumeLetterEx(gsHandle drive, uint32_t start_low, uint32_t start_high, uint32_t length_low,
                             uint32_t length_high, uint32_t letter) {
  return WithDrive(drive, [&](State& s, Disk* d, uint32_t index) -> uint32_t {
    char wanted = 0;
    if (!ParseLetter(letter, &wanted)) return kGsErrBadParameter;
    uint64_t start = Join(start_low, start_high), length = Join(length_low, length_high);
    if (!PlaceFits(*d, start, length)) return kGsErrOutOfRange;
    for (auto& v : s.volumes)
      if (v.extents.size() == 1 && v.extents[0].drive == index && v.extents[0].start == start &&
          v.extents[0].length == length) {
        if (LetterTaken(s, wanted, v.number)) return kGsErrDenied;
        v.letter = wanted;
        return kGsOk;
      }
    glacis_machine::PlaceLetter place{index, start, length, wanted};
    // The place's own earlier entry does not count as a clash, so giving it the same letter again
    // succeeds.
    if (LetterTaken(s, wanted, 0, &place)) return kGsErrDenied;
    // The old entry goes first, so a place has at most one letter, and a request for no letter
    // simply leaves it removed.
    std::erase_if(s.place_letters, [&](const auto& p) { return SamePlace(p, index, start, length); });
    if (wanted) s.place_letters.push_back(place);
    return kGsOk;
  });
}


// ---- volumes ----

uint32_t gsGetVolumes(uint32_t* count) {
  return Started([&](State& s) -> uint32_t {
    if (!count) return kGsErrBadParameter;
    *count = static_cast<uint32_t>(s.volumes.size());
    return kGsOk;
  });
}

// Bit 0 stands for A, so C is bit 2 and Z is bit 25; the bits for A and B stay clear. The result
// is a mask and not a status, which is why an unstarted library gives 0 here instead of going
// through Started and its error code.
uint32_t gsGetFreeLetters() {
  return Locked([](State& s) -> uint32_t {
    if (!s.initialised) return 0;
    uint32_t free = 0;
    for (char c = 'C'; c <= 'Z'; ++c)
      if (!LetterTaken(s, c, 0)) free |= 1u << (c - 'A');
    return free;
  });
}

// The position counts from 1 and shifts when an earlier volume is deleted. The handle therefore
// stores the volume's number, which keeps pointing at the same volume.
uint32_t gsOpenVolume(uint32_t position, gsHandle* volume) {
  return Started([&](State& s) -> uint32_t {
    if (!volume || position < 1 || position > s.volumes.size()) return kGsErrBadParameter;
    *volume = Issue(s, Kind::kVolume, s.volumes[position - 1].number);
    return kGsOk;
  });
}

// Meant to be called twice: with a zero pointer it reports the extent bytes, then with a pointer
// to a buffer of that size it fills in the extents too. The pointer travels as two 32-bit words
// inside the record.
uint32_t gsGetVolumeInfo(gsHandle volume, void* info) {
  return WithVolume(volume, [&](State& s, OsVolume* v) -> uint32_t {
    uint8_t* r = Record(info, kGsVolumeInfoSize);
    if (!r) return kGsErrBadParameter;
    uint64_t pointer = Join(le32(r + gs_volume::kExtentPointerLow), le32(r + gs_volume::kExtentPointerHigh));
    uint32_t need = static_cast<uint32_t>(v->extents.size() * kGsVolumeExtentSize);
    if (pointer) {
      // The caller states the extent bytes the first call reported; anything else means the
      // volume changed in between or the record holds stale bytes, and the pointer is not used.
      uint32_t stated = le32(r + gs_volume::kExtentBytes);
      if (stated < need) {
        // Only the needed size is written back, so the caller can enlarge the buffer, keep the
        // record and try again.
        put_le32(r + gs_volume::kExtentBytes, need);
        return kGsErrBufferTooSmall;
      }
      if (stated != need) return kGsErrBadParameter;
      auto* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(pointer));
      std::memset(out, 0, need);
      for (size_t i = 0; i < v->extents.size(); ++i) {
        uint8_t* e = out + i * kGsVolumeExtentSize;
        put_le32(e + gs_volume::kExtentDrive, v->extents[i].drive);
        put_le64(e + gs_volume::kExtentStart, v->extents[i].start);
        put_le64(e + gs_volume::kExtentLength, v->extents[i].length);
      }
    }
    FillVolumeInfo(*v, r);
    return kGsOk;
  });
}

// Finds a volume by drive letter ("C:", "c:" or "C:\") or by its exact name. The letter is matched
// in either case, the name only as written.
uint32_t gsGetVolumeNumber(const char16_t* id, uint32_t* number) {
  return Started([&](State& s) -> uint32_t {
    if (!id || !number) return kGsErrBadParameter;
    std::u16string text;
    for (size_t i = 0; id[i]; ++i) {
      // Bounds the scan: a text with more than kNameUnits units is refused instead of being read
      // on in search of a terminator.
      if (i == gs_volume::kNameUnits) return kGsErrBadParameter;
      text.push_back(id[i]);
    }
    char letter = 0;
    if ((text.size() == 2 || (text.size() == 3 && text[2] == u'\\')) && text[1] == u':') {
      char16_t c = text[0] >= u'a' && text[0] <= u'z' ? static_cast<char16_t>(text[0] - u'a' + u'A') : text[0];
      if (c >= u'C' && c <= u'Z') letter = static_cast<char>(c);
    }
    // Volumes without a name are kept out of the name test, or an empty text would match the first
    // of them.
    for (const auto& v : s.volumes)
      if ((letter && v.letter == letter) || (!v.name.empty() && v.name == text)) {
        *number = v.number;
        return kGsOk;
      }
    return kGsErrBadParameter;
  });
}

// The lock belongs to the handle, not to the calling program. The owning handle may lock again to
// change the mode, while a second handle on the same volume is refused until the first unlocks. A
// busy volume refuses everyone.
uint32_t gsLockVolume(gsHandle volume, uint32_t mode) {
  return WithVolume(volume, [&](State& s, OsVolume* v) -> uint32_t {
    if (mode != kGsLockMode1 && mode != kGsLockMode2 && mode != kGsLockExclusive) return kGsErrBadParameter;
    auto id = reinterpret_cast<uintptr_t>(volume);
    if (v->busy || (v->lock_owner && v->lock_owner != id)) return kGsErrDenied;
    v->lock_owner = id;
    v->lock_mode = mode;
    return kGsOk;
  });
}

uint32_t gsUnlockVolume(gsHandle volume) {
  return WithVolume(volume, [&](State& s, OsVolume* v) -> uint32_t {
    // This also refuses an unlocked volume: its owner is 0, and issued handle values start at 1.
    if (v->lock_owner != reinterpret_cast<uintptr_t>(volume)) return kGsErrDenied;
    v->lock_owner = 0;
    v->lock_mode = 0;
    return kGsOk;
  });
}

namespace {
// UMOUNT_NOFOLLOW keeps a symbolic link at the mount point from redirecting the unmount elsewhere.
int KernelUnmount(const std::string& point) { return umount2(point.c_str(), UMOUNT_NOFOLLOW) == 0 ? 0 : errno; }

// A volume the running kernel has mounted: each mount point is unmounted, the innermost first (a
// mount below another must go before it). No forced or lazy unmount: a busy file system stays
// mounted, and the volume names the kernel's reason.
uint32_t DismountKernelVolume(State& s, OsVolume* v) {
  if (!(v->flags & gs_volume::kFlagDismountable) || v->mount_points.empty()) return kGsErrDenied;
  // Mount points read from other trees than the kernel's own (a test's) are never unmounted here.
  const linux_devices::Roots system;
  if (!s.unmount && (s.device_roots.proc != system.proc || s.device_roots.sys != system.sys)) return kGsErrDenied;
  // Works on a copy, because the loop erases entries from the volume's own list.
  std::vector<std::string> points = v->mount_points;
  // A mount below another has the longer path, so sorting by length is enough: "/mnt/a/b" with 8
  // characters goes before "/mnt/a" with 6.
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const std::string& point : points) {
    const int error = s.unmount ? s.unmount(point) : KernelUnmount(point);
    if (error != 0 && error != EINVAL) {
      // EINVAL: no longer a mount point (unmounted meanwhile), which is what was wanted.
      // The kernel's reason goes before why the volume is held, in place of an earlier one.
      std::string held = v->in_use;
      // Cuts off the earlier failure so that repeated tries do not pile up: "unmounting /mnt/a:
      // busy; mounted at /mnt/a" goes back to "mounted at /mnt/a" before the new reason is put in
      // front.
      if (held.rfind("unmounting ", 0) == 0 && held.find("; ") != std::string::npos) held.erase(0, held.find("; ") + 2);
      std::string reason = "unmounting ";
      v->in_use = reason.append(point).append(": ").append(std::strerror(error)).append("; ").append(held);
      return kGsErrDenied;
    }
    // Each point is struck off as soon as it is gone. If a later one fails, the volume lists just
    // those still to do, and the next call carries on from there.
    std::erase(v->mount_points, point);
  }
  // Reached only when no mount point is left; the volume's record is not marked dismounted after a
  // partial run.
  ++v->dismounts;
  v->busy = false;
  v->in_use.clear();
  v->holders.clear();
  return kGsOk;
}
}  // namespace

// A volume the kernel holds really gets unmounted and can be refused; for the others only the
// records here change. Clearing busy is what lets a later gsLockVolume or gsDeleteVolume through.
// A lock is left with its owner.
uint32_t gsDismountVolume(gsHandle volume) {
  return WithVolume(volume, [&](State& s, OsVolume* v) -> uint32_t {
    if (v->real) return DismountKernelVolume(s, v);
    // A forced dismount closes every file held open on the volume.
    ++v->dismounts;
    v->busy = false;
    v->holders.clear();
    return kGsOk;
  });
}

uint32_t gsSetVolumeLetter(gsHandle volume, uint32_t letter) {
  return WithVolume(volume, [&](State& s, OsVolume* v) -> uint32_t {
    char wanted = 0;
    if (!ParseLetter(letter, &wanted)) return kGsErrBadParameter;
    // The volume's own letter is exempt, so setting it again succeeds. A letter remembered for an
    // empty place counts as taken.
    if (LetterTaken(s, wanted, v->number)) return kGsErrDenied;
    v->letter = wanted;
    return kGsOk;
  });
}

// Makes a one-extent volume and opens it. All checks come before the first change, so a refusal
// leaves the state, *number and *volume untouched. The two reserved arguments are not read.
uint32_t gsCreateVolume(gsHandle drive, uint32_t start_low, uint32_t start_high, uint32_t length_low,
                        uint32_t length_high, uint32_t* number, uint32_t letter, uint32_t reserved1,
                        uint32_t reserved2, gsHandle* volume) {
  return WithDrive(drive, [&](State& s, Disk* d, uint32_t index) -> uint32_t {
    char wanted = 0;
    if (!number || !volume || !ParseLetter(letter, &wanted)) return kGsErrBadParameter;
    uint64_t start = Join(start_low, start_high), length = Join(length_low, length_high);
    if (!PlaceFits(*d, start, length)) return kGsErrOutOfRange;
    // Volume numbers start at 1, so 0 exempts none of them.
    if (Overlaps(s, index, start, length, 0)) return kGsErrDenied;
    // A letter given earlier to this place (gsSetVolumeLetterEx) goes to the new volume.
    auto place = std::find_if(s.place_letters.begin(), s.place_letters.end(),
                              [&](const auto& p) { return SamePlace(p, index, start, length); });
    glacis_machine::PlaceLetter here{index, start, length, 0};
    // The letter remembered for this very place is not a clash, so the caller may also ask for it
    // by name.
    if (LetterTaken(s, wanted, 0, &here)) return kGsErrDenied;
    if (place != s.place_letters.end()) {
      // A letter the caller asked for wins over the remembered one. The entry is erased in both
      // cases, or the place would go on claiming its letter beside the new volume.
      if (!wanted) wanted = place->letter;
      s.place_letters.erase(place);
    }
    OsVolume v;
    // The counter is not wound back on deletion, so a handle to a deleted volume does not end up
    // on a newer one.
    v.number = s.next_volume++;
    v.extents = {{index, start, length}};
    v.sector_size = d->sector_size;
    v.letter = wanted;
    v.flags = gs_volume::kFlagDismountable;
    v.name = DefaultVolumeName(v.number);
    s.volumes.push_back(v);
    *number = v.number;
    *volume = Issue(s, Kind::kVolume, v.number);
    return kGsOk;
  });
}

// Removes the volume's record and touches no sectors. Handles to it stay in the table, and later
// calls on them find no such number and answer kGsErrGone.
uint32_t gsDeleteVolume(gsHandle volume) {
  return WithVolume(volume, [&](State& s, OsVolume* v) -> uint32_t {
    if (v->busy || (v->lock_owner && v->lock_owner != reinterpret_cast<uintptr_t>(volume))) return kGsErrDenied;
    // The number is copied first because v points into the vector that erase_if is about to shift.
    uint32_t gone = v->number;
    std::erase_if(s.volumes, [&](const OsVolume& x) { return x.number == gone; });
    return kGsOk;
  });
}

// The argument is the new total length, not the amount to add: a volume of 100 sectors given 150
// grows by 50. The current length is accepted and changes nothing; a smaller one is refused.
uint32_t gsExtendVolume(gsHandle volume, uint32_t sectors_low, uint32_t sectors_high) {
  return WithVolume(volume, [&](State& s, OsVolume* v) -> uint32_t {
    if (v->real) return kGsErrDenied;
    if (v->extents.size() != 1) return kGsErrNotSupported;
    uint64_t sectors = Join(sectors_low, sectors_high);
    Extent& e = v->extents[0];
    if (sectors < e.length) return kGsErrBadParameter;
    if (!PlaceFits(*DiskAt(s, e.drive), e.start, sectors)) return kGsErrOutOfRange;
    // The volume's own number is passed because the longer range covers its present extent.
    if (Overlaps(s, e.drive, e.start, sectors, v->number)) return kGsErrDenied;
    e.length = sectors;
    return kGsOk;
  });
}

// A reason that is too long is cut without an error, and the result is always terminated. With 8
// bytes, "mounted at /mnt/a" comes back as "mounted". An empty text means the kernel does not hold
// the volume.
uint32_t gsGetVolumeInUse(gsHandle volume, char* reason, uint32_t reason_size) {
  return WithVolume(volume, [&](State&, OsVolume* v) -> uint32_t {
    if (!reason || reason_size == 0) return kGsErrBadParameter;
    size_t n = std::min<size_t>(v->in_use.size(), reason_size - 1);
    std::memcpy(reason, v->in_use.data(), n);
    reason[n] = 0;
    return kGsOk;
  });
}

// With a null buffer only the size is reported. Otherwise *size gives the room on entry and the
// bytes needed or written on return. The list is built afresh on each call, so it may have grown
// since the size was asked for, and callers should be ready to repeat.
uint32_t gsGetVolumeOpenedFiles(gsHandle volume, uint32_t* size, void* buffer) {
  return WithVolume(volume, [&](State& s, OsVolume* v) -> uint32_t {
    if (!size) return kGsErrBadParameter;
    std::vector<uint8_t> list = OpenedFilesList(*v);
    auto need = static_cast<uint32_t>(list.size());
    if (!buffer) {
      *size = need;
      return kGsOk;
    }
    if (*size < need) {
      *size = need;
      return kGsErrBufferTooSmall;
    }
    std::memcpy(buffer, list.data(), need);
    *size = need;
    return kGsOk;
  });
}

uint32_t gsGetVolumeStat(gsHandle volume, void* stat) {
  return WithVolume(volume, [&](State& s, OsVolume* v) -> uint32_t {
    uint8_t* r = Record(stat, kGsVolumeStatSize);
    if (!r) return kGsErrBadParameter;
    // The first four bytes hold the caller's size and are kept; apart from the write counter the
    // record reads as zero.
    std::memset(r + 4, 0, kGsVolumeStatSize - 4);
    put_le64(r + gs_stat::kWriteCounter, v->write_counter);
    return kGsOk;
  });
}

uint32_t gsReadVolume(gsHandle volume, uint32_t sector_low, uint32_t sector_high, uint32_t count, void* buffer) {
  return WithVolume(volume, [&](State& s, OsVolume* v) -> uint32_t {
    // An empty read succeeds before the buffer and the range are looked at.
    if (count == 0) return kGsOk;
    if (!buffer) return kGsErrBadParameter;
    uint64_t sector = Join(sector_low, sector_high), total = v->Sectors();
    if (sector > total || count > total - sector) return kGsErrOutOfRange;
    // The volume's sectors are its extents laid end to end.
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t left = count;
    // Skips whole extents until the start falls inside one, then continues from the beginning of
    // each next one. With extents of 100 and 50 sectors, reading 20 from sector 90 takes the last
    // 10 of the first and the first 10 of the second.
    for (const auto& e : v->extents) {
      if (left == 0) break;
      if (sector >= e.length) {
        sector -= e.length;
        continue;
      }
      uint64_t n = std::min(left, e.length - sector);
      // No lock is handed to Transfer, so it stays held throughout and the extents being walked
      // cannot change. A failure ends the read at once, with the pieces already read left in the
      // buffer.
      if (uint32_t rc = Transfer(s, e.drive, false, e.start + sector, n, out)) return rc;
      out += n * v->sector_size;
      left -= n;
      sector = 0;
    }
    return kGsOk;
  });
}
