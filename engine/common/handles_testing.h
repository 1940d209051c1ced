#pragma once
// For tests only (production code does not include this; the body is in engine/testing/, which
// programs never link): the live texts of each lifetime, for tests of ownership.
#include <cstddef>

struct handle_counts {
  size_t answered, given, owned, names, objects;
};
handle_counts CountHandles();
