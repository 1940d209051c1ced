// The check through a snapshot, on volumes filled through ntfs-3g: with nothing asked for by the
// snapshot it agrees with the full check; blocks the snapshot asks for first change which of two
// disagreeing pieces is blamed.
#include <gtest/gtest.h>

#include <deque>

#include "engine/model/glacis_disk.h"
#include "library/endian.h"
#include "platform/glacis.h"
#include "platform/testing/glacis_test_knobs.h"
#include "ntfs/fs_ntfs.h"
#include "tests/ntfs/ntfs_fixture.h"

using namespace resizer;
using namespace tabulon::test;
using namespace tabulon::test::ntfs;

namespace {

// An image read as a snapshot whose running system is about to change the queued sectors.
class WantingDisk : public ImageDisk, public snapshot_source {
 public:
  using ImageDisk::ImageDisk;
  void Start(uint64_t first, uint32_t bit_count, const uint8_t*) override {
    started = true;
    base = first;
    bits = bit_count;
  }
  int64_t GetReadPosition() override {
    if (!started || wanted.empty()) return -1;
    const int64_t s = wanted.front();
    wanted.pop_front();
    return s;
  }
  uint64_t SectorCount() const override { return uint64_t{last_sector} + 1; }
  std::deque<int64_t> wanted;
  bool started = false;
  uint64_t base = 0;
  uint32_t bits = 0;
};

// The first LCN of a record's first attribute of type.
uint64_t FirstLcn(const std::string& image, const Layout& l, uint32_t n, uint32_t type) {
  const uint32_t at = AttributeAt(image, l, n, type);
  const std::vector<uint8_t> a = PeekBytes(image, l.Record(n) + at, 80);
  const std::vector<uint8_t> p = PeekBytes(image, l.Record(n) + at + le16(a.data() + 32), 8);
  uint64_t lcn = 0;
  for (unsigned i = 0; i < (p[0] >> 4u); ++i) lcn |= uint64_t{p[1 + (p[0] & 0x0F) + i]} << (8 * i);
  return lcn;
}

// Opens the volume on disk and runs the snapshot check: its outcome.
std::string SnapshotCheckOn(WantingDisk& disk, NTFSProcessor& p) {
  p.SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
  return Text(CatchToMessage([&] {
    p.Open();
    p.SnapshotCheck();
  }));
}

class NtfsSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNoFSProcessor();
    RegisterFileSystems();
    if (!CanMount()) GTEST_SKIP() << "filling NTFS fixtures needs root and /dev/fuse for ntfs-3g";
  }
  TempDir dir_;
};

TEST_F(NtfsSnapshot, AgreesWithTheFullCheck) {
  for (uint32_t cluster : {512u, 4096u, 16384u}) {
    SCOPED_TRACE(cluster);
    const std::string image = MakeNtfs(dir_, "vol.img", 64 << 20, cluster);
    WithMount(dir_, image, [&](const std::string& mp) { FillTree(mp, cluster); });
    ImageDisk disk(image);
    NTFSProcessor full, snap;
    for (NTFSProcessor* p : {&full, &snap}) {
      p->SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
      p->Open();
    }
    full.Check(false, false, nullptr);
    snap.SnapshotCheck();
    EXPECT_EQ(snap.files, full.files);
    EXPECT_EQ(snap.dirs, full.dirs);
    EXPECT_EQ(snap.extra_names, full.extra_names);
    EXPECT_EQ(snap.useful, full.useful);
    EXPECT_EQ(snap.free_records, full.free_records);
    EXPECT_EQ(snap.blocks_free, full.blocks_free);
    EXPECT_EQ(snap.used_clusters, full.used_clusters);
    EXPECT_EQ(snap.log_clusters, full.log_clusters);
    EXPECT_EQ(snap.blocks_bad, 0u);
    EXPECT_EQ(snap.warnings, 0u);
  }
}

