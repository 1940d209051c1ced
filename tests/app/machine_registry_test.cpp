// The machine-wide settings: values kept per key path in the machine's settings file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/machine_registry.h"
#include "tests/support/temp_dir.h"

namespace tabulon::test {
namespace {

std::string u8(const FXWString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

class MachineRegistry : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TABULON_MACHINE_SETTINGS", dir.file("machine.ini").c_str(), 1); }
  void TearDown() override { unsetenv("TABULON_MACHINE_SETTINGS"); }
  TempDir dir;
  FXKMachineRegistry registry{FXWString(u"Kestrin"), FXWString(u"Tabulon")};
};

TEST_F(MachineRegistry, ValuesComeBackUnderTheirKeyAndMissingOnesGiveTheDefault) {
  const FXWString fallback(u"none");
  EXPECT_EQ(u8(registry.readString(FXWString(u"MAIN"), FXWString(u"Password"), fallback)), "none") << "no file";
  ASSERT_TRUE(registry.writeString(FXWString(u"MAIN"), FXWString(u"Password"), FXWString(u"x\u00e9y z")));
  ASSERT_TRUE(registry.writeString(FXWString(u"SETTINGS"), FXWString(u"HelpFile"), FXWString()));
  struct Row {
    const char16_t *section, *name;
    const char* value;
  } rows[] = {
      {u"MAIN", u"Password", "x\u00e9y z"},
      {u"MAIN", u"Other", "none"},
      {u"SETTINGS", u"Password", "none"},
      {u"SETTINGS", u"HelpFile", "none"},  // an empty value is as good as none
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(u8(FXWString(row.section)) + "/" + u8(FXWString(row.name)));
    FXKMachineRegistry again(FXWString(u"Kestrin"), FXWString(u"Tabulon"));
    EXPECT_EQ(u8(again.readString(FXWString(row.section), FXWString(row.name), fallback)), row.value);
  }
  EXPECT_EQ(u8(registry.keyPath(FXWString(u"MAIN"))), "SOFTWARE\\Kestrin\\Tabulon\\MAIN");
  EXPECT_EQ(u8(registry.keyPath(FXWString())), "SOFTWARE\\Kestrin\\Tabulon");
  FXKMachineRegistry other(FXWString(u"Kestrin"), FXWString(u"Other"));
  EXPECT_EQ(u8(other.readString(FXWString(u"MAIN"), FXWString(u"Password"), fallback)), "none")
      << "another application's key";
}

TEST_F(MachineRegistry, AnUnwritableFileIsReported) {
  setenv("TABULON_MACHINE_SETTINGS", dir.file("no/such/folder/machine.ini").c_str(), 1);
  EXPECT_FALSE(registry.writeString(FXWString(u"MAIN"), FXWString(u"Password"), FXWString(u"x")));
}

}  // namespace
}  // namespace tabulon::test
