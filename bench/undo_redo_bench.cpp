// Undo and redo latency against journal length on a disk with 50 partitions. Every undo or
// redo rebuilds the modelled layout: from the latest checkpoint of the model the journal keeps
// (every few steps), or from the tables read at the scan. Limits: 1000 steps under 10 ms, 10000
// steps under 100 ms. Two journals: entry changes (hide and unhide), and operation steps (each
// opens a context on a partition and formats it as swap or as raw sectors, in turn).
//
// Prints one row per journal and length: the kind of step, steps, records, median undo and redo
// time in ms, the sectors read and written during the undos and redos (a rebuild works from
// memory: 0), and the limit of the row.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/codes.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/engine_start_testing.h"
#include "engine/interface/interface.h"
#include "engine/operations/journal.h"
#include "platform/testing/glacis_test_knobs.h"
#include "tests/support/disk_image.h"

using namespace tabulon::test;

namespace {

std::string FiftyPartitions() {
  std::string script = "label: dos\n";
  for (int i = 0; i < 3; ++i) script += "size=4096, type=83\n";
  script += "type=5\n";
  for (int i = 0; i < 47; ++i) script += "size=4096, type=83\n";
  return script;
}

std::vector<uint32_t> PartitionIds() {
  std::vector<uint32_t> ids;
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_PARTITION)) ids.push_back(EngineQuery(ENGINE_ID));
  return ids;
}

// One step in the browser's frame: its name, the partition, the changes.
void QueueStep(uint32_t name, uint32_t id, std::initializer_list<std::pair<uint32_t, uint32_t>> changes) {
  EngineCommand(ENGINE_FLUSH, 0);
  EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_PUSH, ENGINE_TMP);
  EngineCommand(ENGINE_TMP, 0);
  EngineCommand(ENGINE_OP_MARK, name);
  EngineCommand(ENGINE_ID, id);
  for (auto [code, value] : changes) EngineCommand(code, value);
  EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
  EngineCommand(ENGINE_FLUSH, 0);
}

constexpr uint32_t kSwap = 7, kRaw = 0;  // file-system kinds a 2 MiB partition takes

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

uint32_t DiskCounter(uint32_t code) {
  EngineCommand(ENGINE_CUR_DISK, 1);
  return EngineQuery(code);
}

}  // namespace

int main() {
  TempDir dir;
  std::string image = MakeImage(dir, "fifty.img", {256ull << 20, FiftyPartitions(), {}});
  setenv("TABULON_DISKS", image.c_str(), 1);
  RegisterFileSystems();  // a format plans through its processor
  std::printf("%8s %8s %8s %12s %12s %12s %12s %10s\n", "kind", "steps", "records", "undo_ms", "redo_ms",
              "sect_read", "sect_written", "limit_ms");
  bool within = true;
  for (bool operations : {false, true})
  for (uint32_t steps : {10u, 100u, 1000u, 10000u}) {
    const double limit = steps >= 10000 ? 100.0 : 10.0;
    ResetEngineGlobals();
    glacis_test::Reset();
    EngineInit(0);
    std::vector<uint32_t> ids = PartitionIds();
    if (ids.size() != 50) {
      std::fprintf(stderr, "expected 50 partitions, the model has %zu\n", ids.size());
      return 1;
    }
    uint32_t name = EngineStepName(operations ? u"formatting partition" : u"hiding partition");
    // Consecutive steps touch different partitions, so nothing collapses or folds.
    for (uint32_t i = 0; i < steps; ++i) {
      const bool odd_round = (i / ids.size()) % 2 == 0;
      if (operations)
        QueueStep(name, ids[i % ids.size()], {{ENGINE_CONTEXT, 0}, {ENGINE_FORMAT, odd_round ? kSwap : kRaw}});
      else
        QueueStep(name, ids[i % ids.size()], {{ENGINE_HIDDEN, odd_round}});
    }
    uint32_t records = EngineQuery(ENGINE_HISTORY_LEN);
    uint32_t reads = DiskCounter(ENGINE_DISK_COUNTER_READ), writes = DiskCounter(ENGINE_DISK_COUNTER_WRITE);
    std::vector<double> undo_ms, redo_ms;
    for (int rep = 0; rep < 15; ++rep) {
      auto t0 = std::chrono::steady_clock::now();
      UndoRedo(false, false, 0);
      auto t1 = std::chrono::steady_clock::now();
      UndoRedo(true, false, 0);
      auto t2 = std::chrono::steady_clock::now();
      undo_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      redo_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    uint32_t read_now = DiskCounter(ENGINE_DISK_COUNTER_READ), written_now = DiskCounter(ENGINE_DISK_COUNTER_WRITE);
    double u = Median(undo_ms), r = Median(redo_ms);
    within = within && u < limit && r < limit;
    std::printf("%8s %8u %8u %12.3f %12.3f %12u %12u %10.0f\n", operations ? "format" : "hide", steps, records, u,
                r, read_now - reads, written_now - writes, limit);
  }
  ResetEngineGlobals();
  glacis_test::Reset();
  std::printf("every row within its limit: %s\n", within ? "yes" : "no");
  return within ? 0 : 1;
}
