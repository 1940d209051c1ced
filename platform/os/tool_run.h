#pragma once
// One run of an outside tool (a file system's checker) whose output a window shows as it comes and
// whose questions the person answers: the program is started with posix_spawn and an argument
// vector (no shell ever sees the words) on a pseudo-terminal of its own (its standard input,
// output and error; checkers ask questions only on a terminal), without echo, as the leader of a
// new session, so that stopping it also stops what it started. Every run is reaped: by Wait, by
// Stop, or when the object goes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace os {

class ToolRun {
 public:
  ToolRun() = default;
  ~ToolRun();
  ToolRun(const ToolRun&) = delete;
  ToolRun& operator=(const ToolRun&) = delete;

  // Starts `program` (a path, or a name FindProgram looks up: as root in the system's folders only)
  // with `arguments` (the first is its own name) and the environment of ProgramEnvironment. False,
  // with errno set, when it could not be started (ENOENT: no such program).
  bool Start(const std::string& program, const std::vector<std::string>& arguments);
  bool running() const { return pid_ > 0; }

  // What the tool printed since the last call, without waiting: the byte count, 0 once the output
  // has ended, -1 with errno EAGAIN when nothing is there yet.
  int64_t ReadOutput(void* buffer, size_t length);
  // Hands bytes to the tool's standard input (the terminal's line discipline passes a line on at
  // its line feed); false once the tool has ended.
  bool WriteInput(const void* bytes, size_t length);
  void CloseInput();
  // Whether the tool has set its terminal to take keys one at a time, as checkers do at their
  // questions: it then shows the key it took itself, and a line end after it would be a key too.
  bool TakesKeys() const;

  // Whether the tool has ended (reaped then); its status in *status as Wait gives it.
  bool Ended(int* status);
  // Waits for the tool to end: its exit code, or 128 + the signal that ended it.
  int Wait();
  // Ends the tool: SIGTERM to its group, SIGKILL to the group when it is still there after
  // `grace`; reaped. Answers its status as Wait does, -1 when none ran.
  int Stop(std::chrono::milliseconds grace);

  // Where `name` would start from (the lookup of Start); empty when it is nowhere.
  static std::string Find(const std::string& name);

 private:
  void CloseAll();
  int pid_ = -1;
  int status_ = -1;
  int input_ = -1, output_ = -1;
};

}  // namespace os
