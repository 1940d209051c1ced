// FAT copies against their peers on the same images in one run: a shrink of a 2 GiB FAT32
// partition to 1.5 GiB with about 250 MiB to relocate and a grow back to 2 GiB against
// `fatresize`, a move of a half-full 1 GiB FAT32 partition by 64 MiB against
// `sfdisk --move-data` (through the driver, and the FAT copy alone); then ours alone: a 64 GiB
// sparse FAT32 volume copied under a 64 MiB memory cap, and a volume of 50,000 directories copied. Each operation runs
// in a child process of its own so that its memory peak is its own. Usage: fat_copy_bench [resize]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bench/bench_support.h"
#include "generic/iface.h"
#include "generic/move_record.h"
#include "library/memory_budget.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/record.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;
using tabulon::bench::Shell;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kMiB = 1 << 20;
constexpr uint32_t kFirst = 2048;

struct Figure {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs fn in a child; its wall time and its own memory peak.
Figure InChild(const std::function<bool()>& fn) {
  std::fflush(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Figure f;
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  f.peak_kib = usage.ru_maxrss;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

Figure Peer(const std::string& command) {
  return InChild([&] {
    execl("/bin/sh", "sh", "-c", ("exec " + command + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
    return false;
  });
}

// Ours: the partition at `from` of `sectors` copied to `to` with `new_sectors`, as the engine's
// commit does (open, full check, layout, copy); the table is then set to the new place. A recorded
// disk has an identity, as the engine's disks have, so what a resize in place keeps goes to a file.
Figure Ours(const std::string& image, uint32_t from, uint32_t sectors, uint32_t to, uint32_t new_sectors,
            const std::string& other_image = "", uint64_t cap = 0, bool recorded = false) {
  Figure f = InChild([&] {
    RegisterNoFSProcessor();
    RegisterFileSystems();
    if (cap) SetMemoryBudgetCap(cap);
    ImageDisk disk(image);
    if (recorded) disk.identity = "bench";
    std::unique_ptr<ImageDisk> other;
    if (!other_image.empty()) other = std::make_unique<ImageDisk>(other_image);
    partition_info source = Place(disk, from, sectors);
    source.detect = 1;
    partition_info destination = Place(other ? *other : disk, to, new_sectors);
    fs_params p;
    p.kind = FS_FAT32;
    uint8_t modified = 0;
    Message m = destination.CopyFrom(source, p, &modified);
    if (m) std::fprintf(stderr, "ours: %s\n", MessageText(m));
    return m == nullptr;
  });
  if (other_image.empty())
    Shell("echo 'start=" + std::to_string(to) + ", size=" + std::to_string(new_sectors) +
          ", type=c' | sfdisk -q --no-reread --no-tell-kernel " + ShellQuote(image));
  return f;
}

// The FAT copy alone, without the driver's recorded move of every sector that comes first when
// the places overlap: the processors called as the driver calls them for a copy in one place.
Figure OursAlone(const std::string& image, uint32_t from, uint32_t sectors, uint32_t to, uint32_t new_sectors) {
  Figure f = InChild([&] {
    RegisterNoFSProcessor();
    RegisterFileSystems();
    ImageDisk disk(image);
    Message m = CatchToMessage([&] {
      std::unique_ptr<FSProcessor> src = CreateFSProcessor(FS_FAT32), dst = CreateFSProcessor(FS_FAT32);
      src->SetPartition(&disk, 512, from, sectors, nullptr, nullptr, nullptr);
      src->Open();
      src->Check(false, false, nullptr);
      dst->SetPartition(&disk, 512, to, new_sectors, nullptr, nullptr, nullptr);
      fs_params p;
      p.kind = FS_FAT32;
      dst->CalculateParameters(p, src.get());
      dst->CopyFrom(src.get());
    });
    if (m) std::fprintf(stderr, "ours: %s\n", MessageText(m));
    return m == nullptr;
  });
  Shell("echo 'start=" + std::to_string(to) + ", size=" + std::to_string(new_sectors) +
        ", type=c' | sfdisk -q --no-reread --no-tell-kernel " + ShellQuote(image));
  return f;
}

// fsck.fat -n of partition 1 of an image.
bool Clean(const TempDir& dir, const std::string& image, uint64_t start, uint64_t count) {
  int rc = 0;
  if (start == 0) {
    RunCommand("fsck.fat -n " + ShellQuote(image) + " 2>&1", &rc);
    return rc == 0;
  }
  const std::string volume = dir.file("judge.img");
  Shell("dd if=" + ShellQuote(image) + " of=" + ShellQuote(volume) + " bs=1M iflag=skip_bytes,count_bytes skip=" +
        std::to_string(start * 512) + " count=" + std::to_string(count * 512) + " conv=sparse status=none");
  RunCommand("fsck.fat -n " + ShellQuote(volume) + " 2>&1", &rc);
  Shell("rm -f " + ShellQuote(volume));
  return rc == 0;
}

uint64_t PartitionSectors(const std::string& image) {
  const std::vector<SfdiskEntry> e = SfdiskEntries(image);
  return e.empty() ? 0 : e[0].size;
}

// A partitioned image with one FAT32 partition at 2048 of `bytes`, `files` of 100 MiB written in
// order, then every file in `deleted` removed.
std::string MakeVolume(const TempDir& dir, const std::string& name, uint64_t bytes, int files,
                       const std::vector<int>& deleted, uint64_t room_after = 0) {
  const std::string image = MakeImage(dir, name, {bytes + room_after + 2 * kMiB, "", {}});
  Shell("echo 'start=2048, size=" + std::to_string(bytes / 512) + ", type=c' | sfdisk -q " + ShellQuote(image));
  Shell("mkfs.fat -F 32 --offset 2048 " + ShellQuote(image) + " " + std::to_string(bytes / 1024));
  const std::string chunk = dir.file("chunk");
  Shell("head -c " + std::to_string(100 * kMiB) + " /dev/urandom > " + ShellQuote(chunk));
  const std::string at = ShellQuote(image + "@@" + std::to_string(uint64_t{kFirst} * 512));
  for (int k = 0; k < files; ++k) Shell("mcopy -i " + at + " " + ShellQuote(chunk) + " ::/F" + std::to_string(k));
  for (int k : deleted) Shell("mdel -i " + at + " ::/F" + std::to_string(k));
  return image;
}

void Row(const char* what, const Figure& ours, const char* peer_name, const Figure& peer) {
  std::printf("%s: ours %.3f s (peak %ld KiB)%s, %s %.3f s (peak %ld KiB)%s\n", what, ours.seconds, ours.peak_kib,
              ours.ok ? "" : " FAILED", peer_name, peer.seconds, peer.peak_kib, peer.ok ? "" : " FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  // "resize": the shrink and the grow only.
  const bool resize_only = argc > 1 && std::strcmp(argv[1], "resize") == 0;
  TempDir dir;
  SetMoveRecordFolder(dir.file("moves"));
  std::printf("fat copy benchmark (ours: in a child process, open + full check + layout + copy)\n");

  // Shrink 2 GiB -> 1.5 GiB: 18 files of 100 MiB, the 5 first ones removed: ~250 MiB lie past
  // the new end.
  const std::string shrink_ours = MakeVolume(dir, "shrink-ours.img", 2048 * kMiB, 18, {0, 1, 2, 3, 4});
  const std::string shrink_peer = dir.file("shrink-peer.img");
  Shell("cp --sparse=always " + ShellQuote(shrink_ours) + " " + ShellQuote(shrink_peer));
  const uint32_t big = 2048 * kMiB / 512, small = 1536 * kMiB / 512;
  const Figure shrink = Ours(shrink_ours, kFirst, big, kFirst, small, "", 0, true);
  const Figure shrink_fr = Peer("fatresize -f -q -s 1536Mi -n 1 " + ShellQuote(shrink_peer));
  Row("shrink 2 GiB -> 1.5 GiB (~250 MiB relocated)", shrink, "fatresize", shrink_fr);
  std::printf("  fsck.fat -n after: ours %s, fatresize %s\n",
              Clean(dir, shrink_ours, kFirst, small) ? "clean" : "NOT CLEAN",
              Clean(dir, shrink_peer, kFirst, PartitionSectors(shrink_peer)) ? "clean" : "NOT CLEAN");

  // Grow 1.5 GiB -> 2 GiB, both from our shrunk image.
  const std::string grow_peer = dir.file("grow-peer.img");
  Shell("cp --sparse=always " + ShellQuote(shrink_ours) + " " + ShellQuote(grow_peer));
  const Figure grow = Ours(shrink_ours, kFirst, small, kFirst, big, "", 0, true);
  const Figure grow_fr = Peer("fatresize -f -q -s 2048Mi -n 1 " + ShellQuote(grow_peer));
  Row("grow 1.5 GiB -> 2 GiB", grow, "fatresize", grow_fr);
  std::printf("  fsck.fat -n after: ours %s, fatresize %s\n",
              Clean(dir, shrink_ours, kFirst, big) ? "clean" : "NOT CLEAN",
              Clean(dir, grow_peer, kFirst, PartitionSectors(grow_peer)) ? "clean" : "NOT CLEAN");
  Shell("rm -f " + ShellQuote(shrink_ours) + " " + ShellQuote(shrink_peer) + " " + ShellQuote(grow_peer));
  if (resize_only) {
    std::printf("ratio shrink (ours / fatresize): %.2f\n", shrink.seconds / shrink_fr.seconds);
    std::printf("ratio grow (ours / fatresize): %.2f\n", grow.seconds / grow_fr.seconds);
    return 0;
  }

  // Move a half-full 1 GiB partition by 64 MiB towards the end: through the driver (its
  // recorded move of every sector, then the copy in place), and the FAT copy alone.
  const std::string move_ours = MakeVolume(dir, "move-ours.img", 1024 * kMiB, 5, {}, 64 * kMiB);
  const std::string move_peer = dir.file("move-peer.img"), move_alone = dir.file("move-alone.img");
  Shell("cp --sparse=always " + ShellQuote(move_ours) + " " + ShellQuote(move_peer));
  Shell("cp --sparse=always " + ShellQuote(move_ours) + " " + ShellQuote(move_alone));
  const uint32_t gib = 1024 * kMiB / 512, shift = 64 * kMiB / 512;
  const Figure move = Ours(move_ours, kFirst, gib, kFirst + shift, gib);
  const Figure alone = OursAlone(move_alone, kFirst, gib, kFirst + shift, gib);
  const Figure move_sf =
      Peer("sh -c \"echo '+" + std::to_string(shift) + ",' | sfdisk -q --no-reread --no-tell-kernel --move-data -N 1 " +
           ShellQuote(move_peer) + "\"");
  Row("move 1 GiB (half full) by 64 MiB, through the driver", move, "sfdisk --move-data", move_sf);
  std::printf("move 1 GiB (half full) by 64 MiB, the FAT copy alone: ours %.3f s (peak %ld KiB)%s\n", alone.seconds,
              alone.peak_kib, alone.ok ? "" : " FAILED");
  std::printf("  fsck.fat -n after: ours %s, ours alone %s, sfdisk %s\n",
              Clean(dir, move_ours, kFirst + shift, gib) ? "clean" : "NOT CLEAN",
              Clean(dir, move_alone, kFirst + shift, gib) ? "clean" : "NOT CLEAN",
              Clean(dir, move_peer, kFirst + shift, gib) ? "clean" : "NOT CLEAN");
  Shell("rm -f " + ShellQuote(move_ours) + " " + ShellQuote(move_peer) + " " + ShellQuote(move_alone));

  // 64 GiB sparse FAT32 (4 KiB clusters, 16 M clusters) with 200 MiB of files, copied to another
  // image under a 64 MiB memory cap.
  const std::string huge = MakeImage(dir, "huge.img", {64ull << 30, "", {}});
  Shell("mkfs.fat -F 32 -s 8 " + ShellQuote(huge));
  Shell("head -c " + std::to_string(100 * kMiB) + " /dev/urandom > " + ShellQuote(dir.file("chunk")));
  for (int k = 0; k < 2; ++k)
    Shell("mcopy -i " + ShellQuote(huge) + " " + ShellQuote(dir.file("chunk")) + " ::/H" + std::to_string(k));
  const std::string huge_copy = MakeImage(dir, "huge-copy.img", {64ull << 30, "", {}});
  const uint32_t huge_sectors = static_cast<uint32_t>((64ull << 30) / 512);
  const Figure copy = Ours(huge, 0, huge_sectors, 0, huge_sectors, huge_copy, 64 * kMiB);
  std::printf("copy 64 GiB sparse FAT32 (16 M clusters) under a 64 MiB cap: ours %.3f s (peak %ld KiB)%s\n",
              copy.seconds, copy.peak_kib, copy.ok ? "" : " FAILED");
  std::printf("  fsck.fat -n after: %s; files read back equal: %s\n",
              Clean(dir, huge_copy, 0, huge_sectors) ? "clean" : "NOT CLEAN",
              RunCommand("mtype -i " + ShellQuote(huge_copy) + " ::/H1 | cmp - " + ShellQuote(dir.file("chunk")) +
                         " && echo yes") == "yes\n"
                  ? "yes"
                  : "NO");
  Shell("rm -f " + ShellQuote(huge) + " " + ShellQuote(huge_copy));

  // 50,000 directories (250 x 200) moved by 1 MiB.
  const std::string dirs = MakeImage(dir, "dirs.img", {512 * kMiB, "", {}});
  Shell("mkfs.fat -F 32 " + ShellQuote(dirs) + " " + std::to_string(500 * 1024));
  for (int a = 0; a < 250; ++a) {
    std::string args = " ::/D" + std::to_string(a);
    for (int b = 0; b < 200; ++b) args += " ::/D" + std::to_string(a) + "/S" + std::to_string(b);
    Shell("mmd -i " + ShellQuote(dirs) + args);
  }
  const uint32_t dir_sectors = static_cast<uint32_t>(500 * kMiB / 512);
  const std::string dirs_copy = MakeImage(dir, "dirs-copy.img", {512 * kMiB, "", {}});
  const Figure many = Ours(dirs, 0, dir_sectors, 0, dir_sectors, dirs_copy, 0);
  std::printf("copy 50,250 directories to another image: ours %.3f s (peak %ld KiB)%s\n", many.seconds, many.peak_kib,
              many.ok ? "" : " FAILED");
  std::printf("  fsck.fat -n after: %s; directories listed: %s",
              Clean(dir, dirs_copy, 0, dir_sectors) ? "clean" : "NOT CLEAN",
              RunCommand("mdir -/ -i " + ShellQuote(dirs_copy) + " :: | grep -c '^S[0-9]* *<DIR>'").c_str());

  std::printf("ratio shrink (ours / fatresize): %.2f\n", shrink.seconds / shrink_fr.seconds);
  std::printf("ratio grow (ours / fatresize): %.2f\n", grow.seconds / grow_fr.seconds);
  std::printf("ratio move through the driver (ours / sfdisk --move-data): %.2f\n", move.seconds / move_sf.seconds);
  std::printf("ratio move, the FAT copy alone (ours / sfdisk --move-data): %.2f\n", alone.seconds / move_sf.seconds);
  std::printf("ratio peak memory shrink, grow, move (ours / peer): %.2f, %.2f, %.2f\n",
              double(shrink.peak_kib) / shrink_fr.peak_kib, double(grow.peak_kib) / grow_fr.peak_kib,
              double(move.peak_kib) / move_sf.peak_kib);
  return 0;
}
