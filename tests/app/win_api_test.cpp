// The text-API layer on Linux, judged by the system itself: files made and listed in a temp dir,
// the settings file read back by the machine settings class, processes seen in /proc, programs
// started for real (scripts that record what they were given).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <unicode/locid.h>

#include "app/machine_registry.h"
#include "app/win_api.h"
#include "tests/support/temp_dir.h"

namespace tabulon::test {
namespace {

using namespace winapi;

// The result owns its text, so w(path).c_str() is good until the end of the full expression it
// stands in. A pointer kept longer needs a named string, as the ShellExecute tests do with file
// and folder.
std::u16string w(const std::string& s) { return FXWString::fromUTF8(s).getTerminatedBuffer(); }
// Passing c_str() makes the text end at its first NUL, whatever length the string object has.
std::string u8(const std::u16string& s) {
  std::string out;
  FXWString(s.c_str()).toUTF8String(out);
  return out;
}
// Building a std::u16string from a null pointer is undefined, so null is turned into a printable
// text that simply fails the comparison it is used in.
std::string u8(const UChar* s) { return s ? u8(std::u16string(s)) : std::string("(null)"); }

// The stream is a temporary that is closed at the end of the statement, so the bytes are in the
// file before the next call looks at it. An existing file is replaced.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
// A file that cannot be opened reads as an empty string, the same as an empty file. Tests that
// must tell the two apart ask exists() as well.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// access() follows links, so a link whose target is missing counts as not existing.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Lists a folder through the layer under test and not through the system, so the result includes
// "." and "..". A set makes the order of the listing irrelevant, and a find that fails gives an
// empty set.
std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  FXKFindData data{};
  FXKHandle find = winApi->FindFirstFile(w(folder + "/*").c_str(), &data);
  if (find == kInvalidHandle) return names;
  // FindFirstFile has already filled data with the first entry, so its name is taken before
  // FindNextFile overwrites it. A plain while loop would lose that entry.
  do names.insert(u8(data.fileName));
  while (winApi->FindNextFile(find, &data));
  winApi->FindClose(find);
  return names;
}

// Runs in a fresh temp dir as the current directory; the old one comes back afterwards.
class WinApi : public ::testing::Test {
 protected:
  // The temp dir may be reached through a link, while getcwd and pwd report the resolved path.
  // root is therefore taken from realpath, so that expected paths such as root + "/x.txt" compare
  // equal to what the calls answer.
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_TRUE(getcwd(here, sizeof here));
    saved_cwd = here;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(dir.path().c_str(), real));
    root = real;
  }
  // Runs before the fixture's members are destroyed, so the process has already left the temp dir
  // when dir goes away. It also undoes a change of directory made by the test itself.
  void TearDown() override { ASSERT_EQ(chdir(saved_cwd.c_str()), 0); }
  // Gives an absolute path that stays valid when a test changes the current directory. With an
  // empty name it gives the root with a trailing slash, which the find test uses as a path without
  // a name part.
  std::string at(const std::string& name) const { return root + "/" + name; }

  TempDir dir;
  // saved_cwd is where TearDown returns to; root is the temp dir's path without links and has no
  // trailing slash.
  std::string saved_cwd, root;
};

