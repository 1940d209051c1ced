// Copies, moves, grows and shrinks of volumes filled through ntfs-3g, judged by a manifest of
// every file (ntfsls and ntfscat) taken before and after, ntfsresize -i -f and ntfsfix -n.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "generic/move/move_record.h"
#include "generic/move/safe_move.h"
#include "library/endian.h"
#include "ntfs/fs_ntfs.h"
#include "tests/ntfs/ntfs_fixture.h"
#include "tests/support/unsynced_files.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::ntfs;

namespace {

constexpr uint64_t kMiB = 1 << 20;

class NtfsRelocate : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
    if (!CanMount()) GTEST_SKIP() << "filling NTFS fixtures needs root and /dev/fuse for ntfs-3g";
  }
  // A filled volume of `bytes` placed at byte `at` of a disk image of `disk_bytes`. The volume
  // and its manifest are made once per size and cluster in the program and placed anew per call.
  std::string PlacedVolume(uint64_t bytes, uint64_t at, uint64_t disk_bytes, std::string* manifest,
                           uint32_t cluster = 4096) {
    struct Filled {
      std::string volume, manifest;
    };
    static std::map<std::pair<uint64_t, uint32_t>, Filled> made;
    Filled& filled = made[{bytes, cluster}];
    if (filled.volume.empty()) {
      const std::string name = "filled-" + std::to_string(bytes) + "-" + std::to_string(cluster) + ".img";
      const std::string volume = MakeNtfs(ProgramTempDir(), name, bytes, cluster);
      WithMount(dir_, volume, [&](const std::string& mp) {
        FillTree(mp, cluster);
        // Files spread over the whole volume, then every other one deleted: data lies past the
        // middle, so a shrink has to move it.
        for (int k = 0; k < 40; ++k) WriteFile(mp + "/spread" + std::to_string(k), bytes / 100, 50 + k);
        for (int k = 0; k < 40; k += 2) std::filesystem::remove(mp + "/spread" + std::to_string(k));
      });
      filled = {volume, Manifest(volume)};
    }
    *manifest = filled.manifest;
    const std::string image = MakeImage(dir_, "disk.img", {disk_bytes, "", {}});
    Sh(DdSectors(filled.volume, 0, image, at / 512, 0, "conv=notrunc,sparse"));
    return image;
  }
  // The destination's sectors as a file of their own, for the tools.
  std::string Extract(const std::string& image, uint64_t at, uint64_t bytes) {
    const std::string out = dir_.file("result.img");
    Sh("rm -f " + ShellQuote(out) + " && " + DdSectors(image, at / 512, out, 0, bytes / 512, "conv=sparse"));
    return out;
  }
  // The destination judged: every file as the manifest says, the tools and our full check content,
  // and the clusters its size gives. The destination's own image in *result.
  partition_info ExpectWhole(const std::string& image, uint64_t at, uint64_t bytes, const std::string& manifest,
                             std::string* result) {
    *result = Extract(image, at, bytes);
    EXPECT_EQ(Manifest(*result), manifest);
    ExpectToolsAccept(*result);
    ImageDisk disk(*result);
    partition_info info = Whole(disk);
    EXPECT_EQ(Text(info.Check()), "(success)");
    EXPECT_EQ(info.fs_warnings, 0u);
    EXPECT_EQ(uint64_t{info.blocks} * info.block, (bytes / 512 - 1) / 8 * 8);
    info.disk = nullptr;
    return info;
  }
  // The source tracks the first sector of its $MFT (which must follow it) and sector 3: inside
  // a cluster it is not carried; with one-sector clusters it starts one of $Boot, which stays.
  static std::string Relocate(ImageDisk& from_disk, uint64_t from_at, uint64_t from_bytes, ImageDisk& to_disk,
                              uint64_t to_at, uint64_t to_bytes) {
    NTFSProcessor source, target;
    const Layout layout = LayoutOn(from_disk, from_at);
    const uint32_t tracked[4] = {0, static_cast<uint32_t>(layout.mft / 512), 3, 0};
    source.SetPartition(&from_disk, 512, static_cast<uint32_t>(from_at / 512), static_cast<uint32_t>(from_bytes / 512),
                        nullptr, nullptr, tracked);
    target.SetPartition(&to_disk, 512, static_cast<uint32_t>(to_at / 512), static_cast<uint32_t>(to_bytes / 512),
                        nullptr, nullptr, nullptr);
    return Text(CatchToMessage([&] {
      source.Open();
      source.Check(false, false, nullptr);
      fs_params params;
      target.CalculateParameters(params, &source);
      target.CopyFrom(&source);
      EXPECT_EQ(target.tracked[1], target.mft_cluster * target.block);
      EXPECT_EQ(target.tracked[2], source.block == 1 ? 3u : 0u);
    }));
  }
  // The volume of from_bytes at byte from_at moved through the operation driver to byte to_at,
  // as to_bytes, after a full check; the sectors it uses in *used (when asked).
  static std::string MoveThroughDriver(ImageDisk& disk, uint64_t from_at, uint64_t from_bytes, uint64_t to_at,
                                       uint64_t to_bytes, uint64_t* used = nullptr) {
    partition_info source = Whole(disk);
    source.begin = static_cast<uint32_t>(from_at / 512);
    source.size = static_cast<uint32_t>(from_bytes / 512);
    const std::string checked = Text(source.Check());
    if (checked != "(success)") return checked;
    if (used) *used = uint64_t{source.blocks - source.blocks_free} * source.block;
    partition_info target = Whole(disk);
    target.begin = static_cast<uint32_t>(to_at / 512);
    target.size = static_cast<uint32_t>(to_bytes / 512);
    fs_params params;
    params.kind = FS_NTFS;
    uint8_t modified = 0;
    return Text(target.CopyFrom(source, params, &modified));
  }
  static Layout LayoutOn(ImageDisk& disk, uint64_t at) {
    std::vector<uint8_t> sector(512);
    uint32_t done = 0;
    disk.PlatformIo(kOpRead, at / 512, sector.data(), 1, &done);
    Layout l;
    l.cluster = le16(sector.data() + 11) * sector[13];
    l.mft = le64(sector.data() + 48) * l.cluster;
    return l;
  }
  TempDir dir_;
};

