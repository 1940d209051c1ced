#pragma once
// Engine values turned into the texts the windows show: file-system and partition-type names,
// interface types, serial numbers, CHS positions and volume labels in both directions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/wstring.h"

namespace FX {
class FXWindow;
}
struct UConverter;

// Borrowed catalog text; kind 5 with a FAT width of 12 names FAT12.
const UChar* fileSystemName(int32_t kind, int fatWidth = 0);
FXWString fileSystemChoiceText(int32_t kind);
FXWString fileSystemChoiceHint(int32_t kind);
FXWString interfaceTypeName(uint32_t type);
FXWString partitionTypeName(uint8_t type);
FXWString partitionTypeText(uint8_t type);
FXWString fileSystemAndTypeText(uint8_t type, int32_t kind, int fatWidth = 0);

// 8-bit text through a code-page converter (the default converter when none is given).
FXWString fromCodepage(const char* text, int32_t length, UConverter* converter = nullptr);
FXWString fromCodepage(const char* text, UConverter* converter = nullptr);
// {0} and {1} of the pattern replaced by the two texts.
FXWString formatMessage2(const FXWString& pattern, const FXWString& first, const FXWString& second);

struct chs_text {
  uint32_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 0;
};
// The CHS position of a sector on the disk of the engine's current holder; the engine's
// selection is as before afterwards.
chs_text chsOfSector(uint32_t sector);

// The volume serial of the engine's current holder, grouped as its file system shows it.
FXWString serialNumberText();

// UTF-16 units as the typed layer answers them (a disk's system name, a volume's path).
FXWString fromUtf16(const std::u16string& units);

// A volume label from the engine's bytes; null bytes read the current holder's label, kind 0
// means the current holder's file system.
FXWString engineTextToString(const void* label = nullptr, int32_t kind = 0);
// The label bytes a text gives for a file-system kind (64 bytes, zero-filled).
void labelBytesOfText(const FXWString& text, int32_t kind, uint8_t out[64]);
// What of a text a FAT label keeps: the characters FAT allows, without leading blanks.
FXWString fatLabelText(const FXWString& text);
// The bytes the engine takes as the label for a file-system kind (for FAT, what fatLabelText keeps).
void engineLabelBytes(const FXWString& text, int32_t kind, uint8_t out[64]);
// Hands a volume label to the engine for its current holder (for FAT, what fatLabelText keeps).
void setEngineText(const FXWString& text);

void enableWidget(FX::FXWindow* widget, bool enabled);

// Why the engine will not move, resize, copy or label a volume: the file system's own error (its
// code and English text, as ENGINE_FS_ERROR and ENGINE_RESIZER_ERROR answer them) in the words the
// person reads; a layout the engine does not change is told apart from errors to check.
FXWString volumeErrorReason(uint32_t code, const char* engine_text);
// The same with the reason already in the person's words.
FXWString volumeErrorReason(uint32_t code, const FXWString& why);
// The current holder's file-system error (ENGINE_FS_ERROR and its text) in the person's words,
// with the features that stop the engine named after it when the volume is of a version the
// engine does not change (ENGINE_FS_REFUSED_FEATURES).
FXWString currentFsErrorWhy(uint32_t code, const char* engine_text);
// The same for a file-system error read before, with the features it refuses (may be empty).
FXWString fsErrorWhy(uint32_t code, const char* engine_text, const std::string& features);
// The same for the engine's current holder (ENGINE_FS_ERROR); empty when it has no error.
FXWString currentVolumeErrorReason();
// The same for the message of the engine's last refusal (ENGINE_RESIZER_ERROR).
FXWString refusedVolumeReason();
