#pragma once
// The commit: the journal carried out on the disks, step by step, with operation_runner::Commit
// (engine/context.h). The result is read with ENGINE_ERROR afterwards.
#include "engine/common/context.h"
