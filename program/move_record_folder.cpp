/*
 * Builds the folder path from the home folder and passes it, or an empty string, to
 * SetMoveRecordFolder.
 */
#include "program/move_record_folder.h"

#include <cstdlib>

#include "generic/move/move_record.h"

std::string MoveRecordFolderIn(const char* home) {
  if (!home || !*home) return {};
  return std::string(home) + "/.foxrc/Kestrin/Tabulon.moves";
}

void HandDownMoveRecordFolder() { resizer::SetMoveRecordFolder(MoveRecordFolderIn(std::getenv("HOME"))); }
