// Reading every member of a 50 MiB data archive of many small files, against `unzip -p` to
// /dev/null. The archive (half text, half random bytes per member, deflated) is made in a temporary
// directory with python3's zipfile; both readers are whole processes on the same warm file, the
// rounds alternating which goes first (nothing is written, so there is nothing to flush).
//   zip_read_bench [rounds]                make the archive, time both, print the ratio (ours / unzip)
//   zip_read_bench --ours read ARCHIVE     our side: read every member once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/zip.h"
#include "bench/whole_process.h"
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
  if (argc == 4 && std::string(argv[1]) == tabulon::bench::kOursFlag && std::string(argv[2]) == "read") {
    const Totals t = ReadAll(argv[3]);
    std::printf("%llu members, %llu bytes%s\n", static_cast<unsigned long long>(t.members),
                static_cast<unsigned long long>(t.bytes), t.ok ? "" : " (FAILED)");
    return t.ok ? 0 : 1;
  }
  using namespace tabulon::bench;
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
  tabulon::test::TempDir dir;
  const std::string archive = dir.file("data.zip");
  std::ofstream(dir.file("make.py")) << kMakeArchive;
  int rc = -1;
  RunCommand("python3 " + ShellQuote(dir.file("make.py")) + " " + ShellQuote(archive), &rc);
  if (rc != 0) {
    std::fprintf(stderr, "could not make the archive with python3\n");
    return 1;
  }
  const Totals totals = ReadAll(archive);  // warms the page cache for both
  if (!totals.ok) {
    std::fprintf(stderr, "our reader failed\n");
    return 1;
  }
  Side ours{"tabulon", nullptr, [&] { return RunProcess(OursArgv({"read", archive})); }, {}, 0};
  Side peer{"unzip -p", nullptr, [&] { return RunProcess({"unzip", "-p", archive}); }, {}, 0};
  Alternate(rounds, ours, peer);
  std::ifstream size_probe(archive, std::ios::binary | std::ios::ate);
  const double archive_bytes = static_cast<double>(size_probe.tellg());
  std::printf("archive: %.1f MiB, %llu members, %.1f MiB uncompressed\n", archive_bytes / (1 << 20),
              static_cast<unsigned long long>(totals.members), static_cast<double>(totals.bytes) / (1 << 20));
  std::printf("archive bytes read per member byte delivered: %.2f\n", archive_bytes / static_cast<double>(totals.bytes));
  PrintComparison("every member read, output thrown away", ours, peer, "whole processes");
  return 0;
}
