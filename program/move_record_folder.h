#pragma once
// Where the program keeps the progress records of its crash-safe moves, handed down to the moves
// at its start: the moves themselves never guess a folder.
#include <string>

// Beside the toolkit's settings of the program in the home folder:
// <home>/.foxrc/Kestrin/Tabulon.moves. Empty without a home folder (null or empty).
std::string MoveRecordFolderIn(const char* home);
// The folder for $HOME handed down to the moves (none without a home folder, so that a move that
// needs a record is refused before it writes). Each program's start calls it before the engine
// looks for the records a crash left.
void HandDownMoveRecordFolder();
