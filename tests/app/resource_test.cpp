#include "app/resource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/zip.h"
#include "tests/support/temp_dir.h"

namespace {

using tabulon::test::RunCommand;
using tabulon::test::ShellQuote;
using tabulon::test::TempDir;

void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A program directory: `prog` stands for the program file; resources are served as for it.
class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = home_.file("prog");
    Write(program_, "\x7f" "ELF program bytes");
    setResourceProgram(std::u16string(program_.begin(), program_.end()));
  }
  void TearDown() override { setResourceProgram(u""); }

  // Zips the named members (name=content) into `archive` inside the program's directory.
  void Zip(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& members) {
    TempDir staging;
    std::string names;
    for (const auto& [name, content] : members) {
      Write(staging.file(name), content);
      names.append(" ").append(ShellQuote(name));
    }
    int rc = -1;
    RunCommand("cd " + ShellQuote(staging.path()) + " && zip -q -X " + ShellQuote(archive) + names, &rc);
    ASSERT_EQ(rc, 0);
  }

  TempDir home_;
  std::string program_;
};

TEST_F(ResourceTest, APlainFileBesideTheProgramWinsOverTheArchive) {
  Zip(program_ + ".dat", {{"splash.png", "from the archive"}, {"other.png", "archived"}});
  Write(home_.file("splash.png"), "plain file");
  EXPECT_EQ(AsText(loadResource("splash.png")), "plain file");
  EXPECT_EQ(AsText(loadResource("other.png")), "archived");
}

TEST_F(ResourceTest, TheDatArchiveWinsOverOneAppendedToTheProgram) {
  Zip(home_.file("inner.zip"), {{"keyboard.kbd", "appended"}});
  Write(program_, Read(program_) + Read(home_.file("inner.zip")));
  Zip(program_ + ".dat", {{"keyboard.kbd", "dat file"}});
  EXPECT_EQ(AsText(loadResource("keyboard.kbd")), "dat file");
}

TEST_F(ResourceTest, AnArchiveAppendedToTheProgramServesWithoutADatFile) {
  Zip(home_.file("inner.zip"), {{"keyboard.kbd", "appended"}});
  Write(program_, Read(program_) + Read(home_.file("inner.zip")));
  EXPECT_EQ(AsText(loadResource("KEYBOARD.KBD")), "appended") << "member names ignore ASCII case";
  EXPECT_TRUE(loadResource("missing").empty());
}

TEST_F(ResourceTest, TheArchiveChosenFirstStaysForTheRun) {
  Zip(program_ + ".dat", {{"a", "first"}});
  EXPECT_EQ(AsText(loadResource("a")), "first");
  ASSERT_EQ(unlink((program_ + ".dat").c_str()), 0);
  EXPECT_EQ(AsText(loadResource("a")), "first") << "the open archive keeps serving";
}

TEST_F(ResourceTest, EmptyMissingAndUnsafeNames) {
  Write(home_.file("empty.png"), "");
  Write(home_.file("Exact"), "x");
  EXPECT_TRUE(loadResource("empty.png").empty());
  EXPECT_TRUE(loadResource("exact").empty()) << "plain files match their exact name only";
  // Names never lead out of the program's directory.
  Write(home_.path() + "/../outside-" + std::to_string(getpid()), "outside");
  EXPECT_EQ(fileOpenHook(("../outside-" + std::to_string(getpid())).c_str()), nullptr);
  unlink((home_.path() + "/../outside-" + std::to_string(getpid())).c_str());
  EXPECT_EQ(fileOpenHook("/etc/passwd"), nullptr);
  EXPECT_EQ(fileOpenHook(".."), nullptr);
  EXPECT_EQ(fileOpenHook(""), nullptr);
  EXPECT_EQ(fileOpenHook(nullptr), nullptr);
}

// A name with bytes above 127 finds the member of those bytes, and the plain file the layer the
// program was built with names by them: the file of those very bytes where names are bytes; through
// the Windows-path layer the file named by their Latin-1 reading, which that layer keeps in UTF-8.
TEST_F(ResourceTest, NamesAboveAsciiKeepTheirBytes) {
#if TABULON_WIN_FILE_LAYER
  Write(home_.file("caf\xC3\xA9.png"), "plain");
#else
  Write(home_.file("caf\xE9.png"), "plain");
#endif
  EXPECT_EQ(AsText(loadResource("caf\xE9.png")), "plain");
  Zip(program_ + ".dat", {{"n\xE9", "member"}});
  EXPECT_EQ(AsText(loadResource("n\xE9")), "member");
}

// The working directory is not searched, whatever it holds.
TEST_F(ResourceTest, TheWorkingDirectoryIsNeverSearched) {
  TempDir elsewhere;
  Write(elsewhere.file("splash.png"), "rogue");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  const std::vector<uint8_t> got = loadResource("splash.png");
  std::filesystem::current_path(before);
  EXPECT_TRUE(got.empty());
}

// A member that fails its check is still handed over with the failure, so the caller can refuse it.
TEST_F(ResourceTest, ADamagedMemberReportsItsError) {
  Zip(program_ + ".dat", {{"sectro.msg", std::string(3000, 'm')}});
  std::string archive = Read(program_ + ".dat");
  const size_t central = archive.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  archive[central + 16] ^= 1;  // the CRC in both headers
  archive[14] ^= 1;
  Write(program_ + ".dat", archive);
  int32_t error = 0;
  const std::vector<uint8_t> got = loadResource("sectro.msg", &error);
  EXPECT_EQ(got.size(), 3000u);
  EXPECT_EQ(error, kFileBadFormat);
}

// The build packs the catalog into the inspector's data archive.
TEST(DataArchive, TheBuildPacksTheCatalogBesideTheProgram) {
  const std::string build = TABULON_BINARY_DIR;
  const std::string dat = build + "/tools/inspect/tabulon-inspect.dat";
  std::unique_ptr<si_file> f(current_dir()->openFile(std::u16string(dat.begin(), dat.end()).c_str()));
  auto* file = dynamic_cast<ri_file*>(f.get());
  ASSERT_TRUE(file) << dat;
  zip_file zip(file);
  ASSERT_EQ(zip.error, kFileNoError);
  std::unique_ptr<si_file> member(zip.openFile(u"sectro.msg"));
  ASSERT_TRUE(member);
  std::string bytes(member->size(), '\0');
  uint32_t count = 0;
  member->read(bytes.data(), static_cast<uint32_t>(bytes.size()), count);
  EXPECT_EQ(member->error, kFileNoError);
  EXPECT_EQ(bytes, Read(build + "/sectro.msg"));
  int rc = -1;
  const std::string test = RunCommand("unzip -tq " + ShellQuote(dat), &rc);
  EXPECT_EQ(rc, 0) << test;
}

}  // namespace
