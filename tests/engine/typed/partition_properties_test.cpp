// What the property pages read of a partition, against volumes mkfs wrote and filled: each figure
// is what the file system's own tools read of the same volume, the counts a check gathers are
// the files and folders put there, and no read leaves the caller's selection moved.
#include "engine/typed/partition_properties.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "engine/interface/engine_start.h"
#include "tests/engine/interface_fixture.h"
#include "tests/support/spoilt_volumes.h"

namespace tabulon::test {
namespace {

constexpr uint64_t kPartSectors = 80 * 2048;  // 80 MiB: room for FAT32's least cluster count

// A volume made and filled by the system's tools before it goes into its partition.
struct Volume {
  const char* name;
  int number;  // sfdisk's partition number
  const char* type;
  std::string make;  // shell words run with the volume file as $V
  uint32_t files, folders;  // what make put there
};

// Two files in a folder, a third in a folder within it, one at the top: four files, two folders.
std::vector<Volume> Volumes() {
  const std::string fatFill =
      " && head -c 70000 /dev/urandom > $V.a && mmd -i $V ::/DIR ::/DIR/SUB && mcopy -i $V $V.a ::/DIR/A.BIN"
      " && mcopy -i $V $V.a ::/DIR/B.BIN && mcopy -i $V $V.a ::/DIR/SUB/C.BIN && mcopy -i $V $V.a ::/TOP.BIN";
  const std::string extFill =
      " && head -c 70000 /dev/urandom > $V.a && printf 'mkdir dir\\nmkdir dir/sub\\nwrite %s dir/a\\nwrite %s dir/b\\n"
      "write %s dir/sub/c\\nwrite %s top\\n' $V.a $V.a $V.a $V.a > $V.cmd && debugfs -w -f $V.cmd $V";
  const std::string ext = "mke2fs -q -F -b 1024 -I 128 -O ^resize_inode,^dir_index ";
  return {
      {"FAT16", 1, "6", "mkfs.fat -F 16 -s 4 -R 6 -r 512 -n FAT16 $V" + fatFill, 4, 2},
      {"FAT32", 2, "c", "mkfs.fat -F 32 -s 1 -R 32 -n FAT32 $V" + fatFill, 4, 2},
      {"ext2", 3, "83", ext + "-t ext2 $V" + extFill, 4, 2},
      {"ext3", 5, "83", ext + "-t ext3 -J size=4 $V" + extFill, 4, 2},
      {"NTFS", 6, "7", "mkntfs -Q -F -q -c 4096 $V && head -c 70000 /dev/urandom > $V.a && ntfscp $V $V.a /top", 1, 0},
  };
}

std::map<std::string, std::string> Fields(const std::string& text, const std::regex& line) {
  std::map<std::string, std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    out[(*it)[1].str()] = (*it)[2].str();
  return out;
}

uint32_t Number(const std::map<std::string, std::string>& fields, const std::string& name) {
  const auto it = fields.find(name);
  EXPECT_NE(it, fields.end()) << name;
  return it == fields.end() ? 0 : static_cast<uint32_t>(std::stoull(it->second));
}

class PartitionPropertiesTest : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
  // The image with every volume in its partition; the volumes stay beside it for the judges.
  std::string MakeDisk() {
    std::string script = "label: dos\n";
    uint64_t at = 2048;
    for (int i = 0; i < 3; ++i, at += kPartSectors)
      script += "start=" + std::to_string(at) + ", size=" + std::to_string(kPartSectors) + ", type=" +
                Volumes()[i].type + "\n";
    script += "start=" + std::to_string(at) + ", type=5\n";
    for (int i = 3; i < 5; ++i, at += kPartSectors + 2048)
      script += "start=" + std::to_string(at + 2048) + ", size=" + std::to_string(kPartSectors) + ", type=" +
                Volumes()[i].type + "\n";
    const std::string image = MakeImage(dir, "disk.img", {640ull << 20, script, {}});
    const std::vector<SfdiskEntry> entries = SfdiskEntries(image);
    for (const Volume& v : Volumes()) {
      const std::string file = VolumeFile(v);
      int rc = 0;
      const std::string out =
          RunCommand("truncate -s " + std::to_string(kPartSectors * 512) + " " + ShellQuote(file) + " && V=" +
                         ShellQuote(file) + " && " + v.make + " 2>&1",
                     &rc);
      EXPECT_EQ(rc, 0) << v.name << ": " << out;
      for (const SfdiskEntry& e : entries)
        if (e.number == v.number) RunCommand(DdSectors(file, 0, image, e.start, 0, "conv=notrunc,sparse"));
    }
    return image;
  }
  std::string VolumeFile(const Volume& v) { return dir.file(std::string(v.name) + ".vol"); }
};

// The judges' figures of a volume, by the names the engine's facts have.
struct Judged {
  uint32_t bootSectors = 0, fatSectors = 0, fatCount = 0, rootEntries = 0;
  uint32_t journalSectors = 0;
  bool sparse = false, fileType = false, largeFile = false;
  uint32_t blockSectors = 0, blocks = 0, blocksFree = 0;
  uint32_t inodeBytes = 0, inodes = 0, inodesFree = 0, bytesPerInode = 0;
};

Judged JudgeFat(const std::string& volume) {
  const std::string out = RunCommand("fsck.fat -n -v " + ShellQuote(volume) + " 2>&1");
  Judged j;
  std::smatch m;
  auto find = [&](const char* pattern) {
    const bool found = std::regex_search(out, m, std::regex(pattern));
    EXPECT_TRUE(found) << pattern << " in\n" << out;
    return found ? static_cast<uint32_t>(std::stoull(m[1].str())) : 0;
  };
  j.bootSectors = find(R"((\d+) reserved sectors)");
  j.fatSectors = find(R"(bytes per FAT \(= (\d+) sectors\))");
  j.fatCount = find(R"((\d+) FATs,)");
  j.rootEntries = std::regex_search(out, m, std::regex(R"((\d+) root directory entries)")) ? std::stoul(m[1].str()) : 0;
  j.blockSectors = find(R"((\d+) bytes per cluster)") / 512;
  j.blocks = find(R"((\d+) data clusters)");
  j.blocksFree = j.blocks - find(R"(files, (\d+)/\d+ clusters)");
  return j;
}

Judged JudgeExt(const std::string& volume) {
  const auto f = Fields(RunCommand("dumpe2fs -h " + ShellQuote(volume) + " 2>/dev/null"),
                        std::regex(R"(([A-Za-z][A-Za-z ]*[a-z]):\s+([^\n]*))"));
  Judged j;
  const uint32_t blockBytes = Number(f, "Block size");
  j.blockSectors = blockBytes / 512;
  j.blocks = Number(f, "Block count");
  j.blocksFree = Number(f, "Free blocks");
  j.inodes = Number(f, "Inode count");
  j.inodesFree = Number(f, "Free inodes");
  j.inodeBytes = Number(f, "Inode size");
  j.bytesPerInode = static_cast<uint32_t>(uint64_t{Number(f, "Blocks per group")} * blockBytes / Number(f, "Inodes per group"));
  const std::string features = f.count("Filesystem features") ? f.at("Filesystem features") : "";
  j.sparse = features.find("sparse_super") != std::string::npos;
  j.fileType = features.find("filetype") != std::string::npos;
  j.largeFile = features.find("large_file") != std::string::npos;
  // "4096k": the journal in KiB.
  if (f.count("Total journal size")) j.journalSectors = Number(f, "Total journal size") * 2;
  return j;
}

Judged JudgeNtfs(const std::string& volume) {
  const auto f = Fields(RunCommand("ntfsinfo -m " + ShellQuote(volume) + " 2>/dev/null"),
                        std::regex(R"(\t([A-Za-z][A-Za-z ]*[a-z]):\s+(\d+))"));
  Judged j;
  j.blockSectors = Number(f, "Cluster Size") / 512;
  j.blocks = Number(f, "Volume Size in Clusters");
  j.blocksFree = Number(f, "Free Clusters");
  j.inodeBytes = Number(f, "MFT Record Size");
  // The log file's length as its own record gives it.
  const std::string log = RunCommand("ntfsinfo -F '$LogFile' " + ShellQuote(volume) + " 2>/dev/null");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(log, m, std::regex(R"(Data Size:\s+(\d+))"))) << log;
  j.journalSectors = m.empty() ? 0 : static_cast<uint32_t>(std::stoull(m[1].str()) / 512);
  return j;
}

