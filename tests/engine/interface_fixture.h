#pragma once
// A running engine over sfdisk-made images, driven only through the numbered interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/clock.h"
#include "engine/common/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/engine_start_testing.h"
#include "engine/interface/interface.h"
#include "engine/operations/journal.h"
#include "generic/move/move_record.h"
#include "platform/testing/glacis_test_knobs.h"
#include "tests/support/disk_image.h"

namespace tabulon::test {

// A partition as `sfdisk -J` reports it.
struct JsonPartition {
  int number = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  unsigned type = 0;
  bool bootable = false;
};

inline std::vector<JsonPartition> SfdiskJson(const std::string& image) {
  int code = 0;
  std::string out = RunCommand("sfdisk -J " + ShellQuote(image), &code);
  EXPECT_EQ(code, 0) << out;
  std::vector<JsonPartition> parts;
  static const std::regex block(R"(\{[^{}]*"node"[^{}]*\})");
  static const std::regex node(R"re("node":\s*"[^"]*?(\d+)")re");
  static const std::regex start(R"("start":\s*(\d+))");
  static const std::regex size(R"("size":\s*(\d+))");
  static const std::regex type(R"re("type":\s*"([0-9a-fA-F]+)")re");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), block); it != std::sregex_iterator(); ++it) {
    std::string b = it->str();
    std::smatch m;
    JsonPartition p;
    if (std::regex_search(b, m, node)) p.number = std::stoi(m[1]);
    if (std::regex_search(b, m, start)) p.start = std::stoull(m[1]);
    if (std::regex_search(b, m, size)) p.size = std::stoull(m[1]);
    if (std::regex_search(b, m, type)) p.type = static_cast<unsigned>(std::stoul(m[1], nullptr, 16));
    p.bootable = b.find("\"bootable\": true") != std::string::npos;
    parts.push_back(p);
  }
  return parts;
}

// The partitions that hold data (the extended containers are table levels in the model).
inline std::vector<JsonPartition> DataPartitions(const std::vector<JsonPartition>& all) {
  std::vector<JsonPartition> out;
  for (const JsonPartition& p : all)
    if (p.type != 0x05 && p.type != 0x0F && p.type != 0x85) out.push_back(p);
  return out;
}

using Records = std::vector<std::pair<uint32_t, uint32_t>>;

inline Records JournalRecords() {
  Records r;
  for (journal_record* j = JournalFirst(); j; j = j->next)
    r.emplace_back(static_cast<uint32_t>(j->code), j->value);
  return r;
}

inline uint32_t Error() { return EngineQuery(ENGINE_ERROR); }

// Every reading of this clock is a second later than the one before, so the start's disk speed
// measurement ends after a few reads instead of costing real time for each disk.
inline uint64_t FixtureClock() {
  static uint64_t now = 0;
  return now += 1000;
}

