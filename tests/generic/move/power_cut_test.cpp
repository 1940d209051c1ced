// Power cuts while a rewrite in place runs. A killed process leaves every byte it wrote to the
// page cache, so the kill tests cannot tell a missing flush; a power cut keeps only what was
// flushed. These tests model the medium: a file holds what its last flush left (nothing before
// one), a folder the names its last flush left. At every write the guard lets through to the
// disk, the medium as a cut then would leave it (the record folder as flushed, the image with
// every write so far) is started again as the next start does.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "generic/move/move_record.h"
#include "generic/move/safe_move.h"
#include "platform/os/files.h"
#include "platform/testing/os_fakes.h"
#include "tests/support/disk_image.h"
#include "tests/support/image_disk.h"
#include "tests/support/temp_dir.h"

using namespace resizer;
using namespace tabulon::test;

namespace {

constexpr uint64_t kFrom = 4096, kCount = 40000;

void Stamp(const std::string& image) { StampSectors(image, kFrom, kCount); }

// Sectors of the stamped region that no longer hold their stamp.
uint64_t Missing(const std::string& image) { return SectorsNotStamped(image, kFrom, kCount); }

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> out;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.insert(e->d_name);
    closedir(dir);
  }
  return out;
}

// The system's files, with what a power cut would keep of them: each file's bytes as its last
// flush left them, each folder's names as its last flush left them.
class MediumFiles final : public os_testing::ForwardingFiles {
 public:
  explicit MediumFiles(const std::string& folder) {
    // The folder itself is taken as on the medium already: the guard never makes it here.
    names_[folder] = NamesIn(folder);
  }
  // Writes the record folder as a cut now would leave it into `into` (a fresh folder).
  void CutInto(const std::string& folder, const std::string& into) const {
    ::mkdir(into.c_str(), 0700);
    const auto names = names_.find(folder);
    if (names == names_.end()) return;
    for (const std::string& name : names->second) {
      const auto kept = flushed_.find(folder + "/" + name);
      std::ofstream out(into + "/" + name, std::ios::binary);
      if (kept != flushed_.end()) out << kept->second;
      out.close();
      ::chmod((into + "/" + name).c_str(), 0600);
    }
  }
  uint32_t file_flushes = 0, folder_flushes = 0;

  int Open(const std::string& path, uint32_t flags, uint32_t mode) override {
    const int fd = inner_.Open(path, flags, mode);
    if (fd >= 0) paths_[fd] = path;
    return fd;
  }
  int OpenAt(int directory, const std::string& name, uint32_t flags, uint32_t mode) override {
    const int fd = inner_.OpenAt(directory, name, flags, mode);
    if (fd >= 0) paths_[fd] = paths_[directory] + "/" + name;
    return fd;
  }
  int Close(int fd) override {
    paths_.erase(fd);
    return inner_.Close(fd);
  }
  int Sync(int fd) override {
    const int result = inner_.Sync(fd);
    if (result == 0) Flushed(fd);
    return result;
  }
  int SyncData(int fd) override {
    const int result = inner_.SyncData(fd);
    if (result == 0) Flushed(fd);
    return result;
  }
  int SyncDirectory(const std::string& path) override {
    const int result = inner_.SyncDirectory(path);
    if (result == 0) FolderFlushed(path);
    return result;
  }

 private:
  void Flushed(int fd) {
    const auto path = paths_.find(fd);
    if (path == paths_.end()) return;
    os::FileStatus st;
    if (inner_.Status(fd, &st) == 0 && st.type == os::FileType::kDirectory) {
      FolderFlushed(path->second);
    } else {
      ++file_flushes;
      flushed_[path->second] = ReadWhole(path->second);
    }
  }
  void FolderFlushed(const std::string& folder) {
    ++folder_flushes;
    names_[folder] = NamesIn(folder);
    // A name gone from the medium takes its file with it.
    for (auto it = flushed_.begin(); it != flushed_.end();) {
      const size_t slash = it->first.rfind('/');
      if (it->first.compare(0, slash, folder) == 0 && slash == folder.size() &&
          !names_[folder].count(it->first.substr(slash + 1)))
        it = flushed_.erase(it);
      else
        ++it;
    }
  }

  std::map<int, std::string> paths_;
  std::map<std::string, std::string> flushed_;
  std::map<std::string, std::set<std::string>> names_;
};

// Calls after each write it makes, with the write in place.
class WatchedDisk final : public ImageDisk {
 public:
  WatchedDisk(const std::string& path, std::function<void()> after) : ImageDisk(path), after_(std::move(after)) {
    identity = "cut-test";
  }
  bool PlatformIo(int op, uint64_t sector, void* buffer, uint32_t count, uint32_t* transferred) override {
    const bool ok = ImageDisk::PlatformIo(op, sector, buffer, count, transferred);
    if (op == kOpWrite || op == kOpZero) after_();
    return ok;
  }

