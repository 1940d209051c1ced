#pragma once
// The framebuffer program from its start to its end: what main runs, and what the start-up
// benchmark runs on a framebuffer and console in memory.
namespace FX {
class FXApp;
}

namespace tabulon::fb {

// Runs the program and answers its exit code. `drawn`, when given, is called once, when the loop
// first has nothing left to do after the start (the main window drawn).
int RunProgram(int argc, char** argv, void (*drawn)(FX::FXApp& app) = nullptr);

}  // namespace tabulon::fb
