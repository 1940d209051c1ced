#pragma once
// The value stack: (code, value) pairs with which callers save a selection or a mode, change
// it and restore it. Pushes and pops of selections are recorded like other commands, so that a
// replay saves and restores the same selections in the same places.
#include <cstdint>

struct value_node {
  int32_t code = 0;
  uint32_t value = 0;  // for code 39 an owned copy of the label text
};

// ENGINE_PUSH c: a new top entry with the current answer of c (0 for the stack marker).
void PushValue(uint32_t code);
// ENGINE_POP c. Answers false (error 14 set) on an empty stack or a missing marker.
// *restored receives the code that was restored (the marker for a pop to the marker).
bool PopValue(uint32_t code, uint32_t* restored);
// ENGINE_PUSH_SORT: the marker and the sort settings except the sort computer.
void PushSortSettings();
uint32_t StackLength();
void FreeValueStack();
