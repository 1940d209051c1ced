// The engine's errors as the person reads them: each error's catalog text, in the catalog's
// language, the details the engine adds kept.
#include "program/error_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/catalog.h"
#include "tests/app/catalog_fixture.h"

namespace {

std::string u8(const FXWString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

FXWString wide(const std::string& s) { return FXWString::fromUTF8(s); }

class EngineErrorText : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH)); }
  void TearDown() override { initMessageCatalog(TABULON_CATALOG_PATH); }
};

// Every error of the table has a catalog text, and it is what the person reads for the error; a
// pattern of details has its place for them.
TEST_F(EngineErrorText, EveryErrorHasACatalogText) {
  constexpr uint32_t kNoDetails = kMessageCount;
  const struct {
    const char* name;
    int code;
    uint32_t text;
    uint32_t details;
    const char* english;
  } errors[] = {
#define ENGINE_ERROR(name, code, code_byte, text_row, details_row, english) {#name, code, text_row, details_row, english},
#include "library/engine_errors.def"
#undef ENGINE_ERROR
  };
  std::set<int> codes;
  for (const auto& e : errors) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(codes.insert(e.code).second) << "a code of two errors";
    EXPECT_NE(e.code, 1) << "code 1 is the internal errors'";
    EXPECT_FALSE(u8(messageText(e.text)).empty());
    if (e.details != kNoDetails) {
      EXPECT_NE(u8(messageText(e.details)).find("{0}"), std::string::npos);
      EXPECT_FALSE(u8(engineErrorText(e.code, wide(std::string(e.english) + ": details"))).empty());
    }
    if (e.details != e.text) {
      EXPECT_EQ(u8(engineErrorText(e.code, wide(e.english))), u8(messageText(e.text)));
    }
  }
  // The engine's text of an internal error is all the person is shown of it.
  EXPECT_TRUE(engineErrorText(1, wide("Internal error: unhandled exception")).isEmpty());
}

// Errors that once had no catalog text and reached the person in the engine's English, with the
// engine's text as it raises them (two of them carry details after their words).
const struct {
  int code;
  const char* engine_text;
  const char* details;
} kOnceEnglish[] = {
    {0x11, "Group descriptor corrupted", nullptr},
    {0x22, "Operation canceled by user", nullptr},
    {0x24, "the disk changed since it was read", nullptr},
    {0x24, "the disk changed since it was read: its size is now 2048 sectors", "its size is now 2048 sectors"},
    {0x25, "a partition of the disk was taken into use since the disks were read", nullptr},
    {0x25, "a partition of the disk was taken into use since the disks were read: mounted on /mnt",
     "mounted on /mnt"},
};

// In the shipped (English) catalog they read as the engine's own English did, details and all.
TEST_F(EngineErrorText, ErrorsOnceShownInEnglishReadAsBefore) {
  for (const auto& c : kOnceEnglish) {
    SCOPED_TRACE(c.engine_text);
    EXPECT_EQ(u8(engineErrorText(c.code, wide(c.engine_text))), c.engine_text);
  }
}

// A catalog in another language: each of its texts says which row it is, and takes details.
TEST_F(EngineErrorText, ErrorsOnceShownInEnglishAreShownInTheCatalogsLanguage) {
  CatalogFixture translated;
  for (uint32_t n = 0; n < kMessageCount; ++n) {
    const FXWString text = wide("übersetzt " + std::to_string(n) + " {0}");
    translated.wide[n] = std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
  }
  ASSERT_EQ(loadMessageCatalog(translated.bytes()), CatalogError::kOk);
  for (const auto& c : kOnceEnglish) {
    SCOPED_TRACE(c.engine_text);
    const std::string shown = u8(engineErrorText(c.code, wide(c.engine_text)));
    EXPECT_EQ(shown.rfind("übersetzt ", 0), 0u) << shown;
    if (c.details) {
      EXPECT_NE(shown.find(c.details), std::string::npos) << shown;
    }
  }
}

}  // namespace
