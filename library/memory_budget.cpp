#include "library/memory_budget.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace {

// On 64-bit Linux the free address space is no constraint; the limit keeps any one buffer within
// what the processors' 32-bit byte counts can describe.
constexpr uint64_t kLimit = 0x7FFF0000;
constexpr uint64_t kPage = 4096;

std::atomic<uint64_t> g_cap{0};

std::string ReadMeminfo() {
  std::string text;
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return text;
  char chunk[4096];
  size_t got;
  while (text.size() < 1 << 20 && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
  std::fclose(f);
  return text;
}

}  // namespace

std::optional<uint64_t> ParseMemAvailable(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemAvailable:";
  size_t at = 0;
  while (true) {
    at = meminfo.find(kKey, at);
    if (at == std::string_view::npos) return std::nullopt;
    if (at == 0 || meminfo[at - 1] == '\n') break;
    at += kKey.size();
  }
  size_t i = at + kKey.size();
  while (i < meminfo.size() && meminfo[i] == ' ') ++i;
  uint64_t kib = 0;
  size_t digits = 0;
  for (; i < meminfo.size() && meminfo[i] >= '0' && meminfo[i] <= '9'; ++i, ++digits) {
    uint64_t d = static_cast<uint64_t>(meminfo[i] - '0');
    if (kib > (UINT64_MAX / 1024 - d) / 10) return std::nullopt;  // would not fit once in bytes
    kib = kib * 10 + d;
  }
  if (digits == 0) return std::nullopt;
  while (i < meminfo.size() && meminfo[i] == ' ') ++i;
  if (meminfo.substr(i, 2) != "kB") return std::nullopt;
  i += 2;
  if (i < meminfo.size() && meminfo[i] != '\n') return std::nullopt;
  return kib * 1024;
}

void SetMemoryBudgetCap(uint64_t bytes) { g_cap.store(bytes); }

uint64_t GetMemoryBudget() {
  // Unknown free memory leaves only the floor, which every processor can work with.
  uint64_t free = ParseMemAvailable(ReadMeminfo()).value_or(0);
  uint64_t budget = std::min(free - free / 3, kLimit);
  if (uint64_t cap = g_cap.load()) budget = std::min(budget, cap);
  budget = std::max(budget, kMemoryBudgetFloor);
  return budget / kPage * kPage;
}
