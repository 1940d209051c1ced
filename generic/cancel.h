#pragma once
// The engine's cancel flag: the only engine value another thread writes (the GUI thread sets it
// through the cancel-flag command while a worker runs). Every command clears it on entry; sector
// I/O of the file-system processors tests it after each transfer.
#include <atomic>
#include <cstdint>

using cancel_flag = std::atomic<uint8_t>;

extern cancel_flag engine_cancel_flag;
