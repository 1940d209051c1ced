#pragma once
// The layout analysis as the model asks for it. The analysis is the table layer's
// (engine/tables/layout.h), which sits above the model and builds its holder trees; a change the
// model makes itself (a holder read again, a drive letter, tables the OS was told about) ends
// with it, so the table layer's analysis is handed down once at start (ConnectEngineParts in
// engine/interface/engine_start.h), with the interface's applier to the journal.
#include <cstdint>

class pv_computer;
class stddisk;

// Walk and analysis modes (bits).
enum LayoutMode : uint32_t {
  kLayoutAnalyse = 1u << 0,    // collapse extended levels that hold no partition
  kLayoutWrite = 1u << 1,      // write changed table levels
  kLayoutFreeTree = 1u << 2,   // link every holder into the holder list (a tree about to be freed)
  kLayoutReadOnly = 1u << 3,   // link nothing and mark no overlaps (plain walks and copies)
  kLayoutZeroIds = 1u << 4,    // new partitions get id 0 instead of a read id
};

using layout_analysis = bool (*)(pv_computer* computer, stddisk* disk, uint32_t mode);
void SetLayoutAnalysis(layout_analysis analyse);
// Runs the table layer's analysis (AnalyseLayout); without one handed over, false with the error
// kEngineNotConnected.
bool AnalyseModelLayout(pv_computer* computer, stddisk* disk, uint32_t mode);
