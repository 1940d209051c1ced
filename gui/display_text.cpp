/*
 * Turns the engine's numbers and bytes into texts the windows can show, and typed labels back into
 * the bytes a volume stores. Names come from catalog tables indexed by file-system kind, while
 * serials and labels are decoded byte by byte in the layout of their file system. Functions
 * without a holder argument ask the engine about its current selection, so the right holder must
 * be selected before the call. Reading and writing a label share the same length rule and the same
 * choice of encoding: UTF-16 for NTFS, the ANSI converter for the Linux kinds, the OEM converter
 * for FAT. A value that cannot be read or converted mostly ends as an empty text, not as an error.
 */
#include "gui/display_text.h"

#include <fox-1.6/fx.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>

#include "app/catalog.h"
#include "app/text_format.h"
#include "engine/typed/open_operation.h"
#include "engine/typed/typed_engine.h"
#include "gui/app_services.h"
#include "engine/common/types.h"
#include "library/chs.h"
#include "generic/fat_label.h"
#include "generic/fs_kind.h"

namespace {

bool isExt(int32_t kind) { return kind == FS_EXT3 || kind == FS_EXT2; }
// The file systems whose label and UUID are bytes of the system's codepage and 16 bytes.
bool isLinux(int32_t kind) { return isExt(kind) || kind == FS_REISERFS; }
// FAT12 needs no test here: it arrives as FS_FAT16 with a FAT width of 12.
bool isFat(int32_t kind) { return kind == FS_FAT16 || kind == FS_FAT32; }

FXWString hex(const char16_t* pattern, uint32_t value) {
  FXWString s;
  s.format(reinterpret_cast<const UChar*>(pattern), value);
  return s;
}

// The catalog text for a kind from a table indexed by kind 0-7; `other` for any other kind.
FXWString byKind(const uint32_t (&texts)[8], int32_t kind) {
  // The range check guards the index; a kind outside the table gives the empty text.
  if (kind < FS_NONE || kind > FS_LINUXSWAP) return FXWString();
  return messageText(texts[kind]);
}

}  // namespace

const UChar* fileSystemName(int32_t kind, int fatWidth) {
  static const uint32_t names[8] = {568, 570, 563, 562, 569, 565, 566, 567};
  // Tested before the table, which has a single entry for FS_FAT16 and so cannot tell the two
  // widths apart.
  if (kind == FS_FAT16 && fatWidth == 12) return messageTable(MSG_FAT12);
  if (kind < FS_NONE || kind > FS_LINUXSWAP) return messageTable(MSG_UNKNOWN);
  return messageTable(names[kind]);
}

FXWString fileSystemChoiceText(int32_t kind) {
  // The order of the entries is the numbering of the kinds, as in the hint table below; a new kind
  // needs its place in both.
  static const uint32_t texts[8] = {330, 334, 316, 314, 332, 318, 320, 327};
  return byKind(texts, kind);
}

FXWString fileSystemChoiceHint(int32_t kind) {
  static const uint32_t texts[8] = {331, 335, 317, 315, 333, 319, 321, 328};
  return byKind(texts, kind);
}

FXWString interfaceTypeName(uint32_t type) {
  static const uint32_t names[9] = {1556, 1286, 1272, 1271, 1269, 1290, 1278, 1293, 1285};
  return messageText(type < 9 ? names[type] : MSG_UNKNOWN_INTERFACE);
}

FXWString fromCodepage(const char* text, int32_t length, UConverter* converter) {
  if (!text || length <= 0) return FXWString();
  UErrorCode status = U_ZERO_ERROR;
  if (!converter) return FXWString(icu::UnicodeString(text, length, static_cast<UConverter*>(nullptr), status));
  // The converter is reused between calls, so state left by an earlier conversion must not leak
  // into this text.
  ucnv_reset(converter);
  FXWString out(icu::UnicodeString(text, length, converter, status));
  return U_SUCCESS(status) ? out : FXWString();
}

FXWString fromCodepage(const char* text, UConverter* converter) {
  return text ? fromCodepage(text, static_cast<int32_t>(std::strlen(text)), converter) : FXWString();
}

FXWString formatMessage2(const FXWString& pattern, const FXWString& first, const FXWString& second) {
  FXFormattable args[2];
  args[0].setString(first);
  args[1].setString(second);
  FXWString out;
  UErrorCode status = U_ZERO_ERROR;
  formatPattern(pattern, args, 2, out, status);
  return U_SUCCESS(status) ? out : FXWString();
}

FXWString partitionTypeName(uint8_t type) {
  if (const char* name = PartitionTypeName(type)) return fromCodepage(name);
  // The number keeps unnamed types apart: 0xC5 without a name would end in "(C5)".
  return messageText(MSG_UNKNOWN) + hex(u"(%X)", type);
}

FXWString partitionTypeText(uint8_t type) {
  FXWString text = hex(u"0x%x", type);
  FXWString name = partitionTypeName(type);
  if (!name.isEmpty()) text = text + FXWString(u" (") + name + FXWString(u")");
  return text;
}

