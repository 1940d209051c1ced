#pragma once
// The information object of a partition: its file system as the engine models it.
struct holder_info;

void FreeHolderInfo(holder_info* info);
