// The user table's two encodings: CRYPT, the reversible scrambling of user ids, and the salted,
// slow hash that PASSWD holds in place of a scrambled password.
#pragma once

#include <string>

#include "runtime/value.h"

// Scrambles or unscrambles (it is its own inverse): a text byte by byte, keeping its length; a
// number to its negative; an empty value (no value, blanks only, zero) and any other value
// unchanged.
kolu::Value CRYPT(const kolu::Value& x);

namespace kolu {

// The 20 characters PASSWD stores for a password (trailing blanks do not count); a new random
// salt each time, so two users with one password store different texts.
std::string PasswordHash(const std::string& password);
// Whether the password is the one a stored PASSWD was made from. A stored text that is no hash
// of this kind matches nothing.
bool PasswordMatches(const std::string& password, const std::string& stored);

}  // namespace kolu
