#pragma once
// Shared set-up of the text tests: the English locale, the catalog the build made, the text formats.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "app/catalog.h"
#include "app/text_format.h"

class TextEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    ASSERT_EQ(loadMessageCatalogFile(TABULON_CATALOG_PATH), CatalogError::kOk)
        << "the build makes " TABULON_CATALOG_PATH " (target tabulon_catalog)";
    ASSERT_TRUE(initTextFormats());
  }
  void TearDown() override { releaseTextFormats(); }
};

inline ::testing::Environment* const kTextEnvironment = ::testing::AddGlobalTestEnvironment(new TextEnvironment);