TEST_F(PartitionPropertiesTest, EachFigureIsWhatTheFileSystemsOwnToolsRead) {
  const std::string image = MakeDisk();
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  const std::vector<Volume> volumes = Volumes();
  ASSERT_EQ(ids.size(), volumes.size());
  // The caller stands on the second partition throughout.
  EngineCommand(ENGINE_ID, ids[1]);
  for (size_t i = 0; i < volumes.size(); ++i) {
    const Volume& v = volumes[i];
    SCOPED_TRACE(v.name);
    const std::string kind = v.name;
    const Judged j = kind.starts_with("FAT") ? JudgeFat(VolumeFile(v))
                     : kind == "NTFS"        ? JudgeNtfs(VolumeFile(v))
                                             : JudgeExt(VolumeFile(v));
    const EngineResult<PartitionProperties> read = ReadPartitionProperties(1, ids[i]);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 1u);
    EXPECT_EQ(EngineQuery(ENGINE_ID), ids[1]) << "the caller's selection was moved";
    const PartitionProperties& p = read.value;
    EXPECT_EQ(p.sectorSize, 512u);
    EXPECT_LE(p.fileSystemSize, kPartSectors);
    EXPECT_GT(p.fileSystemSize, kPartSectors - 16);
    EXPECT_EQ(p.blockSectors, j.blockSectors);
    EXPECT_EQ(p.blocks, j.blocks);
    EXPECT_TRUE(p.freeKnown);
    EXPECT_EQ(p.blocksFree, j.blocksFree);
    EXPECT_EQ(p.blocksBad, 0u);
    EXPECT_EQ(p.structureErrors, 0u);
    EXPECT_EQ(p.journalSectors, j.journalSectors);
    if (kind.starts_with("FAT")) {
      EXPECT_EQ(p.bootSectors, j.bootSectors);
      EXPECT_EQ(p.fatSectors, j.fatSectors);
      EXPECT_EQ(p.fatCount, j.fatCount);
      EXPECT_EQ(p.rootEntries, j.rootEntries);
      // The folder and the file written there, and the label mkfs.fat put there.
      EXPECT_EQ(p.rootEntriesUsed, 3u);
    } else {
      EXPECT_EQ(p.inodeBytes, j.inodeBytes);
    }
    if (kind.starts_with("ext")) {
      EXPECT_EQ(p.inodes, j.inodes);
      EXPECT_EQ(p.inodesFree, j.inodesFree);
      EXPECT_EQ(p.bytesPerInode, j.bytesPerInode);
      EXPECT_EQ(p.sparseSuperblocks, j.sparse);
      EXPECT_EQ(p.fileTypesInFolders, j.fileType);
      EXPECT_EQ(p.largeFiles, j.largeFile);
      EXPECT_TRUE(p.sparseSuperblocks && p.fileTypesInFolders && p.largeFiles) << "the options mke2fs sets today";
    }
  }
}

