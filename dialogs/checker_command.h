#pragma once
// Which checker a file system has and how it is called: the words of its command, never a shell's
// line. Kept apart from the console's window so that what runs the checker without one (a guest's
// test program) calls the same words.
#include <cstdint>
#include <string>
#include <vector>

// The Debian package a checker comes with; empty for a tool it does not know.
std::string toolPackage(const std::string& program);
// The checker of a file-system kind (generic/fs_kind.h) and its arguments for `target` (the
// absolute path of a device or an image file), the target always one word of its own: a check
// that changes nothing unless `repair`, and then one that asks before each change. Empty for a
// kind without a checker or a target that is no absolute path.
std::vector<std::string> checkerCommand(int32_t kind, bool repair, const std::string& target);
