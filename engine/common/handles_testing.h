#pragma once
// For tests only (production code does not include this): the live texts of each lifetime, for
// tests of ownership.
#include <cstddef>

struct handle_counts {
  size_t answered, given, owned, names, objects;
};
handle_counts CountHandles();