// Before a check the counts are not gathered; the check gathers them on the partition asked for,
// whatever the caller had selected.
TEST_F(PartitionPropertiesTest, TheCheckGathersTheFilesAndFoldersThatWerePutThere) {
  const std::string image = MakeDisk();
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  const std::vector<Volume> volumes = Volumes();
  ASSERT_EQ(ids.size(), volumes.size());
  EngineCommand(ENGINE_ID, ids[4]);
  for (size_t i = 0; i < 4; ++i) {
    const Volume& v = volumes[i];
    SCOPED_TRACE(v.name);
    const std::string kind = v.name;
    const EngineResult<PartitionProperties> before = ReadPartitionProperties(1, ids[i]);
    ASSERT_TRUE(before.ok()) << before.error;
    EXPECT_FALSE(before.value.checked);
    EXPECT_EQ(before.value.checkError, 0u) << "no check has failed: the figures are still to come";

    const EngineResult<bool> check = CheckFileSystem(1, ids[i]);
    ASSERT_TRUE(check.ok()) << check.error;
    EXPECT_TRUE(check.value);
    EXPECT_EQ(EngineQuery(ENGINE_ID), ids[4]) << "the caller's selection was moved";

    const EngineResult<PartitionProperties> after = ReadPartitionProperties(1, ids[i]);
    ASSERT_TRUE(after.ok()) << after.error;
    EXPECT_TRUE(after.value.checked);
    EXPECT_EQ(after.value.checkError, 0u);
    EXPECT_EQ(after.value.files, v.files);
    // The folders written, the top one, and on ext2 and ext3 the lost+found mke2fs made.
    EXPECT_EQ(after.value.folders, v.folders + 1 + (kind.starts_with("ext") ? 1 : 0));
    // Only the partition asked for was checked.
    if (i + 1 < 4) {
      EXPECT_FALSE(ReadPartitionProperties(1, ids[i + 1]).value.checked);
    }
  }
}

