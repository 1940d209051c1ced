// tabulon: the desktop partition manager.
#include <cstdio>

#include "program/application.h"
#include "app/catalog.h"

int main(int argc, char** argv) {
  // Every text the program shows comes from the catalog: without it nothing can be said, so the
  // program ends before any window exists.
  if (!initMessageCatalog()) {
    std::fprintf(stderr, "%s: the message catalog sectro.msg is missing or damaged\n", argv[0]);
    return 3;
  }
  return programMain(argc, argv);
}
