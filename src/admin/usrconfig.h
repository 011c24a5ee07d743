// The user table USERS: ids scrambled by CRYPT (index order), passwords stored as salted hashes,
// levels 1 to 9; its configuration forms and its index.
#pragma once

#include <string>

#include "engine/table.h"

// Creates the table and its index when missing and shows the users' list; lFirst: only while the
// table has no visible row; lIndexOnly: only rebuilds the index, when the table exists.
void USRCONFIG(bool lFirst = false, bool lIndexOnly = false);
// The add (true) or modify (false) form for the current row of USERS, open in the current slot.
void UTENTE(bool lAdd);
// Whether a row with the plain id cId exists (USERS current, its order open).
bool DUP(const std::string& cId);
// Builds "USERS.NTX" anew, holding the table exclusively; ends the program when it cannot.
void CREAINDICE();

namespace kolu {
// USERID C 20, PASSWD C 20, LEVEL N 1.
const db::Structure& UserTableStructure();
// The form "CFGUTENTI" over USERS, open with its order in the current slot.
void UserList();
}  // namespace kolu
