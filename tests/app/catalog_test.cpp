/*
 * Checks the message catalog from its binary layout up to the numbers the source code asks for.
 * Most tests build a file with CatalogFixture, alter some bytes, load it, and then read texts back
 * by number. The loaded catalog is shared by the whole process, so the CatalogTest fixture reloads
 * the shipped one after each of its tests. Other tests drive the real lookup at start-up, the
 * inspector and the catalog compiler through shell commands in temporary directories. The last
 * group ties numbers, names and patterns to the shipped texts, so a changed catalog or constant
 * shows up here.
 */
#include "app/catalog.h"

#include <gtest/gtest.h>
#include <unicode/msgfmt.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/resource.h"
#include "library/endian.h"
#include "platform/testing/os_fakes.h"
#include "tests/app/catalog_fixture.h"
#include "tests/app/text_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Brings ICU text to UTF-8 so that it compares with plain literals and prints readably in a failed
// check. toUTF8String appends to its argument, hence the fresh empty string.
std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Reads a whole file without translating bytes; the empty second argument is the end-of-stream
// iterator. A file that cannot be opened gives an empty vector and no error.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each refused fixture must leave the shipped catalog in place.
class CatalogTest : public ::testing::Test {
 protected:
  // A test that loads a fixture or forgets the catalogs changes what later tests would read, so
  // the shipped file is loaded again here. A failure to load it is reported against the test that
  // just ran.
  void TearDown() override { ASSERT_EQ(loadMessageCatalogFile(TABULON_CATALOG_PATH), CatalogError::kOk); }
};

// Samples both kinds of text, then the three answers a lookup can give: a text, an empty text, and
// null for a number past the end or of the other kind.
TEST_F(CatalogTest, ShippedCatalogLoads) {
  EXPECT_EQ(utf8(messageText(401)), " bytes");
  EXPECT_EQ(utf8(messageText(1652)), "YellowGreen");
  EXPECT_STREQ(messageText8(373), "cp850");
  EXPECT_STREQ(messageText8(374), "iso-8859-1");
  EXPECT_STREQ(messageText8(852), "1");
  EXPECT_STREQ(messageText8(1421), "en_US");
  ASSERT_NE(messageTable(150), nullptr);
  // An entry with no characters is still an entry: the pointer is not null and its first unit is
  // the terminator. Null is kept for numbers that have no text of the kind asked for.
  EXPECT_EQ(messageTable(150)[0], 0);
  EXPECT_EQ(utf8(messageText(1206)), "Kestrin\u00A0Tabulon is ready to proceed with physical data processing. "
                                      "Here is the list of operations to be completed.");
  EXPECT_EQ(utf8(messageText(1530)), "Undo {0} {1\taction\tactions}");
  // Numbers run from 0 to kMessageCount - 1, so the count itself is the first one out of range.
  EXPECT_EQ(messageTable(kMessageCount), nullptr);
  EXPECT_EQ(messageTable(373), nullptr);  // an 8-bit entry is no UTF-16 text
  EXPECT_EQ(messageText8(401), nullptr);
}

// Texts that other parts of the program quote by number, as the catalog must hold them: typos,
// no-break spaces and private-use marks included.
TEST_F(CatalogTest, QuotedTextsStandVerbatim) {
  // The text is compared after conversion to UTF-8, so a literal here must spell out special
  // characters as escapes. A no-break space typed as an ordinary space would fail the comparison.
  struct Case {
    uint32_t n;
    const char* text;
  } cases[] = {
      {560, "Operation {0} of {1}{2,choice,0#|0< (\uF800<bold>Reboot required</bold>\uF800)}\n"
            "<tabpoint value=30><bold>{3}\n</bold>"},
      {945, "&About...\t\t About Kestrin\u00A0Tabulon\u00AE"},
      {1600, "&Delete partitions"},
      {1602, "Deleted partitions can not be restored!"},
      {1603, "Delete partitions and de&stroy data. Enter the number of overwritting passes:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text " + std::to_string(c.n));
    EXPECT_EQ(utf8(messageText(c.n)), c.text);
  }
  // A long pattern whose lone apostrophe the formatter must keep as it stands.
  FXWString warning;
  // ICU takes an apostrophe as a quote only where it stands before a brace or is doubled, so the
  // one in "it's" has to come through while the file system name is still filled in. Checking the
  // start and a later phrase shows that the text was not cut or quoted in between.
  warning.formatMessage(messageText(863), FXFormattable(u"Ext2"));
  EXPECT_TRUE(utf8(warning).starts_with("You are about to parameters of <bold>Ext2</bold> partition.\n\n"));
  EXPECT_NE(utf8(warning).find("please follow it's instructions as   described"), std::string::npos);
}

// Reads the shipped file's raw fields instead of going through the loader: the count at byte 0,
// the size of the text area at byte 4, then one 4-byte offset per entry from byte 8. Offsets are
// relative to the start of the text area, not of the file.
TEST_F(CatalogTest, ShippedFileHasNoTrailerAndOddEightBitOffsets) {
  std::vector<uint8_t> file = readFile(TABULON_CATALOG_PATH);
  // The two header fields below are read straight from the buffer, so at least their 8 bytes must
  // be there. This also stops the test if the file could not be read.
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(le32(file.data() + 0), kMessageCount);
  const size_t area = catalog_layout::TextAreaStart(kMessageCount);
  // Header, offset table and text area must add up to the file's size exactly; even one byte more
  // would be refused as trailing.
  EXPECT_EQ(file.size(), area + le32(file.data() + 4));
  EXPECT_EQ(file.back(), 0);  // the last 8-bit text's NUL ends the file
  // "cp1252" and its NUL take 7 bytes, so the next 8-bit entry starts at an odd offset.
  EXPECT_EQ(le32(file.data() + 8 + 4 * 373) % 2, 1u);
}

// The fixture lays out a complete file for whatever count it is given, so its sizes and offsets
// agree and only the count is wrong. With 0 the file is the bare 8-byte header, and that too must
// be reported as a wrong count, not as a short file.
TEST_F(CatalogTest, CountMustBeExact) {
  for (uint32_t count : {1652u, 1654u, 1560u, 0u}) {
    SCOPED_TRACE(count);
    CatalogFixture f;
    f.count = count;
    EXPECT_EQ(loadMessageCatalog(f.bytes()), CatalogError::kWrongCount);
  }
}

