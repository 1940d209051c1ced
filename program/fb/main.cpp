// tabulon-fb: the partition manager full-screen on the framebuffer console. The same application
// object, windows and dialogs as the desktop program; only the toolkit's back end differs.
#include "program/fb/start.h"

int main(int argc, char** argv) { return tabulon::fb::RunProgram(argc, argv); }
