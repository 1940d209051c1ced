#pragma once
// A help opener for tests: instead of starting a browser it keeps each address it was given.
#include <string>
#include <vector>

namespace tabulon::test {

// The addresses given to RecordHelp, oldest first; a test clears them before it presses help.
std::vector<std::string>& OpenedHelp();
// Keeps the address and answers that the help opened (the signature of setHelpOpener).
bool RecordHelp(const std::string& url);

}  // namespace tabulon::test
