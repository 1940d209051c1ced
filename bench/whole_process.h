#pragma once
// Side-by-side timing that is fair to both sides: each side is a whole process (started, run to
// its end, its image flushed), the rounds alternate who goes first, and every figure is printed as
// median with its spread. Our side is the benchmark program itself, started again with a first
// argument that names the one operation to do (see OursArgv); its main answers that argument
// before anything else.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tabulon::bench {

struct ProcessRun {
  double seconds = 0;  // from the start of the process to the end of its image's flush
  long peak_kib = 0;   // the process's own memory peak
  bool ok = false;     // exited with 0
  double cpu = 0;      // the process's own processor time, user and system (0 when not known)
};

// The argument that tells a benchmark program it runs one side of a round.
inline constexpr const char* kOursFlag = "--ours";

inline std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = 0;
  return path;
}

// This program again, as our side of a round: SELF --ours WORDS...
inline std::vector<std::string> OursArgv(std::vector<std::string> words) {
  words.insert(words.begin(), {SelfPath(), kOursFlag});
  return words;
}

// Puts one file's dirty pages on the medium; both sides pay it inside their time.
inline void FlushFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Runs argv (no shell) with its output thrown away unless keep_output; then flushes flush_path
// (when given) inside the time. With input_path the process reads that file as its standard input
// (a peer that asks for a script or a yes there, without a shell and a pipe inside its time).
inline ProcessRun RunProcess(const std::vector<std::string>& argv, const std::string& flush_path = {},
                             bool keep_output = false, const std::string& input_path = {}) {
  ProcessRun run;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    if (!input_path.empty()) {
      const int in_fd = open(input_path.c_str(), O_RDONLY);
      if (in_fd < 0) _exit(126);
      dup2(in_fd, 0);
    }
    if (!keep_output) {
      const int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) {
        dup2(null_fd, 1);
        dup2(null_fd, 2);
      }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  if (!flush_path.empty()) FlushFile(flush_path);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run.peak_kib = usage.ru_maxrss;
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

inline Spread Summarise(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.min = v.front();
  s.max = v.back();
  return s;
}

// One side of a comparison: its preparation (untimed: a fresh fixture copy on the medium) and its
// timed whole-process run.
struct Side {
  std::string name;
  std::function<void()> prepare;
  std::function<ProcessRun()> run;
  std::vector<double> seconds;
  long peak_kib = 0;
  std::vector<double> cpu = {};  // processor time of each run, where the run knows it
};

// Runs rounds of every side (one operation with and without something, against the peer): each
// round runs every side, starting one side further on, so no side always goes first; a failed run
// ends the benchmark, since a ratio against a failure means nothing.
inline void AlternateAll(int rounds, const std::vector<Side*>& sides) {
  const size_t n = sides.size();
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < n; ++k) {
      Side* side = sides[(static_cast<size_t>(r) + k) % n];
      if (side->prepare) side->prepare();
      const ProcessRun run = side->run();
      if (!run.ok) {
        std::fprintf(stderr, "%s failed in round %d\n", side->name.c_str(), r + 1);
        std::exit(1);
      }
      side->seconds.push_back(run.seconds);
      if (run.cpu > 0) side->cpu.push_back(run.cpu);
      side->peak_kib = std::max(side->peak_kib, run.peak_kib);
    }
  }
}

// Two sides: ours first in even rounds, the peer first in odd ones.
inline void Alternate(int rounds, Side& ours, Side& peer) { AlternateAll(rounds, {&ours, &peer}); }

// Times one piece of work inside this process, as a ProcessRun for a Side whose two halves both
// run in-process on the same layer (drawing against memset, say): same clock, same rounds.
template <class F>
ProcessRun TimeInProcess(F&& work) {
  ProcessRun run;
  const auto t0 = std::chrono::steady_clock::now();
  run.ok = work();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  run.peak_kib = usage.ru_maxrss;
  return run;
}

inline constexpr const char* kWholeProcesses = "whole processes, both flushed";

// "LABEL: ours NAME median M s (min A, max B, peak K KiB), PEER median ... ratio R" and returns R,
// the ratio of the medians. `how` says how both sides ran (whole processes unless told).
inline double PrintComparison(const char* label, const Side& ours, const Side& peer,
                              const char* how = kWholeProcesses) {
  const Spread a = Summarise(ours.seconds), b = Summarise(peer.seconds);
  const double ratio = b.median > 0 ? a.median / b.median : 0;
  std::printf("%s (%zu rounds, alternating, %s):\n", label, ours.seconds.size(), how);
  // Work of a few milliseconds reads in milliseconds, so its spread is not rounded away.
  const bool ms = std::max(a.median, b.median) < 0.1;
  const double k = ms ? 1e3 : 1;
  const char* unit = ms ? "ms" : "s";
  std::printf("  %-16s median %.3f %s (min %.3f, max %.3f), peak %ld KiB\n", ours.name.c_str(), a.median * k, unit,
              a.min * k, a.max * k, ours.peak_kib);
  std::printf("  %-16s median %.3f %s (min %.3f, max %.3f), peak %ld KiB\n", peer.name.c_str(), b.median * k, unit,
              b.min * k, b.max * k, peer.peak_kib);
  std::printf("  ratio %s (ours / %s, medians): %.2f\n", label, peer.name.c_str(), ratio);
  // On a loaded machine the wall time is mostly waiting for a processor; the processor time each
  // side used is steadier, and shows whether a ratio moved because of the work or the load.
  if (!ours.cpu.empty() && !peer.cpu.empty()) {
    const Spread c = Summarise(ours.cpu), d = Summarise(peer.cpu);
    std::printf("  processor time: %s median %.3f %s (min %.3f, max %.3f), %s median %.3f %s (min %.3f, max %.3f), "
                "ratio %.2f\n",
                ours.name.c_str(), c.median * k, unit, c.min * k, c.max * k, peer.name.c_str(), d.median * k, unit,
                d.min * k, d.max * k, d.median > 0 ? c.median / d.median : 0);
  }
  return ratio;
}

}  // namespace tabulon::bench