TEST_F(WinApi, FindListsTheNamesItsPatternMatches) {
  for (const char* name : {"a.txt", "b.TXT", "ab.log", "noext", ".hidden"}) writeFile(at(name), "12345");
  ASSERT_EQ(mkdir(at("sub").c_str(), 0755), 0);
  // Unlike a shell's star, the pattern star also matches names with a leading dot and the two dot
  // entries. "*.*" must match even "noext" and "sub", which have no dot at all.
  const std::set<std::string> all{".", "..", "a.txt", "b.TXT", "ab.log", "noext", ".hidden", "sub"};
  struct Row {
    const char* why;
    std::string pattern;
    std::set<std::string> names;
  } rows[] = {
      {"star dot star is every name", at("*.*"), all},
      {"a lone star is every name", at("*"), all},
      {"a suffix keeps the file system's case", at("*.txt"), {"a.txt"}},
      {"question mark is one unit", at("?b.log"), {"ab.log"}},
      {"a prefix", at("a*"), {"a.txt", "ab.log"}},
      {"stars on both sides", at("*b*"), {"ab.log", "b.TXT", "sub"}},
      {"an exact name", at("noext"), {"noext"}},
      {"relative to the current directory", "*.log", {"ab.log"}},
      {"nothing matches", at("zz*"), {}},
      {"no such folder", at("missing/*"), {}},
      {"a folder with no name part", at(""), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::set<std::string> found;
    FXKFindData data{};
    FXKHandle find = winApi->FindFirstFile(w(row.pattern).c_str(), &data);
    // An empty set of names in a row stands for a find that must fail at once, so such a row ends
    // here and the others go on to the listing.
    EXPECT_EQ(find == kInvalidHandle, row.names.empty());
    if (find == kInvalidHandle) continue;
    do found.insert(u8(data.fileName));
    while (winApi->FindNextFile(find, &data));
    // The loop above ended on a false answer; asking once more must give false again and not
    // restart the listing or repeat the last entry.
    EXPECT_FALSE(winApi->FindNextFile(find, &data)) << "stays at the end";
    EXPECT_TRUE(winApi->FindClose(find));
    EXPECT_EQ(found, row.names);
  }
}

TEST_F(WinApi, FoundEntriesCarryAttributesSizeAndTimes) {
  writeFile(at("big.bin"), std::string(70000, 'x'));
  // utimensat takes the access time first and the write time second. The half second in the write
  // time checks that fractions survive the conversion.
  const timespec times[2] = {{1000000000, 0}, {1234567890, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("big.bin").c_str(), times, 0), 0);
  FXKFindData data{};
  FXKHandle find = winApi->FindFirstFile(w(at("big.bin")).c_str(), &data);
  ASSERT_NE(find, kInvalidHandle);
  // The entry was copied into data by the find itself, so the handle can be closed before the
  // fields are checked.
  winApi->FindClose(find);
  EXPECT_EQ(data.attributes, kAttributeNormal);
  EXPECT_EQ(data.sizeHigh, 0u);
  // 70000 needs more than 16 bits; a size cut to that width would read 4464. It still fits in the
  // low 32-bit half, so the high half must be 0.
  EXPECT_EQ(data.sizeLow, 70000u);
  // The time comes as two 32-bit halves. The high one is widened before the shift, because
  // shifting a 32-bit value by 32 is undefined.
  const uint64_t written = (uint64_t{data.lastWriteTime.high} << 32) | data.lastWriteTime.low;
  // 11644473600 is the number of seconds from 1601 to 1970, and a second has 10,000,000 steps. The
  // write time is thus (1234567890 + 11644473600) * 10000000 = 128790414900000000, plus 500000000
  // ns / 100 = 5000000 steps for the half second.
  EXPECT_EQ(written, (1234567890ull + 11644473600ull) * 10000000ull + 5000000ull) << "100 ns steps since 1601";
  const uint64_t read = (uint64_t{data.lastAccessTime.high} << 32) | data.lastAccessTime.low;
  EXPECT_EQ(read, (1000000000ull + 11644473600ull) * 10000000ull);
  EXPECT_EQ(data.alternateName[0], 0) << "Linux keeps no short names";
}

TEST_F(WinApi, AttributesFollowTheFileKindModeAndName) {
  writeFile(at("plain"), "x");
  writeFile(at("locked"), "x");
  writeFile(at(".dot"), "x");
  // Mode 0444 has no write bit for anyone, which is what the read-only attribute is expected to
  // follow.
  ASSERT_EQ(chmod(at("locked").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
  // Each row expects exactly one attribute value, so a hidden file or a folder must not carry
  // kAttributeNormal as well. The last row's path goes through a plain file, which must answer
  // like a missing name.
  struct Row {
    std::string path;
    uint32_t attributes;
  } rows[] = {
      {at("plain"), kAttributeNormal},
      {at("locked"), kAttributeReadOnly},
      {at(".dot"), kAttributeHidden},
      {at("folder"), kAttributeDirectory},
      {"plain", kAttributeNormal},
      {"/dev/null", kAttributeDevice},
      {at("missing"), kInvalidAttributes},
      {at("plain/below"), kInvalidAttributes},
  };
  for (const Row& row : rows) EXPECT_EQ(winApi->GetFileAttributes(w(row.path).c_str()), row.attributes) << row.path;
  // 0xD800 is the first half of a surrogate pair with no second half after it, so it has no valid
  // UTF-8 form. The call must refuse the name instead of dropping the unit and asking for "p".
  const char16_t lone_surrogate[] = {u'p', 0xD800, 0};
  EXPECT_EQ(winApi->GetFileAttributes(lone_surrogate), kInvalidAttributes) << "no name that cannot reach the system";
}

TEST_F(WinApi, FileOperationsAnswerAsTheWindowsFunctionsDo) {
  writeFile(at("source"), "source bytes");
  writeFile(at("other"), "other bytes");
  // Under the common umask 022 a new file gets mode 0644, so finding 0640 and the 2017 write time
  // on the copy at the end shows that both were carried over.
  ASSERT_EQ(chmod(at("source").c_str(), 0640), 0);
  const timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, at("source").c_str(), times, 0), 0);
  ASSERT_EQ(mkdir(at("full").c_str(), 0755), 0);
  writeFile(at("full/inside"), "x");
  ASSERT_EQ(mkdir(at("empty").c_str(), 0755), 0);
  using Op = std::function<FXKBool()>;
  // Each helper returns a call to be made later. The strings are captured by value because the
  // arguments are gone by the time the row runs; building the table touches nothing on disk. keep
  // is the argument that makes CopyFile fail when the target exists.
  auto copy = [](const std::string& a, const std::string& b, bool keep) {
    return [=] { return winApi->CopyFile(w(a).c_str(), w(b).c_str(), keep); };
  };
  // Linux's rename() replaces an existing target file, while MoveFile must refuse, so the move
  // rows include one onto an existing file and check that both files keep their bytes.
  auto move = [](const std::string& a, const std::string& b) {
    return [=] { return winApi->MoveFile(w(a).c_str(), w(b).c_str()); };
  };
  auto remove = [](const std::string& a) { return [=] { return winApi->DeleteFile(w(a).c_str()); }; };
  auto makeDir = [](const std::string& a) { return [=] { return winApi->CreateDirectory(w(a).c_str(), nullptr); }; };
  auto removeDir = [](const std::string& a) { return [=] { return winApi->RemoveDirectory(w(a).c_str()); }; };
  // Rows run in order on one folder; each says what the folder holds after it.
  struct Row {
    const char* why;
    Op op;
    // Compared as a number and not as a truth value: a call that succeeds must answer exactly 1.
    FXKBool answer;
    // Names are relative to root. Because "" means gone, a row cannot expect an existing empty
    // file; an empty list means that the answer alone is checked.
    std::vector<std::pair<std::string, std::string>> files;  // path, bytes ("" for gone)
  } rows[] = {
      {"copy to a new name", copy(at("source"), at("copy"), true), 1, {{"copy", "source bytes"}}},
      {"copy onto a file it must keep", copy(at("other"), at("copy"), true), 0, {{"copy", "source bytes"}}},
      {"copy over a file", copy(at("other"), at("copy"), false), 1, {{"copy", "other bytes"}}},
      {"copy of a missing file", copy(at("missing"), at("copy2"), false), 0, {{"copy2", ""}}},
      {"copy of a folder", copy(at("full"), at("copy2"), false), 0, {{"copy2", ""}}},
      {"copy into a missing folder", copy(at("source"), at("nowhere/copy"), false), 0, {}},
      {"copy onto a folder", copy(at("source"), at("empty"), false), 0, {{"source", "source bytes"}}},
      {"move to a new name", move(at("copy"), at("moved")), 1, {{"copy", ""}, {"moved", "other bytes"}}},
      {"move onto an existing file", move(at("moved"), at("source")), 0,
       {{"moved", "other bytes"}, {"source", "source bytes"}}},
      {"move of a missing file", move(at("copy"), at("copy3")), 0, {{"copy3", ""}}},
      {"move of a folder", move(at("empty"), at("empty2")), 1, {}},
      {"delete a file", remove(at("moved")), 1, {{"moved", ""}}},
      {"delete a missing file", remove(at("moved")), 0, {}},
      {"delete a folder", remove(at("empty2")), 0, {}},
      {"make an existing folder", makeDir(at("full")), 0, {{"full/inside", "x"}}},
      {"make a folder in a missing one", makeDir(at("no/such")), 0, {}},
      {"remove a folder that holds a file", removeDir(at("full")), 0, {{"full/inside", "x"}}},
      {"remove an empty folder", removeDir(at("empty2")), 1, {}},
      {"remove a file as a folder", removeDir(at("source")), 0, {{"source", "source bytes"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(row.op(), row.answer);
    for (const auto& [name, bytes] : row.files) {
      if (bytes.empty()) {
        EXPECT_FALSE(exists(at(name))) << name;
      } else {
        EXPECT_EQ(readFile(at(name)), bytes) << name;
      }
    }
  }
  // Following the rows, "copy" became "moved" and was deleted, and "empty" became "empty2" and was
  // removed. What is left is the two dot entries, the two files and "full".
  EXPECT_EQ(entriesOf(root), (std::set<std::string>{".", "..", "source", "other", "full"}))
      << "no half-written copy is left behind";
  // This copy comes after the listing above, since it adds a name to the folder. Its target does
  // not exist yet, so the last argument makes no difference.
  EXPECT_TRUE(winApi->CopyFile(w(at("source")).c_str(), w(at("kept")).c_str(), 0));
  struct stat original {}, copied {};
  ASSERT_EQ(stat(at("source").c_str(), &original), 0);
  ASSERT_EQ(stat(at("kept").c_str(), &copied), 0);
  // st_mode holds the file type along with the permission bits, so both must match.
  EXPECT_EQ(copied.st_mode, original.st_mode);
  EXPECT_EQ(copied.st_mtim.tv_sec, 1500000000) << "a copy keeps the last write time";
}

TEST_F(WinApi, MoveCrossesFileSystemsForFiles) {
  struct stat here {}, shm {};
  // The test means something only when the two folders lie on different devices. There rename()
  // fails with EXDEV, so moving a file takes a copy followed by a delete. On a single device the
  // plain rename would pass without reaching that path.
  if (stat("/dev/shm", &shm) != 0 || stat(root.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "needs a writable /dev/shm on another file system than the temp dir";
  // The process id keeps test runs that happen at the same time from using one name in the shared
  // folder.
  const std::string there = "/dev/shm/tabulon-winapi-" + std::to_string(getpid());
  writeFile(at("travel"), "travelling");
  ASSERT_TRUE(winApi->MoveFile(w(at("travel")).c_str(), w(there).c_str()));
  EXPECT_FALSE(exists(at("travel")));
  EXPECT_EQ(readFile(there), "travelling");
  ASSERT_EQ(mkdir(at("folder").c_str(), 0755), 0);
  EXPECT_FALSE(winApi->MoveFile(w(at("folder")).c_str(), w(there + ".dir").c_str())) << "folders stay put";
  // The target lies outside the fixture's temp dir, so it has to be removed by hand.
  unlink(there.c_str());
}

TEST_F(WinApi, CreateFileFollowsItsDisposition) {
  writeFile(at("present"), "old content");
  // Rows run in order and several share "present". It keeps "old content" until the row with
  // kTruncateExisting empties it, so that row must follow those that expect the old bytes, and the
  // rows after it expect an empty file.
  struct Row {
    const char* why;
    std::string path;
    uint32_t access, disposition;
    bool opens;
    std::string after;  // the file's bytes after the call
  } rows[] = {
      {"create new", at("fresh"), kGenericWrite, kCreateNew, true, ""},
      {"create new over a file", at("present"), kGenericWrite, kCreateNew, false, "old content"},
      {"open existing", at("present"), kGenericRead, kOpenExisting, true, "old content"},
      {"open a missing file", at("absent"), kGenericRead, kOpenExisting, false, ""},
      {"open always keeps bytes", at("present"), kGenericRead | kGenericWrite, kOpenAlways, true, "old content"},
      {"truncate existing", at("present"), kGenericWrite, kTruncateExisting, true, ""},
      {"truncate without write access", at("present"), kGenericRead, kTruncateExisting, false, ""},
      {"an unknown disposition", at("present"), kGenericRead, 9, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    FXKHandle file = winApi->CreateFile(w(row.path).c_str(), row.access, 0, nullptr, row.disposition, 0, nullptr);
    EXPECT_EQ(file != kInvalidHandle, row.opens);
    if (file != kInvalidHandle) {
      // The handle stands for an open POSIX descriptor, which is what lets the code further down
      // call write() on it directly.
      EXPECT_GE(FXKWinApi::fileDescriptor(file), 0);
      EXPECT_TRUE(winApi->CloseHandle(file));
    }
    // A missing file that was not opened must not be compared: the row for "absent" has nothing on
    // disk, and readFile would give "" for it anyway.
    if (exists(row.path)) {
      EXPECT_EQ(readFile(row.path), row.after);
    }
  }
  FXKHandle file = winApi->CreateFile(w(at("written")).c_str(), kGenericWrite, 0, nullptr, kCreateAlways, 0, nullptr);
  ASSERT_NE(file, kInvalidHandle);
  EXPECT_EQ(write(FXKWinApi::fileDescriptor(file), "abc", 3), 3);
  winApi->CloseHandle(file);
  EXPECT_EQ(readFile(at("written")), "abc");
  // Closing the value that a failed CreateFile returns must answer false, so it cannot be mistaken
  // for a real handle.
  EXPECT_FALSE(winApi->CloseHandle(kInvalidHandle));
}

// Each failing file call leaves the Windows error number GetLastError reads right after it.
TEST_F(WinApi, FailingFileCallsLeaveTheirErrorNumber) {
  writeFile(at("file"), "x");
  ASSERT_EQ(mkdir(at("full").c_str(), 0755), 0);
  writeFile(at("full/inside"), "y");
  // This handle stays open through the whole table. The rows for writing and for seeking use it,
  // and both rely on its being opened for reading without write access.
  FXKHandle reader = winApi->CreateFile(w(at("file")).c_str(), kGenericRead, 0, nullptr, kOpenExisting, 0, nullptr);
  ASSERT_NE(reader, kInvalidHandle);
  FXKFindData data{};
  uint32_t count = 0;
  int64_t position = 0;
  // The outer lambda may capture by reference because it runs at once; the inner one runs later
  // from the table and so holds its own copy of path. A handle is closed only if it did open, so
  // no other file call comes between a failing CreateFile and the reading of its error number.
  auto open = [&](const std::string& path, uint32_t access, uint32_t disposition) {
    return [=] {
      FXKHandle h = winApi->CreateFile(w(path).c_str(), access, 0, nullptr, disposition, 0, nullptr);
      if (h != kInvalidHandle) winApi->CloseHandle(h);
      return h != kInvalidHandle;
    };
  };
  struct Row {
    const char* why;
    // Answers true when the call succeeded, whatever its own return type, so the loop can expect
    // false from each row.
    std::function<bool()> call;
    uint32_t error;
  } rows[] = {
      {"open a missing file", open(at("missing"), kGenericRead, kOpenExisting), kFileNotFound},
      {"open a directory as a file", open(at("full"), kGenericRead, kOpenExisting), kAccessDenied},
      {"create a new file over one", open(at("file"), kGenericWrite, kCreateNew), kErrorFileExists},
      {"create inside a file", open(at("file/x"), kGenericWrite, kCreateAlways), kErrorPathNotFound},
      {"find in a missing folder",
       [&] { return winApi->FindFirstFile(w(at("gone/*")).c_str(), &data) != kInvalidHandle; }, kErrorPathNotFound},
      {"find a missing name",
       [&] { return winApi->FindFirstFile(w(at("missing")).c_str(), &data) != kInvalidHandle; }, kFileNotFound},
      {"the end of a listing",
       [&] {
         // The exact name matches one entry, so the second step is the end of the listing.
         // FindClose runs after that failure and must leave the error number alone. If the first
         // find fails or another entry turns up, the lambda answers true and the row fails.
         FXKHandle find = winApi->FindFirstFile(w(at("file")).c_str(), &data);
         const bool more = find != kInvalidHandle && winApi->FindNextFile(find, &data);
         winApi->FindClose(find);
         return find == kInvalidHandle || more;
       },
       kErrorNoMoreFiles},
      {"delete a missing file", [&] { return winApi->DeleteFile(w(at("missing")).c_str()) != 0; }, kFileNotFound},
      {"make a folder that exists", [&] { return winApi->CreateDirectory(w(at("full")).c_str(), nullptr) != 0; },
       kErrorFileExists},
      {"remove a folder that holds a file", [&] { return winApi->RemoveDirectory(w(at("full")).c_str()) != 0; },
       kErrorDirectoryNotEmpty},
      {"move onto an existing file", [&] { return winApi->MoveFile(w(at("file")).c_str(), w(at("full/inside")).c_str()) != 0; },
       kErrorFileExists},
      {"write to a file opened for reading",
       [&] { return winApi->WriteFile(reader, "z", 1, &count, nullptr) != 0; }, kErrorInvalidHandle},
      {"seek before the start", [&] { return winApi->SetFilePointerEx(reader, -1, &position, kSeekBegin) != 0; },
       kErrorNegativeSeek},
      {"read through a handle that is no file", [&] { return winApi->ReadFile(kInvalidHandle, &data, 1, &count, nullptr) != 0; },
       kErrorInvalidHandle},
      {"free space of a missing folder",
       [&] {
         uint64_t a = 0, t = 0, f = 0;
         return winApi->GetDiskFreeSpaceEx(w(at("gone")).c_str(), &a, &t, &f) != 0;
       },
       kFileNotFound},
  };
  for (const Row& row : rows) {
    // Neighbouring rows often expect the same number, such as kFileNotFound. Without the reset, a
    // call that sets no error could pass on the number left by the row before it.
    FXKWinApi::SetLastError(kSuccess);
    EXPECT_FALSE(row.call()) << row.why;
    EXPECT_EQ(FXKWinApi::GetLastError(), row.error) << row.why;
  }
  winApi->CloseHandle(reader);
  // The refused create, write and move were aimed at these two files, so their bytes show that a
  // failing call changes nothing.
  EXPECT_EQ(readFile(at("file")), "x");
  EXPECT_EQ(readFile(at("full/inside")), "y");
}

TEST_F(WinApi, FileCallsMoveBytesPositionsAndTheEnd) {
  FXKHandle file =
      winApi->CreateFile(w(at("data")).c_str(), kGenericRead | kGenericWrite, 0, nullptr, kCreateAlways, 0, nullptr);
  ASSERT_NE(file, kInvalidHandle);
  uint32_t count = 0;
  ASSERT_TRUE(winApi->WriteFile(file, "0123456789", 10, &count, nullptr));
  EXPECT_EQ(count, 10u);
  int64_t position = -1;
  // Ten bytes were written, so 4 before the end is position 6. position starts at -1 so that a
  // call that does not fill it in is noticed.
  ASSERT_TRUE(winApi->SetFilePointerEx(file, -4, &position, kSeekEnd));
  EXPECT_EQ(position, 6);
  char buf[8] = {};
  // The read asks for 8 bytes with 4 left. It must succeed and report 4 in count, since a short
  // read is how the end of the file shows itself.
  ASSERT_TRUE(winApi->ReadFile(file, buf, sizeof buf, &count, nullptr));
  EXPECT_EQ(std::string(buf, count), "6789") << "a read stops at the end, without an error";
  ASSERT_TRUE(winApi->SetFilePointerEx(file, 3, &position, kSeekBegin));
  // The file is cut at the current position, which the seek before it set to 3. The order matters:
  // cutting right after the read would have left the file at 10 bytes.
  ASSERT_TRUE(winApi->SetEndOfFile(file));
  // Moving by 0 from the current place reads the position without changing it; it shows that the
  // cut left the position at 3.
  ASSERT_TRUE(winApi->SetFilePointerEx(file, 0, &position, kSeekCurrent));
  EXPECT_EQ(position, 3);
  EXPECT_TRUE(winApi->FlushFileBuffers(file));
  winApi->CloseHandle(file);
  EXPECT_EQ(readFile(at("data")), "012");
  uint64_t available = 0, total = 0, free = 0;
  ASSERT_TRUE(winApi->GetDiskFreeSpaceEx(w(root).c_str(), &available, &total, &free));
  EXPECT_GT(total, 0u);
  // A Linux file system can hold blocks back for root, so the bytes available to the caller may be
  // fewer than the free ones but not more.
  EXPECT_LE(available, free);
  EXPECT_LE(free, total);
}

// Links on a path are followed and must stay inside the directory; a missing component ends the walk.
TEST_F(WinApi, PathsStayWithinADirectoryThroughTheirLinks) {
  ASSERT_EQ(mkdir(at("in").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("in/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(at("out").c_str(), 0755), 0);
  // A relative link target is resolved from the folder that holds the link. "near" and "back"
  // therefore both end in in/sub, "far" ends in the sibling folder "out", "nowhere" has no target,
  // and "loop" points to itself.
  ASSERT_EQ(symlink("sub", at("in/near").c_str()), 0);
  ASSERT_EQ(symlink("../out", at("in/far").c_str()), 0);
  ASSERT_EQ(symlink("../in/sub", at("in/back").c_str()), 0);
  ASSERT_EQ(symlink("nothing", at("in/nowhere").c_str()), 0);
  ASSERT_EQ(symlink("loop", at("in/loop").c_str()), 0);
  struct Row {
    const char* why;
    std::string path;
    // follow_last decides whether a link in the last place is resolved. For in/far it is the
    // difference between asking about the target, which is outside, and about the link itself,
    // which lies inside.
    bool follow_last, stays;
  } rows[] = {
      {"plain components", "in/sub/x", true, true},
      {"the directory itself", "in", true, true},
      {"a link to a sibling", "in/near/x", true, true},
      {"a link out and back in", "in/back/x", true, true},
      {"a link out", "in/far/x", true, false},
      {"a link out as the last component", "in/far", true, false},
      {"the last link not followed", "in/far", false, true},
      {"a link to nothing", "in/nowhere", true, false},
      {"a link loop", "in/loop/x", true, false},
      {"a missing component ends the walk", "in/gone/far/x", true, true},
      {"dot-dot is never taken", "in/../out", true, false},
      {"a path outside", "out/x", true, false},
  };
  // Dots are treated by where they stand: a ".." inside a link's target is followed and accepted
  // if it comes back, as in/back shows, while a ".." in the path that is asked about is refused. A
  // component that does not exist ends the walk with a yes, because nothing after it can lead out
  // yet.
  for (const Row& row : rows)
    EXPECT_EQ(FXKWinApi::PathStaysWithin(w(at("in")).c_str(), w(at(row.path)).c_str(), row.follow_last) != 0,
              row.stays)
        << row.why;
}

TEST_F(WinApi, FullPathNamesAreMadeByNameWithTheirFilePart) {
  struct Row {
    // The paths are worked out from their text, so /a/b need not exist. A ".." above the root
    // stays at the root, double slashes collapse, and a trailing slash is kept, which leaves no
    // file part.
    std::string name, full, file_part;  // file_part "" when the path ends with '/'
  } rows[] = {
      {"x.txt", root + "/x.txt", "x.txt"},
      {"./d/./e/", root + "/d/e/", ""},
      {"d/../f", root + "/f", "f"},
      {"/a/b/../c", "/a/c", "c"},
      {"/a//b", "/a/b", "b"},
      {"/../..", "/", ""},
      {"/", "/", ""},
      {"/a/b/.", "/a/b", "b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UChar buffer[512];
    // Starts at a non-null place inside the buffer, so the null expected for a path without a file
    // part must have been written by the call.
    UChar* file_part = buffer + 1;
    const uint32_t n = winApi->GetFullPathName(w(row.name).c_str(), 512, buffer, &file_part);
    EXPECT_EQ(u8(buffer), row.full);
    // On success the count leaves out the NUL. When the buffer is too small, as further down, the
    // answer is the size needed and includes it, so a caller can tell the two apart by comparing
    // with the buffer's size.
    EXPECT_EQ(n, w(row.full).size());
    if (row.file_part.empty()) {
      EXPECT_EQ(file_part, nullptr);
    } else {
      ASSERT_NE(file_part, nullptr);
      EXPECT_EQ(u8(file_part), row.file_part);
    }
  }
  const std::u16string full = w(root + "/x.txt");
  UChar small[4] = {u'k', u'e', u'p', 0};
  UChar* file_part = small;
  EXPECT_EQ(winApi->GetFullPathName(u"x.txt", 4, small, &file_part), full.size() + 1) << "the size needed";
  EXPECT_EQ(std::u16string(small), u"kep") << "nothing written";
  // The pointer was set to the buffer before the call; it must be cleared even though the text was
  // left untouched.
  EXPECT_EQ(file_part, nullptr);
  EXPECT_EQ(winApi->GetFullPathName(u"", 4, small, nullptr), 0u);
}

TEST_F(WinApi, CurrentDirectoryAndShortNames) {
  ASSERT_EQ(mkdir(at("inner").c_str(), 0755), 0);
  EXPECT_TRUE(winApi->SetCurrentDirectory(u"inner"));
  UChar buffer[512];
  const std::u16string expected = w(root + "/inner");
  EXPECT_EQ(winApi->GetCurrentDirectory(512, buffer), expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);
  // A buffer of exactly the path's length has no room for the NUL, so the answer is the size
  // needed, one more than the length.
  EXPECT_EQ(winApi->GetCurrentDirectory(static_cast<uint32_t>(expected.size()), buffer), expected.size() + 1);
  EXPECT_FALSE(winApi->SetCurrentDirectory(u"no-such-folder"));
  // This function takes the buffer before its size, while GetCurrentDirectory takes the size
  // first.
  EXPECT_EQ(winApi->GetShortPathName(expected.c_str(), buffer, 512), expected.size());
  EXPECT_EQ(std::u16string(buffer), expected) << "Linux keeps one name per file";
  EXPECT_EQ(winApi->GetShortPathName(expected.c_str(), buffer, 3), expected.size() + 1);
  EXPECT_EQ(winApi->GetShortPathName(u"/no/such/file", buffer, 512), 0u);

  // The list is "/" with its NUL and a second NUL that ends the list, 3 units in all. With room
  // for 2 the answer is the 3 needed; with enough room it is 2, because the closing NUL is not
  // counted.
  EXPECT_EQ(winApi->GetLogicalDriveStrings(2, buffer), 3u);
  EXPECT_EQ(winApi->GetLogicalDriveStrings(8, buffer), 2u);
  // The length is given explicitly, since a string built from the pointer alone would stop at the
  // first NUL and miss the one that ends the list.
  EXPECT_EQ(std::u16string(buffer, 3), std::u16string(u"/\0\0", 3));
  // The last row relies on /dev/shm being mounted as a file system held in memory.
  struct DriveRow {
    const char16_t* root;
    uint32_t type;
  } drives[] = {{u"/no/such/", kDriveNoRootDir}, {u"/proc", kDriveNoRootDir}, {u"/dev/shm/", kDriveRamDisk}};
  for (const DriveRow& row : drives) EXPECT_EQ(winApi->GetDriveType(row.root), row.type) << u8(row.root);
  // A directory below a file system's top is no root of its own, as on Windows.
  EXPECT_EQ(winApi->GetDriveType(w(at("inner") + "/").c_str()), kDriveNoRootDir);
}

// The root a path's volume is asked at: the top of the file system the path lies on, made or not.
TEST_F(WinApi, AVolumesPathIsTheTopOfTheFileSystemAPathLiesOn) {
  ASSERT_EQ(mkdir(at("deep").c_str(), 0755), 0);
  // The link leads from the temp dir's file system to another one, so the answer for a path below
  // it shows whether links are followed.
  ASSERT_EQ(symlink("/dev/shm", at("deep/shm").c_str()), 0);
  UChar top[512];
  ASSERT_TRUE(FXKWinApi::GetVolumePathName(w(root).c_str(), top, 512));
  const std::u16string here = top;
  EXPECT_EQ(here.back(), u'/');
  // Which file system holds the temp dir depends on the machine, so the answer is checked by its
  // form. With root /tmp/x and the answer /tmp/, the first 4 units, "/tmp", must agree. With the
  // answer "/", nothing is left to compare and the check passes.
  EXPECT_EQ(w(root).compare(0, here.size() - 1, here, 0, here.size() - 1), 0) << "a parent of the folder";
  struct Row {
    std::string path;
    std::u16string volume;
  } rows[] = {
      {"/", u"/"},
      {"/dev/shm", u"/dev/shm/"},
      {"/dev/shm/tabulon-not-made/deeper/", u"/dev/shm/"},
      {at("deep"), here},
      {at("not/made/yet"), here},
      {at("deep/shm/tabulon-not-made"), u"/dev/shm/"},  // the link is followed
  };
  for (const Row& r : rows) {
    // The buffer starts with other text, so a call that answers true without writing its result is
    // caught.
    UChar buffer[512] = {u'x', 0};
    EXPECT_TRUE(FXKWinApi::GetVolumePathName(w(r.path).c_str(), buffer, 512)) << r.path;
    EXPECT_EQ(std::u16string(buffer), r.volume) << r.path;
  }
  // "/dev/shm/" is 9 units long and its NUL makes 10, so a size of 9 must fail and a size of 10 is
  // just enough.
  UChar small[10] = {u'k', 0};
  EXPECT_FALSE(FXKWinApi::GetVolumePathName(u"/dev/shm", small, 9)) << "no room for the NUL";
  EXPECT_EQ(FXKWinApi::GetLastError(), winapi::kErrorNameTooLong);
  EXPECT_TRUE(FXKWinApi::GetVolumePathName(u"/dev/shm", small, 10));
  // A relative or empty path must be refused, not resolved against the current directory.
  EXPECT_FALSE(FXKWinApi::GetVolumePathName(u"relative/path", small, 10));
  EXPECT_FALSE(FXKWinApi::GetVolumePathName(u"", small, 10));
}

TEST_F(WinApi, EnvironmentStringsExpandKnownNames) {
  setenv("TABULON_WINAPI_A", "alpha", 1);
  // The bytes are UTF-8 for two accented letters with a "t" between them; the expanded text must
  // hold them as single UTF-16 units.
  setenv("TABULON_WINAPI_U", "\xC3\xA9t\xC3\xA9", 1);
  unsetenv("TABULON_WINAPI_MISSING");
  // A name stands between two percent signs, and one that is not set stays as written, signs
  // included. In "50% of %TABULON_WINAPI_A" the first pair encloses " of ", which is no variable,
  // and the last name has no closing sign, so the text comes out unchanged.
  struct Row {
    const char16_t *in, *out;
  } rows[] = {
      {u"%TABULON_WINAPI_A%/x", u"alpha/x"},
      {u"a%TABULON_WINAPI_A%%TABULON_WINAPI_A%b", u"aalphaalphab"},
      {u"%TABULON_WINAPI_U%", u"\u00E9t\u00E9"},
      {u"%TABULON_WINAPI_MISSING%/y", u"%TABULON_WINAPI_MISSING%/y"},
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"50% of %TABULON_WINAPI_A", u"50% of %TABULON_WINAPI_A"},
      {u"", u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(u8(row.in));
    UChar buffer[128];
    const uint32_t n = winApi->ExpandEnvironmentStrings(row.in, buffer, 128);
    EXPECT_EQ(std::u16string(buffer), row.out);
    EXPECT_EQ(n, std::u16string(row.out).size() + 1) << "the NUL is counted";
  }
  UChar small[4] = {u'k', u'e', u'p', 0};
  // "alpha!" is 6 units and the NUL makes 7. The same answer must come with a null buffer of size
  // 0, which is how a caller asks for the size first.
  EXPECT_EQ(winApi->ExpandEnvironmentStrings(u"%TABULON_WINAPI_A%!", small, 4), 7u) << "the size needed";
  EXPECT_EQ(std::u16string(small), u"kep") << "nothing written";
  EXPECT_EQ(winApi->ExpandEnvironmentStrings(u"%TABULON_WINAPI_A%!", nullptr, 0), 7u);
}

// Points the machine settings at a file in the temp dir, so the registry calls under test do not
// touch the settings of the machine they run on.
class WinApiRegistry : public WinApi {
 protected:
  void SetUp() override {
    WinApi::SetUp();
    // Set after the base SetUp, because at() needs root. The file itself does not exist yet, so
    // each test starts with an empty store.
    setenv("TABULON_MACHINE_SETTINGS", at("machine.ini").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TABULON_MACHINE_SETTINGS");
    WinApi::TearDown();
  }
  // An error and a value that is not a string both give an empty text, so callers look at result
  // to tell a missing value from an empty one.
  static std::u16string queryString(FXKKey key, const char16_t* name, int32_t* result) {
    // bytes goes in as the buffer's size, 64 units of 2 bytes = 128, and comes back as the size of
    // the value.
    UChar text[64] = {};
    uint32_t type = 0, bytes = sizeof text;
    *result = winApi->RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(text), &bytes);
    return *result == kSuccess && type == kRegString ? std::u16string(text) : std::u16string();
  }
};

TEST_F(WinApiRegistry, ValuesMakeTheRoundTripThroughTheMachineSettingsFile) {
  FXKKey key = nullptr;
  uint32_t disposition = 0;
  ASSERT_EQ(winApi->RegCreateKeyEx(kLocalMachineKey, u"SOFTWARE\\Kestrin\\Tabulon\\MAIN", 0, nullptr, 0, 0, nullptr,
                                   &key, &disposition),
            kSuccess);
  // The single create call made the key together with the keys above it; the application key is
  // opened further down without ever having been created by name.
  EXPECT_EQ(disposition, kCreatedNewKey);
  const std::u16string text = u"x \u00E9 y";
  // Sizes are in bytes and include the NUL: the text has 5 units, so (5 + 1) * 2 = 12.
  ASSERT_EQ(winApi->RegSetValueEx(key, u"Password", 0, kRegString, reinterpret_cast<const uint8_t*>(text.c_str()),
                                  static_cast<uint32_t>((text.size() + 1) * 2)),
            kSuccess);
  const uint32_t count = 0x00C0FFEE;
  ASSERT_EQ(winApi->RegSetValueEx(key, u"Count", 0, kRegDword, reinterpret_cast<const uint8_t*>(&count), 4), kSuccess);
  EXPECT_EQ(winApi->RegSetValueEx(key, u"Odd", 0, 3, reinterpret_cast<const uint8_t*>(&count), 4), kInvalidParameter)
      << "the file keeps strings and DWORDs only";
  winApi->RegCloseKey(key);

  // The machine settings class reads what the layer wrote, and the layer what it writes.
  FXKMachineRegistry machine(FXWString(u"Kestrin"), FXWString(u"Tabulon"));
  std::string seen;
  machine.readString(FXWString(u"MAIN"), FXWString(u"Password"), FXWString()).toUTF8String(seen);
  EXPECT_EQ(seen, "x \xC3\xA9 y");
  // This puts a second key beside MAIN. The listing of keys and the last check of the test both
  // depend on it.
  ASSERT_TRUE(machine.writeString(FXWString(u"SETTINGS"), FXWString(u"HelpFile"), FXWString(u"help.html")));
  // The DWORD was handed over as 4 raw bytes and stands in the file as 8 lower-case hex digits.
  EXPECT_NE(readFile(at("machine.ini")).find("dword:00c0ffee"), std::string::npos);

  ASSERT_EQ(winApi->RegOpenKeyEx(kLocalMachineKey, u"SOFTWARE\\Kestrin\\Tabulon\\MAIN", 0, 0, &key), kSuccess);
  int32_t result = -1;
  EXPECT_EQ(queryString(key, u"Password", &result), text);
  uint32_t type = 0, bytes = 0, value = 0;
  // A null data pointer asks for the size alone and is a success, although bytes goes in as 0.
  EXPECT_EQ(winApi->RegQueryValueEx(key, u"Password", nullptr, &type, nullptr, &bytes), kSuccess);
  EXPECT_EQ(bytes, (text.size() + 1) * 2) << "the size asked for, NUL included";
  // 4 bytes are offered for a value of 12. The answer is kMoreData and bytes is set to 12, so the
  // caller knows how much to bring; it has to be set again before the next query.
  bytes = 4;
  UChar small[2];
  EXPECT_EQ(winApi->RegQueryValueEx(key, u"Password", nullptr, &type, reinterpret_cast<uint8_t*>(small), &bytes),
            kMoreData);
  EXPECT_EQ(bytes, (text.size() + 1) * 2);
  bytes = 4;
  EXPECT_EQ(winApi->RegQueryValueEx(key, u"Count", nullptr, &type, reinterpret_cast<uint8_t*>(&value), &bytes), kSuccess);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(value, count);
  queryString(key, u"Missing", &result);
  EXPECT_EQ(result, kFileNotFound);

  // Values and keys are listed in name order, then the list ends.
  std::vector<std::string> values;
  // The loop has no bound of its own and ends on the first answer that is not a success, which
  // must be kNoMoreItems. units goes in as the room in the buffer and comes back as the length
  // without the NUL, so it is set anew in each round.
  for (uint32_t i = 0;; ++i) {
    UChar name[32];
    uint32_t units = 32;
    const int32_t r = winApi->RegEnumValue(key, i, name, &units, nullptr, nullptr, nullptr, nullptr);
    if (r != kSuccess) {
      EXPECT_EQ(r, kNoMoreItems);
      break;
    }
    EXPECT_EQ(units, std::u16string(name).size());
    values.push_back(u8(name));
  }
  EXPECT_EQ(values, (std::vector<std::string>{"Count", "Password"}));
  // Password was written first but is listed at index 1, after Count. Its 8 units and the NUL need
  // 9, so 4 are too few.
  UChar name[4];
  uint32_t units = 4;
  EXPECT_EQ(winApi->RegEnumValue(key, 1, name, &units, nullptr, nullptr, nullptr, nullptr), kMoreData)
      << "\"Password\" does not fit in 4 units";

  FXKKey application = nullptr;
  ASSERT_EQ(winApi->RegOpenKeyEx(kLocalMachineKey, u"SOFTWARE\\Kestrin\\Tabulon", 0, 0, &application), kSuccess)
      << "a key with keys below it exists";
  std::vector<std::string> keys;
  for (uint32_t i = 0;; ++i) {
    UChar child[32];
    uint32_t child_units = 32;
    if (winApi->RegEnumKeyEx(application, i, child, &child_units, nullptr, nullptr, nullptr, nullptr) != kSuccess) break;
    keys.push_back(u8(child));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"MAIN", "SETTINGS"}));

  EXPECT_EQ(winApi->RegDeleteValue(key, u"Count"), kSuccess);
  // The second delete shows that the first one took effect and that a missing value is reported,
  // not passed over.
  EXPECT_EQ(winApi->RegDeleteValue(key, u"Count"), kFileNotFound);
  EXPECT_EQ(winApi->RegDeleteKey(kLocalMachineKey, u"SOFTWARE\\Kestrin\\Tabulon"), kAccessDenied)
      << "a key with keys below it stays";
  // The name is relative to the open application key. MAIN has no keys below it, so it can go even
  // though it still holds the Password value and the handle key is open on it.
  EXPECT_EQ(winApi->RegDeleteKey(application, u"MAIN"), kSuccess);
  EXPECT_EQ(winApi->RegDeleteKey(application, u"MAIN"), kFileNotFound);
  winApi->RegCloseKey(key);
  EXPECT_EQ(winApi->RegOpenKeyEx(application, u"MAIN", 0, 0, &key), kFileNotFound);
  EXPECT_EQ(winApi->RegOpenKeyEx(kLocalMachineKey, u"SOFTWARE\\Other", 0, 0, &key), kFileNotFound);
  // Creating a key that exists opens it and reports so in disposition; the value written by the
  // machine settings class must still be there.
  ASSERT_EQ(winApi->RegCreateKeyEx(application, u"SETTINGS", 0, nullptr, 0, 0, nullptr, &key, &disposition), kSuccess);
  EXPECT_EQ(disposition, kOpenedExistingKey);
  EXPECT_EQ(queryString(key, u"HelpFile", &result), u"help.html") << "the other key is untouched";
  winApi->RegCloseKey(key);
  winApi->RegCloseKey(application);
}

TEST_F(WinApiRegistry, AStoreThatCannotBeWrittenRefusesChanges) {
  // Replaces the path set by the fixture with one whose folders do not exist, so the file cannot
  // be made.
  setenv("TABULON_MACHINE_SETTINGS", at("no/such/folder/machine.ini").c_str(), 1);
  FXKKey key = nullptr;
  EXPECT_EQ(winApi->RegCreateKeyEx(kLocalMachineKey, u"SOFTWARE\\K", 0, nullptr, 0, 0, nullptr, &key, nullptr),
            kAccessDenied);
  EXPECT_EQ(key, nullptr);
  // Reading is not an error in such a store: it behaves as an empty one, so the key is simply not
  // found.
  EXPECT_EQ(winApi->RegOpenKeyEx(kLocalMachineKey, u"SOFTWARE\\K", 0, 0, &key), kFileNotFound);
}

// Everything that belongs to the Windows window system answers as the function does when it fails.
TEST(WinApiWithoutMeaning, WindowSystemOperationsAnswerTheirFailureValue) {
  FXKMessage message{};
  FXKWindowClass window_class{};
  FXKFontDescription font{};
  FXKTextMetrics metrics{};
  FXKOpenFileName dialog{};
  FXKFileInfo info{};
  FXKStartupInfo startup{};
  FXKProcessInformation process{};
  // The output variables start with values that no failure would give: a text of "x", a non-null
  // found, and 7 in both counters. The checks after the table can then tell which outputs were
  // cleared and which were left alone.
  UChar text[16] = {u'x', 0};
  uint8_t keys[256] = {};
  void* found = &message;
  uint32_t bytes = 7, version_handle = 7;
  // Brings the functions' many return types to one, so they fit in a single table: i converts
  // numbers and p converts pointers, where null becomes 0.
  auto i = [](auto v) { return static_cast<intptr_t>(v); };
  auto p = [](auto* v) { return reinterpret_cast<intptr_t>(v); };
  // Some rows name things that normally exist on Linux, such as libc.so.6 and /bin/true, so the
  // failure cannot be put down to a missing file. The two key scans fail with -1; for the rest it
  // is 0.
  struct Row {
    const char* name;
    std::function<intptr_t()> call;
    intptr_t failure;
  } rows[] = {
      {"RegisterClassEx", [&] { return i(winApi->RegisterClassEx(&window_class)); }, 0},
      {"DefWindowProc", [&] { return i(winApi->DefWindowProc(nullptr, 1, 0, 0)); }, 0},
      {"GetWindowLong", [&] { return i(winApi->GetWindowLong(nullptr, 0)); }, 0},
      {"SetWindowLong", [&] { return i(winApi->SetWindowLong(nullptr, 0, 5)); }, 0},
      {"SendMessage", [&] { return i(winApi->SendMessage(nullptr, 1, 0, 0)); }, 0},
      {"SendNotifyMessage", [&] { return i(winApi->SendNotifyMessage(nullptr, 1, 0, 0)); }, 0},
      {"PostMessage", [&] { return i(winApi->PostMessage(nullptr, 1, 0, 0)); }, 0},
      {"CreateDialogIndirectParam", [&] { return p(winApi->CreateDialogIndirectParam(nullptr, &dialog, nullptr, nullptr, 0)); }, 0},
      {"PeekMessage", [&] { return i(winApi->PeekMessage(&message, nullptr, 0, 0, 1)); }, 0},
      {"DispatchMessage", [&] { return i(winApi->DispatchMessage(&message)); }, 0},
      {"RegisterClipboardFormat", [&] { return i(winApi->RegisterClipboardFormat(u"HTML Format")); }, 0},
      {"GetClipboardFormatName", [&] { return i(winApi->GetClipboardFormatName(0xC000, text, 16)); }, 0},
      {"GetSystemDirectory", [&] { return i(winApi->GetSystemDirectory(text, 16)); }, 0},
      {"GetWindowsDirectory", [&] { return i(winApi->GetWindowsDirectory(text, 16)); }, 0},
      {"SetWindowText", [&] { return i(winApi->SetWindowText(nullptr, u"title")); }, 0},
      {"SystemParametersInfo", [&] { return i(winApi->SystemParametersInfo(0x29, 0, &metrics, 0)); }, 0},
      {"CreateFontIndirect", [&] { return p(winApi->CreateFontIndirect(&font)); }, 0},
      {"GetTextMetrics", [&] { return i(winApi->GetTextMetrics(nullptr, &metrics)); }, 0},
      {"EnumFontFamiliesEx", [&] { return i(winApi->EnumFontFamiliesEx(nullptr, &font, nullptr, 0, 0)); }, 0},
      {"GetOpenFileName", [&] { return i(winApi->GetOpenFileName(&dialog)); }, 0},
      {"GetSaveFileName", [&] { return i(winApi->GetSaveFileName(&dialog)); }, 0},
      {"VkKeyScan", [&] { return i(winApi->VkKeyScan(u'a')); }, -1},
      {"VkKeyScanEx", [&] { return i(winApi->VkKeyScanEx(u'a', nullptr)); }, -1},
      {"WinHelp", [&] { return i(winApi->WinHelp(nullptr, u"help.hlp", 1, 0)); }, 0},
      {"LoadLibrary", [&] { return p(winApi->LoadLibrary(u"libc.so.6")); }, 0},
      {"CreateProcess", [&] { return i(winApi->CreateProcess(u"/bin/true", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, &startup, &process)); }, 0},
      {"SHGetFileInfo", [&] { return i(winApi->SHGetFileInfo(u"/", 0, &info, sizeof info, 0)); }, 0},
      {"SHGetPathFromIDList", [&] { return i(winApi->SHGetPathFromIDList(&info, text)); }, 0},
      {"GetFileVersionInfoSize", [&] { return i(winApi->GetFileVersionInfoSize(u"/bin/sh", &version_handle)); }, 0},
      {"GetFileVersionInfo", [&] { return i(winApi->GetFileVersionInfo(u"/bin/sh", 0, 16, text)); }, 0},
      {"VerQueryValue", [&] { return i(winApi->VerQueryValue(text, u"\\", &found, &bytes)); }, 0},
      {"ToUnicode", [&] { return i(winApi->ToUnicode(0x41, 0x1E, keys, text, 16, 0, 1252)); }, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.failure) << row.name;
  EXPECT_EQ(version_handle, 0u);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(std::u16string(text), u"x") << "no answer was written";
  // A stale pointer is put in first, so the null expected below must come from the call, which
  // fills in the structure's size as well.
  startup.title = text;
  winApi->GetStartupInfo(&startup);
  EXPECT_EQ(startup.size, sizeof(FXKStartupInfo));
  EXPECT_EQ(startup.title, nullptr);
}

// A script that writes its arguments, one a line, and its working folder where the test reads them.
void recordingScript(const std::string& path, const std::string& record) {
  // printf repeats its format for each argument, giving the count on the first line and then the
  // arguments. The record gets its final name last, by a rename in one folder, so a test that sees
  // it also finds complete text and a finished .pwd file. The paths stand in single quotes and so
  // must not contain one.
  writeFile(path, "#!/bin/sh\npwd > '" + record + ".pwd'\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + ".tmp'\nmv '" +
                      record + ".tmp' '" + record + "'\n");
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// The started program runs beside the test, so its record is polled for, 500 times 10 ms or about
// 5 seconds at most. After that the read gives an empty string and the caller's comparison fails.
std::string waitFor(const std::string& path) {
  for (int i = 0; i < 500 && !exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return readFile(path);
}

TEST_F(WinApi, ShellExecuteStartsProgramsWithTheirParametersAsOneArgument) {
  ASSERT_EQ(mkdir(at("work").c_str(), 0755), 0);
  recordingScript(at("tool"), at("tool.args"));
  // If a shell parsed this text, touch would create "pwned" and the output would go to "x". Handed
  // over as it is, it reaches the program as one argument, spaces included, so the recorded count
  // is 1.
  const std::u16string parameters = u"a b; touch pwned $(id) `id` > x";
  const auto started = reinterpret_cast<intptr_t>(
      winApi->ShellExecute(nullptr, u"open", w(at("tool")).c_str(), parameters.c_str(), w(at("work")).c_str(), 1));
  // The returned handle is really a number: above 32 means started, and lower values are error
  // codes.
  EXPECT_GT(started, 32);
  EXPECT_EQ(waitFor(at("tool.args")), "1\n" + u8(parameters) + "\n");
  EXPECT_EQ(readFile(at("tool.args.pwd")), at("work") + "\n");
  EXPECT_FALSE(exists(at("pwned")) || exists(at("work/pwned")) || exists(at("work/x"))) << "no shell read the text";

  struct Row {
    const char* why;
    const char16_t* operation;
    // An empty folder is passed on as a null pointer, meaning no working folder was given; an
    // empty file is passed as an empty string.
    std::string file, folder;
    intptr_t answer;
  } rows[] = {
      {"a missing file", u"open", at("missing.html"), "", kShellFileNotFound},
      {"a missing working folder", nullptr, at("tool"), at("nowhere"), kShellPathNotFound},
      {"a verb nothing answers", u"print", at("tool"), "", kShellNoAssociation},
      {"no file", u"open", "", "", kShellFileNotFound},
  };
  for (const Row& row : rows) {
    const std::u16string file = w(row.file), folder = w(row.folder);
    EXPECT_EQ(reinterpret_cast<intptr_t>(winApi->ShellExecute(nullptr, row.operation, file.c_str(), nullptr,
                                                              row.folder.empty() ? nullptr : folder.c_str(), 1)),
              row.answer)
        << row.why;
  }
}

TEST_F(WinApi, ShellExecuteHandsDocumentsAndAddressesToTheDesktopOpener) {
  ASSERT_EQ(mkdir(at("bin").c_str(), 0755), 0);
  // A recording script takes the opener's name, so the test sees what would have been opened and
  // no desktop program is started.
  recordingScript(at("bin/xdg-open"), at("opened"));
  // The value is copied into a string before setenv, which may invalidate the pointer that getenv
  // returned.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The script's folder goes first to win over an installed opener; the old path stays behind it
  // because the script itself needs mv.
  setenv("PATH", (at("bin") + ":" + saved_path).c_str(), 1);
  writeFile(at("-manual.html"), "<html>");
  struct Row {
    std::string file, folder, argument;
  } rows[] = {
      {"file:///usr/share/doc/tabulon/help.html#42", "", "file:///usr/share/doc/tabulon/help.html#42"},
      {"-manual.html", "", "./-manual.html"},  // never read as an option
      {"-manual.html", root, root + "/-manual.html"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    // Without this, waitFor would find the record of the row before and return it at once.
    unlink(at("opened").c_str());
    const std::u16string file = w(row.file), folder = w(row.folder);
    // The parameters are given but must not reach the opener, so the recorded count stays 1.
    const auto started = reinterpret_cast<intptr_t>(winApi->ShellExecute(
        nullptr, nullptr, file.c_str(), u"ignored", row.folder.empty() ? nullptr : folder.c_str(), 1));
    EXPECT_GT(started, 32);
    EXPECT_EQ(waitFor(at("opened")), "1\n" + row.argument + "\n");
  }
  // The environment belongs to the whole process. The checks in the loop do not leave the test
  // when they fail, so this line is reached either way.
  setenv("PATH", saved_path.c_str(), 1);
}

TEST(WinApiProcesses, TheRunningTestIsAmongTheProcessesWithItsExecutable) {
  char exe[PATH_MAX] = {};
  // readlink writes no NUL. The buffer starts zeroed and one byte is held back, so the path is
  // always terminated.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const std::string exe_path = exe, exe_name = exe_path.substr(exe_path.find_last_of('/') + 1);
  FXKHandle snapshot = winApi->CreateToolhelp32Snapshot(kSnapProcesses | kSnapModules, 0);
  ASSERT_NE(snapshot, kInvalidHandle);
  FXKProcessEntry entry{};
  // entry was zeroed, so its size field is 0 and the call must refuse it; the next line sets the
  // size that the loop needs.
  EXPECT_FALSE(winApi->Process32First(snapshot, &entry)) << "the caller must set the size";
  entry.size = sizeof entry;
  bool seen = false;
  uint32_t last = 0;
  int count = 0;
  for (FXKBool more = winApi->Process32First(snapshot, &entry); more; more = winApi->Process32Next(snapshot, &entry)) {
    // Starting from 0 and strictly rising, this rules out process id 0 and any id listed twice.
    EXPECT_GT(entry.processId, last) << "in order of process id";
    last = entry.processId;
    ++count;
    if (entry.processId != static_cast<uint32_t>(getpid())) continue;
    seen = true;
    EXPECT_EQ(u8(entry.exeFile), exe_name);
    EXPECT_EQ(entry.parentProcessId, static_cast<uint32_t>(getppid()));
    EXPECT_GE(entry.threads, 1u);
    EXPECT_EQ(entry.size, sizeof entry);
  }
  EXPECT_TRUE(seen);
  EXPECT_GT(count, 1);

  FXKModuleEntry module{};
  module.size = sizeof module;
  // The first module listed must be the executable itself, not one of its shared libraries.
  ASSERT_TRUE(winApi->Module32First(snapshot, &module));
  EXPECT_EQ(u8(module.exePath), exe_path);
  EXPECT_EQ(u8(module.moduleName), exe_name);
  EXPECT_EQ(module.processId, static_cast<uint32_t>(getpid()));
  // This test's own code lies inside the module's mapping.
  const auto code = reinterpret_cast<uintptr_t>(&recordingScript);
  const auto base = reinterpret_cast<uintptr_t>(module.baseAddress);
  EXPECT_LE(base, code);
  // The mapping runs from base up to but not including base + baseSize.
  EXPECT_LT(code, base + module.baseSize);
  EXPECT_TRUE(winApi->CloseHandle(snapshot));

  // A snapshot answers for what its flags asked, so one taken without kSnapModules has no first
  // module. With no flags there is nothing to take, and the call itself fails.
  FXKHandle processes_only = winApi->CreateToolhelp32Snapshot(kSnapProcesses, 0);
  EXPECT_FALSE(winApi->Module32First(processes_only, &module)) << "no modules were asked for";
  winApi->CloseHandle(processes_only);
  EXPECT_EQ(winApi->CreateToolhelp32Snapshot(0, 0), kInvalidHandle);
}

// ICU's default locale is shared by the whole process. It is fixed to en_US here, so that the rows
// for kUserDefaultLocale do not depend on the environment, and put back afterwards for the other
// tests.
class WinApiLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    ASSERT_TRUE(U_SUCCESS(status));
  }
  void TearDown() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(saved, status);
  }
  icu::Locale saved;
};

TEST_F(WinApiLocale, DatesAndTimesFillTheirPictures) {
  // The fields are year, month, day of week, day, hour, minute, second and milliseconds. The day
  // of week is 0 in both, although the dates fall on a Thursday and a Monday, so the names must be
  // worked out from the date.
  const FXKSystemTime leap_day{2024, 2, 0, 29, 13, 5, 9, 0}, morning{2001, 12, 0, 3, 0, 7, 0, 0};
  // Time flags change the picture before it is filled. From hh:mm:ss tt, kTimeNoSeconds drops ss
  // and the colon before it, so 13:05:09 gives "01:05 PM". kTimeForce24Hour makes hh give 13 where
  // it would give 01.
  struct Row {
    const char* why;
    bool date;
    FXKSystemTime when;
    uint32_t flags;
    const char16_t *picture, *out;
  } rows[] = {
      {"long names", true, leap_day, 0, u"dddd, d MMMM yyyy", u"Thursday, 29 February 2024"},
      {"short names and two digits", true, morning, 0, u"ddd dd MMM yy", u"Mon 03 Dec 01"},
      {"numbers", true, leap_day, 0, u"yyyy-MM-dd", u"2024-02-29"},
      {"quoted text", true, leap_day, 0, u"'day' d 'of' M", u"day 29 of 2"},
      {"12-hour with the marker", false, leap_day, 0, u"hh:mm:ss tt", u"01:05:09 PM"},
      {"midnight is 12 AM", false, morning, 0, u"h:mm tt", u"12:07 AM"},
      {"24-hour", false, leap_day, 0, u"H:mm", u"13:05"},
      {"one-letter marker", false, morning, 0, u"h t", u"12 A"},
      {"no seconds takes the separator", false, leap_day, kTimeNoSeconds, u"hh:mm:ss tt", u"01:05 PM"},
      {"no minutes or seconds", false, leap_day, kTimeNoMinutesOrSeconds, u"hh:mm:ss tt", u"01 PM"},
      {"no marker", false, leap_day, kTimeNoMarker, u"hh:mm:ss tt", u"01:05:09"},
      {"forced 24 hours", false, leap_day, kTimeForce24Hour, u"hh:mm", u"13:05"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    UChar buffer[64];
    const int32_t n = row.date ? winApi->GetDateFormat(kUserDefaultLocale, row.flags, &row.when, row.picture, buffer, 64)
                               : winApi->GetTimeFormat(kUserDefaultLocale, row.flags, &row.when, row.picture, buffer, 64);
    EXPECT_EQ(std::u16string(buffer), row.out);
    EXPECT_EQ(n, static_cast<int32_t>(std::u16string(row.out).size() + 1)) << "the NUL is counted";
  }
  UChar buffer[8];
  // "2024-02-29" has 10 units and the NUL makes 11. A size of 0 asks for that number, while a size
  // that is too small, such as 8, answers 0.
  EXPECT_EQ(winApi->GetDateFormat(kUserDefaultLocale, 0, &leap_day, u"yyyy-MM-dd", buffer, 0), 11) << "size needed";
  EXPECT_EQ(winApi->GetDateFormat(kUserDefaultLocale, 0, &leap_day, u"yyyy-MM-dd", buffer, 8), 0) << "does not fit";
  // The whole value is checked, not just the part the picture shows: 2023 has no 29 February, and
  // hours end at 23.
  const FXKSystemTime not_leap{2023, 2, 0, 29, 0, 0, 0, 0}, bad_hour{2023, 1, 0, 1, 24, 0, 0, 0};
  EXPECT_EQ(winApi->GetDateFormat(kUserDefaultLocale, 0, &not_leap, u"d", buffer, 8), 0);
  EXPECT_EQ(winApi->GetTimeFormat(kUserDefaultLocale, 0, &bad_hour, u"H", buffer, 8), 0);
  EXPECT_EQ(winApi->GetDateFormat(kUserDefaultLocale, kDateLong, &leap_day, u"d", buffer, 8), 0)
      << "a picture and a style at once";
  UChar text[64];
  // With no picture, the flag selects the locale's own pattern.
  ASSERT_GT(winApi->GetDateFormat(kUserDefaultLocale, kDateShort, &leap_day, nullptr, text, 64), 0);
  EXPECT_EQ(std::u16string(text), u"2/29/24") << "the locale's short date";
  ASSERT_GT(winApi->GetDateFormat(0x0407, kDateShort, &leap_day, nullptr, text, 64), 0);
  EXPECT_EQ(std::u16string(text), u"29.02.24") << "German, named by its Windows number";
}

TEST_F(WinApiLocale, LocaleItemsComeFromIcu) {
  // The German rows ask for many of the same items as the en_US ones and expect other answers,
  // such as the swapped decimal and thousands signs, so a call that ignored its locale argument
  // would fail.
  struct Row {
    uint32_t locale, item;
    const char16_t* out;
  } rows[] = {
      {kUserDefaultLocale, kLocaleDecimal, u"."},   {kUserDefaultLocale, kLocaleThousand, u","},
      {kUserDefaultLocale, kLocaleList, u","},      {kUserDefaultLocale, kLocaleDate, u"/"},
      {kUserDefaultLocale, kLocaleShortDate, u"M/d/yy"}, {kUserDefaultLocale, kLocaleLanguageCode, u"en"},
      {kUserDefaultLocale, kLocaleCountryCode, u"US"},   {0x0407, kLocaleDecimal, u","},
      {0x0407, kLocaleThousand, u"."},              {0x0407, kLocaleList, u";"},
      {0x0407, kLocaleShortDate, u"dd.MM.yy"},      {0x0407, kLocaleTime, u":"},
      {0x0407, kLocaleTimeFormat, u"HH:mm:ss"},     {0x0407, kLocaleLanguageCode, u"de"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.locale) + "/" + std::to_string(row.item));
    UChar buffer[64];
    EXPECT_EQ(winApi->GetLocaleInfo(row.locale, row.item, buffer, 64), static_cast<int32_t>(std::u16string(row.out).size() + 1));
    EXPECT_EQ(std::u16string(buffer), row.out);
  }
  UChar buffer[2];
  // "en" and its NUL need 3 units. A size of 0 asks for that number and leaves the buffer alone; a
  // size of 2 is too small and answers 0.
  EXPECT_EQ(winApi->GetLocaleInfo(kUserDefaultLocale, kLocaleLanguageCode, buffer, 0), 3) << "size needed";
  EXPECT_EQ(winApi->GetLocaleInfo(kUserDefaultLocale, kLocaleLanguageCode, buffer, 2), 0) << "does not fit";
  EXPECT_EQ(winApi->GetLocaleInfo(kUserDefaultLocale, 0x7777, buffer, 2), 0) << "an item nobody asks";
}

}  // namespace
}  // namespace tabulon::test