// Makes each bad file from one good file by a single change, so the error that comes back can only
// belong to that change.
TEST_F(CatalogTest, ShortOversizedAndInconsistentFilesAreRefused) {
  CatalogFixture f;
  f.wide[401] = u" bytes";
  f.narrow[373] = "cp850";
  const std::vector<uint8_t> good = f.bytes();
  // Proves that the base file is accepted, without which the refusals below would say nothing. It
  // also puts the fixture in force as the catalog that must survive them.
  ASSERT_EQ(loadMessageCatalog(good), CatalogError::kOk);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    CatalogError want;
  };
  std::vector<Case> cases;
  cases.push_back({"empty file", {}, CatalogError::kShort});
  // Six bytes hold the count but only half of the text area's size.
  cases.push_back({"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 6), CatalogError::kShort});
  // 100 bytes are the 8-byte header and the first 23 offsets (92 / 4), so the table ends long
  // before the count says it should.
  cases.push_back({"offsets cut", std::vector<uint8_t>(good.begin(), good.begin() + 100), CatalogError::kShort});
  cases.push_back({"text area cut", std::vector<uint8_t>(good.begin(), good.end() - 1), CatalogError::kShort});
  std::vector<uint8_t> trailing = good;
  // The size field is left alone, so the file is one byte longer than its header accounts for.
  trailing.push_back(0);
  cases.push_back({"a byte after the text area", trailing, CatalogError::kTrailingBytes});
  std::vector<uint8_t> huge = good;
  // The size is close to the 32-bit limit on purpose: added to the header and table in 32 bits it
  // would wrap round to a small number, and the file would look too long instead of too short. The
  // sum has to be made in a wider type or the comparison turned round.
  put_le32(huge.data() + 4, 0xFFFFFFF0u);
  cases.push_back({"text bytes beyond the file", huge, CatalogError::kShort});
  std::vector<uint8_t> outside = good;
  // An offset equal to the area's size points at the first byte after it. Valid offsets are
  // strictly smaller, so this is the nearest value that must be refused.
  put_le32(outside.data() + 8 + 4 * 10, le32(good.data() + 4));
  cases.push_back({"offset at the end of the area", outside, CatalogError::kOffsetOutside});
  std::vector<uint8_t> far = good;
  // With the largest 32-bit offset, adding even one byte before comparing wraps to 0 and would
  // pass a careless range check.
  put_le32(far.data() + 8 + 4 * 10, 0xFFFFFFFFu);
  cases.push_back({"offset far outside", far, CatalogError::kOffsetOutside});
  std::vector<uint8_t> unterminated = good;
  // The fixture puts the 8-bit texts last, so the file's final byte is the terminator of the
  // highest 8-bit entry. Without it a reader would run past the buffer.
  unterminated.back() = 'x';  // the last 8-bit text loses its NUL
  cases.push_back({"8-bit text without NUL", unterminated, CatalogError::kUnterminated});
  std::vector<uint8_t> last_unit = good;
  // The offset itself is inside the area, so this is not kOffsetOutside. But a UTF-16 unit takes
  // two bytes and only one is left, so no terminator can be found.
  put_le32(last_unit.data() + 8 + 4 * 7, le32(good.data() + 4) - 1);  // a UTF-16 text in the area's last byte
  cases.push_back({"UTF-16 text in the last byte", last_unit, CatalogError::kUnterminated});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A load has to check the whole file before it replaces anything. The two lookups after it,
    // one of each kind, would show a catalog that was half taken over.
    EXPECT_EQ(loadMessageCatalog(c.bytes), c.want);
    // The catalog taken before stays in force.
    EXPECT_EQ(utf8(messageText(401)), " bytes");
    EXPECT_STREQ(messageText8(373), "cp850");
  }
}

// Offsets are independent pointers into the text area, and the loader must not derive a text's
// length from the next entry's offset. The test moves two offsets by hand, which the fixture alone
// would not do.
TEST_F(CatalogTest, EmptyEntriesAndOffsetsInAnyOrder) {
  CatalogFixture f;
  f.wide[5] = u"five";
  f.narrow[372] = "cp1252";
  f.narrow[373] = "cp850";
  std::vector<uint8_t> file = f.bytes();
  // Entry 6 shares entry 5's text, entry 7 starts inside it: offsets need not be in order or distinct.
  put_le32(file.data() + 8 + 4 * 6, le32(file.data() + 8 + 4 * 5));
  // Four bytes are two UTF-16 units, so entry 7 begins after "fi" and reads "ve" up to the same
  // terminator.
  put_le32(file.data() + 8 + 4 * 7, le32(file.data() + 8 + 4 * 5) + 4);
  ASSERT_EQ(loadMessageCatalog(file), CatalogError::kOk);
  EXPECT_EQ(utf8(messageText(5)), "five");
  EXPECT_EQ(utf8(messageText(6)), "five");
  EXPECT_EQ(utf8(messageText(7)), "ve");
  // Entry 0 was not given to the fixture, which still writes a terminator for it, so it reads as
  // empty. Entry 1484 below is the same case for an 8-bit text.
  EXPECT_TRUE(messageText(0).isEmpty());
  EXPECT_STREQ(messageText8(1484), "");
  EXPECT_STREQ(messageText8(373), "cp850");
  // "cp1252" is 6 bytes and its NUL makes 7. The UTF-16 texts before it take an even number of
  // bytes, so entry 372 starts at an even offset and entry 373 at an odd one.
  EXPECT_EQ((le32(file.data() + 8 + 4 * 373) - le32(file.data() + 8 + 4 * 372)), 7u);
  EXPECT_EQ(le32(file.data() + 8 + 4 * 373) % 2, 1u);
}