class EngineOverImages : public ::testing::Test {
 protected:
  void SetUp() override {
    // A developer's own disks are never a test's: whatever the caller's environment names, the
    // engine serves only the images the test hands it.
    CallersDisks();
    unsetenv("TABULON_DISKS");
    ResetEngineGlobals();
    glacis_test::Reset();
    SetEngineClock(&FixtureClock);
    // Progress records of moves stay with the test's own images.
    resizer::SetMoveRecordFolder(dir.file("moves"));
  }
  void TearDown() override {
    resizer::SetMoveRecordFolder("");
    glacis_test::SetRequestHook(nullptr);
    SetEngineClock(nullptr);
    ResetEngineGlobals();
    ExpectOwnDisks();
    glacis_test::Reset();
    unsetenv("TABULON_DISKS");
  }
  // The disks the environment named when the test program started (a developer's own, when the
  // program is run by hand): never a test's.
  static const std::vector<std::string>& CallersDisks() {
    static const std::vector<std::string> disks = [] {
      std::vector<std::string> paths;
      const std::string list = getenv("TABULON_DISKS") ? getenv("TABULON_DISKS") : "";
      for (size_t from = 0; from <= list.size();) {
        const size_t colon = std::min(list.find(':', from), list.size());
        if (colon > from) paths.push_back(list.substr(from, colon - from));
        from = colon + 1;
      }
      return paths;
    }();
    return disks;
  }
  // The engine served none of the caller's disks, whatever this test did.
  static void ExpectOwnDisks() {
    for (const std::string& path : glacis_test::ListedDisks())
      EXPECT_EQ(std::count(CallersDisks().begin(), CallersDisks().end(), path), 0)
          << path << ", named by the caller's environment, was taken as a disk of the test";
  }
  // Starts the engine over the given images (in disk order).
  void Start(const std::vector<std::string>& images, uint32_t flags = 0) {
    std::string list;
    for (const auto& p : images) list += (list.empty() ? "" : ":") + p;
    setenv("TABULON_DISKS", list.c_str(), 1);
    EngineInit(flags);
  }
  // The usual four-partition image: two primaries, an extended with two logicals, the last of
  // them FAT32 LBA unless another type is asked for.
  std::string FourPartitions(const std::string& name = "disk.img", const std::string& last_type = "c") {
    return MakeImage(dir, name,
                     {64ull << 20,
                      "label: dos\n"
                      "start=2048, size=4096, type=83, bootable\n"
                      "start=8192, size=8192, type=7\n"
                      "start=20480, type=5\n"
                      "start=22528, size=2048, type=82\n"
                      "start=26624, size=4096, type=" + last_type + "\n",
                      {}});
  }
  // Ids of the disk's partitions in begin order, walked through the interface.
  std::vector<uint32_t> PartitionIds(uint32_t disk) {
    std::vector<uint32_t> ids;
    EngineCommand(ENGINE_CUR_DISK, disk);
    EngineCommand(ENGINE_HOLDER, 0);
    for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
      if (EngineQuery(ENGINE_IS_PARTITION)) ids.push_back(EngineQuery(ENGINE_ID));
    return ids;
  }
  // The queueing pattern of one step: name, selection by id, the changes.
  // One step queued in the browser's frame: the selection (by holder id or disk number), then the
  // changes, between step marks and flushes. Answers the error of the last change.
  uint32_t QueueFramed(const std::u16string& name, uint32_t select_code, uint32_t select_value,
                       const std::vector<std::pair<uint32_t, uint32_t>>& changes) {
    EngineCommand(ENGINE_FLUSH, 0);
    EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
    EngineCommand(ENGINE_PUSH, ENGINE_TMP);
    EngineCommand(ENGINE_TMP, 0);
    EngineCommand(ENGINE_OP_MARK, EngineStepName(name));
    EngineCommand(select_code, select_value);
    uint32_t error = 0;
    for (auto [code, value] : changes) {
      EngineCommand(code, value);
      error = Error();
    }
    EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
    EngineCommand(ENGINE_FLUSH, 0);
    return error;
  }
  // How many steps the pending list shows.
  uint32_t PendingCount() {
    EngineCommand(ENGINE_OP_MODE, 1);
    const uint32_t n = EngineQuery(ENGINE_OP_LEN);
    EngineCommand(ENGINE_OP_MODE, 0);
    return n;
  }
  // A value of the holder with that id.
  uint32_t Query(uint32_t id, uint32_t code) {
    EngineCommand(ENGINE_ID, id);
    return EngineQuery(code);
  }
  // A text of the holder with that id, as the engine answers it.
  std::string QueryText(uint32_t id, uint32_t code) {
    const uint32_t handle = Query(id, code);
    size_t length = 0;
    const auto* text = static_cast<const char*>(EngineTextBytes(handle, &length));
    return text ? std::string(text, strnlen(text, length)) : std::string();
  }
  uint32_t QueueStep(const std::u16string& name, uint32_t id, const std::vector<std::pair<uint32_t, uint32_t>>& changes) {
    return QueueFramed(name, ENGINE_ID, id, changes);
  }
  void QueueDiskStep(const std::u16string& name, uint32_t disk, const std::vector<std::pair<uint32_t, uint32_t>>& changes) {
    QueueFramed(name, ENGINE_CUR_DISK, disk, changes);
  }
  TempDir dir;
};

}  // namespace tabulon::test
