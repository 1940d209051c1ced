// Copy disk onto sfdisk-made images: primaries and logicals holding FAT, ext2 and raw data,
// copied onto a larger and an equal disk, judged by sfdisk, sha256sum, fsck.fat, e2fsck and the files; a
// smaller disk is refused before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/operations/runner.h"
#include "tests/engine/interface_fixture.h"

namespace tabulon::test {
namespace {

// A FAT16 primary, an ext2 primary, and an extended partition with a raw logical and a FAT16
// logical; the extended partition ends at sector 77824 (38 MiB).
const char* kLayout =
    "label: dos\n"
    "label-id: 0x1234abcd\n"
    "start=2048, size=16384, type=6, bootable\n"
    "start=18432, size=16384, type=83\n"
    "start=36864, size=40960, type=5\n"
    "start=38912, size=8192, type=83\n"
    "start=49152, size=16384, type=6\n";

struct Part {
  int number;
  uint64_t start, size;
  const char* checker;  // null: raw data, compared by its hash only
};
const Part kParts[] = {{1, 2048, 16384, "fsck.fat -n"},
                       {2, 18432, 16384, "e2fsck -fn"},
                       {5, 38912, 8192, nullptr},
                       {6, 49152, 16384, "fsck.fat -n"}};

class CopyDiskTest : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();  // the FAT and ext2 processors
  }
  std::string Source() {
    const std::string files = dir.file("files");
    RunCommand("mkdir -p " + ShellQuote(files + "/sub") + " && head -c 300000 /dev/urandom > " +
               ShellQuote(files + "/big.bin") + " && echo hello > " + ShellQuote(files + "/sub/a.txt"));
    // The partition file is the last word; the shell passes it in as $0.
    const std::string fat = "sh -c 'mkfs.vfat -F 16 -s 1 \"$0\" >/dev/null && mcopy -s -i \"$0\" " + ShellQuote(files) +
                            "/* ::/'";
    std::string image = MakeImage(dir, "source.img",
                                  {40ull << 20, kLayout, {{1, fat}, {2, "mkfs.ext2 -q -F -b 1024 -I 128 -O ^resize_inode,^dir_index -d " + ShellQuote(files)}, {6, fat}}});
    std::vector<uint8_t> raw(8192 * 512 / 4);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    PokeBytes(image, 38912ull * 512 + 4096, raw);
    // Boot loader bytes between the master boot record and the first partition.
    PokeBytes(image, 5 * 512, std::vector<uint8_t>(1000, 0x5A));
    return image;
  }
  // sha256 of the partition's files, read by the file system's own tools.
  std::string Files(const std::string& image, const Part& p) {
    const std::string part = dir.file("files.part");
    RunCommand("dd if=" + ShellQuote(image) + " of=" + ShellQuote(part) + " bs=512 skip=" + std::to_string(p.start) +
               " count=" + std::to_string(p.size) + " status=none");
    const std::string q = ShellQuote(part);
    std::string out;
    for (const char* file : {"big.bin", "sub/a.txt"}) {
      const std::string f = file;
      const std::string read = std::string(p.checker).rfind("fsck.fat", 0) == 0
                                   ? "mtype -i " + q + " ::/" + f
                                   : "debugfs -R 'cat /" + f + "' " + q + " 2>/dev/null";
      out += RunCommand(read + " | sha256sum");
    }
    return out;
  }
  std::string Dump(const std::string& image) {
    std::string out = RunCommand("sfdisk -d " + ShellQuote(image));
    for (size_t at; (at = out.find(image)) != std::string::npos;) out.replace(at, image.size(), "X");
    return out;
  }
  // The checker's verdict on one partition, extracted to its own file.
  int Check(const std::string& image, const Part& p) {  // the checker's exit code
    const std::string part = dir.file("check.part");
    RunCommand("dd if=" + ShellQuote(image) + " of=" + ShellQuote(part) + " bs=512 skip=" + std::to_string(p.start) +
               " count=" + std::to_string(p.size) + " status=none");
    int code = 0;
    std::string out = RunCommand(std::string(p.checker) + " " + ShellQuote(part) + " 2>&1", &code);
    EXPECT_EQ(code, 0) << p.checker << " on partition " << p.number << ":\n" << out;
    return code;
  }
};

