#pragma once
// The engine's errors as the person reads them: the catalog's text of each error the engine raises.
#include "app/wstring.h"

// The catalog's text of the engine's error code. engine_text is the engine's own English of the
// error, which may carry details after its words; a catalog text that takes the details gets them.
// Empty for a code the catalog has no text for: the internal errors, which name the unit they
// come from and are shown in the engine's words.
FXWString engineErrorText(int code, const FXWString& engine_text);