TEST_F(NtfsRelocate, ManifestKeptOnEveryOperation) {
  struct Case {
    const char* name;
    uint64_t from_at, from_bytes, to_at, to_bytes;
    bool other_disk;
  };
  const uint64_t v = 64 * kMiB;
  const Case cases[] = {
      {"copy to another image", kMiB, v, kMiB, v, true},
      {"copy to another image, larger", kMiB, v, 2 * kMiB, v + 40 * kMiB, true},
      {"grow in place", kMiB, v, kMiB, v + 40 * kMiB, false},
      {"shrink in place, moving data down", kMiB, v, kMiB, 40 * kMiB, false},
      {"move right, not overlapping", kMiB, v, kMiB + v + 1536, v, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string manifest;
    const std::string image = PlacedVolume(c.from_bytes, c.from_at, 200 * kMiB, &manifest);
    std::string target_image = image;
    if (c.other_disk) target_image = MakeImage(dir_, "other.img", {200 * kMiB, "", {}});
    {
      ImageDisk from(image);
      if (c.other_disk) {
        ImageDisk to(target_image);
        ASSERT_EQ(Relocate(from, c.from_at, c.from_bytes, to, c.to_at, c.to_bytes), "(success)");
      } else {
        ASSERT_EQ(Relocate(from, c.from_at, c.from_bytes, from, c.to_at, c.to_bytes), "(success)");
      }
    }
    std::string result;
    const partition_info info = ExpectWhole(target_image, c.to_at, c.to_bytes, manifest, &result);
    const ToolCounts judge = JudgeCounts(result, info.blocks);
    EXPECT_EQ(info.files, judge.files);
    EXPECT_EQ(info.blocks - info.blocks_free, judge.used_clusters);
  }
}

// The operation driver plans the copy from the stored record, then copies after a full check;
// the plan and the result agree.
TEST_F(NtfsRelocate, CopyThroughTheOperationDriver) {
  std::string manifest;
  const std::string image = PlacedVolume(64 * kMiB, 0, 64 * kMiB, &manifest);
  const std::string other = MakeImage(dir_, "other.img", {100 * kMiB, "", {}});
  ImageDisk from(image), to(other);
  partition_info source = Whole(from);
  ASSERT_EQ(Text(source.Check()), "(success)");
  fs_params params;
  params.kind = FS_NTFS;
  partition_info plan;
  plan.sector_size = 512;
  plan.size = 100 * kMiB / 512;
  ASSERT_EQ(Text(plan.PlanCopy(source, params)), "(success)");
  partition_info target = Whole(to);
  uint8_t modified = 0;
  ASSERT_EQ(Text(target.CopyFrom(source, params, &modified)), "(success)");
  EXPECT_EQ(modified, 0);
  EXPECT_EQ(target.blocks, plan.blocks);
  EXPECT_EQ(target.blocks_free, plan.blocks_free);
  EXPECT_EQ(target.files, source.files);
  EXPECT_EQ(Manifest(other), manifest);
  ExpectToolsAccept(other);
  partition_info back = Whole(to);
  ASSERT_EQ(Text(back.Check()), "(success)");
  EXPECT_EQ(back.blocks_free, plan.blocks_free);
  EXPECT_EQ(back.useful, source.useful);
}

// Moves over their own old place through the operation driver: the driver moves the sectors
// safely, then the processor lays the volume out in its new place.
TEST_F(NtfsRelocate, MoveThroughTheOperationDriver) {
  struct Case {
    const char* name;
    uint64_t from_at, to_at, to_bytes;
  };
  const uint64_t v = 64 * kMiB;
  const Case cases[] = {
      {"right by a part of a cluster", kMiB, kMiB + 10 * kMiB + 1536, v},
      {"left, and grown", 30 * kMiB, 20 * kMiB + 512, v + 16 * kMiB},
      {"left by a part of a cluster", 20 * kMiB + 1536, kMiB, v},
      {"right, and shrunk", kMiB, 5 * kMiB, 48 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string manifest;
    const std::string image = PlacedVolume(v, c.from_at, 200 * kMiB, &manifest);
    {
      ImageDisk disk(image);
      ASSERT_EQ(MoveThroughDriver(disk, c.from_at, v, c.to_at, c.to_bytes), "(success)");
      ForgetFinishedMoves();
    }
    const std::string result = Extract(image, c.to_at, c.to_bytes);
    EXPECT_EQ(Manifest(result), manifest);
    ExpectToolsAccept(result);
  }
}

// A disk that notes every sector written to it.
class WriteNotingDisk : public ImageDisk {
 public:
  WriteNotingDisk(const std::string& path, const std::string& id) : ImageDisk(path) { identity = id; }
  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) override {
    if (op == kOpWrite || op == kOpZero) writes.emplace_back(sector, uint64_t{sector} + count);
    return ImageDisk::PlatformIo(op, sector, buffer, count, transferred);
  }
  bool Wrote(uint64_t first, uint64_t end) const {
    for (const auto& [a, b] : writes)
      if (a < end && first < b) return true;
    return false;
  }
  uint64_t Written() const {
    uint64_t n = 0;
    for (const auto& [a, b] : writes) n += b - a;
    return n;
  }
  std::vector<std::pair<uint64_t, uint64_t>> writes;
};

// Moves through the operation driver on a disk whose moves are recorded: where the clusters line
// up, the volume is laid out at its new start over its own place with what overlaps left where it
// lies (far fewer sectors written than it uses), and the record that can take it back stays until
// a table names the new start; by a part of a cluster the driver moves every sector instead.
TEST_F(NtfsRelocate, AMoveThroughTheOperationDriverKeepsWhatLinesUp) {
  struct Case {
    const char* name;
    uint64_t from_at, to_at, to_bytes;
    bool relocated;
  };
  const uint64_t v = 64 * kMiB, at = 20 * kMiB;
  const Case cases[] = {
      {"left by 12 MiB", at, at - 12 * kMiB, v, true},
      {"right by 12 MiB, and grown", at, at + 12 * kMiB, v + 20 * kMiB, true},
      {"left, and shrunk", at, at - 10 * kMiB, 48 * kMiB, true},
      {"right by half a cluster", at, at + 2048, v, false},
  };
  SetMoveRecordFolder(dir_.file("moves"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string manifest;
    const std::string image = PlacedVolume(v, c.from_at, 200 * kMiB, &manifest);
    uint64_t used = 0, written = 0;
    {
      WriteNotingDisk disk(image, "ntfs-route");
      ASSERT_EQ(MoveThroughDriver(disk, c.from_at, v, c.to_at, c.to_bytes, &used), "(success)");
      written = disk.Written();
      // The record stays until the caller has a table naming the new start.
      const std::vector<move_record> records = LoadMoveRecords();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(NewPlace(records[0]), c.to_at / 512);
      EXPECT_EQ(records[0].relocated_to != 0, c.relocated);
      if (c.relocated) {
        EXPECT_EQ(records[0].relocated_whole, 1u);
      }
      ForgetFinishedMoves();
      EXPECT_TRUE(LoadMoveRecords().empty());
    }
    if (c.relocated) {
      // Measured: 0.28 moved left, 0.52 moved right and grown (the grown part's log and bitmap).
      EXPECT_LT(written * 5, used * 3) << written << " sectors written for " << used << " in use";
    } else {
      EXPECT_GT(written, used);
    }
    const std::string result = Extract(image, c.to_at, c.to_bytes);
    EXPECT_EQ(Manifest(result), manifest);
    ExpectToolsAccept(result);
  }
  SetMoveRecordFolder("");
}

// A volume whose dirty flag is set, or whose log has a client still in use, is refused before
// anything is written; a destination too small for the data, or one that overlaps the volume at
// another start (a direct call; the driver moves the volume there first), the same way.
TEST_F(NtfsRelocate, RefusesBeforeWriting) {
  struct Case {
    const char* name;
    std::function<void(const std::string&, const Layout&)> spoil;
    uint64_t to_bytes;
    const char* outcome;
    uint64_t to_at = 0;
  };
  const Case cases[] = {
      {"dirty flag",
       [](const std::string& img, const Layout& l) {
         const uint32_t at = AttributeAt(img, l, 3, 0x70);
         const std::vector<uint8_t> a = PeekBytes(img, l.Record(3) + at, 24);
         PokeBytes(img, l.Record(3) + at + le16(a.data() + 20) + 10, {0x01, 0x00});
       },
       64 * kMiB, "Journal contains unfinished transactions"},
      {"log restart area not clean",
       [](const std::string& img, const Layout& l) {
         const uint32_t at = AttributeAt(img, l, 2, 0x80);
         const std::vector<uint8_t> a = PeekBytes(img, l.Record(2) + at, 80);
         const std::vector<uint8_t> p = PeekBytes(img, l.Record(2) + at + le16(a.data() + 32), 8);
         uint64_t lcn = 0;
         for (unsigned i = 0; i < (p[0] >> 4u); ++i) lcn |= uint64_t{p[1 + (p[0] & 0x0F) + i]} << (8 * i);
         // ntfs-3g leaves the log empty; a restart page whose area has a client in use and no
         // clean flag is what an interrupted writer leaves.
         std::vector<uint8_t> page(4096, 0);
         std::memcpy(page.data(), "RSTR", 4);
         put_le16(page.data() + 4, 0x1E);
         put_le16(page.data() + 6, 9);
         put_le32(page.data() + 0x10, 4096);
         put_le32(page.data() + 0x14, 4096);
         put_le16(page.data() + 0x18, 0x30);
         put_le16(page.data() + 0x30 + 0x0C, 0);
         put_le16(page.data() + 0x30 + 0x0E, 0);
         put_le16(page.data() + 0x1E, 1);
         for (int i = 0; i < 8; ++i) put_le16(page.data() + 512 * i + 510, 1);
         PokeBytes(img, lcn * l.cluster, page);
       },
       64 * kMiB, "Journal contains unfinished transactions"},
      {"destination too small", [](const std::string&, const Layout&) {}, 6 * kMiB, "Resize impossible"},
      // Only the driver's recorded move crosses the volume's own old place.
      {"overlapping place at another start", [](const std::string&, const Layout&) {}, 64 * kMiB,
       "Resize impossible", 10 * kMiB + 1536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string manifest;
    const std::string image = PlacedVolume(64 * kMiB, 0, 200 * kMiB, &manifest);
    c.spoil(image, ReadLayout(image));
    const std::string before = Sh("sha256sum < " + ShellQuote(image));
    ImageDisk disk(image);
    EXPECT_EQ(Relocate(disk, 0, 64 * kMiB, disk, c.to_at, c.to_bytes), c.outcome);
    EXPECT_EQ(Sh("sha256sum < " + ShellQuote(image)), before);
  }
}

// Moves over the volume's own place by whole clusters, called directly with the disk's progress
// record on file: what overlaps stays on its sectors (no cluster of a file there is written) and
// only the rest moves. Where nothing can be kept (by a part of a cluster nothing lines up) the
// call is refused before anything is written: the driver moves the volume first. Apart, every
// cluster is copied.
TEST_F(NtfsRelocate, AMoveOverItsOwnPlaceKeepsWhatOverlaps) {
  struct Case {
    const char* name;
    uint64_t from_at, to_at, to_bytes;
    const char* outcome;
    bool overlaps;
  };
  const uint64_t v = 64 * kMiB, at = 20 * kMiB;
  const Case cases[] = {
      {"left by a cluster", at, at - 4096, v, "(success)", true},
      {"right by a cluster", at, at + 4096, v, "(success)", true},
      {"left by 12 MiB", at, at - 12 * kMiB, v, "(success)", true},
      {"right by 12 MiB", at, at + 12 * kMiB, v, "(success)", true},
      {"left, and grown", at, at - 10 * kMiB, v + 30 * kMiB, "(success)", true},
      {"left, and shrunk", at, at - 10 * kMiB, 48 * kMiB, "(success)", true},
      // $MFT starts in the first clusters, which move here, and the data above the new end fills
      // the region's free clusters first: $MFT would be split, so nothing is kept.
      {"right, and shrunk", at, at + 10 * kMiB, 48 * kMiB, "Resize impossible", true},
      {"left by a cluster and a half", at, at - 6144, v, "Resize impossible", true},
      {"right by half a cluster", at, at + 2048, v, "Resize impossible", true},
      {"left, apart", 100 * kMiB, 10 * kMiB, v, "(success)", false},
  };
  SetMoveRecordFolder(dir_.file("moves"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string manifest;
    const std::string image = PlacedVolume(v, c.from_at, 200 * kMiB, &manifest);
    const std::string before = Sh("sha256sum < " + ShellQuote(image));
    uint32_t region_start = 0, region_end = 0, block = 0;
    uint64_t kept_data_sectors = 0, written = 0, used_sectors = 0;
    {
      WriteNotingDisk disk(image, "ntfs-move");
      NTFSProcessor source, target;
      source.SetPartition(&disk, 512, static_cast<uint32_t>(c.from_at / 512), static_cast<uint32_t>(v / 512), nullptr,
                          nullptr, nullptr);
      target.SetPartition(&disk, 512, static_cast<uint32_t>(c.to_at / 512), static_cast<uint32_t>(c.to_bytes / 512),
                          nullptr, nullptr, nullptr);
      bitmap used;
      std::vector<std::pair<uint64_t, uint64_t>> mft;
      ASSERT_EQ(Text(CatchToMessage([&] {
                  source.Open();
                  source.Check(false, false, nullptr);
                  used = bitmap(source.blocks);
                  std::memcpy(used.Data(), source.cluster_bitmap.Data(), used.StorageBytes());
                  for (uint32_t i = 0; i < source.mft_runlist.RunCount(); ++i) {
                    const resizer::Run run = source.mft_runlist.RunAt(i);
                    mft.emplace_back(run.lcn, run.lcn + run.length);
                  }
                  mft.emplace_back(source.mirror_cluster, source.mirror_cluster + 1);
                  fs_params params;
                  target.CalculateParameters(params, &source);
                  target.CopyFrom(&source);
                })),
                c.outcome);
      EXPECT_TRUE(LoadMoveRecords().empty());
      region_start = source.region_start;
      region_end = source.region_end;
      block = source.block;
      used_sectors = used.CountRange(0, used.Size()) * block;
      for (const auto& [a, b] : disk.writes) written += b - a;
      // The clusters of files in the region (records are rewritten where their runs change).
      for (uint32_t cl = region_start; cl < region_end; ++cl) {
        if (!used.Test(cl)) continue;
        if (std::any_of(mft.begin(), mft.end(), [cl](const auto& r) { return cl >= r.first && cl < r.second; }))
          continue;
        const uint64_t sector = c.from_at / 512 + uint64_t{cl} * block;
        EXPECT_FALSE(disk.Wrote(sector, sector + block)) << "cluster " << cl << " of the kept region was written";
        kept_data_sectors += block;
      }
    }
    if (std::string(c.outcome) != "(success)") {
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(Sh("sha256sum < " + ShellQuote(image)), before);
      continue;
    }
    if (c.overlaps) {
      // Much of the data stays, and less is written than the volume uses (a packing copy writes
      // all of it, and a new log besides).
      EXPECT_GT(kept_data_sectors, 8 * kMiB / 512);
      EXPECT_LT(written, used_sectors);
    } else {
      EXPECT_EQ(region_end, 0u);
    }
    std::string result;
    ExpectWhole(image, c.to_at, c.to_bytes, manifest, &result);
  }
  SetMoveRecordFolder("");
}

// A move over its own place that keeps a region, killed at writes throughout: the kill leaves the
// move recorded, and the next start takes it back to the old volume in its old place with every
// file; the move let run to its end leaves the new volume in the new place.
TEST_F(NtfsRelocate, AMoveKeepingARegionKilledPartWayLeavesAWholeVolume) {
  const uint64_t v = 64 * kMiB, from_at = 20 * kMiB, to_at = 8 * kMiB, to_bytes = v + 8 * kMiB;
  const UnsyncedFiles unsynced;
  SetMoveRecordFolder(dir_.file("moves"));
  std::string manifest;
  const std::string pristine = PlacedVolume(v, from_at, 200 * kMiB, &manifest);
  const std::string image = dir_.file("killed-move.img");
  // At another start over its own place the call goes ahead only with a region kept.
  auto move = [&](ImageDisk& disk) { return Relocate(disk, from_at, v, disk, to_at, to_bytes); };
  CopySparse(pristine, image);
  int total = 0;
  {
    KillingImageDisk disk(image, 0, "ntfs-kill");
    ASSERT_EQ(move(disk), "(success)");
    total = disk.seen;
  }
  EXPECT_TRUE(LoadMoveRecords().empty());
  {
    const std::string result = Extract(image, to_at, to_bytes);
    EXPECT_EQ(Manifest(result), manifest);
    ExpectToolsAccept(result);
  }
  std::vector<int> points;
  for (int k = 1; k < total - 5; k += std::max(1, total / 8)) points.push_back(k);
  for (int k = std::max(1, total - 5); k <= total; ++k) points.push_back(k);
  for (int k : points) {
    SCOPED_TRACE("killed at request " + std::to_string(k) + " of " + std::to_string(total));
    CopySparse(pristine, image);
    ASSERT_TRUE(DiesKilled([&] {
      KillingImageDisk disk(image, k, "ntfs-kill");
      move(disk);
    }));
    // The record is made before the first write and goes only after the last one is flushed.
    ASSERT_FALSE(LoadMoveRecords().empty());
    std::string state;
    EXPECT_EQ(ResumeOnlyRecord(image, "ntfs-kill", false, &state), resume_outcome::kTakenBack) << state;
    EXPECT_TRUE(LoadMoveRecords().empty());
    const std::string result = Extract(image, from_at, v);
    EXPECT_EQ(Manifest(result), manifest);
    ExpectToolsAccept(result);
  }
  SetMoveRecordFolder("");
}

// In place with records larger than a cluster (each spans two) and with clusters holding many
// records: only what lies past the new end moves, and the volume is whole.
// A copy keeps the log it had where the size chosen for a fresh volume would be larger: the new
// log is written whole, and a grow to 1 GiB would otherwise write a log three times the old one.
// Where the fresh size is smaller (a shrink), the log shrinks with the volume.
TEST(NtfsLayout, ACopyKeepsALogNoLargerThanItHad) {
  RegisterNoFSProcessor();
  RegisterFileSystems();
  struct Case {
    uint64_t from_bytes, to_bytes;
    bool keeps;
  } cases[] = {{64 * kMiB, 1024 * kMiB, true}, {1024 * kMiB, 64 * kMiB, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from_bytes >> 20) + " MiB to " + std::to_string(c.to_bytes >> 20) + " MiB");
    TempDir dir;
    const std::string image = MakeNtfs(dir, "log.img", c.from_bytes, 4096);
    Sh("truncate -s " + std::to_string(std::max(c.from_bytes, c.to_bytes)) + " " + ShellQuote(image));
    ImageDisk disk(image);
    NTFSProcessor source, target, fresh;
    source.SetPartition(&disk, 512, 0, static_cast<uint32_t>(c.from_bytes / 512), nullptr, nullptr, nullptr);
    target.SetPartition(&disk, 512, 0, static_cast<uint32_t>(c.to_bytes / 512), nullptr, nullptr, nullptr);
    fresh.SetPartition(nullptr, 512, 0, static_cast<uint32_t>(c.to_bytes / 512), nullptr, nullptr, nullptr);
    ASSERT_EQ(Text(CatchToMessage([&] {
                source.Open();
                source.Check(false, false, nullptr);
                fs_params params;
                target.CalculateParameters(params, &source);
                fs_params format;
                format.block = 8;
                fresh.CalculateParameters(format, nullptr);
              })),
              "(success)");
    ASSERT_NE(source.log_clusters, fresh.log_clusters);
    EXPECT_EQ(target.log_clusters, c.keeps ? source.log_clusters : fresh.log_clusters);
  }
}

TEST_F(NtfsRelocate, ResizeInPlaceAcrossClusterSizes) {
  struct Case {
    uint32_t cluster;
    uint64_t to_bytes;
  };
  const uint64_t v = 64 * kMiB;
  const Case cases[] = {{512, 40 * kMiB}, {512, v + 24 * kMiB}, {65536, 40 * kMiB}, {65536, v + 24 * kMiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cluster) + " byte clusters to " + std::to_string(c.to_bytes >> 20) + " MiB");
    std::string manifest;
    const std::string image = PlacedVolume(v, 0, 100 * kMiB, &manifest, c.cluster);
    {
      ImageDisk disk(image);
      ASSERT_EQ(Relocate(disk, 0, v, disk, 0, c.to_bytes), "(success)");
    }
    const std::string result = Extract(image, 0, c.to_bytes);
    EXPECT_EQ(Manifest(result), manifest);
    ExpectToolsAccept(result);
  }
}

// A label given with an in-place resize goes into the second $MFT with the rest, so it too
// appears only when the boot sector switches.
TEST_F(NtfsRelocate, AResizeInPlaceTakesANewLabel) {
  const uint64_t v = 64 * kMiB, to_bytes = 48 * kMiB;
  std::string manifest;
  const std::string image = PlacedVolume(v, 0, 100 * kMiB, &manifest);
  {
    ImageDisk disk(image);
    partition_info source = Whole(disk);
    source.size = static_cast<uint32_t>(v / 512);
    ASSERT_EQ(Text(source.Check()), "(success)");
    partition_info target = Whole(disk);
    target.size = static_cast<uint32_t>(to_bytes / 512);
    fs_params params;
    params.kind = FS_NTFS;
    params.has_label = 1;
    const std::u16string text = u"Resized";
    for (size_t i = 0; i < text.size(); ++i) put_le16(reinterpret_cast<uint8_t*>(params.label) + 2 * i, text[i]);
    uint8_t modified = 0;
    ASSERT_EQ(Text(target.CopyFrom(source, params, &modified)), "(success)");
  }
  const std::string result = Extract(image, 0, to_bytes);
  EXPECT_EQ(Sh("ntfslabel -f " + ShellQuote(result), false), "Resized\n");
  EXPECT_EQ(Manifest(result), manifest);
  ExpectToolsAccept(result);
}

// Shrunk in place to the smallest volume that holds the data, there is no room for a second
// $MFT beside the first: the copy packs the clusters instead, and the volume is whole (and grows
// again in place).
TEST_F(NtfsRelocate, AShrinkInPlaceToTheSmallestSizePacks) {
  const uint64_t v = 64 * kMiB;
  std::string manifest;
  const std::string image = PlacedVolume(v, 0, 100 * kMiB, &manifest);
  uint64_t bytes = 0;
  {
    ImageDisk disk(image);
    NTFSProcessor source, target;
    source.SetPartition(&disk, 512, 0, static_cast<uint32_t>(v / 512), nullptr, nullptr, nullptr);
    target.SetPartition(&disk, 512, 0, static_cast<uint32_t>(v / 512), nullptr, nullptr, nullptr);
    ASSERT_EQ(Text(CatchToMessage([&] {
                source.Open();
                source.Check(false, false, nullptr);
                fs_params params;
                params.minimal = 1;
                target.CalculateParameters(params, &source);
                target.CopyFrom(&source);
              })),
              "(success)");
    EXPECT_EQ(target.blocks_free, 0u);
    bytes = uint64_t{target.fs_size} * 512;
  }
  ASSERT_LT(bytes, v);
  const std::string result = Extract(image, 0, bytes);
  EXPECT_EQ(Manifest(result), manifest);
  // ntfsresize -i answers "Volume is full" for a volume without a free cluster, so it judges the
  // volume once grown again in place.
  Sh("ntfsfix -n " + ShellQuote(result));
  Sh("ntfsinfo -m -f " + ShellQuote(result));
  {
    ImageDisk disk(image);
    ASSERT_EQ(Relocate(disk, 0, bytes, disk, 0, 48 * kMiB), "(success)");
  }
  const std::string grown = Extract(image, 0, 48 * kMiB);
  EXPECT_EQ(Manifest(grown), manifest);
  ExpectToolsAccept(grown);
}

// A grow or shrink in the volume's own place, killed at requests throughout: whatever the kill
// leaves is a volume the tools accept, old or new as its boot sector says, with every file as it
// was, once the next start has taken back what a kill left recorded (nothing else is resumed).
// Rows: a shrink that moves data down; a grow; a shrink whose new backup boot sector lands in a
// cluster the old volume uses; a shrink so near the smallest size that there is no room for a
// second $MFT and the clusters are packed over the old ones.
// Each row is a test of its own: in a sanitised build at load 13 a row's kills take 95 to 193 s, so
// the four in one test passed ctest's limit of 300 s on a loaded machine.
enum class KilledSize { kGiven, kBackupOnUsedCluster, kNearSmallest };
struct KilledResizeCase {
  const char* name;
  KilledSize size;
  uint64_t to_bytes;
};
void PrintTo(const KilledResizeCase& c, std::ostream* os) { *os << c.name; }
constexpr uint64_t kKilledVolume = 64 * kMiB;
const KilledResizeCase kKilledResizeCases[] = {
    {"ShrinkMovingDataDown", KilledSize::kGiven, 40 * kMiB},
    {"Grow", KilledSize::kGiven, kKilledVolume + 40 * kMiB},
    {"ShrinkWithTheNewBackupBootSectorsPlaceInUse", KilledSize::kBackupOnUsedCluster, 0},
    {"ShrinkNearTheSmallestSizePacked", KilledSize::kNearSmallest, 0}};

class NtfsKilledResize : public NtfsRelocate, public ::testing::WithParamInterface<KilledResizeCase> {};

TEST_P(NtfsKilledResize, AResizeInPlaceKilledPartWayLeavesAWholeVolume) {
  using Size = KilledSize;
  const uint64_t v = kKilledVolume, at = kMiB;
  const UnsyncedFiles unsynced;
  SetMoveRecordFolder(dir_.file("moves"));
  std::string manifest;
  const std::string pristine = PlacedVolume(v, at, 200 * kMiB, &manifest);
  {
    const KilledResizeCase& c = GetParam();
    uint64_t to_bytes = c.to_bytes;
    if (c.size != Size::kGiven) {
      ImageDisk disk(pristine);
      NTFSProcessor source, smallest;
      source.SetPartition(&disk, 512, at / 512, v / 512, nullptr, nullptr, nullptr);
      smallest.SetPartition(&disk, 512, at / 512, v / 512, nullptr, nullptr, nullptr);
      ASSERT_EQ(Text(CatchToMessage([&] {
                  source.Open();
                  source.Check(false, false, nullptr);
                  fs_params params;
                  params.minimal = 1;
                  smallest.CalculateParameters(params, &source);
                })),
                "(success)");
      ASSERT_EQ(source.block, 8u);
      if (c.size == Size::kNearSmallest) {
        // 16 free clusters: the old log past the new end gives back less room than a second
        // $MFT beside the first needs.
        to_bytes = (uint64_t{smallest.fs_size} + 16 * 8) * 512;
      } else {
        // The new backup is the last sector of the place, in the cluster after the last one.
        uint32_t used = 40 * kMiB / 4096;
        while (used > smallest.blocks + 600 && !source.cluster_bitmap.Test(used)) --used;
        ASSERT_TRUE(source.cluster_bitmap.Test(used));
        to_bytes = (uint64_t{used} + 1) * 4096;
      }
    }
    const std::string image = dir_.file("killed.img");
    auto make_disk = [&] { CopySparse(pristine, image); };
    auto resize = [&](ImageDisk& disk) {
      partition_info source = Whole(disk);
      source.begin = static_cast<uint32_t>(at / 512);
      source.size = static_cast<uint32_t>(v / 512);
      if (source.Check() != nullptr) return std::string("check failed");
      partition_info target = Whole(disk);
      target.begin = source.begin;
      target.size = static_cast<uint32_t>(to_bytes / 512);
      fs_params params;
      params.kind = FS_NTFS;
      uint8_t modified = 0;
      return Text(target.CopyFrom(source, params, &modified));
    };
    make_disk();
    const uint64_t old_total = le64(PeekBytes(image, at + 40, 8).data());
    int total = 0;
    {
      KillingImageDisk disk(image, 0, "ntfs-kill");
      ASSERT_EQ(resize(disk), "(success)");
      total = disk.seen;
    }
    EXPECT_TRUE(LoadMoveRecords().empty());
    // Where the backup boot sector lands only the last requests differ from the first row.
    std::vector<int> points;
    if (c.size != Size::kBackupOnUsedCluster)
      for (int k = 1; k < total - 5; k += std::max(1, total / 5)) points.push_back(k);
    for (int k = std::max(1, total - 5); k <= total; ++k) points.push_back(k);
    int taken_back_early = 0;
    DistinctResults judged;
    for (int k : points) {
      SCOPED_TRACE("killed at request " + std::to_string(k) + " of " + std::to_string(total));
      make_disk();
      const pid_t pid = fork();
      if (pid == 0) {
        KillingImageDisk disk(image, k, "ntfs-kill");
        resize(disk);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status));
      // What a kill left recorded, the next start takes back to the old volume.
      if (!LoadMoveRecords().empty()) {
        std::string state;
        EXPECT_EQ(ResumeOnlyRecord(image, "ntfs-kill", false, &state), resume_outcome::kTakenBack) << state;
        EXPECT_TRUE(LoadMoveRecords().empty());
        EXPECT_EQ(le64(PeekBytes(image, at + 40, 8).data()), old_total);
        if (k <= total / 2) ++taken_back_early;
      }
      // The backup boot sector is the last of the place, so the place is the one whose clusters
      // the boot sector counts.
      const bool old_size = le64(PeekBytes(image, at + 40, 8).data()) == old_total;
      // The manifest and the tools judge each content the kills leave once.
      if (!judged.First(image, at / 512, (old_size ? v : to_bytes) / 512)) continue;
      const std::string result = Extract(image, at, old_size ? v : to_bytes);
      EXPECT_EQ(Manifest(result), manifest);
      ExpectToolsAccept(result);
    }
    // Packed over the old volume, clusters it still names are written from the first half on;
    // in place, only the boot sector and its backup are ever kept.
    if (c.size == Size::kNearSmallest) EXPECT_GT(taken_back_early, 0);
    else EXPECT_EQ(taken_back_early, 0);
  }
  SetMoveRecordFolder("");
}

INSTANTIATE_TEST_SUITE_P(Rows, NtfsKilledResize, ::testing::ValuesIn(kKilledResizeCases),
                         [](const ::testing::TestParamInfo<KilledResizeCase>& row) { return row.param.name; });

}  // namespace
