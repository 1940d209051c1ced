#pragma once
// What opening the operation context and setting its parameters (op_context.cpp) ask of the
// placement (op_context_place.cpp); RecomputeContext itself is in op_context.h.
#include <cstdint>

class holder;

// The holder's extent; a logical partition's widened down to its table level when that lies lower.
void HolderExtent(holder* h, uint32_t* begin, uint32_t* size);
// Gives back the letter the context took.
void ReleaseContextLetter();
// The context no longer copies: a copy becomes a create, a rebuild of its own holder a format.
void DropCopySource();
// The result replaces an existing partition (t), or no longer does (null).
void SetTargetHolder(holder* t);