// Nothing in the format aligns a UTF-16 text, so the loader cannot simply treat the file's bytes
// as an array of 16-bit units. This builds the case the fixture never produces, since it writes
// the UTF-16 texts first.
TEST_F(CatalogTest, Utf16TextAtAnOddOffsetIsReadWhole) {
  CatalogFixture f;
  f.narrow[372] = "a";  // with the five empty 8-bit texts 7 bytes: what follows starts at an odd offset
  std::vector<uint8_t> file = f.bytes();
  const uint32_t text_bytes = le32(file.data() + 4);
  // Append a UTF-16 text after the 8-bit ones and point entry 9 at it.
  const uint32_t at = text_bytes;
  // Keeps the test honest: the UTF-16 texts always add an even number of bytes, so the parity
  // rests on the 8-bit ones. If an 8-bit entry were added or removed, the offset could turn even
  // and the test would no longer cover its case.
  ASSERT_EQ(at % 2, 1u);
  // Six bytes: two letters and a terminator, each as a 16-bit unit with the low byte first.
  for (uint8_t b : std::initializer_list<uint8_t>{'O', 0, 'K', 0, 0, 0}) file.push_back(b);
  // The area must grow by the same six bytes, or the load would stop at kTrailingBytes before it
  // looked at the new offset.
  put_le32(file.data() + 4, text_bytes + 6);
  put_le32(file.data() + 8 + 4 * 9, at);
  ASSERT_EQ(loadMessageCatalog(file), CatalogError::kOk);
  EXPECT_EQ(utf8(messageText(9)), "OK");
}

// Code may hold on to a pointer from messageTable, so loading a new catalog must not free or
// overwrite the texts of the one it replaces.
TEST_F(CatalogTest, PointersOfAReplacedCatalogStayValid) {
  const UChar* before = messageTable(401);
  CatalogFixture f;
  f.wide[401] = u" octets";
  ASSERT_EQ(loadMessageCatalog(f.bytes()), CatalogError::kOk);
  // Read after the replacement on purpose: the old pointer still gives the old text, while a new
  // lookup by the same number gives the new one.
  EXPECT_EQ(utf8(FXWString(before)), " bytes");
  EXPECT_EQ(utf8(messageText(401)), " octets");
}

// Forgetting leaves no catalog at all, and both kinds of lookup then answer null instead of an
// empty text. A later load has to work as if it were the first.
TEST_F(CatalogTest, ForgottenCatalogsLeaveNoTextsUntilTheNextLoad) {
  forgetMessageCatalogs();
  EXPECT_EQ(messageTable(401), nullptr);
  EXPECT_EQ(messageText8(373), nullptr);
  CatalogFixture f;
  f.wide[401] = u" octets";
  ASSERT_EQ(loadMessageCatalog(f.bytes()), CatalogError::kOk);
  EXPECT_EQ(utf8(messageText(401)), " octets");
}

// Goes through the ways a path can fail to give a whole catalog: nothing there, not a regular
// file, too few bytes, and a read error. What cannot be opened or read is kCannotOpen; a file that
// reads well but ends early is kShort.
TEST_F(CatalogTest, FileLoaderRefusesMissingAndShortFiles) {
  tabulon::test::TempDir dir;
  EXPECT_EQ(loadMessageCatalogFile(dir.file("missing.msg")), CatalogError::kCannotOpen);
  EXPECT_FALSE(initMessageCatalog(dir.file("missing.msg")));
  // On POSIX systems a directory can be opened for reading, so a successful open alone does not
  // show that there is a file to read.
  EXPECT_EQ(loadMessageCatalogFile(dir.path()), CatalogError::kCannotOpen);  // a directory
  // A FIFO is refused at once instead of waiting for a writer.
  const std::string fifo = dir.file("fifo.msg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The load runs on its own thread so that a loader that blocks turns into a failed check after
  // ten seconds and does not hang the whole test run.
  auto load = std::async(std::launch::async, [&] { return loadMessageCatalogFile(fifo); });
  if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the loader waits on a FIFO";
    // Opening the write end, if only for a moment, releases a reader that is blocked in open.
    // Without this, load.get() below would wait for ever after the failure was reported.
    // O_NONBLOCK keeps this call from blocking in its turn when no reader is there.
    int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
  }
  EXPECT_EQ(load.get(), CatalogError::kCannotOpen);
  std::vector<uint8_t> good = readFile(TABULON_CATALOG_PATH);
  {
    std::ofstream out(dir.file("short.msg"), std::ios::binary);
    // Ten bytes are left off the end while the header still promises the full text area.
    out.write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size() - 10));
  }
  EXPECT_EQ(loadMessageCatalogFile(dir.file("short.msg")), CatalogError::kShort);
  {
    // A read the medium fails part way: nothing of the file is taken.
    os_testing::FailingFiles failing;
    failing.Fail(os_testing::FileCall::kRead, EIO, 1);
    // The failing file layer is in place only until the end of this block, so the load after it
    // reads normally again.
    os_testing::Scoped<os::Files> scoped(&failing, os::testing::ReplaceFiles);
    EXPECT_EQ(loadMessageCatalogFile(TABULON_CATALOG_PATH), CatalogError::kCannotOpen);
    // Two calls in all: the loader went on after the first read and did not try again once the
    // second had failed.
    EXPECT_EQ(failing.Calls(os_testing::FileCall::kRead), 2u);
  }
  // The same path that has just failed now loads, so the read error left nothing behind that
  // blocks a later attempt.
  EXPECT_TRUE(initMessageCatalog(TABULON_CATALOG_PATH));
}

// The stream is closed on return, so the file is complete before a command or the loader opens it.
// An existing file is replaced.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Start-up takes the catalog from the program's own data archive; a sectro.msg in the directory the
// program was started from is never read (a program run as root must not take a stranger's texts).
// A plain sectro.msg beside the program does win over the archive.
TEST_F(CatalogTest, StartUpTakesTheProgramsOwnCatalogNotTheWorkingDirectorys) {
  // Three catalogs differ only in text 401, so that one text tells which of them was loaded: the
  // one in the archive, the one in the working directory, or the plain file beside the program.
  tabulon::test::TempDir home, elsewhere;
  CatalogFixture own, rogue, beside;
  own.wide[401] = u" octets";
  rogue.wide[401] = u" ROGUE";
  beside.wide[401] = u" beside";
  WriteBytes(home.file("sectro.msg.src"), own.bytes());
  WriteBytes(elsewhere.file("sectro.msg"), rogue.bytes());
  int rc = -1;
  // The entry in the archive has to be called sectro.msg, hence the copy under that name before
  // zipping. The plain file is then removed, because it would win over the archive and the first
  // half of the test would prove nothing.
  tabulon::test::RunCommand("cd " + tabulon::test::ShellQuote(home.path()) +
                                " && cp sectro.msg.src sectro.msg && zip -q -X prog.dat sectro.msg && rm sectro.msg",
                            &rc);
  ASSERT_EQ(rc, 0);
  const std::string program = home.file("prog");
  // Only the path matters: no program is ever written there. Its directory and name lead to
  // prog.dat. Each byte of the path becomes one UTF-16 unit, which suits an ASCII path.
  setResourceProgram(std::u16string(program.begin(), program.end()));
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  const bool loaded = initMessageCatalog();
  // Results are kept in variables and judged only after the working directory and the program path
  // have been put back.
  const std::string from_archive = utf8(messageText(401));
  // The archive is still there, so the second call has both to choose from and must take the plain
  // file.
  WriteBytes(home.file("sectro.msg"), beside.bytes());
  const bool loaded_beside = initMessageCatalog();
  const std::string from_plain = utf8(messageText(401));
  std::filesystem::current_path(before);
  setResourceProgram(u"");
  EXPECT_TRUE(loaded);
  EXPECT_EQ(from_archive, " octets");
  EXPECT_TRUE(loaded_beside);
  EXPECT_EQ(from_plain, " beside");
}

