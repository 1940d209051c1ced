#pragma once
// What a FAT volume label may hold. dosfstools' checker throws away a label with any other byte
// (a byte of 128 or more included, whatever the code page), and DOS and Windows refuse one when
// it is typed; the label field and every path of the engine that writes a FAT label keep to this
// one rule.
#include <cstdint>

// A character of a FAT label: a code point of the typed text or a byte of the label. Printable
// ASCII only (32 to 126), and none of * ? . , ; : / \ | + = < > [ ] ".
bool IsFatLabelCharacter(uint32_t c);
// The 11 label bytes as the root's label entry holds them (a zero byte counts as a blank): every
// byte a label character, and no blank before the first other one. All blanks is no label.
bool IsValidFatLabel(const uint8_t* label);
