#pragma once
// For tests only (production code does not include this; the bodies are in engine/testing/,
// which programs never link): how many checkpoints are kept; and replays without them (the ones
// kept stay), to compare a replay from a checkpoint with the full one.
#include <cstdint>

uint32_t CheckpointCount();
void SetCheckpointsEnabled(bool on);