// The inspector, started from a directory that holds a rogue sectro.msg, prints its own texts.
TEST_F(CatalogTest, AProgramStartedElsewhereUsesItsOwnCatalog) {
  tabulon::test::TempDir elsewhere;
  CatalogFixture rogue;
  // Text 512 is what the inspector prints when it finds no disks, so whichever catalog it took
  // shows in its output.
  rogue.wide[512] = u"ROGUE CATALOG";
  WriteBytes(elsewhere.file("sectro.msg"), rogue.bytes());
  const std::string inspector = std::string(TABULON_BINARY_DIR) + "/tools/inspect/tabulon-inspect";
  int rc = -1;
  // TABULON_DISKS is removed from the environment so that a setting of the person running the
  // tests does not reach the inspector. Error output is joined in, so a stray text is found on
  // either stream.
  const std::string out = tabulon::test::RunCommand(
      "cd " + tabulon::test::ShellQuote(elsewhere.path()) + " && env -u TABULON_DISKS " +
          tabulon::test::ShellQuote(inspector) + " 2>&1",
      &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("has not found any hard disk drives."), std::string::npos) << out;
  EXPECT_EQ(out.find("ROGUE"), std::string::npos) << out;
}

// Texts with placeholders go through ICU's message formatter, so they must parse under its current
// rules; an apostrophe right before a brace would quote a placeholder away. The undo and redo counters
// hold "{1\tform\tform}" plural lists for the views' own plural formatter instead.
TEST_F(CatalogTest, PatternTextsFollowTheFormattersRules) {
  // Matches a brace, a number and then a tab, as in "{1\taction\tactions}". ICU would reject that
  // as a pattern, so a text holding one is not parsed below.
  const std::regex plural_list(R"(\{\d+\t[^}]*\})");
  int patterns = 0;
  for (uint32_t n = 0; n < kMessageCount; ++n) {
    if (isEightBitMessage(n)) continue;
    std::string text = utf8(messageText(n));
    if (text.find('{') == std::string::npos) continue;
    SCOPED_TRACE("text " + std::to_string(n) + ": " + text);
    // The apostrophe checks come before the plural lists are skipped, so they hold for those texts
    // too. To ICU "'{0}'" is the literal text {0}, and the value would never appear.
    EXPECT_EQ(text.find("'{"), std::string::npos);
    EXPECT_EQ(text.find("'}"), std::string::npos);
    if (std::regex_search(text, plural_list)) continue;
    UErrorCode status = U_ZERO_ERROR;
    // The constructor parses the pattern and reports a syntax error through the status; nothing
    // needs to be formatted.
    icu::MessageFormat format(messageText(n), icu::Locale::getDefault(), status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    ++patterns;
  }
  // If the wrong catalog were loaded or its texts were empty, the loop would find nothing to check
  // and pass. This lower bound catches that.
  EXPECT_GT(patterns, 20);
}

// Code asks for texts as messageTable(N), messageText(N) or messageText8(N) with a literal number,
// through constants named k...Message = N / k...Messages[] = {N, ...}, or by a catalog name MSG_...
// (every named text). Every such number must have a text, of the right kind.
TEST_F(CatalogTest, EveryTextTheCodeAsksForExists) {
  namespace fs = std::filesystem;
  // Only literal numbers match; a call with a variable or a name is left to the patterns below and
  // to kMessageNames. For messageText8(373) the shorter "Text" is tried first, fails on the 8
  // where a parenthesis must follow, and the match falls back to "Text8".
  const std::regex call(R"(\bmessage(Table|Text|Text8)\(\s*(\d+)\s*\))");
  const std::regex constant(R"(\bk\w*Message\s*=\s*(\d+)\s*;)");
  const std::regex table(R"(\bk\w*Messages\s*\[[^\]]*\]\s*=\s*\{([^}]*)\})");
  // The call itself says which kind of text it wants, so the two are kept apart. The value is a
  // file that asks for the number, for the failure message; with several askers the last one read
  // stays.
  std::map<uint32_t, std::string> wide_asks, narrow_asks;
  // A constant does not show which lookup it will be passed to, so for these numbers the catalog
  // decides the kind and only a non-empty text is required.
  std::set<uint32_t> any_asks;
  for (const auto& top : fs::directory_iterator(TABULON_SOURCE_ROOT)) {
    std::string name = top.path().filename().string();
    // The tests are left out because they ask for wrong numbers on purpose, such as
    // messageTable(373) above. Build directories could hold copies or generated sources.
    if (!top.is_directory() || name.starts_with(".") || name.starts_with("build") || name == "tests") continue;
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::ifstream in(entry.path());
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      const std::string where = entry.path().string();
      for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
        uint32_t n = static_cast<uint32_t>(std::stoul((*it)[2]));
        ((*it)[1] == "Text8" ? narrow_asks : wide_asks)[n] = where;
      }
      for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it)
        any_asks.insert(static_cast<uint32_t>(std::stoul((*it)[1])));
      for (std::sregex_iterator it(text.begin(), text.end(), table), end; it != end; ++it) {
        std::string list = (*it)[1];
        // The table pattern captures everything between the braces, so the numbers are picked out
        // one at a time: "{401, 402}" gives 401 and 402.
        std::regex number(R"(\d+)");
        for (std::sregex_iterator n(list.begin(), list.end(), number), e; n != e; ++n)
          any_asks.insert(static_cast<uint32_t>(std::stoul(n->str())));
      }
    }
  }
  for (const message_name& m : kMessageNames) any_asks.insert(m.number);
  // The size units and the converter names are asked for by this very library.
  for (uint32_t n : {401u, 402u, 403u, 404u, 405u, 373u, 374u}) EXPECT_TRUE(any_asks.count(n)) << n;

  for (const auto& [n, where] : wide_asks) {
    SCOPED_TRACE(where + " asks for text " + std::to_string(n));
    EXPECT_FALSE(isEightBitMessage(n));
    EXPECT_FALSE(messageText(n).isEmpty());
  }
  for (const auto& [n, where] : narrow_asks) {
    SCOPED_TRACE(where + " asks for 8-bit text " + std::to_string(n));
    // The null check has to come first: googletest counts a null pointer as different from an
    // empty string, so the next line alone would pass for a missing text.
    ASSERT_NE(messageText8(n), nullptr);
    EXPECT_STRNE(messageText8(n), "");
  }
  for (uint32_t n : any_asks) {
    SCOPED_TRACE("a constant names text " + std::to_string(n));
    // Checked before the lookups because a constant may hold a number past the catalog's end,
    // which has neither kind nor text.
    ASSERT_LT(n, kMessageCount);
    if (isEightBitMessage(n)) {
      EXPECT_STRNE(messageText8(n), "");
    } else {
      EXPECT_FALSE(messageText(n).isEmpty());
    }
  }
}

