/*
 * Checks posix_dir from pure path arithmetic up to real files, links and permissions in temporary
 * directories. A failing operation is expected to return null where it returns a pointer, and to
 * leave its code in the directory's error field, which later calls overwrite, so a test must read
 * it before the next operation. Iterators carry an error field of their own, which also marks the
 * end of a listing. Objects come back as raw pointers owned by the caller, hence the unique_ptr
 * around the successful results. Several outcomes are confirmed outside the layer, through access,
 * an ifstream or the stat command.
 */
#include "app/files/posix_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "app/files/native_names.h"
#include "app/files/posix_file.h"
#include "tests/support/ascii_text.h"
#include "tests/support/temp_dir.h"

namespace {

using tabulon::test::RunCommand;
using tabulon::test::ShellQuote;
using tabulon::test::TempDir;
using tabulon::test::Narrow;

void Touch(const std::string& path, const std::string& content = "") {
  // The temporary stream is destroyed at the end of the statement, so the content is flushed and
  // closed before the caller continues. An existing file is truncated.
  std::ofstream(path, std::ios::binary) << content;
}

// Resolution works on text alone, so the directories named here need not exist. For "/a/../../b"
// from "/x", the leading slash drops "/x", "a" is added and removed again, the second dot-dot
// stays at the root, and "/b" remains.
TEST(PosixDir, PathResolution) {
  struct Row {
    const char* why;
    const char* base;
    const char* name;
    const char* expected;
  } rows[] = {
      {"dot-dots stop at the root", "/usr", "../../..", "/"},
      {"empty and dot components skipped", "/x", "a//b/./c", "/x/a/b/c"},
      {"the root alone", "/x", "/", "/"},
      {"an empty name is the directory", "/x/y", "", "/x/y"},
      {"an absolute name restarts at the root", "/x", "/a/b", "/a/b"},
      {"dot-dot after an absolute start", "/x", "/a/../../b", "/b"},
      {"from the root", "/", "a/b", "/a/b"},
      {"trailing separator", "/x", "a/", "/x/a"},
      {"dot-dot to the root from one level", "/a", "..", "/"},
      {"links are not followed", "/x", "link/../y", "/x/y"},
  };
  for (const Row& r : rows) {
    posix_dir d(r.base);
    EXPECT_EQ(d.resolvePath(r.name), r.expected) << r.why;
  }
}

TEST(PosixDir, ResolveOpensTheDirectoryOfTheLastComponent) {
  posix_dir d("/x");
  const std::u16string path = u"a/b/name";
  // resolve takes this pointer by reference and moves it past the directory part, so it must point
  // into a string that outlives the call.
  const UChar* rest = path.c_str();
  std::unique_ptr<i_dir> parent(d.resolve(rest));
  ASSERT_TRUE(parent);
  // path() ends with a separator, unlike the result of resolvePath.
  EXPECT_EQ(Narrow(parent->path()), "/x/a/b/");
  EXPECT_EQ(Narrow(rest), "name");
  const std::u16string plain = u"name";
  rest = plain.c_str();
  std::unique_ptr<i_dir> same(d.resolve(rest));
  EXPECT_EQ(Narrow(same->path()), "/x/");
  // Compares addresses, not text: a name without a separator leaves the pointer where it was.
  EXPECT_EQ(rest, plain.c_str());
}

// The result is 0 for the same place, 1 when the argument lies inside the directory, and 2
// otherwise, including null. "/ab" begins with the text "/a" but gives 2, so a match has to end at
// a component boundary.
TEST(PosixDir, CompareLocation) {
  posix_dir a("/a");
  posix_dir root("/");
  struct Row {
    const char* why;
    const posix_dir* dir;
    const char* other;
    int expected;
  } rows[] = {
      {"a sibling with a longer name", &a, "/ab", 2},
      {"a directory inside", &a, "/a/b", 1},
      {"the same place", &a, "/a", 0},
      {"the parent", &a, "/", 2},
      {"from the root", &root, "/a", 1},
  };
  for (const Row& r : rows) {
    posix_dir other(r.other);
    EXPECT_EQ(r.dir->compareLocation(&other), r.expected) << r.why;
  }
  EXPECT_EQ(a.compareLocation(&a), 0);
  EXPECT_EQ(a.compareLocation(nullptr), 2);
  EXPECT_EQ(a.separator(), u'/');
  EXPECT_FALSE(a.isSeparator(u'\\'));
}

TEST(PosixDir, AnEmptyDirectoryListsNothing) {
  TempDir tmp;
  posix_dir d(tmp.path());
  std::unique_ptr<i_dir::iterator> it(d.begin());
  // An empty directory still yields an iterator, already at its end; null is kept for a directory
  // that cannot be listed, as ErrorCases shows.
  ASSERT_TRUE(it);
  EXPECT_EQ(it->error, kFileEnd);
  EXPECT_EQ(it->name(), nullptr);
  EXPECT_EQ(it->identifier(), nullptr);
  EXPECT_TRUE(it->isHidden());
}

TEST(PosixDir, IdentifiersFindTheirEntryAgain) {
  TempDir tmp;
  Touch(tmp.file("b"), "xy");
  Touch(tmp.file("a"));
  posix_dir d(tmp.path());
  std::unique_ptr<i_dir::iterator> it(d.find(u"b"));
  ASSERT_TRUE(it);
  std::unique_ptr<i_dir::identifier> id(it->identifier());
  std::unique_ptr<i_dir::identifier> copy(id->clone());
  // Dropping the iterator first proves that the identifier and its clone do not depend on it.
  it.reset();
  std::unique_ptr<i_dir::iterator> again(d.findIdentifier(copy.get()));
  ASSERT_TRUE(again);
  // Two bytes tell "b" apart from the empty "a".
  EXPECT_EQ(again->size(), 2u);
  std::unique_ptr<i_dir::iterator> a(d.find(u"a"));
  std::unique_ptr<i_dir::identifier> aid(a->identifier());
  EXPECT_EQ(d.compareNames(aid.get(), id.get()), -1);
  EXPECT_EQ(d.compareNames(id.get(), copy.get()), 0);
}

// A failed lookup does not stick to the directory: the next one succeeds.
TEST(PosixDir, ADirectoryRecoversAfterAFailedFind) {
  TempDir tmp;
  Touch(tmp.file("here"));
  posix_dir d(tmp.path());
  EXPECT_EQ(d.find(u"missing"), nullptr);
  EXPECT_EQ(d.error, kFileEnd);
  std::unique_ptr<i_dir::iterator> it(d.find(u"here"));
  EXPECT_TRUE(it);
  // Nothing in the test cleared the kFileEnd left by the failed lookup, so the successful find
  // itself must reset it.
  EXPECT_EQ(d.error, kFileNoError);
}

// Every code the directory operations report, each from a real failing call.
TEST(PosixDir, ErrorCases) {
  TempDir tmp;
  Touch(tmp.file("file"), "x");
  ASSERT_EQ(mkdir(tmp.file("full").c_str(), 0755), 0);
  Touch(tmp.file("full/inside"));
  posix_dir d(tmp.path());
  struct Row {
    const char* why;
    // The operations capture d and tmp by reference and run only in the loop below, while both are
    // still alive.
    std::function<void()> operation;
    int32_t expected;
  } rows[] = {
      {"open a missing file", [&] { EXPECT_EQ(d.openFile(u"missing"), nullptr); }, kFileBadArgument},
      {"open a directory as a file", [&] { EXPECT_EQ(d.openFile(u"full"), nullptr); }, kFileBadArgument},
      {"open a missing file for writing", [&] { EXPECT_EQ(d.openForWrite(u"missing"), nullptr); }, kFileBadArgument},
      {"open with a null iterator", [&] { EXPECT_EQ(d.openFile(static_cast<i_dir::iterator*>(nullptr)), nullptr); },
       kFileBadArgument},
      {"create inside a missing directory", [&] { EXPECT_EQ(d.create(u"nowhere/new"), nullptr); }, kFileCreateError},
      {"remove a missing file", [&] { d.remove(u"missing"); }, kFileDeleteError},
      {"rename a missing file", [&] { d.rename(u"missing", u"other"); }, kFileRenameError},
      {"make a directory that exists", [&] { d.makeDirectory(u"full"); }, kFileCreateError},
      {"remove a directory that is not empty", [&] { d.removeDirectory(u"full"); }, kFileDeleteError},
      {"find a missing name", [&] { EXPECT_EQ(d.find(u"missing"), nullptr); }, kFileEnd},
      {"find with a null identifier", [&] { EXPECT_EQ(d.findIdentifier(nullptr), nullptr); }, kFileBadArgument},
      {"list a missing directory",
       [&] {
         std::unique_ptr<i_dir> gone(d.openDirectory(u"gone"));
         // Opening a missing directory succeeds; the failure shows up only when it is listed.
         ASSERT_TRUE(gone);
         EXPECT_EQ(gone->begin(), nullptr);
         // The loop checks d.error alone, so the code of the other directory object is carried
         // over.
         d.error = gone->error;
       },
       kFileBadArgument},
      {"free space of a missing directory",
       [&] {
         posix_dir gone(tmp.file("gone"));
         // Starting from nonzero values shows that a failed call clears the three outputs rather
         // than leaving them untouched.
         uint64_t t = 1, f = 1, a = 1;
         gone.freeSpace(t, f, a);
         EXPECT_EQ(t + f + a, 0u);
         d.error = gone.error;
       },
       kFileReadError},
      {"a name the character set cannot carry (lone surrogate)",
       [&] {
         const UChar bad[] = {u'a', 0xD800, 0};
         EXPECT_EQ(d.openFile(bad), nullptr);
       },
       kFileNoMemory},
      {"a volume label", [&] { UChar b[4] = {u'x'}; d.volumeLabel(b, 4); EXPECT_EQ(b[0], 0); }, kFileUnsupported},
  };
  for (Row& r : rows) {
    // Without this reset, a code left by the previous row could satisfy a row whose operation
    // reported nothing.
    d.error = kFileNoError;
    r.operation();
    EXPECT_EQ(d.error, r.expected) << r.why;
  }
  std::unique_ptr<i_dir::iterator> self(d.selfEntry());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->kind(), kEntryDirectory);
  self->next();
  EXPECT_EQ(self->error, kFileUnsupported) << "a single entry has no next";
}

