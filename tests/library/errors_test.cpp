/*
 * Checks how exceptions become messages at the CatchToMessage boundary, how internal messages are
 * built, and that the guard puts the new handler back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "library/errors.h"

using namespace resizer;

// Success is a null message, so callers can tell it from failure by the pointer alone. Throwing 42
// shows that the boundary also stops values not derived from std::exception.
TEST(Errors, BoundaryTurnsEscapesIntoMessages) {
  struct Case {
    const char* name;
    void (*body)();
    Message expected;
  } cases[] = {
      {"success", [] {}, nullptr},
      {"family member", [] { throw InvalidFileSystem(); }, msg::kInvalidFormat},
      {"superblock", [] { throw ErrorInSuperblock(msg::kUnsupportedVersion); }, msg::kUnsupportedVersion},
      {"foreign exception", [] { throw std::runtime_error("x"); }, msg::kUnhandledException},
      {"not an exception object", [] { throw 42; }, msg::kUnhandledException},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CatchToMessage(c.body), c.expected);
  }
  EXPECT_STREQ(MessageText(msg::kUnhandledException), "Internal error: unhandled exception");
  EXPECT_EQ(MessageCode(msg::kUnhandledException), kCodeInternal);
}

TEST(Errors, InternalMessageNamesItsUnitAndIsOneObjectPerSite) {
  Message first = nullptr;
  try {
    RESIZER_INTERNAL("generic", "fs", "unaligned read");
  } catch (const Error& e) {
    first = e.message();
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(MessageCode(first), 1);
  EXPECT_STREQ(MessageText(first), "Internal error: unaligned read in generic\\fs");
  Message other = RESIZER_INTERNAL_MESSAGE("generic", "fs", "unaligned read");
  EXPECT_STREQ(other, first);
  // Equal text does not mean equal pointers: each use of the macro has its own object, so internal
  // messages from different sites cannot be matched by address.
  EXPECT_NE(other, first);
}

TEST(Errors, AllocationFailureInsideTheGuardIsNotEnoughMemoryAndHandlerIsRestored) {
  std::new_handler before = std::get_new_handler();
  // Calls the installed handler directly, which imitates a failed allocation without using up
  // memory. It relies on the guard having set a handler, since calling a null one is undefined.
  Message m = CatchToMessage([] { std::get_new_handler()(); });
  EXPECT_EQ(m, msg::kNotEnoughMemory);
  EXPECT_EQ(std::get_new_handler(), before);
}