FXWString fileSystemAndTypeText(uint8_t type, int32_t kind, int fatWidth) {
  FXWString name(fileSystemName(kind, fatWidth));
  // Type and contents agree, so one name says it all.
  if (PartitionTypeMatchesFsKind(kind, type))
    return IsLbaPartitionType(type) ? name + FXWString(u" (LBA)") : name;
  // They disagree and at least one of them points to a file system: both are shown. When neither
  // does, the partition type alone is the answer.
  if (kind != FS_NONE || FsKindOfPartitionType(type) != FS_NONE)
    return formatMessage2(messageText(MSG_FS_AND_PARTITION_TYPE), name, partitionTypeText(type));
  return partitionTypeText(type);
}

chs_text chsOfSector(uint32_t sector) {
  const DiskGeometry disk = SelectedHolderDiskGeometry();
  geometry g;
  g.sectors_per_track = disk.sectorsPerTrack;
  g.max_head = disk.maxHead;
  g.max_cylinder = disk.maxCylinder;
  // Starts as 0/0/0, which is also the answer for a disk without geometry.
  chs_text out;
  // A disk without geometry has no CHS position; the arithmetic would divide by zero.
  if (g.sectors_per_track == 0) return out;
  const chs p = LbaToChs(sector, g);
  out.cylinder = p.cylinder;
  out.head = static_cast<uint8_t>(p.head);
  out.sector = static_cast<uint8_t>(p.sector);
  return out;
}

FXWString serialNumberText() {
  const VolumeText serial = SelectedVolumeSerial();
  if (!serial.answered) return FXWString();
  const int32_t kind = static_cast<int32_t>(serial.fs);
  const size_t length = serial.bytes.size();
  // Read as unsigned: a plain char of 0x80 or more could be sign-extended and print as FFFFFF80.
  const auto* b = reinterpret_cast<const uint8_t*>(serial.bytes.data());
  FXWString out;
  // The 16 bytes are printed in stored order, with dashes after the 4th, 6th, 8th and 10th byte:
  // groups of 8-4-4-4-12 digits.
  if (isLinux(kind) && length >= 16) {
    for (int i = 0; i < 16; ++i) {
      out = out + hex(u"%02X", b[i]);
      if (i == 3 || i == 5 || i == 7 || i == 9) out = out + FXWString(u"-");
    }
  } else if (kind == FS_NTFS && length >= 8) {
    // The serial is little-endian, so its words go from last to first: bytes 01 02 03 04 05 06 07
    // 08 give 0807-0605-0403-0201.
    for (int w = 3; w >= 0; --w) {
      out = out + hex(u"%04X", b[2 * w] | (b[2 * w + 1] << 8));
      if (w) out = out + FXWString(u"-");
    }
  } else if (isFat(kind) && length >= 4) {
    // Also little-endian, high word first: bytes 78 56 34 12 give 1234-5678.
    out = hex(u"%04X", b[2] | (b[3] << 8)) + FXWString(u"-") + hex(u"%04X", b[0] | (b[1] << 8));
  }
  // Still empty for any other kind, or when the engine answered fewer bytes than the kind needs.
  return out;
}

FXWString fromUtf16(const std::u16string& units) {
  return FXWString(reinterpret_cast<const UChar*>(units.data()), static_cast<int>(units.size()));
}

