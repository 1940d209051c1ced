#pragma once
// The partition-operation commands, described once for every place that shows them: the Disk menu,
// the context menus of the views, the tool bars. A row names the command the browser answers, its
// caption (label, two tabs, tool tip) and its icons at 16, 24 and 32 pixels; a row with id 0 is a
// separator.
#include <cstdint>
#include <vector>

#include "app/wstring.h"

struct FXKCommandEntry {
  uint32_t id = 0;
  FXWString caption;
  const char* icons[3] = {nullptr, nullptr, nullptr};
};

// Built from the catalog on first use, kept for the run. The table has no check and defragment
// rows (so the tool bar has no such buttons); the program's menus add the check.
const std::vector<FXKCommandEntry>& operationCommands();
const std::vector<FXKCommandEntry>& advancedCommands();

// The row of a command in either table; null for a command without one (undo, pending, commit).
const FXKCommandEntry* commandEntry(uint32_t id);
// The command's label without its mnemonic mark ("Delete" for "D&elete").
FXWString commandLabel(uint32_t id);
// The command's own tip (the caption's third field), or for pending and commit their menu's.
FXWString commandTip(uint32_t id);