// A FAT volume whose two files share clusters: the check fails, and the facts say so with the
// engine's own words, which is what the pages show as "unavailable".
TEST_F(PartitionPropertiesTest, AFailedCheckIsAnErrorOfTheFactsNotOfTheRead) {
  const std::string image = MakeImage(dir, "disk.img", {64ull << 20, "label: dos\nstart=2048, size=40960, type=6\n", {{1, "mkfs.fat -F 16"}}});
  const SfdiskEntry part = SfdiskEntries(image).at(0);
  SpoilPartition(dir, image, part.start, part.size, CrossLinkFat);
  int rc = 0;
  RunCommand(DdSectors(image, part.start, dir.file("judged.vol"), 0, part.size) + " && fsck.fat -n " +
                 ShellQuote(dir.file("judged.vol")) + " >/dev/null 2>&1",
             &rc);
  ASSERT_NE(rc, 0) << "fsck.fat finds the volume sound";
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  const EngineResult<bool> check = CheckFileSystem(1, ids[0]);
  ASSERT_TRUE(check.ok()) << check.error;
  EXPECT_FALSE(check.value);
  const EngineResult<PartitionProperties> read = ReadPartitionProperties(1, ids[0]);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_FALSE(read.value.checked);
  EXPECT_NE(read.value.checkError, 0u);
  EXPECT_FALSE(read.value.checkErrorText.empty());
}

TEST_F(PartitionPropertiesTest, WhatIsNotThereIsAnErrorAndMovesNothing) {
  Start({FourPartitions()});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 4u);
  EngineCommand(ENGINE_ID, ids[2]);
  struct Case {
    uint32_t disk, id, error;
  } const cases[] = {{1, 0xFFFFu, kEngineNoHolder}, {1, 0, kEngineNoHolder}, {2, ids[0], kEngineNoDisk}, {0, ids[0], kEngineNoDisk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.disk) + "/" + std::to_string(c.id));
    EXPECT_EQ(ReadPartitionProperties(c.disk, c.id).error, c.error);
    EXPECT_EQ(CheckFileSystem(c.disk, c.id).error, c.error);
    EXPECT_EQ(EngineQuery(ENGINE_CUR_DISK), 1u);
    EXPECT_EQ(EngineQuery(ENGINE_ID), ids[2]);
  }
  EXPECT_EQ(ReadDiskProperties(2).error, uint32_t{kEngineNoDisk});
  EXPECT_EQ(EngineQuery(ENGINE_ID), ids[2]);
}

TEST_F(PartitionPropertiesTest, WithoutAComputerEveryReadAnswersItsError) {
  Start({}, kInitNoLocalComputer);
  EXPECT_EQ(ReadPartitionProperties(1, 1).error, uint32_t{kEngineNoComputer});
  EXPECT_EQ(ReadDiskProperties(1).error, uint32_t{kEngineNoComputer});
  EXPECT_EQ(CheckFileSystem(1, 1).error, uint32_t{kEngineNoComputer});
}

// The geometry covers the disk sfdisk wrote the table of, one cylinder at most left over.
TEST_F(PartitionPropertiesTest, TheDisksGeometryCoversTheImage) {
  const std::string image = FourPartitions();
  Start({image});
  EngineCommand(ENGINE_ID, PartitionIds(1).at(1));
  const uint32_t selected = EngineQuery(ENGINE_ID);
  const EngineResult<DiskProperties> read = ReadDiskProperties(1);
  ASSERT_TRUE(read.ok()) << read.error;
  const DiskProperties& d = read.value;
  EXPECT_EQ(d.sectorSize, 512u);
  ASSERT_GE(d.sectorsPerTrack, 1u);
  EXPECT_LE(d.sectorsPerTrack, 63u);
  ASSERT_GE(d.heads, 1u);
  EXPECT_LE(d.heads, 256u);
  const uint64_t cylinder = d.heads * d.sectorsPerTrack, sectors = (64ull << 20) / 512;
  EXPECT_LE((d.cylinders - 1) * cylinder, sectors);
  EXPECT_GE(d.cylinders * cylinder, sectors);
  EXPECT_EQ(EngineQuery(ENGINE_ID), selected);
}

}  // namespace
}  // namespace tabulon::test
