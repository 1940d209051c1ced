#pragma once
// An ext2 or ext3 resize as the program carries it out, for the benchmarks that set it against
// resize2fs: one partition at sector 2048 of a disk image, the engine started over that disk (its
// scan), the partition selected, locked and checked as the resize dialog does before it opens,
// the step queued, committed (with the rewrite guard and its record on file, the partition table
// rewritten, everything flushed) and the engine shut down. What the window adds around it (the
// time estimate, drawing) is not in it. The peer runs on the same disk image at the partition's
// offset, and both results are judged by e2fsck there.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "bench/whole_process.h"
#include "engine/interface/engine_start.h"
#include "engine/interface/interface.h"
#include "generic/move/move_record.h"
#include "tests/support/disk_image.h"

namespace tabulon::bench {

inline constexpr uint64_t kPartitionStart = 2048;

// A disk for a partition of that many sectors at kPartitionStart, with room after it: the engine
// ends a partition on a whole cylinder, which a disk ending with the partition may not have.
inline uint64_t DiskBytesFor(uint64_t partition_sectors) { return (partition_sectors + kPartitionStart) * 512 + (16 << 20); }

// The disk image's path with the partition's offset, as e2fsprogs take it.
inline std::string AtPartition(const std::string& disk) {
  return disk + "?offset=" + std::to_string(kPartitionStart * 512);
}

// A disk of disk_bytes holding the volume image as its one partition of volume_sectors, type 83.
inline void MakeDiskOf(const std::string& volume, uint64_t volume_sectors, const std::string& disk,
                       uint64_t disk_bytes) {
  // The copy makes the file anew; the table follows it.
  test::CopySparse(volume, disk, kPartitionStart * 512, disk_bytes);
  Shell("printf 'label: dos\\nstart=" + std::to_string(kPartitionStart) + ", size=" + std::to_string(volume_sectors) +
        ", type=83\\n' | sfdisk -q --wipe never --no-reread --no-tell-kernel " + test::ShellQuote(disk));
}

// Our side, in this process: answers the exit status. new_sectors is the partition's new size.
inline int OursProgramResize(const std::string& disk, uint32_t new_sectors, const std::string& record_folder) {
  setenv("TABULON_DISKS", disk.c_str(), 1);
  resizer::SetMoveRecordFolder(record_folder);
  ::RegisterFileSystems();
  EngineInit(0);
  int rc = 1;
  EngineCommand(ENGINE_CUR_DISK, 1);
  EngineCommand(ENGINE_HOLDER, 0);
  uint32_t id = 0;
  for (EngineCommand(ENGINE_NEXT_DISK, 0); EngineQuery(ENGINE_HOLDER); EngineCommand(ENGINE_NEXT_DISK, 0))
    if (EngineQuery(ENGINE_IS_PARTITION)) id = EngineQuery(ENGINE_ID);
  if (id) {
    EngineCommand(ENGINE_ID, id);
    EngineCommand(ENGINE_LOCK, 1);
    EngineCommand(ENGINE_CHECK, 0);
    const uint32_t checked = EngineQuery(ENGINE_ERROR);
    EngineCommand(ENGINE_CONTEXT, 0);
    if (!EngineQuery(ENGINE_IS_CONTEXT_FILLED)) EngineCommand(ENGINE_FS, EngineQuery(ENGINE_FS));
    EngineCommand(ENGINE_FLUSH, 0);
    EngineCommand(ENGINE_PUSH, ENGINE_STACK_MARK);
    EngineCommand(ENGINE_PUSH, ENGINE_TMP);
    EngineCommand(ENGINE_TMP, 0);
    EngineCommand(ENGINE_OP_MARK, EngineStepName(u"resize"));
    EngineCommand(ENGINE_ID, id);
    EngineCommand(ENGINE_BEGIN, static_cast<uint32_t>(kPartitionStart));
    EngineCommand(ENGINE_SIZE, new_sectors);
    const uint32_t queued = EngineQuery(ENGINE_ERROR);
    EngineCommand(ENGINE_POP, ENGINE_STACK_MARK);
    EngineCommand(ENGINE_FLUSH, 0);
    EngineCommand(ENGINE_ID, id);
    EngineCommand(ENGINE_LOCK, 0);
    if (checked || queued) {
      std::fprintf(stderr, "the step was refused (check %u, queue %u)\n", checked, queued);
    } else {
      EngineCommit();
      rc = EngineQuery(ENGINE_ERROR) == 0 ? 0 : 1;
      if (rc) std::fprintf(stderr, "the commit failed with error %u\n", EngineQuery(ENGINE_ERROR));
    }
  }
  EngineShutdown();
  return rc;
}

// A side run on a fresh copy of the disk fixture, judged clean by e2fsck -fn at the partition. Our
// side prints nothing unless it fails, and then says why.
inline Side ProgramSide(const std::string& name, const std::string& fixture, const std::string& disk, uint64_t bytes,
                        std::vector<std::string> argv) {
  const bool ours = argv.size() > 1 && argv[1] == kOursFlag;
  Side side;
  side.name = name;
  side.prepare = [fixture, disk, bytes] { FreshCopy(fixture, disk, bytes); };
  side.run = [disk, argv, name, ours] {
    ProcessRun run = RunProcess(argv, disk, ours);
    int rc = 0;
    const std::string out = test::RunCommand("e2fsck -fn " + test::ShellQuote(AtPartition(disk)) + " 2>&1", &rc);
    if (rc != 0) {
      std::fprintf(stderr, "%s left a volume e2fsck does not pass:\n%s\n", name.c_str(), out.c_str());
      run.ok = false;
    }
    return run;
  };
  return side;
}

}  // namespace tabulon::bench