TEST_F(CopyDiskTest, CopiesOntoALargerAndAnEqualDiskAndRefusesASmallerOne) {
  struct Case {
    const char* name;
    uint64_t bytes;
    bool copied;
  };
  const Case cases[] = {{"larger", 64ull << 20, true}, {"equal", 40ull << 20, true}, {"smaller", 32ull << 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts an engine of its own.
    TearDown();
    SetUp();
    const std::string source = Source();
    const std::string target =
        MakeImage(dir, std::string("target-") + c.name + ".img",
                  {c.bytes, "label: dos\nstart=2048, size=30000, type=83\nstart=40000, size=8000, type=7\n", {}});
    const std::string target_before = SectorsSha256(target, 0, c.bytes / 512);
    Start({source, target});
    if (!c.copied) {
      EngineCommand(ENGINE_CUR_DISK, 2);
      EngineCommand(ENGINE_COPY_DISK, 1);
      EXPECT_EQ(Error(), kEngineNoSourceDisk);
      EXPECT_EQ(PartitionIds(2).size(), 2u) << "the model keeps the target's partitions";
      EXPECT_EQ(PendingCount(), 0u);
      operation_runner::Commit();
      EXPECT_EQ(SectorsSha256(target, 0, c.bytes / 512), target_before) << "a refused copy writes nothing";
      continue;
    }
    QueueDiskStep(u"copy disk", 2, {{ENGINE_COPY_DISK, 1}});
    EXPECT_EQ(Error(), 0u);
    // In the model the copy already has the source's partitions.
    EXPECT_EQ(PartitionIds(2).size(), 4u);
    operation_runner::Commit();
    EXPECT_EQ(Error(), 0u);
    EXPECT_EQ(Dump(target), Dump(source));
    for (const Part& p : kParts) {
      SCOPED_TRACE(p.number);
      if (!p.checker) {
        EXPECT_EQ(SectorsSha256(target, p.start, p.size), SectorsSha256(source, p.start, p.size));
        continue;
      }
      // A processor's copy may write its own fields for the new disk (the FAT boot sector's
      // geometry, for one): the files and the checker judge it.
      EXPECT_EQ(Check(target, p), 0);
      EXPECT_EQ(Files(target, p), Files(source, p));
      EXPECT_EQ(Files(target, p), RunCommand("cd " + ShellQuote(dir.file("files")) +
                                             " && sha256sum < big.bin && sha256sum < sub/a.txt"));
    }
    EXPECT_EQ(SectorsSha256(target, 0, 2048), SectorsSha256(source, 0, 2048)) << "boot loader space";
  }
}

// Codes that answered "not supported" (error 6) before they were built.
TEST_F(CopyDiskTest, CodesOnceNotSupportedAnswer) {
  const std::string source = MakeImage(dir, "small.img", {40ull << 20, kLayout, {}});
  const std::string target = MakeImage(dir, "other.img", {40ull << 20, "label: dos\n", {}});
  Start({source, target});
  EngineCommand(ENGINE_TMP, 0);
  const std::vector<uint32_t> source_ids = PartitionIds(1);
  ASSERT_EQ(source_ids.size(), 4u);
  struct Case {
    const char* what;
    bool command;
    uint32_t select_disk, select_id, code, value, answer, error;
  };
  const Case cases[] = {
      {"format query of a partition read from the disk", false, 1, source_ids[0], ENGINE_FORMAT, 0, 0, 0},
      {"copy disk", true, 2, 0, ENGINE_COPY_DISK, 1, 0, 0},
      {"undelete where no file system starts", true, 2, 0, ENGINE_UNDELETE, 1, 0, kEngineNoRoom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineCommand(ENGINE_CUR_DISK, c.select_disk);
    if (c.select_id) EngineCommand(ENGINE_ID, c.select_id);
    if (c.code == ENGINE_UNDELETE) {
      EngineCommand(ENGINE_TMP, 1);
      EngineCommand(ENGINE_FIND_INTERIOR, 2048);
      EngineCommand(ENGINE_CREATE, 0);
      EngineCommand(ENGINE_BEGIN, 2048);
    }
    const uint32_t answer = c.command ? EngineCommand(c.code, c.value) : EngineQuery(c.code);
    EXPECT_EQ(Error(), c.error);
    if (!c.command) {
      EXPECT_EQ(answer, c.answer);  // a command answers its journal bookkeeping
    }
    EngineCommand(ENGINE_FLUSH, 0);
    EngineCommand(ENGINE_TMP, 0);
  }
  // The copy's partitions exist in the model only: their contents are not read from a disk.
  const std::vector<uint32_t> copied = PartitionIds(2);
  ASSERT_EQ(copied.size(), 4u);
  EXPECT_EQ(Query(copied[0], ENGINE_FORMAT), 1u);
  EXPECT_EQ(Error(), 0u);
}

}  // namespace
}  // namespace tabulon::test