 private:
  std::function<void()> after_;
};

// The next start over a cut's medium: its records carried out as the engine's start does. Answers
// the stamped sectors missing afterwards, or a word on what went wrong.
std::string StartAfterCut(const MediumFiles& medium, const TempDir& dir, const std::string& image, int cut,
                          uint64_t* missing) {
  const std::string live = MoveRecordFolder();
  const std::string folder = dir.file("cut" + std::to_string(cut));
  const std::string copy = dir.file("cut" + std::to_string(cut) + ".img");
  medium.CutInto(live, folder);
  if (std::system(("cp --sparse=always " + image + " " + copy).c_str()) != 0) return "the image cannot be copied";
  SetMoveRecordFolder(folder);
  std::string what;
  for (const move_record& r : LoadMoveRecords()) {
    ImageDisk disk(copy);
    disk.identity = r.identity;
    std::string refusal;
    if (ResumeMove(&disk, r, true, &refusal) != resume_outcome::kTakenBack)
      what = "the record was not taken back: " + refusal;
  }
  TakeMoveNotices();
  SetMoveRecordFolder(live);
  *missing = Missing(copy);
  std::remove(copy.c_str());
  return what;
}

// A rewrite in place cut by a power failure after any of its writes is taken back whole at the
// next start: what each write overwrote was on the medium beside a record on the medium before
// the write was made, whichever file was flushed first. A cut after the commit keeps the
// rewrite (its record is gone from the medium). The guard's flushes for all that: the record and
// the folder once each at the start, one per keep, and the folder once when the record goes.
TEST(PowerCut, ARewriteCutAfterAnyWriteIsTakenBackWhole) {
  TempDir dir;
  const std::string folder = dir.file("moves");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  SetMoveRecordFolder(folder);
  const std::string image = MakeImage(dir, "rewrite.img", {64ull << 20, "", {}});
  Stamp(image);
  MediumFiles medium(folder);
  std::vector<std::string> faults;
  int cuts = 0;
  auto cut = [&] {
    uint64_t missing = 0;
    const std::string what = StartAfterCut(medium, dir, image, ++cuts, &missing);
    if (!what.empty() || missing != 0)
      faults.push_back("cut after write " + std::to_string(cuts) + ": " + what + " " + std::to_string(missing) +
                       " sectors missing");
  };
  // Writes told together, a writer in order and a scattered write partly past the place.
  const std::vector<std::pair<uint64_t, uint32_t>> together = {{kFrom + 10, 300}, {kFrom + 5000, 8}, {kFrom + 20000, 16}};
  uint64_t written = 0;
  {
    os_testing::Scoped<os::Files> scoped(&medium, os::testing::ReplaceFiles);
    WatchedDisk disk(image, cut);
    rewrite_guard guard(&disk, kFrom, kCount);
    EXPECT_EQ(medium.file_flushes, 1u) << "the record alone is flushed before the first keep";
    EXPECT_EQ(medium.folder_flushes, 1u);
    std::vector<uint8_t> junk(300 * 512, 0xA5);
    uint32_t done = 0;
    guard.BeforeWrites(together);
    for (const auto& [sector, count] : together) {
      ASSERT_TRUE(disk.Io(kOpWrite, sector, junk.data(), count, &done));
      written += count;
    }
    for (uint64_t k = 0; k < 8; ++k) {
      guard.BeforeWrite(kFrom + 30000 + k * 127, 127);
      ASSERT_TRUE(disk.Io(kOpWrite, kFrom + 30000 + k * 127, junk.data(), 127, &done));
      written += 127;
    }
    guard.BeforeWrite(kFrom + kCount - 100, 300);
    ASSERT_TRUE(disk.Io(kOpWrite, kFrom + kCount - 100, junk.data(), 300, &done));
    written += 100;
    const uint32_t files_before_commit = medium.file_flushes, folders_before_commit = medium.folder_flushes;
    ASSERT_TRUE(guard.Commit());
    EXPECT_EQ(medium.file_flushes, files_before_commit);
    EXPECT_EQ(medium.folder_flushes, folders_before_commit + 1) << "the record's end is on the medium";
  }
  EXPECT_EQ(cuts, 12);
  EXPECT_EQ(faults, std::vector<std::string>{});
  // Cut after the commit: the rewrite stays.
  uint64_t missing = 0;
  EXPECT_EQ(StartAfterCut(medium, dir, image, ++cuts, &missing), "");
  EXPECT_EQ(missing, written);
  SetMoveRecordFolder("");
}

}  // namespace
