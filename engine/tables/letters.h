#pragma once
// Drive-letter prediction: the letters each operating system family would give every partition,
// in the eight letter schemes kept per partition.
#include <cstdint>
#include <vector>

class pv_computer;
class stddisk;
class table_holder;

using disk_list = std::vector<stddisk*>;

// Letter flags.
inline constexpr uint32_t kLetterReachChecked = 1u << 0;
inline constexpr uint32_t kLetterBeyondReach = 1u << 1;

bool DiskOrderLess(const stddisk* a, const stddisk* b, bool bios_order);
disk_list BuildBiosDiskList(pv_computer* computer);
disk_list BuildAllDisksList(pv_computer* computer, const disk_list& bios);
disk_list BuildExtendedDiskList(pv_computer* computer, const disk_list& bios);

// The running state of one lettering pass.
struct letter_pass {
  uint32_t flags = 0;
  bool stopped = false;
};

bool AssignEntryLetter(int index, table_holder* level, int scheme, uint8_t* counter, bool active_only,
                       letter_pass* pass, bool no_reach_check);
void AssignLettersPass(int scheme, uint8_t* counter, const disk_list& disks, bool reach_check);
// Fills schemes 1, 2, 3, 4, 6 and 7 for every partition of the computer.
void PredictLetters(pv_computer* computer, const disk_list& bios);
