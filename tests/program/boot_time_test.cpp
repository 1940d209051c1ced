// The boot-time hand-over files: the script of the queued steps byte for byte, the names file, the
// boot-execute list and where the kernel places a file, judged by filefrag.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program/boot_time.h"
#include "app/catalog.h"
#include "engine/interface/engine_start.h"
#include "engine/operations/journal.h"
#include "tests/app/two_partitions.h"
#include "tests/support/temp_dir.h"

namespace tabulon::test {
namespace {

constexpr uint32_t C = 255 * 63;

// An 8-bit stream into memory; `room` bytes fit, the rest of a write is cut off.
class MemoryFile : public o_file {
 public:
  explicit MemoryFile(size_t room = SIZE_MAX) : room_(room) {}
  void write(const void* buffer, uint32_t length, uint32_t& count) override {
    count = static_cast<uint32_t>(std::min<size_t>(length, room_ - std::min(room_, text.size())));
    text.append(static_cast<const char*>(buffer), count);
  }
  std::string text;

 private:
  size_t room_;
};

using BootTimeFiles = TwoPartitionEngine;

// Step names are handles the engine hands out; the executor gives them no meaning.
std::string WithoutStepNames(const std::string& script) {
  return std::regex_replace(script, std::regex("op_mark [0-9]+"), "op_mark N");
}

// Three steps: a label, a hide and a grow whose context is checked at the end of the replay. The
// header describes the disks as they are; the checksum is zlib's Adler-32 of the first sector as
// Python computes it.
TEST_F(BootTimeFiles, TheScriptHoldsTheDisksTheJournalAndTheContextChecks) {
  StartOnTwoPartitions();
  uint8_t label[64] = {'D', 'A', 'T', 'A'};
  QueueStep(u"label", ids[0], {{ENGINE_LABEL, EngineText(label, sizeof label)}});
  QueueStep(u"hide", ids[1], {{ENGINE_HIDDEN, 1}});
  QueueStep(u"grow", ids[1], {{ENGINE_SIZE, 3 * C}});
  ASSERT_EQ(Error(), 0u);
  MemoryFile file;
  ASSERT_EQ(writeOperationScript(&file), 0u);
  const std::string expected =
      "[state]\n"
      "version 1\n"
      "id_new 218\n"
      "disk 1 512 3727755745\n"
      "219 6 16065 64260 2 2\n"
      "221 131 160650 32130 2 0\n"
      "trace 0 0\n"
      "[commands]\n"
      "op_mark N\n"
      "id 219\n"
      "label eeebfeeb" + std::string(120, 'a') + "\n"
      "op_mark N\n"
      "id 221\n"
      "hidden 1\n"
      "op_mark N\n"
      "id 221\n"
      "size 48195\n"
      "consistency 1\n"
      "is_context_filled 1\n"
      "context_op context\n"
      "full_begin 160650\n"
      "full_size 32130\n"
      "consistency 0\n"
      "commit\n";
  EXPECT_EQ(WithoutStepNames(file.text), expected);
  EXPECT_TRUE(IsUndoRedoEmpty(false)) << "the steps now belong to the executor";
  EXPECT_EQ(JournalFirst(), nullptr);
}

TEST_F(BootTimeFiles, AnEmptyJournalGivesTheHeaderAndCommit) {
  StartOnTwoPartitions();
  MemoryFile file;
  ASSERT_EQ(writeOperationScript(&file), 0u);
  EXPECT_NE(file.text.find("trace 0 0\n[commands]\ncommit\n"), std::string::npos) << file.text;
}

TEST_F(BootTimeFiles, AFailedWriteAnswersFourAndStillEmptiesTheJournal) {
  StartOnTwoPartitions();
  QueueStep(u"hide", ids[1], {{ENGINE_HIDDEN, 1}});
  MemoryFile file(20);
  EXPECT_EQ(writeOperationScript(&file), 4u);
  EXPECT_EQ(file.text, std::string("[state]\nversion 1\nid_new 218\n").substr(0, 20));
  EXPECT_EQ(JournalFirst(), nullptr);
  EXPECT_EQ(writeOperationScript(nullptr), 1u);
}

// Every key with its catalog text in quotes; a unit beyond 7-bit ASCII is a blank; the title and
// shut-down entries only when their texts are not empty.
TEST_F(BootTimeFiles, TheNamesFileHoldsEveryEntryInOrder) {
  struct Row {
    const char* name;
    const char16_t* title;
    const char16_t* shutdown;
    size_t entries;
    const char* tail;
  } rows[] = {
      {"no title", u"", u"", 94, "TEXT_PROGRESS_SYNC\n\"Synchronization with operating system:\"\n"},
      {"a title", u"Tabulon caf\u00e9", u"", 95, "TEXT_VAR_TITLE\n\"Tabulon caf \"\n"},
      {"both", u"T", u"Bye", 96, "TEXT_VAR_TITLE\n\"T\"\nTEXT_VAR_SHUTDOWN\n\"Bye\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryFile file;
    writeNameEntries(&file, FXWString(row.title), FXWString(row.shutdown));
    static const std::regex key("(^|\n)TEXT_[A-Z0-9_]+\n\"");
    EXPECT_EQ(static_cast<size_t>(std::distance(std::sregex_iterator(file.text.begin(), file.text.end(), key),
                                                std::sregex_iterator())),
              row.entries);
    EXPECT_EQ(file.text.rfind("TEXT_ERROR_FDISK_1\n\"ERROR: Unable to %s disk %u\"\nTEXT_ERROR_FDISK_1_READ\n\"read\"\n", 0), 0u);
    const std::string tail(row.tail);
    ASSERT_GE(file.text.size(), tail.size());
    EXPECT_EQ(file.text.substr(file.text.size() - tail.size()), tail);
  }
  MemoryFile none(0);
  writeNameEntry("KEY", &none, FXWString(u"text"));
  EXPECT_EQ(none.error, kFileDiskFull) << "a short write marks the stream";
}

// The executor's entry goes at the end of the boot-execute list, before its closing zero.
TEST(BootExecuteList, TheEntryIsAddedAsTheListsLastString) {
  auto bytes = [](const std::u16string& units) {
    std::vector<uint8_t> out;
    for (char16_t u : units) out.insert(out.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
    return out;
  };
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::u16string before, after;
  } rows[] = {
      {"one entry", u"autocheck autochk *\0\0"s, u"autocheck autochk *\0quorvent\0\0"s},
      {"two entries", u"a\0b\0\0"s, u"a\0b\0quorvent\0\0"s},
      {"an empty list", u"\0"s, u"quorvent\0\0"s},
      {"no data", u""s, u"quorvent\0\0"s},
      {"no closing zero", u"a\0"s, u"a\0quorvent\0\0"s},
      {"no zero at all", u"a"s, u"a\0quorvent\0\0"s},
      {"data behind the list stays", u"a\0\0x"s, u"a\0quorvent\0\0x"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint8_t> data = bytes(row.before);
    appendMultiStringEntry(data, u"quorvent");
    EXPECT_EQ(data, bytes(row.after));
  }
}

// Where the kernel placed a file, as filefrag reports its first extent.
TEST(BootTimePlacement, TheFirstClusterIsTheFilesFirstExtent) {
  TempDir temp;
  const std::string path = temp.file("quorvent.let");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(1024, '\0');
  }
  FXKBootTimeSystem& system = linuxBootTimeSystem();
  EXPECT_TRUE(system.storeUncompressed(path));
  uint64_t cluster = 0;
  const bool placed = system.firstCluster(path, &cluster);  // the file now has its place on the disk
  int code = 0;
  std::string report = RunCommand("filefrag -v " + ShellQuote(path), &code);
  std::smatch m;
  // "   0:        0..       0:    1234567..   1234567:      1:   last,eof"
  if (!std::regex_search(report, m, std::regex(R"(\n\s*0:\s+0\.\.\s+0:\s+(\d+)\.\.)")))
    GTEST_SKIP() << "this file system gives no extent map: " << report;
  ASSERT_TRUE(placed);
  EXPECT_EQ(cluster, std::stoull(m[1])) << report;
  EXPECT_FALSE(system.firstCluster(temp.file("missing"), &cluster));
}

}  // namespace
}  // namespace tabulon::test
