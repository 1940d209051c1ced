#pragma once
// The checkpoints kept and the switch that allows them, shared by checkpoint.cpp and the test
// controls (engine/testing/), which count them and turn them off. Nothing else includes this.
#include <memory>
#include <vector>

namespace checkpoint_store {

struct model_checkpoint;
extern std::vector<std::unique_ptr<model_checkpoint>> checkpoints;
extern bool enabled;

}  // namespace checkpoint_store