FXWString engineTextToString(const void* label, int32_t kind) {
  // A caller's own buffer must be readable for the label length of its kind, up to these 64 bytes.
  size_t available = 64;
  // Declared out here because label may point into its bytes until the function returns.
  VolumeText read;
  if (!label) {
    read = SelectedVolumeLabel();
    if (!read.answered) return FXWString();
    // A kind given by the caller wins over the one the engine answers with the label.
    if (kind == FS_NONE) kind = static_cast<int32_t>(read.fs);
    label = read.bytes.data();
    available = read.bytes.size();
  } else if (kind == FS_NONE) {
    kind = static_cast<int32_t>(SelectedFileSystem());
  }
  const size_t length = std::min<size_t>(LabelLengthOfFsKind(kind), available);
  const auto* bytes = static_cast<const uint8_t*>(label);
  if (kind == FS_NTFS) {
    size_t units = length / 2;
    // Built from single bytes, so the label needs no alignment and the host's byte order does not
    // matter.
    auto unit = [&](size_t i) { return static_cast<UChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    while (units > 0 && unit(units - 1) <= 32) --units;
    FXWString out;
    for (size_t i = 0; i < units; ++i) out.append(unit(i));
    return out;
  }
  // Padding is cut from the end only, and blanks inside stay: "MY DISK" followed by four spaces
  // shrinks from 11 bytes to 7. The bytes are unsigned, so accented letters above 0x7F are kept.
  size_t n = length;
  while (n > 0 && bytes[n - 1] < '!') --n;
  const char* text = reinterpret_cast<const char*>(bytes);
  if (isLinux(kind)) return fromCodepage(text, static_cast<int32_t>(n), ansiConverter());
  if (isFat(kind)) {
    FXWString out = fromCodepage(text, static_cast<int32_t>(n), oemConverter());
    if (out.length() > 1024) out.truncate(1024);
    return out;
  }
  return FXWString();
}

void labelBytesOfText(const FXWString& text, int32_t kind, uint8_t out[64]) {
  // Cleared first, so each early return below leaves an all-zero label and a short text is
  // zero-filled.
  std::memset(out, 0, 64);
  const size_t length = std::min<size_t>(LabelLengthOfFsKind(kind), 64);
  if (kind == FS_NTFS) {
    // Counted in UTF-16 units of two bytes, low byte first: "AB" becomes 41 00 42 00.
    const size_t units = std::min<size_t>(static_cast<size_t>(text.length()), length / 2);
    for (size_t i = 0; i < units; ++i) {
      out[2 * i] = static_cast<uint8_t>(text[static_cast<int32_t>(i)] & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>(text[static_cast<int32_t>(i)] >> 8);
    }
    return;
  }
  UConverter* converter = isLinux(kind) ? ansiConverter() : isFat(kind) ? oemConverter() : nullptr;
  if (!converter || length == 0) return;
  // Converted whole into a roomy buffer, then cut to the label length.
  char buffer[1024];
  UErrorCode status = U_ZERO_ERROR;
  ucnv_reset(converter);
  // At most 256 units go in, which leaves four bytes of buffer for each; a conversion that still
  // fails leaves the label zero.
  const int32_t written = text.tempSubString(0, 256).extract(buffer, sizeof buffer, converter, status);
  if (U_FAILURE(status) || written <= 0) return;
  std::memcpy(out, buffer, std::min<size_t>(length, static_cast<size_t>(written)));
}

FXWString fatLabelText(const FXWString& text) {
  FXWString kept;
  for (int32_t i = 0; i < text.length(); ++i) {
    const UChar c = text[i];
    // A blank is dropped as long as nothing has been kept, so blanks that follow only forbidden
    // characters at the start go too.
    if (IsFatLabelCharacter(c) && !(c == u' ' && kept.isEmpty())) kept.append(c);
  }
  return kept;
}

void engineLabelBytes(const FXWString& text, int32_t kind, uint8_t out[64]) {
  // A label typed for another file system (or one the engine read) may hold what FAT forbids: the
  // engine refuses such a label whole, so only what FAT keeps is handed over.
  labelBytesOfText(isFat(kind) ? fatLabelText(text) : text, kind, out);
}

void setEngineText(const FXWString& text) {
  LabelBytes bytes{};
  // The kind comes from the current selection, so the same text can give different bytes for
  // another holder.
  engineLabelBytes(text, static_cast<int32_t>(SelectedFileSystem()), bytes.data());
  OpenOperation::setLabel(bytes);
}

void enableWidget(FX::FXWindow* widget, bool enabled) {
  if (!widget) return;
  if (enabled)
    widget->enable();
  else
    widget->disable();
}

FXWString volumeErrorReason(uint32_t code, const char* engine_text) {
  if (code == 0) return FXWString();
  FXKAppServices* services = FXKAppServices::current();
  // The application's wording comes first; without services, or when they have no text for the
  // code, the engine's own text stands in.
  FXWString why = services ? services->operationText(static_cast<int>(code), engine_text) : FXWString();
  if (why.isEmpty()) why = fromCodepage(engine_text);
  return volumeErrorReason(code, why);
}

FXWString volumeErrorReason(uint32_t code, const FXWString& why) {
  if (code == 0) return FXWString();
  // "Unsupported FS version": the volume is whole, of a layout the engine does not change.
  constexpr uint32_t kUnsupportedVersion = 0x0A;
  FXWString text;
  text.formatMessage(messageText(code == kUnsupportedVersion ? MSG_FS_NOT_CHANGED : MSG_VOLUME_HAS_ERRORS),
                     FXFormattable(why));
  return text;
}

// Unlike volumeErrorReason, this gives only the bare reason and does not treat code 0 as "no
// error"; callers test the code themselves.
FXWString fsErrorWhy(uint32_t code, const char* engine_text, const std::string& features) {
  FXKAppServices* services = FXKAppServices::current();
  FXWString why = services ? services->operationText(static_cast<int>(code), engine_text) : FXWString();
  // The engine's own text already names the refused features after its message.
  if (why.isEmpty()) return fromCodepage(engine_text);
  if (features.empty()) return why;
  return formatMessage2(messageText(MSG_FS_VERSION_FEATURES), why, fromCodepage(features.c_str()));
}

FXWString currentFsErrorWhy(uint32_t code, const char* engine_text) {
  return fsErrorWhy(code, engine_text, SelectedVolumeRefusedFeatures());
}

FXWString currentVolumeErrorReason() {
  const VolumeError error = SelectedVolumeError();
  if (error.code == 0) return FXWString();
  // The refused features are read from the current selection, which must still be the holder the
  // error came from.
  return volumeErrorReason(error.code, currentFsErrorWhy(error.code, error.text.c_str()));
}

FXWString refusedVolumeReason() {
  const VolumeError refusal = LastRefusal();
  // No features are added here, and a refusal with code 0 gives the empty text.
  return volumeErrorReason(refusal.code, refusal.text.c_str());
}