// Root passes every permission check, so the read-only directory is tried by a child that gave up
// root for the unprivileged "nobody" user.
TEST(PosixDir, CreateInAReadOnlyDirectory) {
  TempDir tmp;
  const std::string locked = tmp.file("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  // The unprivileged user must be able to pass through the parent directory, or creation would
  // fail there instead of at the read-only one.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  // Giving up root cannot be undone, so it happens in a child and the remaining tests keep their
  // rights.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. _exit skips
    // destructors, so the child does not run the cleanup of objects it shares with the parent,
    // such as tmp.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    posix_dir d(locked);
    std::unique_ptr<ro_file> f(d.create(u"new"));
    const int created = f ? 1 : 0;
    d.makeDirectory(u"sub");
    const int32_t make_error = d.error;
    // makeDirectory has overwritten the code of the first create, so creation is tried again to
    // get its code back into d.error.
    f.reset(d.create(u"new"));
    // Packs two codes into the eight bits of an exit status, which requires both to be below 16:
    // codes 3 and 2, say, would give 3 * 16 + 2 = 50.
    _exit(created ? 101 : d.error * 16 + make_error);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kFileCreateError * 16 + kFileCreateError)
      << "100: could not drop root; 101: the file was made";
}

TEST(PosixDir, FilesOpenedThroughTheDirectory) {
  TempDir tmp;
  posix_dir d(tmp.path());
  {
    // The enclosing block destroys the writer before the file is opened again for reading.
    std::unique_ptr<ro_file> f(d.create(u"new"));
    ASSERT_TRUE(f);
    uint32_t count = 0;
    f->write("abc", 3, count);
    EXPECT_EQ(count, 3u);
  }
  std::unique_ptr<si_file> r(d.openFile(u"new"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 3u);
  std::unique_ptr<rio_file> rw(d.openForReadWrite(u"new"));
  ASSERT_TRUE(rw);
  rw->truncate(1);
  EXPECT_EQ(rw->size(), 1u);
  d.rename(u"new", u"renamed");
  EXPECT_EQ(d.error, kFileNoError);
  d.makeDirectory(u"dir");
  d.removeDirectory(u"dir");
  d.remove(u"renamed");
  EXPECT_EQ(d.error, kFileNoError);
  EXPECT_EQ(access(tmp.file("renamed").c_str(), F_OK), -1);
  uint64_t total = 0, free = 0, available = 0;
  d.freeSpace(total, free, available);
  EXPECT_EQ(d.error, kFileNoError);
  // %S is the block size and %b the number of blocks, so 4096 and 1000 would mean 4096000 bytes in
  // total.
  const std::string df = RunCommand("stat -f -c '%S %b' " + ShellQuote(tmp.path()));
  unsigned long long block = 0, blocks = 0;
  ASSERT_EQ(sscanf(df.c_str(), "%llu %llu", &block, &blocks), 2);
  EXPECT_EQ(total, block * blocks);
  // Available space can be smaller than free space, since a file system may reserve blocks for
  // root.
  EXPECT_LE(available, free);
}

// A new file is never made through a symbolic link at its name: the link's target stays as it was.
TEST(PosixDir, CreateDoesNotWriteThroughALink) {
  TempDir tmp;
  Touch(tmp.file("target"), "precious");
  ASSERT_EQ(symlink(tmp.file("target").c_str(), tmp.file("link").c_str()), 0);
  posix_dir d(tmp.path());
  std::unique_ptr<ro_file> through(d.create(u"link"));
  EXPECT_EQ(through, nullptr);
  EXPECT_EQ(d.error, kFileCreateError);
  std::unique_ptr<o_file> sequential(d.createSequential(u"link"));
  EXPECT_EQ(sequential, nullptr);
  // Reads the target directly, which would also reveal a truncation made before the failure was
  // reported.
  std::ifstream in(tmp.file("target"), std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "precious");
}

// Under LANG=C every byte above 127 fails to decode; it travels as U+F800 + byte and opens again
// under the same bytes. A UTF-8 encoded private-use character of that range survives as well.
TEST(PosixDir, RawBytesInNamesSurviveARoundTrip) {
  TempDir tmp;
  // The last name is the UTF-8 form of U+F8E9, the same unit that stands for the raw byte E9, so
  // the two must not be confused on the way back.
  const std::string names[] = {"caf\xE9", "\xFF\x80z", "\xC3\xA9t\xC3\xA9", "\xEF\xA3\xA9"};
  // Each file contains its own name in bytes, which lets the read below prove which file was
  // opened.
  for (const std::string& native : names) Touch(tmp.path() + "/" + native, native);
  posix_dir d(tmp.path());
  std::unique_ptr<i_dir::iterator> it(d.begin());
  ASSERT_TRUE(it);
  int seen = 0;
  for (; it->error == kFileNoError; it->next()) {
    const std::u16string name = it->name();
    std::string back;
    ASSERT_TRUE(toNativeName(name.c_str(), back));
    EXPECT_EQ(back, std::string(dynamic_cast<posix_dir::stat_iterator&>(*it).nativeName()));
    std::unique_ptr<si_file> f(d.openFile(name.c_str()));
    ASSERT_TRUE(f) << back;
    char buf[16];
    uint32_t count = 0;
    f->read(buf, sizeof buf, count);
    EXPECT_EQ(std::string(buf, count), back) << "the file opened is the one listed";
    ++seen;
  }
  // Listing order is not fixed, so only the count is checked; four also means that "." and ".."
  // are not returned.
  EXPECT_EQ(seen, 4);
  std::u16string listed;
  ASSERT_TRUE(fromNativeName("caf\xE9", listed));
  // The three ASCII letters pass unchanged, and E9 becomes F800 + E9 = F8E9.
  EXPECT_EQ(listed, std::u16string(u"caf\uF8E9"));
  // A name made through the layer from raw units lands on disk as those bytes.
  std::unique_ptr<ro_file> made(d.create(u"x\uF8E9y"));
  ASSERT_TRUE(made);
  EXPECT_EQ(access((tmp.path() + "/x\xE9y").c_str(), F_OK), 0);
}

// Links l0 to l199 each point to the next number, and l200 does not exist. Following from l0, 128
// hops end at l128, itself still a link, and resolveLink reports success with that name instead of
// failing.
TEST(PosixDir, LinkChainsStopAfter128Hops) {
  TempDir tmp;
  for (int i = 0; i < 200; ++i) {
    const std::string target = std::string("l").append(std::to_string(i + 1));
    ASSERT_EQ(symlink(target.c_str(), tmp.file(std::string("l").append(std::to_string(i))).c_str()), 0);
  }
  posix_dir d(tmp.path());
  std::unique_ptr<i_dir::iterator> it(d.find(u"l0"));
  ASSERT_TRUE(it);
  i_dir* dir = nullptr;
  i_dir::identifier* target = nullptr;
  ASSERT_TRUE(it->resolveLink(dir, target));
  // Both outputs belong to the caller once resolveLink succeeds.
  std::unique_ptr<i_dir> owned_dir(dir);
  std::unique_ptr<i_dir::identifier> owned_target(target);
  auto* bin = dynamic_cast<binary_identifier*>(target);
  ASSERT_TRUE(bin);
  EXPECT_STREQ(reinterpret_cast<const char*>(bin->bytes()), "l128");
  EXPECT_EQ(Narrow(dir->path()), tmp.path() + "/");
}

// Each in the form of the layer the program was built with: Linux paths, or through the Windows-path
// layer drive paths on the default drive C:, which stands for "/".
TEST(PosixDir, CurrentDirectoryAndProgramPath) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // path() ends with a separator, and getcwd supplies one only for the root, where adding another
  // would give "//".
  std::string here = std::string(cwd) + (std::strlen(cwd) > 1 ? "/" : "");
  std::string self = readSelfExe();
  // Guards the last comparison: two empty strings would otherwise count as a match.
  EXPECT_NE(self.find("files_posix_dir_test"), std::string::npos);
#if TABULON_WIN_FILE_LAYER
  // For example, "/work/build/" becomes "C:\work\build\".
  for (std::string* path : {&here, &self}) {
    std::replace(path->begin(), path->end(), '/', '\\');
    path->insert(0, "C:");
  }
#endif
  EXPECT_EQ(Narrow(current_dir()->path()), here);
  EXPECT_EQ(Narrow(module_path()), self);
}

}  // namespace
