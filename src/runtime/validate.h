// Validity tests a form can use for a field: pure, no messages, no state.
#pragma once

#include <string_view>

bool ISCOD(std::string_view text);     // Italian fiscal code (16 characters), else ISIVA of the text
bool ISIVA(std::string_view text);     // Italian VAT number: 11 digits with the check digit
bool ISIBAN(std::string_view text);    // Italian IBAN: 27 characters once trimmed, ISO 13616 check
bool ISEMAIL(std::string_view text);   // the shape of an e-mail address
bool LFNFNAME(std::string_view text);  // a name usable as a Windows file name
