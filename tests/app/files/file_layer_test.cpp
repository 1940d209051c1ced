// The file layer's cases, run on both of its back ends: the POSIX classes over native paths and the
// Windows-path classes over the text-API layer (a drive letter standing for the test's directory).
// Where the two answer differently by design, a row holds each answer. After them, the cases only
// Windows paths have: normalisation, the long-path form, the drive table, links that lead out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/files/posix_dir.h"
#include "app/files/win_file.h"
#include "tests/support/ascii_text.h"
#include "tests/support/temp_dir.h"

namespace {

using tabulon::test::RunCommand;
using tabulon::test::ShellQuote;
using tabulon::test::TempDir;
using tabulon::test::Narrow;
using tabulon::test::Wide;

// Writes through a native path, so that set-up does not depend on the layer under test. An
// existing file is emptied first, and the temporary stream closes at the end of the statement, so
// the bytes are in place before the next line of the test runs.
void Touch(const std::string& path, const std::string& content = "") {
  std::ofstream(path, std::ios::binary) << content;
}

// Reads the bytes natively, as an independent check on what the layer wrote. A file that cannot be
// opened gives an empty string, so an empty result does not prove that the file exists; the cases
// use access() or stat() for that.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

enum BackEnd { kPosix, kWindows };

// The directory `native` as the back end's directory object. The Windows form reaches it as the
// root of drive T:.
std::unique_ptr<rio_dir> Open(BackEnd back_end, const std::string& native) {
  // The POSIX directory takes the native path as it is. For the Windows one the drive table must
  // be set before the win_dir is used, since T: means nothing without it. C: covers the whole
  // native tree and T: a directory inside it.
  if (back_end == kPosix) return std::make_unique<posix_dir>(native);
  setWinDrives({{u'C', u"/"}, {u'T', Wide(native)}});
  return std::make_unique<win_dir>(u"T:\\");
}

// Googletest builds a new fixture for each case and each back end, so a case starts with its own
// temporary directory and a directory object with no earlier error. Cases name files by plain
// names or with sep(), and check the effect natively through tmp.
class FileLayer : public ::testing::TestWithParam<BackEnd> {
 protected:
  BackEnd backEnd() const { return GetParam(); }
  // One expectation where both back ends agree, or the POSIX and the Windows one.
  int32_t either(int32_t posix, int32_t windows) const { return backEnd() == kPosix ? posix : windows; }
  // A string rather than a character, so that a case can append it to a path and also pass it to
  // Narrow when it builds an expected path.
  const UChar* sep() const { return backEnd() == kPosix ? u"/" : u"\\"; }
  TempDir tmp;
  // Declared after tmp because its initialiser reads tmp.path(). Members are destroyed in reverse
  // order, so the directory object also goes before the temporary directory it refers to. Swapping
  // the two lines would use tmp before it is constructed.
  std::unique_ptr<rio_dir> dir = Open(backEnd(), tmp.path());
};

// The size is cut to 32 bits for write(), so pass less than 4 GiB at a time. A failed ASSERT here
// records the failure and leaves this helper, but the calling case carries on with its next line.
void WriteAll(o_file& f, const std::string& bytes) {
  uint32_t count = 0;
  f.write(bytes.data(), static_cast<uint32_t>(bytes.size()), count);
  ASSERT_EQ(count, bytes.size());
  ASSERT_EQ(f.error, kFileNoError);
}

TEST_P(FileLayer, WrittenBytesReadBackAndSizeKeepsThePosition) {
  std::unique_ptr<ro_file> w(dir->create(u"a"));
  ASSERT_TRUE(w) << dir->error;
  WriteAll(*w, "0123456789");
  // The writer is destroyed before the native read, so the comparison sees the finished file and
  // not one that is still open for writing.
  w.reset();
  EXPECT_EQ(Slurp(tmp.file("a")), "0123456789");
  std::unique_ptr<si_file> r(dir->openFile(u"a"));
  ASSERT_TRUE(r);
  char buf[16] = {};
  uint32_t count = 0;
  // The reads walk through ten bytes: four are taken here, leaving the position at 4. The next
  // read asks for 16 and gets the remaining six, and the last one gets none.
  r->read(buf, 4, count);
  EXPECT_EQ(std::string(buf, count), "0123");
  EXPECT_EQ(r->size(), 10u);
  r->read(buf, sizeof buf, count);
  EXPECT_EQ(std::string(buf, count), "456789") << "size() left the position where it was";
  r->read(buf, sizeof buf, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(r->error, kFileNoError) << "the end of the data is no error";
}

TEST_P(FileLayer, AFailureStaysOnTheFileAndLaterTransfersDoNothing) {
  Touch(tmp.file("a"), "abc");
  std::unique_ptr<ro_file> f(dir->openForWrite(u"a"));
  ASSERT_TRUE(f);
  // The object is held as ro_file, so the cast is what reaches its reading side. The pointer is a
  // second view of the object f owns and must not be deleted or used after f.
  auto* readable = dynamic_cast<i_file*>(f.get());
  ASSERT_TRUE(readable);
  char buf[4];
  // Starts at a value no transfer here could give, so the zero below shows that a failed read sets
  // the count itself.
  uint32_t count = 7;
  readable->read(buf, 4, count);  // opened for writing only
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(f->error, kFileReadError);
  // The file is open for writing, so this write would be allowed on its own. It moves nothing
  // because the read error is still set, and the code stays kFileReadError: the first failure is
  // kept and not replaced by a later one.
  f->write("x", 1, count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(f->error, kFileReadError);
  EXPECT_EQ(Slurp(tmp.file("a")), "abc");
}

TEST_P(FileLayer, SeeksAndTruncation) {
  // The temporary owner closes the new, empty file at the end of this statement, before the next
  // line opens it again.
  ASSERT_TRUE(std::unique_ptr<ro_file>(dir->create(u"a")));
  std::unique_ptr<rio_file> f(dir->openForReadWrite(u"a"));
  ASSERT_TRUE(f);
  // Truncating also grows a file: this takes it from 0 to 1000 bytes. Ten back from the end is
  // then 1000 - 10 = 990.
  f->truncate(1000);
  EXPECT_EQ(f->error, kFileNoError);
  EXPECT_EQ(f->size(), 1000u);
  EXPECT_EQ(f->seekFromEnd(-10), 990u);
  // The position stands at 990 when the file shrinks to 3 bytes. The relative seek by 0 reports
  // the position, and its 3 shows that it did not stay beyond the new end.
  f->truncate(3);
  EXPECT_EQ(f->size(), 3u);
  EXPECT_EQ(f->seekRelative(0), 3u);
  // Kept last, because the error it sets stays on the file and would stop the transfers or checks
  // that followed.
  EXPECT_EQ(f->seek(-1), 0u);
  EXPECT_EQ(f->error, kFileSeekError) << "a seek before the start";
}

// A sparse file past 4 GiB: sizes and positions keep all 64 bits, through files and listings.
TEST_P(FileLayer, FilesOverFourGibibytes) {
  // Both numbers are chosen to show a cut to 32 bits. The size is 5368709243, which would shrink
  // to 1073741947, and the offset below is 4294967303, which would shrink to 7.
  const uint64_t big = (5ull << 30) + 123;
  std::unique_ptr<ro_file> made(dir->create(u"big"));
  ASSERT_TRUE(made);
  made.reset();
  std::unique_ptr<rio_file> f(dir->openForReadWrite(u"big"));
  ASSERT_TRUE(f);
  // Growing by truncation leaves a hole, so on a file system with sparse files the case needs disk
  // space for little more than the three bytes written later.
  f->truncate(big);
  ASSERT_EQ(f->error, kFileNoError);
  EXPECT_EQ(f->size(), big);
  const uint64_t at = (4ull << 30) + 7;
  EXPECT_EQ(f->seek(static_cast<int64_t>(at)), at);
  WriteAll(*f, "far");
  // WriteAll left the position three bytes further on, so the file is moved back to the same
  // offset before reading.
  EXPECT_EQ(f->seek(static_cast<int64_t>(at)), at);
  char buf[3];
  uint32_t count = 0;
  f->read(buf, 3, count);
  EXPECT_EQ(std::string(buf, count), "far");
  // The size is checked along three routes: the open file, the directory entry here, and the
  // native stat() below, which does not pass through the layer.
  std::unique_ptr<i_dir::iterator> it(dir->find(u"big"));
  ASSERT_TRUE(it);
  EXPECT_EQ(it->size(), big);
  struct stat st {};
  ASSERT_EQ(stat(tmp.file("big").c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), big);
}

TEST_P(FileLayer, ListingSkipsTheDotEntriesAndEndsWithErrorTwo) {
  Touch(tmp.file("plain"), "12345");
  Touch(tmp.file(".hidden"));
  ASSERT_EQ(mkdir(tmp.file("sub").c_str(), 0755), 0);
  // The target is relative, so it is looked up beside the link and stays inside the directory. The
  // Windows back end can therefore follow it and show a file.
  ASSERT_EQ(symlink("plain", tmp.file("link").c_str()), 0);
  // begin() already stands on the first entry, so the loop tests the error before it calls next().
  // The end is a code on the iterator and not a null pointer; name() is null from then on.
  std::unique_ptr<i_dir::iterator> it(dir->begin());
  ASSERT_TRUE(it);
  // A set, because a directory gives its entries in no promised order. It would hide an entry
  // listed twice.
  std::set<std::string> names;
  for (; it->error == kFileNoError; it->next()) {
    const std::string name = Narrow(it->name());
    names.insert(name);
    if (name == "plain") {
      EXPECT_EQ(it->size(), 5u);
      EXPECT_EQ(it->kind(), kEntryFile);
      // Write times count milliseconds since 1970, and this bound lies in July 2017. A time given
      // in seconds, about a thousand times smaller, would fail here.
      EXPECT_GT(it->writeTime(), 1500000000000u);
    }
    if (name == "sub") {
      EXPECT_EQ(it->kind(), kEntryDirectory);
    }
    // Windows paths have no kind for a link: it shows as what it leads to.
    if (name == "link") {
      EXPECT_EQ(it->kind(), either(kEntrySymlink, kEntryFile));
    }
    EXPECT_EQ(it->isHidden(), name[0] == '.') << name;
  }
  EXPECT_EQ(it->error, kFileEnd);
  EXPECT_EQ(it->name(), nullptr);
  it->next();
  EXPECT_EQ(it->error, kFileEnd) << "next past the end leaves the end";
  EXPECT_EQ(names, (std::set<std::string>{"plain", ".hidden", "sub", "link"}));
  // Reaching the end is recorded on the iterator alone; the directory object that made it keeps no
  // error.
  EXPECT_EQ(dir->error, kFileNoError);
  std::unique_ptr<i_dir::iterator> again(dir->find(u"plain"));
  EXPECT_TRUE(again) << "the directory stays usable";
}

TEST_P(FileLayer, AnEmptyDirectoryListsNothing) {
  std::unique_ptr<i_dir::iterator> it(dir->begin());
  // An empty directory still gives an iterator, one that is at its end from the start. A directory
  // that cannot be listed gives a null pointer instead, as ErrorCases shows, so callers must tell
  // the two apart.
  ASSERT_TRUE(it);
  EXPECT_EQ(it->error, kFileEnd);
  EXPECT_EQ(it->name(), nullptr);
  EXPECT_EQ(it->identifier(), nullptr);
  EXPECT_TRUE(it->isHidden());
}

TEST_P(FileLayer, IdentifiersFindTheirEntryAgainAndCompareByName) {
  Touch(tmp.file("b"), "xy");
  Touch(tmp.file("a"));
  std::unique_ptr<i_dir::iterator> it(dir->find(u"b"));
  ASSERT_TRUE(it);
  // The caller owns both the identifier and its clone. The iterator and the first identifier are
  // destroyed before the clone is used, which shows that the clone depends on neither of them.
  std::unique_ptr<i_dir::identifier> id(it->identifier());
  std::unique_ptr<i_dir::identifier> copy(id->clone());
  it.reset();
  id.reset();
  std::unique_ptr<i_dir::iterator> again(dir->findIdentifier(copy.get()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 2u);
  std::unique_ptr<i_dir::iterator> a(dir->find(u"a"));
  std::unique_ptr<i_dir::identifier> aid(a->identifier());
  // The results are compared with exactly -1 and 1, not just by sign. The names are "a" and "b",
  // so swapping the arguments must flip the result.
  EXPECT_EQ(dir->compareNames(aid.get(), copy.get()), -1);
  EXPECT_EQ(dir->compareNames(copy.get(), aid.get()), 1);
  EXPECT_EQ(dir->compareNames(copy.get(), copy.get()), 0);
}

TEST_P(FileLayer, CompareLocationAndResolve) {
  // No directory "s" or "sx" is created on disk: these objects are made from paths alone, and the
  // comparisons below need nothing more.
  std::unique_ptr<i_dir> sub(dir->openDirectory(u"s"));
  ASSERT_TRUE(sub);
  std::unique_ptr<i_dir> up(sub->openDirectory(u".."));
  ASSERT_TRUE(up);
  std::unique_ptr<i_dir> sibling(dir->openDirectory(u"sx"));
  EXPECT_EQ(dir->compareLocation(dir.get()), 0);
  // The argument is judged from the object called: 0 is the same place, 1 means the argument lies
  // inside it, and 2 covers the rest, including a null argument. The order matters, since dir and
  // sub give 1 one way round and 2 the other.
  EXPECT_EQ(dir->compareLocation(sub.get()), 1);
  EXPECT_EQ(dir->compareLocation(up.get()), 0);
  EXPECT_EQ(dir->compareLocation(nullptr), 2);
  EXPECT_EQ(sub->compareLocation(dir.get()), 2);
  EXPECT_EQ(sub->compareLocation(sibling.get()), 2) << "a longer name beside it is not inside it";
  const std::u16string path = std::u16string(u"a") + sep() + u"b" + sep() + u"name";
  // resolve() takes this pointer by reference. It returns the directory named by the leading
  // components and leaves the pointer at the last one: "a/b/name" gives the directory a/b and the
  // rest "name". Neither a nor b exists here.
  const UChar* rest = path.c_str();
  std::unique_ptr<i_dir> parent(dir->resolve(rest));
  ASSERT_TRUE(parent);
  EXPECT_EQ(Narrow(rest), "name");
  EXPECT_EQ(Narrow(parent->path()), Narrow(dir->path()) + "a" + Narrow(sep()) + "b" + Narrow(sep()));
}

TEST_P(FileLayer, ADirectoryRecoversAfterAFailedFind) {
  Touch(tmp.file("here"));
  // A miss gives null and kFileEnd on the directory. Unlike a file's error, this one does not
  // block later work: the next find succeeds and sets the code back to kFileNoError.
  EXPECT_EQ(dir->find(u"missing"), nullptr);
  EXPECT_EQ(dir->error, kFileEnd);
  std::unique_ptr<i_dir::iterator> it(dir->find(u"here"));
  EXPECT_TRUE(it);
  EXPECT_EQ(dir->error, kFileNoError);
}

// The block ends the life of the created file, so that it is closed before being opened again for
// reading and writing.
TEST_P(FileLayer, FilesOpenedThroughTheDirectory) {
  {
    std::unique_ptr<ro_file> f(dir->create(u"new"));
    ASSERT_TRUE(f);
    WriteAll(*f, "abc");
    f->flush();
    EXPECT_EQ(f->error, kFileNoError);
  }
  std::unique_ptr<rio_file> rw(dir->openForReadWrite(u"new"));
  ASSERT_TRUE(rw);
  rw->truncate(1);
  EXPECT_EQ(rw->size(), 1u);
  rw.reset();
  dir->rename(u"new", u"renamed");
  EXPECT_EQ(dir->error, kFileNoError);
  EXPECT_EQ(Slurp(tmp.file("renamed")), "a");
  dir->makeDirectory(u"dir");
  EXPECT_EQ(dir->error, kFileNoError);
  struct stat st {};
  EXPECT_EQ(stat(tmp.file("dir").c_str(), &st), 0);
  dir->removeDirectory(u"dir");
  dir->remove(u"renamed");
  EXPECT_EQ(dir->error, kFileNoError);
  // The native checks show that both removals took effect, whatever code the directory object
  // holds after the second one.
  EXPECT_EQ(access(tmp.file("renamed").c_str(), F_OK), -1);
  EXPECT_EQ(access(tmp.file("dir").c_str(), F_OK), -1);
  {
    std::unique_ptr<o_file> seq(dir->createSequential(u"seq"));
    ASSERT_TRUE(seq);
    WriteAll(*seq, std::string(1500, 's'));
  }
  EXPECT_EQ(Slurp(tmp.file("seq")), std::string(1500, 's'));
  uint64_t total = 0, free = 0, available = 0;
  dir->freeSpace(total, free, available);
  EXPECT_EQ(dir->error, kFileNoError);
  // The command prints the block size and the number of blocks, whose product is the total in
  // bytes. The total can be compared exactly, while free space may change between the two calls,
  // so for that just the order of the two values is checked. The available part can be smaller
  // because a file system may reserve blocks.
  const std::string df = RunCommand("stat -f -c '%S %b' " + ShellQuote(tmp.path()));
  unsigned long long block = 0, blocks = 0;
  ASSERT_EQ(sscanf(df.c_str(), "%llu %llu", &block, &blocks), 2);
  EXPECT_EQ(total, block * blocks);
  EXPECT_LE(available, free);
}

// Every code the directory operations report, each from a real failing call.
TEST_P(FileLayer, ErrorCases) {
  Touch(tmp.file("file"), "x");
  ASSERT_EQ(mkdir(tmp.file("full").c_str(), 0755), 0);
  Touch(tmp.file("full/inside"));
  // A named variable, because the row's lambda captures it by reference and hands its character
  // pointer to create() later, in the loop.
  const std::u16string nowhere_new = std::u16string(u"nowhere") + sep() + u"new";
  // Each operation runs one failing call and checks its returned pointer where there is one. The
  // code is checked by the loop, which reads it from dir.
  struct Row {
    const char* why;
    std::function<void()> operation;
    // The two codes differ in two rows. Making a directory that exists gives kFileDeleteError on
    // Windows paths, and listing a missing directory gives kFileReadError there.
    int32_t posix, windows;
  } rows[] = {
      {"open a missing file", [&] { EXPECT_EQ(dir->openFile(u"missing"), nullptr); }, kFileBadArgument,
       kFileBadArgument},
      {"open a directory as a file", [&] { EXPECT_EQ(dir->openFile(u"full"), nullptr); }, kFileBadArgument,
       kFileBadArgument},
      {"open a missing file for writing", [&] { EXPECT_EQ(dir->openForWrite(u"missing"), nullptr); },
       kFileBadArgument, kFileBadArgument},
      {"open with a null iterator",
       [&] { EXPECT_EQ(dir->openFile(static_cast<i_dir::iterator*>(nullptr)), nullptr); }, kFileBadArgument,
       kFileBadArgument},
      {"create inside a missing directory", [&] { EXPECT_EQ(dir->create(nowhere_new.c_str()), nullptr); },
       kFileCreateError, kFileCreateError},
      {"remove a missing file", [&] { dir->remove(u"missing"); }, kFileDeleteError, kFileDeleteError},
      {"rename a missing file", [&] { dir->rename(u"missing", u"other"); }, kFileRenameError, kFileRenameError},
      {"rename a file onto a directory", [&] { dir->rename(u"file", u"full"); }, kFileRenameError,
       kFileRenameError},
      {"make a directory that exists", [&] { dir->makeDirectory(u"full"); }, kFileCreateError, kFileDeleteError},
      {"remove a directory that is not empty", [&] { dir->removeDirectory(u"full"); }, kFileDeleteError,
       kFileDeleteError},
      {"find a missing name", [&] { EXPECT_EQ(dir->find(u"missing"), nullptr); }, kFileEnd, kFileEnd},
      {"find with a null identifier", [&] { EXPECT_EQ(dir->findIdentifier(nullptr), nullptr); },
       kFileBadArgument, kFileBadArgument},
      {"list a missing directory",
       [&] {
         std::unique_ptr<i_dir> gone(dir->openDirectory(u"gone"));
         ASSERT_TRUE(gone) << "a directory object is made whether or not it exists";
         EXPECT_EQ(gone->begin(), nullptr);
         // The failure lies on the object that was asked, not on its parent. It is copied to dir
         // because that is where the loop looks.
         dir->error = gone->error;
       },
       kFileBadArgument, kFileReadError},
      {"free space of a missing directory",
       [&] {
         std::unique_ptr<i_dir> gone(dir->openDirectory(u"gone"));
         // Nonzero starting values, so that a sum of zero shows the failing call cleared all
         // three.
         uint64_t t = 1, f = 1, a = 1;
         gone->freeSpace(t, f, a);
         EXPECT_EQ(t + f + a, 0u);
         dir->error = gone->error;
       },
       kFileReadError, kFileReadError},
  };
  for (Row& r : rows) {
    // Cleared before each row, so that a row whose call sets no code cannot pass on the code of
    // the row before it.
    dir->error = kFileNoError;
    r.operation();
    EXPECT_EQ(dir->error, either(r.posix, r.windows)) << r.why;
  }
  // The failed renames must leave things as they were: the source still holds its byte, and no
  // file has appeared under the new name.
  EXPECT_EQ(Slurp(tmp.file("file")), "x");
  EXPECT_EQ(access(tmp.file("other").c_str(), F_OK), -1);
  std::unique_ptr<i_dir::iterator> self(dir->selfEntry());
  ASSERT_TRUE(self);
  // The Windows form's directory is a drive root, whose own entry is its drive.
  EXPECT_EQ(self->kind(), either(kEntryDirectory, dir->mediumKind()));
  self->next();
  EXPECT_NE(self->error, kFileNoError) << "a single entry has no next";
}

// A medium that fills up during a write. The file-size limit stands in for a small medium: the
// kernel takes the part that fits, then refuses more. The Windows-path file takes what fits and
// reports no error, and a further write moves nothing; the POSIX file reports the full medium.
TEST_P(FileLayer, AWriteOnAMediumThatFillsUp) {
  std::unique_ptr<ro_file> f(dir->create(u"full"));
  ASSERT_TRUE(f);
  struct rlimit old {};
  // The limit applies to the whole process, so the old value is kept and put back before the case
  // ends.
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process when a write meets the limit. With the signal ignored the
  // write fails with an error instead, so this must be in place before the limit is lowered.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  // The soft limit alone is lowered. The hard limit keeps its old value, because an unprivileged
  // process could not raise it again afterwards.
  const struct rlimit small = {4096, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string data(10000, 'd');
  // The first write offers 10000 bytes, of which 4096 fit and 5904 are refused. The second count
  // starts at 7 to show that a write moving nothing sets it to 0.
  uint32_t first = 0, second = 7;
  f->write(data.data(), 10000, first);
  // Results are stored and checked after the limit is restored, since a failing check prints, and
  // output sent to a file would meet the same limit.
  const int32_t after_first = f->error;
  f->write("e", 1, second);
  // Undone in reverse order: the limit goes up again before the signal gets its old action back,
  // so no write can meet the low limit with the default action in force.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(first, 4096u);
  EXPECT_EQ(after_first, either(kFileWriteError, kFileNoError));
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(f->error, either(kFileWriteError, kFileNoError));
  EXPECT_EQ(Slurp(tmp.file("full")), data.substr(0, 4096));
}

// Runs every FileLayer case once per back end. The function supplies the last part of the test
// name, which must be made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, FileLayer, ::testing::Values(kPosix, kWindows),
                         [](const ::testing::TestParamInfo<BackEnd>& row) {
                           return std::string(row.param == kPosix ? "Posix" : "Windows");
                         });

// --- Windows paths only

constexpr const char* kFails = "(fails)";
// Together with kFails this lets one string hold any outcome: a path, a plain refusal or a throw.
// The parentheses keep both apart from the paths expected below.
constexpr const char* kThrows = "(throws)";

TEST(WinPaths, Normalisation) {
  // Names and bases are UTF-16, and the expected results are narrow for readable failure messages.
  // In the control-character row the literal is split in two, because a "b" directly after \x01
  // would be read as another hexadecimal digit.
  struct Row {
    const char* why;
    std::u16string base, name;
    std::string expected;
  } rows[] = {
      {"two dot-dots from b in a reach the drive root", u"C:\\a\\b\\", u"..\\..", "C:\\"},
      {"one more reaches the machine level", u"C:\\a\\b\\", u"..\\..\\..", ""},
      {"nothing follows the machine level", u"C:\\a\\", u"..\\..\\x", kFails},
      {"a dot-dot inside a long-path form is resolved too", u"C:\\a\\", u"\\\\?\\C:\\x\\..\\..\\..\\y", kFails},
      {"empty and dot components are skipped", u"C:\\a\\", u"b/./c//d", "C:\\a\\b\\c\\d\\"},
      {"one separator starts at the drive root", u"C:\\a\\b\\", u"\\x", "C:\\x\\"},
      {"one separator starts at the share root", u"\\\\srv\\sh\\d\\", u"/x", "\\\\srv\\sh\\x\\"},
      {"a share base without a share has no root", u"\\\\srv\\", u"\\x", kFails},
      {"the same drive letter without a separator continues", u"C:\\a\\", u"c:x", "C:\\a\\x\\"},
      {"another letter without a separator starts at its root", u"C:\\a\\", u"d:x", "D:\\x\\"},
      {"a drive path", u"C:\\a\\", u"D:\\x", "D:\\x\\"},
      {"the long-path form of a drive", u"C:\\a\\", u"\\\\?\\e:\\x", "E:\\x\\"},
      {"the long-path form of a share", u"C:\\a\\", u"\\\\?\\unc\\srv\\sh\\f", "\\\\srv\\sh\\f\\"},
      {"another long-path form keeps its prefix", u"C:\\a\\", u"\\\\?\\Volume{1}\\f", "\\\\?\\Volume{1}\\f\\"},
      {"a share", u"C:\\a\\", u"\\\\srv\\sh", "\\\\srv\\sh\\"},
      {"the bare prefix fails", u"C:\\a\\", u"\\\\?\\", kFails},
      {"dot-dots stop at a share's two separators, which fail", u"\\\\srv\\sh\\", u"..\\..", kFails},
      {"the machine level opens a drive", u"", u"C:", "C:\\"},
      {"the machine level holds only drives", u"", u"x", kFails},
      {"trailing spaces and dots are dropped", u"C:\\a\\", u"name. . .", "C:\\a\\name\\"},
      {"a component of dots alone fails", u"C:\\a\\", u"...", kFails},
      {"an empty name fails", u"C:\\a\\", u"", kFails},
      {"a star", u"C:\\a\\", u"a*b", kFails},
      {"a question mark", u"C:\\a\\", u"a?b", kFails},
      {"a colon inside", u"C:\\a\\", u"ab:c", kFails},
      {"angle brackets", u"C:\\a\\", u"a<b", kFails},
      {"a bar", u"C:\\a\\", u"a|b", kFails},
      {"a double quote", u"C:\\a\\", u"a\"b", kFails},
      {"a control character", u"C:\\a\\", u"a\x01" u"b", kFails},
      {"255 units pass", u"C:\\", std::u16string(255, u'x'), "C:\\" + std::string(255, 'x') + "\\"},
      {"256 units fail", u"C:\\", std::u16string(256, u'x'), kFails},
      {"COM1 with an extension", u"C:\\a\\", u"COM1.txt", kThrows},
      {"nul in lower case", u"C:\\a\\", u"nul", kThrows},
      {"a device name before spaces", u"C:\\a\\", u"aux  ", kThrows},
      {"a device name in the middle of a path", u"C:\\a\\", u"lpt9\\x", kThrows},
      {"COM10 is an ordinary name", u"C:\\a\\", u"COM10", "C:\\a\\COM10\\"},
      {"console is an ordinary name", u"C:\\a\\", u"console", "C:\\a\\console\\"},
  };
  for (const Row& r : rows) {
    std::u16string full;
    std::string got;
    // There are two ways to refuse. A malformed path returns false, while a reserved device name
    // throws, and the catch also checks that the code thrown is kFileCreateError. The output
    // string is read just when the call returns true.
    try {
      got = normaliseWinPath(r.base, r.name.c_str(), full) ? Narrow(full.c_str()) : kFails;
    } catch (file_error e) {
      got = e == kFileCreateError ? kThrows : "(throws another code)";
    }
    EXPECT_EQ(got, r.expected) << r.why;
  }
}

TEST(WinPaths, LongPathFormAndTheDriveTable) {
  struct Form {
    std::u16string full;
    const char* expected;
  } forms[] = {
      {u"C:\\a\\b\\", "\\\\?\\C:\\a\\b"},
      {u"C:\\", "\\\\?\\C:"},
      {u"\\\\srv\\sh\\f\\", "\\\\?\\UNC\\srv\\sh\\f"},
      {u"\\\\?\\Volume{1}\\f\\", "\\\\?\\Volume{1}\\f"},
  };
  for (const Form& f : forms) EXPECT_EQ(Narrow(longPathForm(f.full).c_str()), f.expected);

  // The letter t is given in lower case while the paths below use T, so the lookup has to ignore
  // case. The two directories overlap on purpose, one lying inside the other.
  setWinDrives({{u't', u"/srv/data"}, {u'C', u"/"}});
  // The error tells the reasons for refusal apart: a drive letter without an entry, a share, and
  // forms that name no drive at all or lack the prefix.
  struct Map {
    const char* why;
    std::u16string long_form;
    const char* linux_path;  // null: refused
    uint32_t error;
  } maps[] = {
      {"a drive below a directory", u"\\\\?\\T:\\a\\b", "/srv/data/a/b", 0},
      {"that drive's root", u"\\\\?\\T:", "/srv/data", 0},
      {"the drive over the root", u"\\\\?\\C:\\etc\\x", "/etc/x", 0},
      {"a letter the table does not hold", u"\\\\?\\Q:\\a", nullptr, winapi::kErrorPathNotFound},
      {"a share", u"\\\\?\\UNC\\srv\\sh\\f", nullptr, winapi::kErrorBadNetworkPath},
      {"a volume name", u"\\\\?\\Volume{1}\\f", nullptr, winapi::kErrorBadPathName},
      {"the global root", u"\\\\?\\GLOBALROOT\\Device\\Harddisk0", nullptr, winapi::kErrorBadPathName},
      {"no long-path prefix", u"T:\\a", nullptr, winapi::kErrorBadPathName},
  };
  for (const Map& m : maps) {
    std::u16string native, root;
    uint32_t error = 0;
    // A true result fills the native path and a false one fills the error, so each row checks the
    // one that applies.
    const bool mapped = linuxPathOf(m.long_form, native, root, error);
    EXPECT_EQ(mapped, m.linux_path != nullptr) << m.why;
    if (m.linux_path) {
      EXPECT_EQ(Narrow(native.c_str()), m.linux_path) << m.why;
    } else {
      EXPECT_EQ(error, m.error) << m.why;
    }
  }
  std::u16string back;
  ASSERT_TRUE(winPathOfLinux(u"/srv/data/x/y", back));
  EXPECT_EQ(Narrow(back.c_str()), "T:\\x\\y\\") << "the longest drive directory holding it wins";
  // "/srv/database" begins with the characters of "/srv/data", but the next one is "b" and not a
  // separator. T: is passed over, and the path falls to C:, which holds the root.
  ASSERT_TRUE(winPathOfLinux(u"/srv/database", back));
  EXPECT_EQ(Narrow(back.c_str()), "C:\\srv\\database\\") << "a name that only starts like a drive's";
}

// The layer refuses a path before any call when it leaves the drive table, and through a call when a
// link on the way leads out of the drive's directory; what lies outside stays as it was.
TEST(WinPaths, NoPathLeavesItsDrive) {
  TempDir tmp;
  // The two directories are siblings, so a single ".." from the drive's directory is enough to
  // reach the outside one.
  const std::string drive = tmp.file("drive"), outside = tmp.file("outside");
  ASSERT_EQ(mkdir(drive.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((drive + "/sub").c_str(), 0755), 0);
  Touch(outside + "/secret", "kept");
  Touch(drive + "/sub/mine", "mine");
  ASSERT_EQ(symlink("../outside", (drive + "/up").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (drive + "/abs").c_str()), 0);
  // The target does not exist. A create that followed this link would make a file named "new"
  // outside the drive, which is what the check after the loop looks for.
  ASSERT_EQ(symlink((outside + "/new").c_str(), (drive + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("sub", (drive + "/inner").c_str()), 0);
  ASSERT_EQ(symlink("../drive/sub/mine", (drive + "/round").c_str()), 0);
  // C: is left out of the table here, so that the row opening C:\etc\passwd meets a letter without
  // an entry.
  setWinDrives({{u'T', Wide(drive)}});
  win_dir root(u"T:\\");
  struct Row {
    const char* why;
    // The lambdas put the returned pointer into an owner at once, so that an open that wrongly
    // succeeds is still closed and counted as reaching its target.
    std::function<bool()> reaches;  // true when the operation did its work
    int32_t code;                   // the directory's code afterwards
    // Tells apart refusals that share one directory code. A link leading out gives access denied,
    // dot-dots above the drive root a bad path name, an unknown letter a missing path, and a share
    // a bad network path.
    uint32_t system;                // the system error behind it (0: not looked at)
  } rows[] = {
      {"read through a relative link out", [&] { return std::unique_ptr<si_file>(root.openFile(u"up\\secret")) != nullptr; },
       kFileBadArgument, winapi::kAccessDenied},
      {"read through an absolute link out", [&] { return std::unique_ptr<si_file>(root.openFile(u"abs/secret")) != nullptr; },
       kFileBadArgument, winapi::kAccessDenied},
      {"write through a link out", [&] { return std::unique_ptr<rio_file>(root.openForReadWrite(u"up\\secret")) != nullptr; },
       kFileBadArgument, winapi::kAccessDenied},
      {"create at a link leading nowhere", [&] { return std::unique_ptr<ro_file>(root.create(u"dangling")) != nullptr; },
       kFileCreateError, winapi::kAccessDenied},
      {"create beyond a link out", [&] { return std::unique_ptr<ro_file>(root.create(u"up\\new")) != nullptr; },
       kFileCreateError, winapi::kAccessDenied},
      {"make a directory beyond a link out", [&] { root.makeDirectory(u"up\\made"); return root.error == 0; },
       kFileDeleteError, winapi::kAccessDenied},
      {"remove beyond a link out", [&] { root.remove(u"abs\\secret"); return root.error == 0; }, kFileDeleteError,
       winapi::kAccessDenied},
      {"rename out of a link", [&] { root.rename(u"up\\secret", u"taken"); return root.error == 0; },
       kFileRenameError, winapi::kAccessDenied},
      {"list a directory behind a link out",
       [&] {
         std::unique_ptr<i_dir> d(root.openDirectory(u"up"));
         std::unique_ptr<i_dir::iterator> it(d->begin());
         // The failed listing leaves its code on the opened directory, so it is copied to root,
         // where the loop reads it.
         root.error = d->error;
         return it != nullptr;
       },
       kFileReadError, winapi::kAccessDenied},
      {"find a link out", [&] { return std::unique_ptr<i_dir::iterator>(root.find(u"up")) != nullptr; },
       kFileBadArgument, winapi::kAccessDenied},
      {"dot-dot past the drive root", [&] { return std::unique_ptr<si_file>(root.openFile(u"..\\outside\\secret")) != nullptr; },
       kFileBadArgument, winapi::kErrorBadPathName},
      {"the long-path form with dot-dots", [&] { return std::unique_ptr<si_file>(root.openFile(u"\\\\?\\T:\\..\\outside\\secret")) != nullptr; },
       kFileBadArgument, winapi::kErrorBadPathName},
      {"a drive the table does not hold", [&] { return std::unique_ptr<si_file>(root.openFile(u"C:\\etc\\passwd")) != nullptr; },
       kFileBadArgument, winapi::kErrorPathNotFound},
      {"a share", [&] { return std::unique_ptr<si_file>(root.openFile(u"\\\\localhost\\c$\\x")) != nullptr; },
       kFileBadArgument, winapi::kErrorBadNetworkPath},
  };
  for (Row& r : rows) {
    root.error = kFileNoError;
    EXPECT_FALSE(r.reaches()) << r.why;
    EXPECT_EQ(root.error, r.code) << r.why;
    // This is the system error left by the row's last call, so it has to be read before the next
    // row runs.
    EXPECT_EQ(FXKWinApi::GetLastError(), r.system) << r.why;
  }
  EXPECT_EQ(Slurp(outside + "/secret"), "kept");
  // The three names are what the create, make-directory and rename rows would have left behind.
  // Both directories are searched, because the rename would have put "taken" on the drive itself.
  std::set<std::string> left;
  for (const char* name : {"new", "made", "taken"})
    if (access((outside + "/" + name).c_str(), F_OK) == 0 || access((drive + "/" + name).c_str(), F_OK) == 0)
      left.insert(name);
  // The message is evaluated just when the check fails, and then the set has an element, so taking
  // its first one is valid.
  EXPECT_TRUE(left.empty()) << *left.begin();

  // Links that stay inside the drive are followed; removing a link removes the link alone.
  std::unique_ptr<si_file> in(root.openFile(u"inner\\mine"));
  ASSERT_TRUE(in);
  std::unique_ptr<si_file> round(root.openFile(u"round"));
  EXPECT_TRUE(round) << "a link that leaves and comes back lands inside";
  // The same link could not be found or passed through above, yet it can be removed, because
  // removal acts on the link and does not follow it.
  root.remove(u"up");
  EXPECT_EQ(root.error, kFileNoError);
  EXPECT_EQ(Slurp(outside + "/secret"), "kept");
}

TEST(WinPaths, ReservedDeviceNamesLeaveTheOperation) {
  TempDir tmp;
  setWinDrives({{u'T', Wide(tmp.path())}});
  win_dir root(u"T:\\");
  // These names throw and do not return null with a code, so a caller that checks dir.error alone
  // will not see them.
  EXPECT_THROW(root.create(u"COM1.txt"), file_error);
  // There is no directory "sub" here. The throw comes all the same, so the name is refused whether
  // or not the path leading to it exists.
  EXPECT_THROW(root.openFile(u"sub\\nul"), file_error);
  EXPECT_THROW(root.makeDirectory(u"CON"), file_error);
  std::unique_ptr<ro_file> ordinary(root.create(u"COM10"));
  EXPECT_TRUE(ordinary);
  std::set<std::string> names;
  std::unique_ptr<i_dir::iterator> it(root.begin());
  for (; it && it->error == kFileNoError; it->next()) names.insert(Narrow(it->name()));
  // COM10 as the sole entry shows that none of the throwing calls left a file or directory behind.
  EXPECT_EQ(names, std::set<std::string>{"COM10"});
}

TEST(WinPaths, SingleNamesForFindAndTrailingDotsInPaths) {
  TempDir tmp;
  Touch(tmp.file("name"), "n");
  setWinDrives({{u'T', Wide(tmp.path())}});
  win_dir root(u"T:\\");
  // find() takes one entry name, not a path or a pattern. These give kFileBadArgument, whereas a
  // well-formed name that is absent gives kFileEnd.
  for (const UChar* bad : {u"*", u"na?e", u"a\\b", u"a/b", u"...", u"  "}) {
    EXPECT_EQ(root.find(bad), nullptr) << Narrow(bad);
    EXPECT_EQ(root.error, kFileBadArgument) << Narrow(bad);
  }
  // Names Linux allows and Windows paths cannot carry are not listed.
  for (const char* odd : {"back\\slash", "co:lon", "star*", "dot.", "space "}) Touch(tmp.file(odd));
  std::set<std::string> listed;
  std::unique_ptr<i_dir::iterator> it(root.begin());
  for (; it && it->error == kFileNoError; it->next()) listed.insert(Narrow(it->name()));
  EXPECT_EQ(listed, std::set<std::string>{"name"});
  // openFile() drops the trailing spaces and dots and opens "name", whose single byte gives the
  // size checked below. find() above refuses a name made of nothing else.
  std::unique_ptr<si_file> f(root.openFile(u"name. . ."));
  ASSERT_TRUE(f) << "the last component without its trailing spaces and dots";
  EXPECT_EQ(f->size(), 1u);
  // Unlike create(), which accepts separators, createSequential() refuses them here, with a code
  // of its own.
  EXPECT_EQ(root.createSequential(u"a\\b"), nullptr);
  EXPECT_EQ(root.error, kFileUnsupported);
}

TEST(WinPaths, TheMachineLevelListsTheDrives) {
  TempDir tmp;
  ASSERT_EQ(mkdir(tmp.file("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tmp.file("a/b").c_str(), 0755), 0);
  setWinDrives({{u'T', Wide(tmp.path())}, {u'c', u"/"}});
  win_dir b(u"T:\\a\\b\\");
  std::unique_ptr<i_dir> top(b.openDirectory(u"..\\.."));
  ASSERT_TRUE(top);
  EXPECT_EQ(Narrow(top->path()), "T:\\");
  std::unique_ptr<i_dir> machine(b.openDirectory(u"..\\..\\.."));
  ASSERT_TRUE(machine);
  EXPECT_EQ(Narrow(machine->path()), "");
  std::unique_ptr<i_dir::iterator> it(machine->begin());
  ASSERT_TRUE(it);
  std::vector<std::string> drives;
  for (; it->error == kFileNoError; it->next()) {
    drives.push_back(Narrow(it->name()));
    // The names listed at the machine level can be passed straight back to openDirectory(), colon
    // included.
    std::unique_ptr<i_dir> drive(machine->openDirectory(it->name()));
    ASSERT_TRUE(drive);
    EXPECT_NE(it->kind(), kEntryUnknown);
    EXPECT_EQ(it->kind(), drive->mediumKind()) << "the kind of the drive's directory";
  }
  // The table was given as T and then a lower-case c; the listing shows capital letters in
  // alphabetical order.
  EXPECT_EQ(drives, (std::vector<std::string>{"C:", "T:"}));
  EXPECT_EQ(it->error, kFileEnd);
  std::unique_ptr<i_dir::iterator> t(machine->find(u"t:"));
  ASSERT_TRUE(t);
  EXPECT_EQ(Narrow(t->name()), "T:");
  // "Q:" has the form of a drive but no entry in the table, so the search ends with kFileEnd. "T"
  // without its colon is not a drive name, which is a bad argument.
  EXPECT_EQ(machine->find(u"Q:"), nullptr);
  EXPECT_EQ(machine->error, kFileEnd);
  EXPECT_EQ(machine->find(u"T"), nullptr);
  EXPECT_EQ(machine->error, kFileBadArgument);
  std::unique_ptr<i_dir> back(machine->openDirectory(u"T:"));
  ASSERT_TRUE(back);
  std::unique_ptr<i_dir::iterator> listing(back->begin());
  ASSERT_TRUE(listing);
  EXPECT_EQ(Narrow(listing->name()), "a");
  std::unique_ptr<i_dir::iterator> self(machine->selfEntry());
  ASSERT_TRUE(self);
  EXPECT_EQ(Narrow(self->name()), "");
}

TEST(WinPaths, TimesAreMillisecondsAndTheLocal1980StartIsNone) {
  TempDir tmp;
  Touch(tmp.file("old"));
  Touch(tmp.file("dated"));
  std::tm start{};
  // Years count from 1900, so 80 is 1980, and the month left at zero is January. The -1 lets
  // mktime() work out whether daylight saving time applied, so that the result is local midnight
  // in any time zone.
  start.tm_year = 80;
  start.tm_mday = 1;
  start.tm_isdst = -1;
  const std::time_t unset = std::mktime(&start);
  // The first element is the access time and the second the write time; the layer's writeTime() is
  // checked against the latter.
  const struct timespec old_times[2] = {{unset, 0}, {unset, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("old").c_str(), old_times, 0), 0);
  // 1700000000 seconds and 250000000 nanoseconds make 1700000000250 milliseconds. The quarter
  // second shows that the fraction is not lost.
  const struct timespec dated_times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, tmp.file("dated").c_str(), dated_times, 0), 0);
  setWinDrives({{u'T', Wide(tmp.path())}});
  win_dir root(u"T:\\");
  std::unique_ptr<i_dir::iterator> old(root.find(u"old"));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->writeTime(), 0u);
  std::unique_ptr<i_dir::iterator> dated(root.find(u"dated"));
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->writeTime(), 1700000000250u);
  EXPECT_EQ(dated->attributes() & ~0x7F37, 0);
}

// The current directory of this layer is the working directory, named by the drive that holds it.
TEST(WinPaths, TheCurrentDirectoryIsTheWorkingDirectoryByItsDrive) {
  setWinDrives({{u'C', u"/"}});
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // Because C: stands for the root, the drive is simply put in front: /home/x becomes C:\home\x\.
  // If the working directory is the root itself, the text already ends in a separator and gets no
  // second one.
  std::string expected = "C:" + std::string(cwd);
  std::replace(expected.begin(), expected.end(), '/', '\\');
  if (expected.back() != '\\') expected += '\\';
  // A plain pointer to a shared object: the second call below returns the same one, so a caller
  // must not delete it.
  rio_dir* here = win_current_dir();
  ASSERT_TRUE(here);
  EXPECT_EQ(Narrow(here->path()), expected);
  EXPECT_EQ(win_current_dir(), here) << "made once";
}

// One build option chooses the layer that serves the current directory and the program's path.
TEST(WinPaths, TheBuildChoosesTheLayerOfTheCurrentDirectory) {
  setWinDrives({{u'C', u"/"}});
  const std::string exe = readSelfExe();
#if TABULON_WIN_FILE_LAYER
  EXPECT_EQ(current_dir(), win_current_dir());
  // The program's path names a file, so unlike a directory's path it gets no closing separator.
  std::string expected = "C:" + exe;
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(Narrow(module_path()), expected);
#else
  EXPECT_EQ(current_dir(), posix_current_dir());
  EXPECT_EQ(Narrow(module_path()), exe);
#endif
}

TEST(WinPaths, ControlRequestsOtherThanDeviceControlAreUnsupported) {
  TempDir tmp;
  setWinDrives({{u'T', Wide(tmp.path())}});
  win_dir root(u"T:\\");
  std::unique_ptr<ro_file> f(root.create(u"f"));
  ASSERT_TRUE(f);
  uint32_t other_kind[2] = {0x52444E43, 0};  // "NCDR"
  // As with a failed transfer, the refusal is read from the file's error field.
  f->control(other_kind);
  EXPECT_EQ(f->error, kFileUnsupported);
}

}  // namespace
