// Reading every member of a 50 MiB data archive of many small files, against `unzip -p` to
// /dev/null. The archive (half text, half random bytes per member, deflated) is made in a temporary
// directory with python3's zipfile; both readers run on the same warm file, median of 5.
//   zip_read_bench                  make the archive, time both, print the ratio (ours / unzip)
//   zip_read_bench --read ARCHIVE   read every member once (for whole-process timing from outside)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/zip.h"
#include "tests/support/temp_dir.h"

namespace {

using tabulon::test::RunCommand;
using tabulon::test::ShellQuote;

struct Totals {
  uint64_t members = 0;
  uint64_t bytes = 0;
  bool ok = true;
};

Totals ReadAll(const std::string& path) {
  Totals t;
  std::unique_ptr<si_file> opened(current_dir()->openFile(std::u16string(path.begin(), path.end()).c_str()));
  auto* file = dynamic_cast<ri_file*>(opened.get());
  if (!file) return {0, 0, false};
  zip_file zip(file);
  std::unique_ptr<i_dir::iterator> it(zip.begin());
  std::vector<uint8_t> buffer(1 << 16);
  for (; it && it->error == kFileNoError; it->next()) {
    std::unique_ptr<si_file> member(zip.openFile(it.get()));
    if (!member) return {t.members, t.bytes, false};
    for (;;) {
      uint32_t count = 0;
      member->read(buffer.data(), static_cast<uint32_t>(buffer.size()), count);
      t.bytes += count;
      if (count == 0 || member->error != kFileNoError) break;
    }
    if (member->error != kFileNoError) t.ok = false;
    ++t.members;
  }
  if (!it || it->error != kFileEnd) t.ok = false;
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double Seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char kMakeArchive[] = R"PY(
import os, random, sys, zipfile
random.seed(19)
words = [b"partition", b"sector", b"cluster", b"volume", b"table", b"label", b"resize", b"move"]
target = 50 << 20
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    n = 0
    while z.fp.tell() < target:
        size = random.randint(1000, 9000)
        text = b" ".join(random.choice(words) for _ in range(size // 16))[: size // 2]
        z.writestr("res/%05d.dat" % n, text + os.urandom(size - len(text)))
        n += 1
)PY";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--read") {
    const Totals t = ReadAll(argv[2]);
    std::printf("%llu members, %llu bytes%s\n", static_cast<unsigned long long>(t.members),
                static_cast<unsigned long long>(t.bytes), t.ok ? "" : " (FAILED)");
    return t.ok ? 0 : 1;
  }
  tabulon::test::TempDir dir;
  const std::string archive = dir.file("data.zip");
  std::ofstream(dir.file("make.py")) << kMakeArchive;
  int rc = -1;
  RunCommand("python3 " + ShellQuote(dir.file("make.py")) + " " + ShellQuote(archive), &rc);
  if (rc != 0) {
    std::fprintf(stderr, "could not make the archive with python3\n");
    return 1;
  }
  const std::string peer = "unzip -p " + ShellQuote(archive) + " > /dev/null";
  Totals totals;
  std::vector<double> ours, theirs;
  ReadAll(archive);  // warm the page cache for both
  for (int run = 0; run < 5; ++run) {
    ours.push_back(Seconds([&] { totals = ReadAll(archive); }));
    theirs.push_back(Seconds([&] { RunCommand(peer, &rc); }));
    if (!totals.ok || rc != 0) {
      std::fprintf(stderr, "a reader failed (ours %s, unzip exit %d)\n", totals.ok ? "ok" : "failed", rc);
      return 1;
    }
  }
  std::ifstream size_probe(archive, std::ios::binary | std::ios::ate);
  const double archive_bytes = static_cast<double>(size_probe.tellg());
  std::printf("archive: %.1f MiB, %llu members, %.1f MiB uncompressed\n", archive_bytes / (1 << 20),
              static_cast<unsigned long long>(totals.members), static_cast<double>(totals.bytes) / (1 << 20));
  std::printf("archive bytes read per member byte delivered: %.2f\n", archive_bytes / static_cast<double>(totals.bytes));
  std::printf("ours (zip_file, every member)  median %.1f ms\n", Median(ours) * 1000);
  std::printf("unzip -p > /dev/null           median %.1f ms\n", Median(theirs) * 1000);
  std::printf("ratio ours / unzip: %.2f\n", Median(ours) / Median(theirs));
  return 0;
}
