/*
 * Runs the zip reader over archives that a Python script builds once, before the first test, in a
 * temporary directory. Some of these archives are sound and some are patched byte by byte. Each
 * test opens one through open(), which lays a zip_file over an ordinary file, and most then pull
 * members out with readMember() and compare them with the plain files the script left beside the
 * archives. Errors live in two places: the archive's own error tells why an open or lookup failed,
 * while a member carries the error of its reads. The table tests fix which of the two reports a
 * given kind of damage, and with which code.
 */
#include "app/zip.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using tabulon::test::RunCommand;
using tabulon::test::ShellQuote;
using tabulon::test::TempDir;

// Members every fixture holds: a text that deflates well, one that does not, and an empty one.
const char kFixtureScript[] = R"PY(
import os, random, struct, sys, zipfile, zlib
os.chdir(sys.argv[1])
random.seed(7)
text = b"".join(b"line %d of the splash text\n" % i for i in range(4000))
noise = bytes(random.getrandbits(8) for _ in range(70000))
for name, data in (("text.txt", text), ("noise.bin", noise), ("empty", b"")):
    open(name, "wb").write(data)
os.makedirs("dir", exist_ok=True)
open("dir/splash.png", "wb").write(text[:5000])

def run(cmd):
    assert os.system(cmd) == 0, cmd

run("zip -q -X -0 stored.zip text.txt noise.bin empty")
# Deflate near its largest ratio (about 1030 of the possible 1032).
open("zeros", "wb").write(bytes(10 << 20))
run("zip -q -X -9 zeros.zip zeros")
run("zip -q -X -9 deflated.zip text.txt noise.bin empty dir/splash.png")
# An archive appended to 2224128 bytes of program.
open("appended.bin", "wb").write(b"\x7fELF" + b"\x90" * (2224128 - 4) + open("deflated.zip", "rb").read())

def with_comment(name, length):
    with zipfile.ZipFile(name, "w", zipfile.ZIP_DEFLATED) as z:
        z.write("text.txt")
        z.comment = b"c" * length
with_comment("comment.zip", 200)
# Comments that put the end record on either side of the search's 1 KiB block edges.
for n in list(range(995, 1003)) + list(range(2015, 2023)) + list(range(65490, 65514)):
    with_comment("edge-%d.zip" % n, n)
with_comment("comment-at-limit.zip", 65513)   # end record 65535 bytes before the end
with_comment("comment-past-limit.zip", 65514)

def patch(src, dst, edits):
    b = bytearray(open(src, "rb").read())
    for offset, fmt, value in edits:
        struct.pack_into(fmt, b, offset, value)
    open(dst, "wb").write(bytes(b))

def end_record(b):
    return bytes(b).rfind(b"PK\x05\x06")

def central(b, n=0):
    pos = -1
    for _ in range(n + 1):
        pos = bytes(b).find(b"PK\x01\x02", pos + 1)
    return pos

b = open("deflated.zip", "rb").read()
e = end_record(b)
c = central(b)
# The CRC of text.txt made wrong in both headers.
crc = struct.unpack_from("<I", b, c + 16)[0] ^ 0x5A5A5A5A
patch("deflated.zip", "bad-crc.zip", [(c + 16, "<I", crc), (14, "<I", crc)])
# The end record claims one entry more than the directory holds.
patch("deflated.zip", "truncated-directory.zip", [(e + 8, "<H", 5), (e + 10, "<H", 5)])
# The directory size reaches past the end record.
patch("deflated.zip", "directory-too-long.zip", [(e + 12, "<I", len(b))])
patch("deflated.zip", "two-disks.zip", [(e + 4, "<H", 1)])
patch("deflated.zip", "name-past-directory.zip", [(central(b, 3) + 28, "<H", 4000)])
patch("deflated.zip", "local-offset-past-directory.zip", [(c + 42, "<I", c)])
patch("deflated.zip", "comment-past-end.zip", [(e + 20, "<H", 10)])
patch("deflated.zip", "size-beyond-deflate.zip", [(c + 24, "<I", 0xFFFFFFF0), (22, "<I", 0xFFFFFFF0)])
patch("deflated.zip", "compressed-size-past-directory.zip",
      [(c + 20, "<I", c), (18, "<I", c)])
