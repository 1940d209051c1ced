#pragma once
// Top-level windows on the framebuffer are framed by the toolkit, which keeps their placement: the
// program's settings code saves and loads it through the toolkit's calls.
namespace tabulon::fb {

void UseToolkitPlacement();

}  // namespace tabulon::fb