// One file's first cluster marked free in $Bitmap: blamed on the bitmap when the record comes
// first, on the runlist when the snapshot asks for the bitmap block first; and the sectors of a
// record asked for twice.
TEST_F(NtfsSnapshot, OrderDecidesWhatIsBlamed) {
  const std::string image = MakeNtfs(dir_, "vol.img", 32 << 20, 4096);
  WithMount(dir_, image, [&](const std::string& mp) { WriteFile(mp + "/a.bin", 3 * 4096, 1); });
  const Layout l = ReadLayout(image);
  const uint32_t a = InodeOf(image, "/a.bin");
  const uint64_t a_lcn = FirstLcn(image, l, a, 0x80);
  const uint64_t bitmap_at = FirstLcn(image, l, 6, 0x80) * l.cluster;
  const uint8_t byte = PeekBytes(image, bitmap_at + a_lcn / 8, 1)[0];
  PokeBytes(image, bitmap_at + a_lcn / 8, {static_cast<uint8_t>(byte & ~(1u << (a_lcn % 8)))});
  struct Case {
    const char* name;
    std::vector<int64_t> wanted;
    const char* outcome;
  };
  const int64_t bitmap_sector = static_cast<int64_t>(bitmap_at / 512);
  const int64_t a_sector = static_cast<int64_t>(l.Record(a) / 512);
  const Case cases[] = {
      {"volume order", {}, "Block bitmap corrupted"},
      {"$Bitmap first", {bitmap_sector}, "Runlist corrupted"},
      {"a record asked for twice", {a_sector, a_sector}, "Internal error: MFT record already processed in ntfs\\fs_ntfs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WantingDisk disk(image);
    disk.wanted.assign(c.wanted.begin(), c.wanted.end());
    NTFSProcessor p;
    EXPECT_EQ(SnapshotCheckOn(disk, p), c.outcome);
  }
}

// The snapshot is told how many bits its map holds, not how many sectors a bit stands for: the
// check watches a bit per record-sized piece of every cluster.
TEST_F(NtfsSnapshot, TheSnapshotIsToldTheBitCountOfItsMap) {
  const std::string image = MakeNtfs(dir_, "vol.img", 64 << 20, 4096);
  WantingDisk disk(image);
  NTFSProcessor p;
  ASSERT_EQ(SnapshotCheckOn(disk, p), "(success)");
  ASSERT_TRUE(disk.started);
  EXPECT_EQ(disk.base, 0u);
  EXPECT_EQ(disk.bits, p.blocks * (8 / 2));
}

// After a check the used clusters go to the caller, less the log and the bitmap (which a copy
// makes anew), and the snapshot starts watching exactly them.
TEST_F(NtfsSnapshot, SnapshotBitmapHoldsTheKeptClusters) {
  const std::string image = MakeNtfs(dir_, "vol.img", 64 << 20, 4096);
  WithMount(dir_, image, [&](const std::string& mp) { FillTree(mp, 4096); });
  WantingDisk disk(image);
  NTFSProcessor p;
  p.SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
  bitmap used;
  snapshot_boundaries boundaries{7, 8, 9};
  ASSERT_EQ(Text(CatchToMessage([&] {
              p.Open();
              p.Check(false, false, nullptr);
              p.GetSnapshotBitmap(&boundaries, &used);
            })),
            "(success)");
  const ToolCounts judge = JudgeCounts(image, p.blocks);
  const uint32_t bitmap_clusters = (p.blocks + 4096 * 8 - 1) / (4096 * 8);
  ASSERT_EQ(used.Size(), p.blocks);
  EXPECT_EQ(used.CountRange(0, used.Size()), judge.used_clusters - p.log_clusters - bitmap_clusters);
  EXPECT_EQ(boundaries, snapshot_boundaries{0});
  ASSERT_TRUE(disk.started);
  EXPECT_EQ(disk.bits, p.blocks);
}

// A free record whose bit is set in the MFT bitmap is blamed on the bitmap either way round.
TEST_F(NtfsSnapshot, FreeRecordMarkedInUse) {
  const std::string image = MakeNtfs(dir_, "vol.img", 32 << 20, 4096);
  const Layout l = ReadLayout(image);
  uint32_t free_record = 0;
  for (uint32_t n = 16; n < 64 && !free_record; ++n) {
    const std::vector<uint8_t> h = PeekBytes(image, l.Record(n), 24);
    if (std::string(h.begin(), h.begin() + 4) == "FILE" && !(h[22] & 1)) free_record = n;
  }
  ASSERT_NE(free_record, 0u);
  const uint64_t mft_bitmap_at = FirstLcn(image, l, 0, 0xB0) * l.cluster;
  const uint8_t byte = PeekBytes(image, mft_bitmap_at + free_record / 8, 1)[0];
  PokeBytes(image, mft_bitmap_at + free_record / 8, {static_cast<uint8_t>(byte | 1u << (free_record % 8))});
  for (bool bitmap_first : {false, true}) {
    SCOPED_TRACE(bitmap_first);
    WantingDisk disk(image);
    if (bitmap_first) disk.wanted.push_back(static_cast<int64_t>(mft_bitmap_at / 512));
    NTFSProcessor p;
    EXPECT_EQ(SnapshotCheckOn(disk, p), "MFT bitmap corrupted");
  }
}

// The snapshot disk over the raw-disk library's point-in-time copy, with the running system
// played by a writer that changes the image right after the snapshot starts.
class WrittenDuringCheck : public simpledisk, public snapshot_source {
 public:
  WrittenDuringCheck(std::unique_ptr<snapshot_disk> inner, std::function<void()> writer)
      : inner_(std::move(inner)), writer_(std::move(writer)) {
    sector_size = inner_->sector_size;
  }
  bool Io(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* done) override {
    return inner_->Io(op, sector, buffer, count, done);
  }
  void Start(uint64_t base, uint32_t bits, const uint8_t* bitmap) override {
    inner_->Start(base, bits, bitmap);
    writer_();
  }
  int64_t GetReadPosition() override { return inner_->GetReadPosition(); }
  uint64_t SectorCount() const override { return inner_->SectorCount(); }

 private:
  std::unique_ptr<snapshot_disk> inner_;
  std::function<void()> writer_;
};

TEST_F(NtfsSnapshot, SeesTheVolumeAsItWasWhenTheSnapshotStarted) {
  const std::string image = MakeNtfs(dir_, "vol.img", 64 << 20, 4096);
  WithMount(dir_, image, [&](const std::string& mp) { FillTree(mp, 4096); });
  NTFSProcessor before;
  {
    ImageDisk disk(image);
    before.SetPartition(&disk, 512, 0, disk.last_sector + 1, nullptr, nullptr, nullptr);
    before.Open();
    before.Check(false, false, nullptr);
  }
  const std::string disk_image = MakeImage(dir_, "disk.img", {(64 << 20) + (1 << 20), "", {}});
  Sh("dd if=" + ShellQuote(image) + " of=" + ShellQuote(disk_image) + " bs=1M seek=1 conv=notrunc,sparse status=none");
  setenv("TABULON_DISKS", disk_image.c_str(), 1);
  glacis_test::Reset();
  std::vector<uint8_t> init(kGsInitInfoSize, 0);
  put_le32(init.data(), kGsInitInfoSize);
  ASSERT_EQ(gsInitLib(nullptr, init.data()), kGsOk);
  glacis_test::VolumeSpec spec;
  spec.extents = {{1, 2048, (64u << 20) / 512}};
  const uint32_t number = glacis_test::DeclareVolume(spec);
  ASSERT_NE(number, 0u);
  gsHandle volume = nullptr;
  ASSERT_EQ(gsOpenVolume(1, &volume), kGsOk);

  // Once the snapshot runs, the system deletes every file: their records are zeroed, and the
  // volume bitmap says every cluster is free.
  const Layout l = ReadLayout(image);
  const uint64_t base = 1 << 20;
  int writes = 0;
  WrittenDuringCheck disk(snapshot_disk::Create(volume, nullptr), [&] {
    for (uint32_t n = 16; n < before.mft_records; ++n)
      PokeBytes(disk_image, base + l.Record(n), std::vector<uint8_t>(l.record, 0));
    const uint64_t bitmap_at = FirstLcn(image, l, 6, 0x80) * l.cluster;
    PokeBytes(disk_image, base + bitmap_at, std::vector<uint8_t>(before.blocks / 8, 0));
    ++writes;
  });
  NTFSProcessor snap;
  snap.SetPartition(&disk, 512, 0, (64u << 20) / 512, nullptr, nullptr, nullptr);
  ASSERT_EQ(Text(CatchToMessage([&] {
              snap.Open();
              snap.SnapshotCheck();
            })),
            "(success)");
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(snap.files, before.files);
  EXPECT_EQ(snap.useful, before.useful);
  EXPECT_EQ(snap.blocks_free, before.blocks_free);
  EXPECT_EQ(snap.used_clusters, before.used_clusters);
  // Read directly, the volume is now what the writer left.
  ImageDisk after(disk_image);
  NTFSProcessor direct;
  direct.SetPartition(&after, 512, 2048, (64u << 20) / 512, nullptr, nullptr, nullptr);
  EXPECT_NE(Text(CatchToMessage([&] {
              direct.Open();
              direct.Check(false, false, nullptr);
            })),
            "(success)");
  unsetenv("TABULON_DISKS");
}

// A snapshot disk never writes, and a volume on a block device or held by the kernel has no
// snapshot: the check then answers that no snapshot could be made.
TEST_F(NtfsSnapshot, SnapshotDiskRefusesWrites) {
  const std::string disk_image = MakeImage(dir_, "disk.img", {8 << 20, "", {}});
  setenv("TABULON_DISKS", disk_image.c_str(), 1);
  glacis_test::Reset();
  std::vector<uint8_t> init(kGsInitInfoSize, 0);
  put_le32(init.data(), kGsInitInfoSize);
  ASSERT_EQ(gsInitLib(nullptr, init.data()), kGsOk);
  glacis_test::VolumeSpec spec;
  spec.extents = {{1, 0, 8192}};
  ASSERT_NE(glacis_test::DeclareVolume(spec), 0u);
  gsHandle volume = nullptr;
  ASSERT_EQ(gsOpenVolume(1, &volume), kGsOk);
  std::unique_ptr<snapshot_disk> disk = snapshot_disk::Create(volume, nullptr);
  std::vector<uint8_t> sector(512, 0);
  uint32_t done = 0;
  EXPECT_EQ(Text(CatchToMessage([&] { disk->Io(kOpWrite, 0, sector.data(), 1, &done); })),
            "Internal error: attempt to write to snapshot in generic\\glacis");
  EXPECT_TRUE(disk->Io(kOpRead, 0, sector.data(), 0, &done));
  EXPECT_EQ(disk->GetReadPosition(), -1);
  bitmap none(8);
  disk->Start(0, 8, none.Data());
  EXPECT_TRUE(disk->Io(kOpRead, 0, sector.data(), 1, &done));
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(Text(CatchToMessage([&] { disk->Start(0, 8, none.Data()); })),
            "Internal error: attempt to start snapshot twice in generic\\glacis");
  unsetenv("TABULON_DISKS");
}

}  // namespace
