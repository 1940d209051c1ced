// The check before a step and the step at commit: an ext2 grow queued as the resize dialog queues
// it and committed walks the volume's block maps once; a volume that another program wrote
// between the two is walked again at commit, and the grow carries what that program wrote.
// Every read that reaches the image is counted at the disk library's request seam.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "engine/operations/runner.h"
#include "tests/engine/interface_fixture.h"

namespace tabulon::test {
namespace {

constexpr uint64_t kStart = 2048, kSectors = 16384, kGrown = 32768;

class CheckState : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
  void TearDown() override {
    glacis_test::SetRequestHook(nullptr);
    EngineOverImages::TearDown();
  }
  // A 64 MiB disk whose one ext2 partition of 8 MiB holds a file with an indirect block.
  std::string Image() {
    const std::string files = dir.file("files");
    RunCommand("mkdir -p " + ShellQuote(files) + " && head -c 200000 /dev/urandom > " +
               ShellQuote(files + "/big.bin"));
    return MakeImage(dir, "disk.img",
                     {64ull << 20, "label: dos\nstart=2048, size=16384, type=83\n",
                      {{1, "mkfs.ext2 -q -F -b 1024 -I 128 -O ^resize_inode,^dir_index -d " + ShellQuote(files)}}});
  }
  // Runs a command of the e2fsprogs on the partition, taken out of the image and put back.
  // Its messages are in the answer unless `errors` sends them elsewhere.
  std::string OnPartition(const std::string& image, const std::string& command, uint64_t sectors, int* code,
                          const char* errors = " 2>&1") {
    const std::string part = dir.file("part.img");
    RunCommand("rm -f " + ShellQuote(part) + " && " + DdSectors(image, kStart, part, 0, sectors));
    const std::string out = RunCommand(command + " " + ShellQuote(part) + errors, code);
    RunCommand(DdSectors(part, 0, image, kStart, sectors, "conv=notrunc"));
    return out;
  }
  // The image sector of the big file's indirect block: only a walk of its block map reads it.
  uint64_t IndirectSector(const std::string& image) {
    int code = 0;
    const std::string out = OnPartition(image, "debugfs -R 'stat /big.bin'", kSectors, &code);
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(\(IND\):(\d+))"))) {
      ADD_FAILURE() << out;
      return 0;
    }
    return kStart + std::stoull(m[1]) * 2;
  }
  // The resize dialog's way: the partition selected, locked, checked, its context opened; then
  // the grow queued at the same begin.
  void QueueGrow(uint32_t id) {
    EngineCommand(ENGINE_ID, id);
    EngineCommand(ENGINE_LOCK, 1);
    EngineCommand(ENGINE_CHECK, 0);
    ASSERT_EQ(Error(), 0u);
    EngineCommand(ENGINE_CONTEXT, 0);
    if (!EngineQuery(ENGINE_IS_CONTEXT_FILLED)) EngineCommand(ENGINE_FS, EngineQuery(ENGINE_FS));
    ASSERT_EQ(QueueStep(u"resize", id, {{ENGINE_BEGIN, kStart}, {ENGINE_SIZE, kGrown}}), 0u);
    EngineCommand(ENGINE_ID, id);
    EngineCommand(ENGINE_LOCK, 0);
  }
  uint32_t reads_of_map = 0;
  void CountReadsOf(uint64_t sector) {
    glacis_test::SetRequestHook([this, sector](uint32_t, char op, uint64_t first, uint64_t count) {
      if (op == 'r' && first <= sector && sector < first + count) ++reads_of_map;
      return 0u;
    });
  }
};

TEST_F(CheckState, AQueuedAndCommittedGrowWalksTheVolumeOnce) {
  const std::string image = Image();
  const uint64_t indirect = IndirectSector(image);
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  CountReadsOf(indirect);
  QueueGrow(ids[0]);
  EXPECT_EQ(reads_of_map, 1u) << "the check before the step";
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u);
  EXPECT_EQ(reads_of_map, 1u) << "the commit walks the volume again though nothing changed it";
  int code = 0;
  const std::string out = OnPartition(image, "e2fsck -fn", kGrown, &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find(std::to_string(kGrown / 2) + " blocks"), std::string::npos) << out;
}

TEST_F(CheckState, AVolumeWrittenBetweenQueueAndCommitIsCheckedAgain) {
  const std::string image = Image();
  const uint64_t indirect = IndirectSector(image);
  const std::string note = dir.file("note.txt");
  RunCommand("echo written in between > " + ShellQuote(note));
  Start({image});
  const std::vector<uint32_t> ids = PartitionIds(1);
  ASSERT_EQ(ids.size(), 1u);
  CountReadsOf(indirect);
  QueueGrow(ids[0]);
  ASSERT_EQ(reads_of_map, 1u);
  int code = 0;
  const std::string wrote = OnPartition(image, "debugfs -w -R 'write " + note + " note.txt'", kSectors, &code);
  ASSERT_EQ(code, 0) << wrote;
  operation_runner::Commit();
  ASSERT_EQ(Error(), 0u);
  EXPECT_EQ(reads_of_map, 2u) << "the commit took the check made before the volume changed";
  const std::string out = OnPartition(image, "e2fsck -fn", kGrown, &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(OnPartition(image, "debugfs -R 'cat /note.txt'", kGrown, &code, " 2>/dev/null"), "written in between\n");
}

}  // namespace
}  // namespace tabulon::test
