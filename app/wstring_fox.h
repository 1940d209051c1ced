#pragma once
// Where FXWString meets the toolkit: the stream form and the one UTF-16 <-> UTF-8 conversion pair.
// FOX's headers expect their prerequisites to be included first.
#include <cstdarg>

#include <fxdefs.h>
#include <FXHash.h>
#include <FXString.h>
#include <FXStream.h>

#include "app/wstring.h"

// Count of UTF-16 units as an unsigned 32-bit little-endian value, then the units, two bytes each,
// little-endian; written as raw bytes so the form does not depend on the stream's byte order.
FX::FXStream& operator<<(FX::FXStream& store, const FXWString& s);
// Reads the same form and appends the units to `s`.
FX::FXStream& operator>>(FX::FXStream& store, FXWString& s);

FX::FXString toFXString(const FXWString& s);
FXWString fromFXString(const FX::FXString& s);
