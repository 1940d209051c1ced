#pragma once
// One value of the engine's open operation, set the way every bound control does: a value the
// engine refuses (which would leave the operation unfilled, and OK would queue nothing sensible)
// is taken back; a place or size the engine aligns is set again as aligned, so what the engine
// keeps as asked is what it shows, and the next change starts from there.
#include <cstdint>

#include "engine/typed/open_operation.h"

// Sets the value (cut to the interface's 32 bits). True when the operation is filled afterwards.
bool commandContextValue(OperationValue value, int64_t to);
