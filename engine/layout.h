#pragma once
// The partition-table layer: reading every table chain into each disk's table tree, the layout
// analysis that rebuilds the holder lists, and writing changed table levels.
#include <cstdint>

class pv_computer;
class stddisk;
class table_holder;

// Analysis modes (bits).
enum LayoutMode : uint32_t {
  kLayoutAnalyse = 1u << 0,    // rebuild holders, numbers, letters
  kLayoutWrite = 1u << 1,      // write changed table levels
  kLayoutFreeTree = 1u << 2,   // walk to free every holder of the tree
  kLayoutReadOnly = 1u << 3,   // read tables, build holders, no overlap marks
};

// Runs the analysis for every disk of computer (or only disk when given). Answers false when a
// table sector could not be read or written.
bool AnalyseLayout(pv_computer* computer, stddisk* disk, uint32_t mode);
// A deep copy of a table tree (every level and partition, keeping ids on the same disk).
table_holder* CloneTree(const table_holder* root, stddisk* target_disk);
// Deletes every holder reachable from root, root included.
void FreeTree(table_holder* root);