// The names the code asks for texts by stand for the numbers it used before: a translated catalog
// is addressed by number, so a name never moves to another text.
TEST(CatalogNames, KeepTheNumbersTheCodeUsed) {
  // The left side comes from the generated header and the right side is typed in by hand, so
  // regenerating the names cannot change both at once. A name without a row here is not checked.
  const struct {
    uint32_t name;
    uint32_t number;
  } frozen[] = {
      {MSG_VENDOR, 119},
      {MSG_CONFIRM_CANCEL_AND_QUIT, 228},
      {MSG_CANCEL_OPERATIONS_CAPTION, 229},
      {MSG_PLEASE_WAIT, 237},
      {MSG_ABOUT_CAPTION, 293},
      {MSG_NO_DISK_ACCESS, 294},
      {MSG_TOTAL_SIZE, 391},
      {MSG_FREE_SPACE, 392},
      {MSG_DISK_NUMBER, 400},
      {MSG_NO_EXCLUSIVE_ACCESS, 494},
      {MSG_PENDING_FAILED, 496},
      {MSG_MODULES_NOT_INITIALISED, 501},
      {MSG_MODULES_NOT_FOUND, 502},
      {MSG_NO_DISKS, 512},
      {MSG_UNSUPPORTED_DISKS, 514},
      {MSG_COMMIT_BEFORE_EXIT, 517},
      {MSG_EZ_BIOS, 520},
      {MSG_FS_AND_PARTITION_TYPE, 521},
      {MSG_NAME_COLUMN, 522},
      {MSG_LOCAL_COMPUTER, 530},
      {MSG_GOBACK, 578},
      {MSG_DYNAMIC_DISK, 858},
      {MSG_MBR, 943},
      {MSG_REDO_ITEM, 957},
      {MSG_UNDO_ITEM, 966},
      {MSG_MY_COMPUTER, 1006},
      {MSG_PASSWORDS_DIFFER, 1046},
      {MSG_ONTRACK_DDO, 1061},
      {MSG_PREPARING, 1114},
      {MSG_PREPARING_IMAGE, 1115},
      {MSG_PREPARING_REBOOT, 1116},
      {MSG_SYNCHRONIZING, 1121},
      {MSG_PRIMARY_SHORT, 1166},
      {MSG_PARTITION_COLUMN, 1178},
      {MSG_MORE_THAN_A_DAY_LEFT, 1203},
      {MSG_PRODUCT_NAME, 1225},
      {MSG_PRODUCT_SHORT_NAME, 1226},
      {MSG_CANCELLING, 1231},
      {MSG_IDE_MASTER, 1282},
      {MSG_IDE_PRIMARY, 1284},
      {MSG_IDE_SECONDARY, 1287},
      {MSG_IDE_SLAVE, 1289},
      {MSG_REBOOT_NOW, 1336},
      {MSG_RESTART_NOW, 1337},
      {MSG_UNKNOWN_RESIZE_ERROR, 1371},
      {MSG_COMMIT_CAPTION, 1481},
      {MSG_UNALLOCATED, 1527},
      {MSG_UNKNOWN, 1555},
      {MSG_UNKNOWN_INTERFACE, 1556},
      {MSG_DISCARD_AND_REFRESH, 1643},
      {MSG_BUTTON_APPLY, 151},
      {MSG_BUTTON_CANCEL, 154},
      {MSG_BUTTON_CLOSE, 156},
      {MSG_BUTTON_HELP, 170},
      {MSG_BUTTON_OK, 179},
      {MSG_BUTTON_YES, 201},
      {MSG_TYPE_BANNER, 230},
      {MSG_TYPE_COLUMN, 231},
      {MSG_TYPE_TITLE, 232},
      {MSG_TYPE_MISMATCH, 233},
      {MSG_CHECK_BANNER, 242},
      {MSG_FIX_ERRORS, 243},
      {MSG_FIX_ERRORS_CAPTION, 244},
      {MSG_CHECK_START, 245},
      {MSG_CHECK_TITLE, 246},
      {MSG_CHECK_CONSOLE_CAPTION, 250},
      {MSG_DETAILS_COLUMN, 252},
      {MSG_MOVE_DOWN_BUTTON, 253},
      {MSG_CHOOSE_DETAILS_LIST, 254},
      {MSG_CHOOSE_DETAILS_CAPTION, 255},
      {MSG_MOVE_UP_BUTTON, 256},
      {MSG_TOO_MUCH_DATA, 264},
      {MSG_ALLOWABLE_SIZE_HEADER, 265},
      {MSG_CLUSTER_HEADER, 266},
      {MSG_NOT_ENABLED, 267},
      {MSG_USEFUL_HEADER, 268},
      {MSG_WASTED_HEADER, 269},
      {MSG_CURRENT_CLUSTER_CAPTION, 270},
      {MSG_CURRENT_SIZE_CAPTION, 271},
      {MSG_CLUSTER_BANNER, 272},
      {MSG_CLUSTER_TITLE, 273},
      {MSG_NEW_CLUSTER_CAPTION, 274},
      {MSG_NEW_SIZE_CAPTION, 275},
      {MSG_CONVERT_BANNER, 300},
      {MSG_CONVERT_TITLE, 301},
      {MSG_PRIMARY_CAPTION, 302},
      {MSG_COPY_OF, 303},
      {MSG_COPY_BANNER, 304},
      {MSG_COPY_CAPTION, 305},
      {MSG_COPY_NO_SPACE, 306},
      {MSG_COPY_TITLE, 307},
      {MSG_COPY_KIND, 308},
      {MSG_AUTO_WITH_VALUE, 310},
      {MSG_CLUSTER_CAPTION, 311},
      {MSG_CREATE_BANNER, 312},
      {MSG_CREATE_TITLE, 313},
      {MSG_FREE_ON_PARTITION, 322},
      {MSG_FILE_SYSTEM_CAPTION, 323},
      {MSG_LABEL_CAPTION, 324},
      {MSG_NEW_LETTER_CAPTION, 325},
      {MSG_NONE, 326},
      {MSG_SIZE_CAPTION, 329},
      {MSG_MAXIMUM_CAPTION, 336},
      {MSG_MINIMUM_CAPTION, 337},
      {MSG_SIZE_GROUP_CAPTION, 338},
      {MSG_AFTER_CAPTION, 339},
      {MSG_BEFORE_CAPTION, 340},
      {MSG_OEM_CODE_PAGE, 373},
      {MSG_CHARSET, 374},
      {MSG_DEFRAG_BANNER, 377},
      {MSG_DEFRAG_TEXT, 378},
      {MSG_DEFRAG_TITLE, 379},
      {MSG_DELETE_BANNER, 381},
      {MSG_DELETE_ONLY, 382},
      {MSG_DELETE_WARNING, 383},
      {MSG_DELETE_TITLE, 384},
      {MSG_DELETE_DESTROY, 385},
      {MSG_DESCRIPTION, 387},
      {MSG_USED_SPACE, 393},
      {MSG_FILE_SYSTEM_IS, 394},
      {MSG_PROPERTIES_CAPTION, 395},
      {MSG_PROPERTIES_BANNER, 396},
      {MSG_DISKS_PANE, 398},
      {MSG_UNIT_BYTES, 401},
      {MSG_UNIT_GB, 402},
      {MSG_UNIT_KB, 403},
      {MSG_UNIT_MB, 404},
      {MSG_UNIT_TB, 405},
      {MSG_PARTITION_CANNOT_GROW, 495},
      {MSG_CREATE_FAILED, 508},
      {MSG_NO_PLACE_FOR_PARTITION, 513},
      {MSG_LOCK_FAILED_MODIFIED, 519},
      {MSG_FORMAT_BANNER, 556},
      {MSG_FORMAT_TITLE, 557},
      {MSG_FORMAT_WARNING, 558},
      {MSG_REPORT_ENTRY_FULL, 559},
      {MSG_REPORT_ENTRY_SHORT, 560},
      {MSG_REPORT_ENTRY_DISK, 561},
      {MSG_FAT12, 564},
      {MSG_ADVANCED_BOX, 579},
      {MSG_DETAILS_BOX, 580},
      {MSG_OPERATIONS_BOX, 581},
      {MSG_WIZARDS_BOX, 582},
      {MSG_INODE_BANNER, 821},
      {MSG_CURRENT_INODE_CAPTION, 822},
      {MSG_NEW_INODE_CAPTION, 823},
      {MSG_INODE_TITLE, 824},
      {MSG_LABEL_BANNER, 847},
      {MSG_LABEL_TITLE, 848},
      {MSG_PLURAL_RULE, 852},
      {MSG_CURRENT_LETTER_CAPTION, 860},
      {MSG_LETTER_BANNER, 861},
      {MSG_LETTER_TITLE, 862},
      {MSG_ABOUT_TO_CHANGE_PARAMETERS, 863},
      {MSG_CHOOSE_ANOTHER_DISK, 864},
      {MSG_VOLUME_IN_USE, 869},
      {MSG_CONFIRMATION_CAPTION, 870},
      {MSG_OPEN_FILES_BANNER, 872},
      {MSG_MENU_ABOUT, 945},
      {MSG_MENU_CONTENTS, 947},
      {MSG_MENU_DISK, 948},
      {MSG_MENU_EXIT, 949},
      {MSG_MENU_COMMON_TASKS_BAR, 950},
      {MSG_MENU_GRAPHICAL_VIEW, 952},
      {MSG_MENU_HELP, 953},
      {MSG_MENU_OPERATIONS, 954},
      {MSG_MENU_ADVANCED, 956},
      {MSG_REDO_ALL_ITEM, 958},
      {MSG_MENU_STATUS_BAR, 959},
      {MSG_MENU_TOOLBARS, 960},
      {MSG_TOOLBAR_ADVANCED, 961},
      {MSG_TOOLBAR_STANDARD, 962},
      {MSG_TOOLBAR_OPERATIONS, 963},
      {MSG_TOOLBAR_WIZARDS, 964},
      {MSG_MENU_TREE_VIEW, 965},
      {MSG_UNDO_ALL_ITEM, 967},
      {MSG_MENU_VIEW, 969},
      {MSG_MENU_MANUAL_MODE, 970},
      {MSG_MENU_ARRANGE_ICONS, 971},
      {MSG_MENU_CHOOSE_DETAILS, 972},
      {MSG_MENU_REFRESH, 976},
      {MSG_MENU_SETTINGS, 977},
      {MSG_MENU_SHOW_ALL_WARNINGS, 978},
      {MSG_MENU_AUTOMATIC_MODE, 979},
      {MSG_MENU_WIZARDS, 981},
      {MSG_DO_NOT_SHOW_AGAIN, 987},
      {MSG_MODE_AUTOMATIC, 990},
      {MSG_MODE_NOTE, 991},
      {MSG_MODE_GROUP, 992},
      {MSG_MODE_MANUAL, 993},
      {MSG_MODE_BANNER, 994},
      {MSG_MODE_CAPTION, 995},
      {MSG_OPEN_FILES_CAPTION, 1000},
      {MSG_MOVE_BANNER, 1001},
      {MSG_MOVE_CAPTION, 1002},
      {MSG_MOVE_TITLE, 1003},
      {MSG_MOVE_KIND, 1004},
      {MSG_CHECK_COMMAND, 1067},
      {MSG_COMMIT_COMMAND, 1069},
      {MSG_SHOW_PENDING_COMMAND, 1082},
      {MSG_STEP_MOVE_SECTORS, 1097},
      {MSG_CREATE_KIND_CAPTION, 1195},
      {MSG_LOGICAL_PARTITION, 1196},
      {MSG_PRIMARY_PARTITION, 1197},
      {MSG_PENDING_BANNER, 1206},
      {MSG_PENDING_TITLE, 1207},
      {MSG_CHECKING_PARTITION, 1227},
      {MSG_CURRENT_PROGRESS, 1228},
      {MSG_TOTAL_PROGRESS, 1229},
      {MSG_ESTIMATED_TIME_COMPUTING, 1230},
      {MSG_CALCULATING_PLEASE_WAIT, 1232},
      {MSG_ITEM_COLUMN, 1233},
      {MSG_VALUE_COLUMN, 1234},
      {MSG_GEOMETRY_PAGE, 1235},
      {MSG_SPECIAL_PAGE, 1237},
      {MSG_NO_ERRORS_FOUND, 1240},
      {MSG_FILE_SYSTEM_ERROR, 1246},
      {MSG_GENERAL_PAGE, 1255},
      {MSG_MASTER_SLAVE, 1261},
      {MSG_CHS_ADDRESS, 1262},
      {MSG_INFORMATION_UNAVAILABLE, 1263},
      {MSG_ON_OFF, 1264},
      {MSG_SIZE_WITH_SECTORS, 1265},
      {MSG_SIZE_WITH_COUNT, 1266},
      {MSG_CALCULATING, 1268},
      {MSG_REDO_COUNT, 1338},
      {MSG_ERROR_BAD_BLOCKS, 1346},
      {MSG_ERROR_ATTRIBUTE_LIST_CORRUPTED, 1347},
      {MSG_ERROR_BLOCK_BITMAP_CORRUPTED, 1348},
      {MSG_ERROR_DIRECTORY_CORRUPTED, 1349},
      {MSG_ERROR_FAT_CORRUPTED, 1350},
      {MSG_ERROR_FILE_RECORD_CORRUPTED, 1351},
      {MSG_ERROR_IMAGE_CORRUPTED, 1352},
      {MSG_ERROR_INODE_CORRUPTED, 1353},
      {MSG_ERROR_INODE_BITMAP_CORRUPTED, 1354},
      {MSG_ERROR_MFT_BITMAP_CORRUPTED, 1355},
      {MSG_ERROR_NODE_CORRUPTED, 1356},
      {MSG_ERROR_RUNLIST_CORRUPTED, 1357},
      {MSG_ERROR_FORMAT_IMPOSSIBLE, 1358},
      {MSG_ERROR_INCONSISTENT_LINK_COUNT, 1359},
      {MSG_ERROR_INVALID_BLOCK_LIST, 1360},
      {MSG_ERROR_INVALID_FILE_REFERENCE, 1361},
      {MSG_ERROR_INVALID_FILE_SIZE, 1362},
      {MSG_ERROR_INVALID_FORMAT, 1363},
      {MSG_ERROR_INVALID_PARTITION_SIZE, 1364},
      {MSG_ERROR_NOT_ENOUGH_MEMORY, 1365},
      {MSG_ERROR_READ, 1366},
      {MSG_ERROR_RESIZE_IMPOSSIBLE, 1367},
      {MSG_ERROR_SNAPSHOT_FAILED, 1368},
      {MSG_ERROR_UNABLE_TO_SET_LABEL, 1369},
      {MSG_ERROR_UNFINISHED_TRANSACTIONS, 1370},
      {MSG_ERROR_UNSUPPORTED_VERSION, 1372},
      {MSG_ERROR_UNSUPPORTED_IMAGE_VERSION, 1373},
      {MSG_ERROR_WRITE, 1374},
      {MSG_ROOT_BANNER, 1375},
      {MSG_CURRENT_ROOT_CAPTION, 1376},
      {MSG_NEW_ROOT_CAPTION, 1377},
      {MSG_ROOT_TITLE, 1378},
      {MSG_RESIZE_BANNER, 1379},
      {MSG_RESIZE_TITLE, 1380},
      {MSG_SYSTEM_PROCESS, 1422},
      {MSG_NEVER_WRITTEN, 1444},
      {MSG_GPT_DISK, 1445},
      {MSG_UNTRUSTED_TABLE, 1446},
      {MSG_READ_ONLY_DISK, 1447},
      {MSG_LARGE_ICONS, 1489},
      {MSG_MEDIUM_ICONS, 1490},
      {MSG_SMALL_ICONS, 1491},
      {MSG_TEXT_LABELS, 1492},
      {MSG_UNDO_COUNT, 1530},
      {MSG_STEP_CHANGE_INODE, 1531},
      {MSG_STEP_LABEL, 1532},
      {MSG_STEP_LETTER, 1533},
      {MSG_STEP_CHANGE_TYPE, 1534},
      {MSG_STEP_CLEAR_DISK, 1535},
      {MSG_STEP_CONVERT, 1536},
      {MSG_STEP_COPY, 1537},
      {MSG_STEP_COPYING, 1538},
      {MSG_STEP_CREATE, 1539},
      {MSG_STEP_CREATING, 1540},
      {MSG_STEP_DELETE, 1541},
      {MSG_STEP_FORMAT, 1542},
      {MSG_STEP_HIDE, 1543},
      {MSG_STEP_INCREASING, 1544},
      {MSG_STEP_MOVE, 1545},
      {MSG_STEP_CLUSTER_SIZE, 1546},
      {MSG_STEP_RESIZE, 1547},
      {MSG_STEP_SET_ACTIVE, 1548},
      {MSG_STEP_UNHIDE, 1549},
      {MSG_STEP_WIPE, 1550},
      {MSG_UNHIDE_BANNER, 1551},
      {MSG_UNHIDE_QUESTION, 1552},
      {MSG_UNHIDE_TITLE, 1553},
      {MSG_CLEAR_BANNER, 1599},
      {MSG_CLEAR_DELETE_ONLY, 1600},
      {MSG_CLEAR_TITLE, 1601},
      {MSG_CLEAR_WARNING, 1602},
      {MSG_CLEAR_DESTROY, 1603},
      {MSG_WIPE_BANNER, 1604},
      {MSG_WIPE_PASSES, 1605},
      {MSG_WIPE_TITLE, 1606},
      {MSG_WIZARD_BACK, 1607},
      {MSG_WIZARD_CANCEL, 1608},
      {MSG_WIZARD_FINISH, 1609},
      {MSG_WIZARD_HELP, 1610},
      {MSG_WIZARD_NEXT, 1611},
      {MSG_HOME_PAGE_ADDRESS, 1633},
      {MSG_HOME_PAGE_LINK, 1635},
      {MSG_UNUSABLE_DISKS, 1640},
      {MSG_NO_USABLE_DISKS, 1641},
      {MSG_DISKS_WITH_LIMITS, 1644},
      {MSG_FOREIGN_FIRST_SECTOR, 1649},
      {MSG_DISK_TABLE_UNTRUSTED, 1650},
      {MSG_ERROR_GROUP_DESCRIPTOR_CORRUPTED, 1684},
      {MSG_ERROR_CANCELED, 1685},
      {MSG_ERROR_DISK_CHANGED, 1686},
      {MSG_ERROR_DISK_CHANGED_BECAUSE, 1687},
      {MSG_ERROR_IN_USE_SINCE_READ, 1688},
      {MSG_ERROR_IN_USE_SINCE_READ_BY, 1689},
  };
  for (const auto& f : frozen) EXPECT_EQ(f.name, f.number);
}

