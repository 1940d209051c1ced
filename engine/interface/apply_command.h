#pragma once
// The body of a command for work that holds the engine lock already (a journal record carried
// out, a value-stack restore, the stored resizes applied): what EngineCommand runs once it holds
// the lock, without entering the door a second time.
#include <cstdint>

uint32_t ApplyCommand(uint32_t code, uint32_t value);
