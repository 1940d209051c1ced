#include "engine/holder_info.h"

#include "engine/types.h"

struct holder_info {};

void FreeHolderInfo(holder_info* info) { delete info; }

// Until partitions carry file-system records nothing is known to be FAT12.
bool HolderIsFat12(const holder*) { return false; }
