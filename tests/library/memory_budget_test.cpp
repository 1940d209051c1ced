/*
 * Checks the memory budget against fixed bounds and against what the machine has available, and
 * checks the parser that supplies that figure. The budget test feeds the real /proc/meminfo
 * through the parser and then sets one cap after another, while the parser test runs on fixed
 * texts only. The cap outlives the call that sets it, so the fixture puts it back to 0, no cap,
 * after each test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "library/memory_budget.h"

namespace {

class MemoryBudget : public testing::Test {
 protected:
  void TearDown() override { SetMemoryBudgetCap(0); }
};

TEST_F(MemoryBudget, StaysWithinItsBounds) {
  std::ifstream in("/proc/meminfo");
  std::stringstream text;
  text << in.rdbuf();
  std::optional<uint64_t> available = ParseMemAvailable(text.str());
  // Fatal, because the bounds below dereference the value.
  ASSERT_TRUE(available.has_value()) << "this machine's /proc/meminfo should parse";

  struct Case {
    const char* name;
    uint64_t cap;
    uint64_t at_least, at_most;
  } cases[] = {
      {"no cap", 0, 0x400000, 0x7FFF0000},
      {"cap below the floor gives the floor", 1, 0x400000, 0x400000},
      {"cap not on a page boundary", 0x600000 + 100, 0x400000, 0x600000},
      {"cap above the limit", uint64_t{1} << 40, 0x400000, 0x7FFF0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMemoryBudgetCap(c.cap);
    uint64_t budget = GetMemoryBudget();
    EXPECT_GE(budget, c.at_least);
    EXPECT_LE(budget, c.at_most);
    // Rounds the two thirds up and adds 64 MB, since memory may be freed between the reading above
    // and the call. With 300 MB available the bound is 300 - 100 + 64 = 264 MB.
    EXPECT_LE(budget, std::max<uint64_t>(0x400000, *available - *available / 3 + (64 << 20)))
        << "two thirds of what is available, allowing for other processes";
    EXPECT_EQ(budget % 4096, 0u);
  }
  // Two thirds of 64 MB is still far above 6 MB, so only here can the result be exact: the cap
  // 0x600000 + 100 rounded down to a 4096-byte page.
  if (*available > (64 << 20)) {
    SetMemoryBudgetCap(0x600000 + 100);
    EXPECT_EQ(GetMemoryBudget(), 0x600000u) << "the cap wins when memory is plentiful";
  }
}

TEST_F(MemoryBudget, MeminfoParserRefusesMalformedText) {
  struct Case {
    const char* name;
    const char* text;
    // nullopt means refused. A kB is 1024 bytes, so 18014398509481984 kB, which is 2^54, would be
    // 2^64 bytes and overflow, while one kB less still fits.
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"usual layout", "MemTotal:       16000 kB\nMemFree:  10 kB\nMemAvailable:    2048 kB\nBuffers: 1 kB\n", 2048 * 1024},
      {"first line, no newline", "MemAvailable: 3 kB", 3072},
      {"absent", "MemTotal: 5 kB\nMemFree: 4 kB\n", std::nullopt},
      {"only inside another name", "XMemAvailable: 5 kB\n", std::nullopt},
      {"later line after a decoy", "XMemAvailable: 5 kB\nMemAvailable: 6 kB\n", 6144},
      {"no number", "MemAvailable:  kB\n", std::nullopt},
      {"cut before the unit", "MemAvailable: 123", std::nullopt},
      {"other unit", "MemAvailable: 123 MB\n", std::nullopt},
      {"trailing junk", "MemAvailable: 123 kBx\n", std::nullopt},
      {"negative", "MemAvailable: -5 kB\n", std::nullopt},
      {"too large for bytes", "MemAvailable: 18014398509481984 kB\n", std::nullopt},
      {"largest that fits", "MemAvailable: 18014398509481983 kB\n", uint64_t{18014398509481983} * 1024},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseMemAvailable(c.text), c.bytes);
  }
}

}  // namespace
