// A volume whose file system has errors, or a layout the engine does not change, is refused a move
// or a resize with a reason of its own: the engine's error says the volume is at fault, not the
// room around it, and the engine's message is the file system's own failure. The volumes are made
// by mkfs.fat, mke2fs and mkntfs, damaged by hand, and judged damaged by fsck.fat, e2fsck and
// ntfsresize before the engine sees them.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/codes.h"
#include "engine/common/context.h"
#include "engine/common/handles.h"
#include "generic/fs_kind.h"
#include "library/endian.h"
#include "library/errors.h"
#include "tests/engine/interface_fixture.h"
#include "tests/support/spoilt_volumes.h"
#include "engine/interface/engine_start_testing.h"

using namespace tabulon::test;

namespace {

// A 20 MiB partition at the disk's start with 40 MiB free behind it: room enough for any move.
constexpr uint32_t kBegin = 2048, kSize = 40960, kFreeBegin = 45056;

class VolumeErrors : public EngineOverImages {
 protected:
  void SetUp() override {
    EngineOverImages::SetUp();
    RegisterFileSystems();
  }
};

void Shell(const std::string& command) {
  int rc = 0;
  const std::string out = RunCommand(command + " 2>&1", &rc);
  ASSERT_EQ(rc, 0) << command << "\n" << out;
}

struct Volume {
  const char* what;
  const char* type;
  const char* mkfs;
  std::function<void(const std::string&)> spoil;  // none: a volume as its tool makes it
  const char* judge;                               // and what it says of the spoilt volume
  const char* judged;
  uint32_t kind;
  resizer::Message failure;  // the file system's own error
};

std::string Text(uint32_t handle) {
  size_t length = 0;
  const void* bytes = EngineTextBytes(handle, &length);
  return bytes ? std::string(static_cast<const char*>(bytes), strnlen(static_cast<const char*>(bytes), length)) : "";
}

TEST_F(VolumeErrors, AMoveOrResizeIsRefusedForTheVolumesOwnErrorWithItsText) {
  const Volume volumes[] = {
      {"a FAT16 volume with two files on the same clusters", "6", "mkfs.fat -F 16 -s 4", CrossLinkFat, "fsck.fat -n",
       "share clusters", FS_FAT16, resizer::msg::kFatCorrupted},
      {"an ext2 volume whose group descriptor is bad", "83", "mke2fs -q -F -t ext2 -b 1024 -I 128 -O ^resize_inode,^dir_index",
       SpoilGroupDescriptor, "e2fsck -fn", "Corrupt group descriptor", FS_EXT2, resizer::msg::kGroupDescriptorCorrupted},
      {"an NTFS volume with a damaged file record", "7", "mkntfs -Q -F -q", SpoilMftRecord, "ntfsresize -i -f",
       "NTFS is inconsistent", FS_NTFS, resizer::msg::kFileRecordCorrupted},
      {"an ext2 volume as mke2fs makes it today", "83", "mke2fs -q -F -t ext2", nullptr, nullptr, nullptr, FS_EXT2,
       resizer::msg::kUnsupportedVersion},
  };
  // The browser's requests: the move dialog tries the free area behind the partition; the resize
  // asks the partition where it stands for less room.
  const struct Step {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> changes;
  } steps[] = {
      {"move", {{ENGINE_CHECK, 0}, {ENGINE_CONTEXT, 0}, {ENGINE_DISK, 1}, {ENGINE_BEGIN, kFreeBegin}, {ENGINE_SIZE, kSize}}},
      {"resize", {{ENGINE_CHECK, 0}, {ENGINE_CONTEXT, 0}, {ENGINE_SIZE, kSize / 2}}},
  };
  for (const Volume& v : volumes) {
    TempDir here;
    const std::string image = MakeImage(here, "disk.img",
                                        {64ull << 20,
                                         "label: dos\nstart=2048, size=40960, type=" + std::string(v.type) + "\n",
                                         {{1, v.mkfs}}});
    const std::string volume = here.file("volume.img");
    Shell(DdSectors(image, kBegin, volume, 0, kSize));
    if (v.spoil) {
      v.spoil(volume);
      // e2fsck reads past a bad descriptor through its backup and answers 0 with -n: its words count.
      const std::string judged = RunCommand(std::string(v.judge) + " " + ShellQuote(volume) + " 2>&1");
      ASSERT_NE(judged.find(v.judged), std::string::npos) << v.what << ": the judge finds the volume whole\n" << judged;
      Shell(DdSectors(volume, 0, image, kBegin, kSize, "conv=notrunc"));
    }
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(v.what) + ", " + s.what);
      Start({image});
      const uint32_t id = PartitionIds(1).at(0);
      ASSERT_EQ(Query(id, ENGINE_FS), v.kind) << "recognised";
      EXPECT_EQ(QueueStep(u"step", id, s.changes), uint32_t{kEngineVolumeErrors});
      EXPECT_EQ(EngineQuery(ENGINE_RESIZER_ERROR), uint32_t{resizer::MessageCode(v.failure)});
      EXPECT_EQ(Text(EngineQuery(ENGINE_RESIZER_ERROR_TEXT)), resizer::MessageText(v.failure));
      EXPECT_EQ(Query(id, ENGINE_FS_ERROR), uint32_t{resizer::MessageCode(v.failure)}) << "kept with the volume";
      EXPECT_EQ(PendingCount(), 0u);
      EXPECT_EQ(Query(id, ENGINE_BEGIN), kBegin);
      EXPECT_EQ(Query(id, ENGINE_SIZE), kSize);
      ResetEngineGlobals();
      glacis_test::Reset();
    }
  }
}

}  // namespace
