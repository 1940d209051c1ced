#pragma once
// How many bytes a processor may take for its copy buffers.
#include <cstdint>
#include <optional>
#include <string_view>

// The least budget there is: a caller whose work fits it need not ask.
inline constexpr uint64_t kMemoryBudgetFloor = 0x400000;

// Two thirds of the available physical memory, at most 0x7FFF0000 and at most the cap, never
// below kMemoryBudgetFloor, rounded down to a multiple of 4096.
uint64_t GetMemoryBudget();

// Lets tests and benchmarks pin the budget below what the machine offers; 0 removes the cap.
void SetMemoryBudgetCap(uint64_t bytes);

// The MemAvailable line of /proc/meminfo text, in bytes; nothing when absent or malformed.
std::optional<uint64_t> ParseMemAvailable(std::string_view meminfo);