# Member-level damage: encrypted flag, stored sizes that disagree, a local header without its signature.
s = open("stored.zip", "rb").read()
sc = central(s)
patch("stored.zip", "encrypted.zip", [(sc + 8, "<H", 1), (6, "<H", 1)])
patch("stored.zip", "stored-sizes-disagree.zip", [(sc + 24, "<I", 10), (22, "<I", 10)])
patch("stored.zip", "local-signature.zip", [(0, "<I", 0x04034B51)])
# A member written from a pipe: sizes and CRC follow the data (flag bit 3).
run("zip -q -X streamed.zip - < text.txt")
# A zip64 end record and its locator (written here because the entry count passes a lowered limit);
# then the same after a program, with extensible data in the record, and naming two disks.
zipfile.ZIP_FILECOUNT_LIMIT = 1
with zipfile.ZipFile("zip64-end.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write("text.txt")
    z.write("noise.bin")
z64 = open("zip64-end.zip", "rb").read()
open("zip64-end-appended.bin", "wb").write(b"\x90" * 1000 + z64)
e = end_record(z64)
patch("zip64-end.zip", "zip64-extensible.zip", [(e - 20 - 56 + 4, "<Q", 45)])
patch("zip64-end.zip", "zip64-two-disks.zip", [(e - 20 + 16, "<I", 2)])
patch("zip64-end.zip", "zip64-directory-offset.zip", [(e - 20 - 56 + 48, "<Q", (1 << 64) - 50)])
# Method 12 (bzip2).
with zipfile.ZipFile("bzip2.zip", "w", zipfile.ZIP_BZIP2) as z:
    z.write("text.txt")
# Sizes in zip64 extra fields (the 32-bit fields marked 0xFFFFFFFF), central and local.
zipfile.ZIP64_LIMIT = 10
with zipfile.ZipFile("zip64-sizes.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write("text.txt")
# A member whose central name uses a backslash.
with zipfile.ZipFile("backslash.zip", "w") as z:
    z.writestr("dir\\file", b"x")
# A deflate stream damaged in the middle.
d = bytearray(open("deflated.zip", "rb").read())
for i in range(200, 260):
    d[i] ^= 0xFF
open("damaged-data.zip", "wb").write(bytes(d))
open("not-a-zip.bin", "wb").write(b"just some bytes " * 100)
)PY";

// The fixtures are built once and shared through a static pointer because no test writes to them.
// A test that changed a file here would affect those that run after it.
class ZipTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // python3 opens the script.
    std::ofstream(dir_->file("make.py")) << kFixtureScript;
    int rc = -1;
    // The script changes into the directory given as its argument, so its archives land where
    // open() and bytes() look. Sending stderr into the output makes a Python traceback part of the
    // failure message.
    const std::string out =
        RunCommand("python3 " + ShellQuote(dir_->file("make.py")) + " " + ShellQuote(dir_->path()) + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string bytes(const std::string& name) {
    // Binary mode and the raw buffer iterator keep each byte, whitespace included. A file that
    // cannot be opened yields an empty string instead of a failure, so a misspelt name shows up
    // only as a mismatch in the comparison.
    std::ifstream in(dir_->file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The archive file and the archive over it; the file outlives the archive.
  struct Opened {
    // Members are destroyed in reverse order of declaration, so this one has to stay above zip for
    // the archive to go first.
    std::unique_ptr<ri_file> file;
    std::unique_ptr<zip_file> zip;
  };
  static Opened open(const std::string& name) {
    Opened o;
    const std::string path = dir_->file(name);
    // The path is widened one char at a time, which gives correct UTF-16 only while the temporary
    // path is plain ASCII.
    o.file.reset(dynamic_cast<ri_file*>(current_dir()->openFile(std::u16string(path.begin(), path.end()).c_str())));
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns Opened.
    EXPECT_TRUE(o.file) << path;
    o.zip = std::make_unique<zip_file>(o.file.get());
    return o;
  }

  // Reads a whole member in pieces of `piece` bytes; `error` gets the member's code at the end.
  static std::string readMember(zip_file& zip, const char16_t* name, uint32_t piece, int32_t& error) {
    std::unique_ptr<si_file> f(zip.openFile(name));
    // When the open fails, the reason is on the archive. Otherwise this value is only provisional
    // and the member's own error replaces it after the loop.
    error = f ? kFileNoError : zip.error;
    std::string out;
    if (!f) return out;
    std::vector<char> buf(piece);
    for (;;) {
      uint32_t count = 0;
      f->read(buf.data(), piece, count);
      // Appending comes before the error test so that bytes delivered together with an error are
      // kept. A sound member ends with a read of zero bytes: text.txt has 114890 bytes, so full
      // pieces of 65536 give 65536, 49354 and then 0.
      out.append(buf.data(), count);
      if (count == 0 || f->error != kFileNoError) break;
    }
    error = f->error;
    return out;
  }

  static TempDir* dir_;
};

TempDir* ZipTest::dir_ = nullptr;

TEST_F(ZipTest, ArchivesThatOpen) {
  struct Row {
    const char* why;
    const char* archive;
    // The number of bytes in front of the archive. The script puts a finished archive behind the
    // program bytes without adjusting its offsets, so they still count from the archive's start
    // and the reader has to find this difference itself.
    uint64_t base;
  } rows[] = {
      {"stored members", "stored.zip", 0},
      {"deflated members", "deflated.zip", 0},
      {"appended after 2224128 bytes of program", "appended.bin", 2224128},
      {"a short comment", "comment.zip", 0},
      {"end record 65535 bytes before the end", "comment-at-limit.zip", 0},
      {"sizes in zip64 extra fields", "zip64-sizes.zip", 0},
      {"a zip64 end record", "zip64-end.zip", 0},
      {"a zip64 end record after 1000 bytes of program", "zip64-end-appended.bin", 1000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    Opened o = open(r.archive);
    // Without an open archive the checks below mean nothing, so a failure here ends the whole
    // test, later rows included.
    ASSERT_EQ(o.zip->error, kFileNoError);
    EXPECT_EQ(o.zip->basePosition(), r.base);
    int32_t error = -1;
    EXPECT_EQ(readMember(*o.zip, u"text.txt", 65536, error), bytes("text.txt"));
    EXPECT_EQ(error, kFileNoError);
  }
}

TEST_F(ZipTest, EndRecordFoundAcrossBlockEdges) {
  // These ranges must match the ones in the script, which makes one archive per length. The end
  // record is 22 bytes long, so a comment of n bytes puts its start n + 22 bytes before the end of
  // the file: 1017 to 1024, 2037 to 2044, and 65512 to 65535.
  std::vector<int> lengths;
  for (int n = 995; n < 1003; ++n) lengths.push_back(n);
  for (int n = 2015; n < 2023; ++n) lengths.push_back(n);
  for (int n = 65490; n < 65514; ++n) lengths.push_back(n);
  for (int n : lengths) {
    Opened o = open("edge-" + std::to_string(n) + ".zip");
    EXPECT_EQ(o.zip->error, kFileNoError) << "comment of " << n << " bytes";
    EXPECT_EQ(o.zip->entryCount(), 1u);
  }
}

TEST_F(ZipTest, ArchivesThatAreRefused) {
  struct Row {
    const char* why;
    const char* archive;
    // Damage gives kFileBadFormat, while a zip64 end record whose size field says 45 instead of
    // the plain 44 gives kFileUnsupported. The row for the zip64 directory offset uses 2^64 - 50,
    // which wraps to a small number once 50 or more is added in 64 bits.
    int32_t expected;
  } rows[] = {
      {"end record 65536 bytes before the end", "comment-past-limit.zip", kFileBadFormat},
      {"end record counts more entries than the directory holds", "truncated-directory.zip", kFileBadFormat},
      {"directory size reaching before the archive", "directory-too-long.zip", kFileBadFormat},
      {"two disks", "two-disks.zip", kFileBadFormat},
      {"a name running past the directory", "name-past-directory.zip", kFileBadFormat},
      {"a local header offset inside the directory", "local-offset-past-directory.zip", kFileBadFormat},
      {"a comment running past the end of the file", "comment-past-end.zip", kFileBadFormat},
      {"zip64 end record with extensible data", "zip64-extensible.zip", kFileUnsupported},
      {"zip64 locator naming two disks", "zip64-two-disks.zip", kFileBadFormat},
      {"zip64 directory offset past the record", "zip64-directory-offset.zip", kFileBadFormat},
      {"not a zip archive", "not-a-zip.bin", kFileBadFormat},
      {"an empty file", "empty", kFileBadFormat},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    Opened o = open(r.archive);
    EXPECT_EQ(o.zip->error, r.expected);
    // A refused archive must still answer lookups, with null and without replacing its first
    // error. On a sound archive a failed find does set the error, as NamesAndListing checks.
    EXPECT_EQ(o.zip->openFile(u"text.txt"), nullptr);
    EXPECT_EQ(o.zip->begin(), nullptr);
    EXPECT_EQ(o.zip->error, r.expected) << "lookups keep the archive's error";
  }
}

TEST_F(ZipTest, MembersThatCannotBeRead) {
  struct Row {
    const char* why;
    const char* archive;
    int32_t expected;
    // Contradictions in the headers are caught at the open; a wrong CRC or broken deflate data
    // shows only as the bytes are decoded. The claimed size of 0xFFFFFFF0 belongs to the first
    // group: at 1032 to 1 it would need 4161790 compressed bytes, far more than text.txt has.
    bool opens;  // the error comes from a read, not from the open
  } rows[] = {
      {"method 12 (bzip2)", "bzip2.zip", kFileUnsupported, false},
      {"compressed size past the directory", "compressed-size-past-directory.zip", kFileBadFormat, false},
      {"bad CRC", "bad-crc.zip", kFileBadFormat, true},
      {"a size deflate cannot reach from its data", "size-beyond-deflate.zip", kFileBadFormat, false},
      {"damaged deflate data", "damaged-data.zip", kFileBadFormat, true},
      {"an encrypted member", "encrypted.zip", kFileUnsupported, false},
      {"stored with two different sizes", "stored-sizes-disagree.zip", kFileBadFormat, false},
      {"a local header without its signature", "local-signature.zip", kFileBadFormat, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    Opened o = open(r.archive);
    // The damage belongs to one member, so the archive itself has to open without error.
    ASSERT_EQ(o.zip->error, kFileNoError);
    std::unique_ptr<si_file> f(o.zip->openFile(u"text.txt"));
    EXPECT_EQ(f != nullptr, r.opens);
    int32_t error = -1;
    // Opens the member a second time while f may still be open. The code comes from the archive or
    // from the member, whichever failed, so one expectation serves both kinds of row.
    readMember(*o.zip, u"text.txt", 65536, error);
    EXPECT_EQ(error, r.expected);
  }
}

// The read that delivers the last byte reports a bad CRC: a reader that stops at the member's size
// still learns of it.
TEST_F(ZipTest, BadCrcIsReportedByTheReadThatFindsIt) {
  Opened o = open("bad-crc.zip");
  std::unique_ptr<si_file> f(o.zip->openFile(u"text.txt"));
  ASSERT_TRUE(f);
  // A buffer of exactly the member's size leaves no further read in which the error could appear.
  std::vector<char> buf(f->size());
  uint32_t count = 0;
  f->read(buf.data(), static_cast<uint32_t>(buf.size()), count);
  // The content is intact and only the recorded CRC is wrong, so the full count has to arrive
  // along with the error.
  EXPECT_EQ(count, buf.size());
  EXPECT_EQ(f->error, kFileBadFormat);
}

TEST_F(ZipTest, PiecesOfAnySizeGiveTheSameBytes) {
  Opened o = open("deflated.zip");
  for (const char16_t* name : {u"text.txt", u"noise.bin"}) {
    const std::string expected = bytes(std::string(name, name + std::char_traits<char16_t>::length(name)).c_str());
    // 70000 is the exact size of noise.bin, so one read can take it whole, while text.txt needs a
    // second read of 44890 bytes. Reopening both members for each size also checks that finished
    // reads leave the archive usable.
    for (uint32_t piece : {1u, 1000u, 70000u}) {
      int32_t error = -1;
      EXPECT_EQ(readMember(*o.zip, name, piece, error), expected) << piece;
      EXPECT_EQ(error, kFileNoError);
    }
  }
  int32_t error = -1;
  EXPECT_EQ(readMember(*o.zip, u"empty", 10, error), "");
  EXPECT_EQ(error, kFileNoError);
}

// Two members read alternately through the one archive file.
TEST_F(ZipTest, MembersReadAlternately) {
  Opened o = open("deflated.zip");
  // Both members share one underlying file, so each has to keep its own position. They are
  // declared after the archive and are therefore released before it.
  std::unique_ptr<si_file> a(o.zip->openFile(u"text.txt"));
  std::unique_ptr<si_file> b(o.zip->openFile(u"noise.bin"));
  std::string ra, rb;
  char buf[777];
  for (;;) {
    uint32_t ca = 0, cb = 0;
    a->read(buf, sizeof buf, ca);
    ra.append(buf, ca);
    b->read(buf, sizeof buf, cb);
    rb.append(buf, cb);
    // The members end at different times: in pieces of 777 bytes text.txt takes 148 reads and
    // noise.bin 91. The shorter one goes on being read after its end and must keep giving zero
    // bytes without an error.
    if (ca == 0 && cb == 0) break;
  }
  EXPECT_EQ(ra, bytes("text.txt"));
  EXPECT_EQ(rb, bytes("noise.bin"));
  EXPECT_EQ(a->error, kFileNoError);
  EXPECT_EQ(b->error, kFileNoError);
}

TEST_F(ZipTest, NamesAndListing) {
  Opened o = open("deflated.zip");
  std::unique_ptr<i_dir::iterator> it(o.zip->find(u"DIR\\SPLASH.PNG"));
  ASSERT_TRUE(it) << "capitals and a backslash find dir/splash.png";
  EXPECT_EQ(std::u16string(it->name()), u"dir/splash.png");
  EXPECT_EQ(it->size(), 5000u);
  EXPECT_LT(it->storedSize(), 5000u);
  // A mere prefix of text.txt must not match. Not found is reported as kFileEnd, the code that
  // also ends a listing.
  EXPECT_EQ(o.zip->find(u"text"), nullptr);
  EXPECT_EQ(o.zip->error, kFileEnd);
  EXPECT_TRUE(std::unique_ptr<i_dir::iterator>(o.zip->find(u"empty"))) << "the archive recovers";
  std::vector<std::u16string> names;
  std::unique_ptr<i_dir::iterator> all(o.zip->begin());
  // The listing ends through the iterator's error, not through a null pointer. Each name is copied
  // into a string before next() moves on, and the order is that of the zip command line.
  for (; all->error == kFileNoError; all->next()) names.push_back(all->name());
  EXPECT_EQ(all->error, kFileEnd);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"text.txt", u"noise.bin", u"empty", u"dir/splash.png"}));
  EXPECT_EQ(o.zip->openDirectory(u"dir"), nullptr);
  EXPECT_EQ(o.zip->error, kFileUnsupported);

  Opened back = open("backslash.zip");
  // The backslash in the request is taken as a slash, while the one in the stored name stays as it
  // is, so neither spelling meets it.
  EXPECT_EQ(back.zip->find(u"dir\\file"), nullptr) << "a stored backslash matches nothing";
  EXPECT_EQ(back.zip->find(u"dir/file"), nullptr);
}

TEST_F(ZipTest, DeflateAtItsLargestRatioReads) {
  Opened o = open("zeros.zip");
  int32_t error = -1;
  // The counterpart of the size that deflate cannot reach: 10485760 zero bytes need at least 10161
  // compressed bytes at 1032 to 1, and this member comes close to that, so a tighter limit in the
  // reader would refuse a valid archive.
  const std::string got = readMember(*o.zip, u"zeros", 1 << 20, error);
  EXPECT_EQ(error, kFileNoError);
  EXPECT_EQ(got, std::string(10 << 20, '\0'));
}

TEST_F(ZipTest, MembersWithADataDescriptor) {
  Opened o = open("streamed.zip");
  ASSERT_EQ(o.zip->error, kFileNoError);
  int32_t error = -1;
  // The zip tool names a member "-" when it reads it from standard input. Its local header does
  // not hold the sizes, so they have to come from the central directory.
  EXPECT_EQ(readMember(*o.zip, u"-", 4096, error), bytes("text.txt"));
  EXPECT_EQ(error, kFileNoError);
}

TEST_F(ZipTest, MembersCannotRewind) {
  Opened o = open("stored.zip");
  std::unique_ptr<si_file> f(o.zip->openFile(u"text.txt"));
  ASSERT_TRUE(f);
  // Rewinding is refused even for a stored member, which needs no decoder to be restarted, and the
  // code is left on the member.
  EXPECT_EQ(f->rewind(), 0u);
  EXPECT_EQ(f->error, kFileUnsupported);
}

}  // namespace
