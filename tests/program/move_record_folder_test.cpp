#include "program/move_record_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/catalog.h"
#include "generic/move/move_record.h"
#include "program/application.h"
#include "tests/support/temp_dir.h"

using tabulon::test::TempDir;

namespace {

// HOME as the test found it, put back when the case ends.
class HomeKept {
 public:
  HomeKept() : had_(std::getenv("HOME") != nullptr), was_(had_ ? std::getenv("HOME") : "") {}
  ~HomeKept() {
    if (had_) {
      setenv("HOME", was_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    resizer::SetMoveRecordFolder("");
  }

 private:
  bool had_;
  std::string was_;
};

TEST(MoveRecordFolder, LiesBesideTheProgramsSettingsInTheHomeFolder) {
  const struct {
    const char* home;
    const char* folder;
  } rows[] = {
      {"/home/ana", "/home/ana/.foxrc/Kestrin/Tabulon.moves"},
      {"/root", "/root/.foxrc/Kestrin/Tabulon.moves"},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.home ? row.home : "(no HOME)");
    EXPECT_EQ(MoveRecordFolderIn(row.home), row.folder);
  }
}

// The program's start works the folder out from the home folder and hands it down; it is the
// folder from then on, whatever the environment says later.
TEST(MoveRecordFolder, TheProgramsStartHandsTheHomeFoldersRecordFolderDown) {
  const HomeKept kept;
  ASSERT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH));
  TempDir dir;
  setenv("HOME", dir.path().c_str(), 1);
  resizer::SetMoveRecordFolder("");
  {
    FXKSectroApp app;
  }
  const std::string handed = dir.path() + "/.foxrc/Kestrin/Tabulon.moves";
  EXPECT_EQ(resizer::MoveRecordFolder(), handed);
  setenv("HOME", dir.file("elsewhere").c_str(), 1);
  EXPECT_EQ(resizer::MoveRecordFolder(), handed) << "the moves never read the environment themselves";
  // A record is kept where it was handed down.
  resizer::move_record record;
  record.identity = "handed-down";
  record.from = 100;
  record.to = 200;
  record.count = 50;
  ASSERT_TRUE(resizer::SaveMoveRecord(record));
  EXPECT_EQ(resizer::MoveRecordPath("handed-down"), handed + "/handed-down.move");
  EXPECT_EQ(resizer::LoadMoveRecords().size(), 1u);
}

// Without a home folder there is no folder to hand down: the one handed before goes too, so that
// no move needing a record writes anything.
TEST(MoveRecordFolder, WithoutAHomeFolderNoneIsHandedDown) {
  const HomeKept kept;
  TempDir dir;
  resizer::SetMoveRecordFolder(dir.file("earlier"));
  unsetenv("HOME");
  HandDownMoveRecordFolder();
  EXPECT_EQ(resizer::MoveRecordFolder(), "");
  setenv("HOME", "", 1);
  HandDownMoveRecordFolder();
  EXPECT_EQ(resizer::MoveRecordFolder(), "");
}

}  // namespace