// The compiler's name column: a source of kMessageCount texts, the given names added to their lines.
std::string CatalogSource(const std::map<uint32_t, std::string>& names, const std::string& text_of_1 = "one") {
  // Each line is number, kind, origin and text, split by tabs, with the name as an optional last
  // column. Text 1 named FIRST becomes "1\tw\tw\tone\tFIRST"; a text without a name simply ends
  // after the text.
  std::string out = "# a test catalog\n";
  for (uint32_t n = 0; n < kMessageCount; ++n) {
    // Text 2 is empty, which its origin (e) says.
    out += std::to_string(n) + (isEightBitMessage(n) ? "\t8\tw\t" : n == 2 ? "\tw\te\t" : "\tw\tw\t");
    out += n == 1 ? text_of_1 : n == 2 ? std::string() : "text";
    auto it = names.find(n);
    if (it != names.end()) out += "\t" + it->second;
    out += "\n";
  }
  return out;
}

// Runs the real compiler on a generated source and follows its two outputs: the catalog, which
// must load, and the header of names, which must change only when the names do.
TEST_F(CatalogTest, CompilerNamesTheNamedTextsAndRefusesBadNames) {
  tabulon::test::TempDir dir;
  const std::string source = dir.file("messages.tsv"), catalog = dir.file("out.msg"), names = dir.file("names.h");
  const auto compile = [&](const std::map<uint32_t, std::string>& named, const std::string& text_of_1 = "one") {
    // The temporary stream is destroyed at the end of this statement, so the source is flushed and
    // closed before the compiler reads it.
    std::ofstream(source, std::ios::binary) << CatalogSource(named, text_of_1);
    int status = -1;
    tabulon::test::RunCommand(tabulon::test::ShellQuote(TABULON_MSGC) + " " + tabulon::test::ShellQuote(source) + " " +
                                  tabulon::test::ShellQuote(catalog) + " " + tabulon::test::ShellQuote(names) + " 2>&1",
                              &status);
    return status;
  };
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  ASSERT_EQ(compile({{1, "FIRST"}, {1652, "LAST_ONE"}}), 0);
  const std::string header = read(names);
  EXPECT_NE(header.find("MSG_FIRST = 1,"), std::string::npos) << header;
  EXPECT_NE(header.find("MSG_LAST_ONE = 1652,"), std::string::npos) << header;
  // Loads the compiler's output with the program's own loader, so the two are held to the same
  // layout.
  EXPECT_EQ(loadMessageCatalogFile(catalog), CatalogError::kOk);
  EXPECT_EQ(utf8(messageText(1)), "one");

  // A changed text leaves the names as they were, so nothing that includes them is rebuilt.
  struct stat before {};
  ASSERT_EQ(::stat(names.c_str(), &before), 0);
  // Access and modification time are both set to one second after the epoch. Any rewrite, even
  // with the same contents, would move the time to the present, and the check needs no waiting for
  // the clock to advance.
  const struct timespec old_times[2] = {{1, 0}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, names.c_str(), old_times, 0), 0);
  // Same names, different text 1: the catalog's contents change while the header's would come out
  // identical.
  ASSERT_EQ(compile({{1, "FIRST"}, {1652, "LAST_ONE"}}, "uno"), 0);
  struct stat after {};
  ASSERT_EQ(::stat(names.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1);
  EXPECT_EQ(read(names), header);

  // Each name would be an enumerator after the MSG_ prefix, so a duplicate or a dash would break
  // the header. The other cases are the compiler's own rules, among them that a name must belong
  // to a text that is not empty.
  const struct {
    std::map<uint32_t, std::string> named;
    const char* why;
  } refused[] = {
      {{{1, "SAME"}, {3, "SAME"}}, "a name used twice"},
      {{{1, "lower"}}, "a name not in capitals"},
      {{{1, "9START"}}, "a name starting with a digit"},
      {{{1, "A-B"}}, "a name with a dash"},
      {{{2, "EMPTY"}}, "a name on an empty text"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    // A marker no compiler run would write, so it shows whether a refused run touched the header.
    // A failed run must leave the old header whole for the code that includes it.
    std::ofstream(names, std::ios::binary) << "kept";
    EXPECT_NE(compile(c.named), 0);
    EXPECT_EQ(read(names), "kept");
  }
}

}  // namespace
