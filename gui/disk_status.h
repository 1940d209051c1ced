#pragma once
// Why the engine will never write a disk, as the views show it beside the disk and on its
// partitions: a table it does not trust (a GPT, a broken chain of logical partitions, entries that
// share sectors, a dynamic disk, a disk overlay), a move on it that may have been cut short with
// no record the start could use, or a disk open for reading only.
#include "app/wstring.h"

class FXKBrowserItem;

// The reason for the item's disk (the item a disk or a holder on it); empty when the engine may
// write it or the item is of no disk.
FXWString neverWrittenText(const FXKBrowserItem* item);
// The name with the item's reason after it, or the name alone.
FXWString withNeverWrittenText(const FXWString& name, const FXKBrowserItem* item);
