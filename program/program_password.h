#pragma once
// The start-up password of the desktop program, kept in the machine-wide settings as value
// "Password" of section "MAIN". What is stored is never the password: it is either the word
// "none" (no password is set) or a yescrypt string in the modular-crypt form ("$y$...", as the
// system keeps login passwords), salted afresh each time it is written. An entry is checked by
// hashing it with the stored salt and comparing in constant time. A password text lives no longer
// than a call here needs it: the bytes made from it are wiped before they are freed.
#include <string>

#include "app/wstring.h"

class FXKMachineRegistry;

namespace program_password {

// The stored value that says no password is set.
inline constexpr char kNoPassword[] = "none";

enum class State {
  kNone,      // no password: the stored word, or no value at all while the machine file is absent or readable
  kSet,       // a yescrypt string is stored
  kUnusable,  // something else is stored, or the machine file is there but cannot be read: no entry matches
};

struct Stored {
  State state = State::kNone;
  std::string value;  // the stored text as it is (UTF-8)
};

// What the machine-wide settings hold.
Stored read(const FXKMachineRegistry& registry);
// Stores the hash of `password`, or the no-password word when it is empty; false when the hash
// cannot be made or the settings cannot be written (nothing changed then).
bool write(FXKMachineRegistry& registry, const FXWString& password);

// The modular-crypt yescrypt string of a password with a fresh salt; empty on failure.
std::string hash(const FXWString& password);
// Whether the entry opens what is stored: with no password only an empty entry does, with a hash
// only a non-empty entry that hashes to it, with anything else nothing.
bool matches(const FXWString& entry, const Stored& stored);
// The classification of one stored text.
State classify(const std::string& value);

}  // namespace program_password
