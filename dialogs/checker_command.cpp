/*
 * Two lookups without state: one takes a checker's name or path to its package, the other turns a
 * file-system kind and a target path into the words of a command. Both answer with an empty value
 * when nothing matches, so a caller tests for that first.
 */
#include "dialogs/checker_command.h"

#include "generic/fs_kind.h"

std::string toolPackage(const std::string& program) {
  static const struct {
    const char *tool, *package;
  } kPackages[] = {
      {"fsck.fat", "dosfstools"},   {"fsck.vfat", "dosfstools"}, {"e2fsck", "e2fsprogs"},
      {"ntfsfix", "ntfs-3g"},       {"reiserfsck", "reiserfsprogs"},
  };
  // A bare name has no slash: npos + 1 wraps to 0 and the name is kept whole, while "/sbin/e2fsck"
  // gives "e2fsck".
  const std::string name = program.substr(program.find_last_of('/') + 1);
  for (const auto& row : kPackages)
    if (name == row.tool) return row.package;
  return std::string();
}

std::vector<std::string> checkerCommand(int32_t kind, bool repair, const std::string& target) {
  // An absolute path is never taken for an option; "--" ends the options where the checker knows it.
  if (target.empty() || target[0] != '/') return {};
  switch (kind) {
    case FS_FAT16:
    case FS_FAT32:
      return repair ? std::vector<std::string>{"fsck.fat", "-r", "-v", "--", target}
                    : std::vector<std::string>{"fsck.fat", "-n", "-v", "--", target};
    case FS_EXT2:
    case FS_EXT3:
      return repair ? std::vector<std::string>{"e2fsck", "-f", "--", target}
                    : std::vector<std::string>{"e2fsck", "-n", "-f", "--", target};
    case FS_NTFS:
      // No "--" here, so the leading slash required above is what keeps the target from being read
      // as an option.
      return repair ? std::vector<std::string>{"ntfsfix", target} : std::vector<std::string>{"ntfsfix", "-n", target};
    case FS_REISERFS:
      return repair ? std::vector<std::string>{"reiserfsck", "--fix-fixable", "--", target}
                    : std::vector<std::string>{"reiserfsck", "--check", "--", target};
    default: return {};
  }
}
