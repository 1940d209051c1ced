// Outside the fuzzing build a fuzz target is linked with this driver in place of libFuzzer, so that
// every build links every target: a target whose code came to need another library fails the
// build that day, not on the day its turn to fuzz comes. The driver runs the target once on an
// empty input and once on each file named, which is also how a crash kept from a fuzzing run is
// replayed under a debugger.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  // As libFuzzer does, the empty input still points at memory.
  static const uint8_t empty[1] = {0};
  LLVMFuzzerTestOneInput(empty, 0);
  for (int i = 1; i < argc; ++i) {
    std::FILE* f = std::fopen(argv[i], "rb");
    if (f == nullptr) {
      std::perror(argv[i]);
      return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    LLVMFuzzerTestOneInput(bytes.empty() ? empty : bytes.data(), bytes.size());
  }
  return 0;
}
