// Private profile (INI) files with the Windows "A" functions' behaviour: a line "[section]",
// then lines "key=value"; sections and keys are found without regard to case, blanks around keys
// and values are dropped, and so is one pair of matching quotes around a value. Lines beginning
// with ";" are comments. A file name without a folder is taken in the current folder (the
// program names its command files ".\NAME.INI"; there is no Windows folder here).
#pragma once

#include <cstdint>
#include <string_view>

namespace kolu::os {

// GetPrivateProfileString. With section null: the section names; with key null: the section's
// key names; each name followed by a NUL and the list by a second NUL. Otherwise the key's value,
// or the default (null means "") without its trailing blanks when the key or the file is missing.
// A value longer than the buffer is cut to size - 1 characters and size - 1 is returned; a list
// that does not fit is cut, ends with two NULs, and size - 2 is returned. Otherwise the result is
// the number of characters written, without the last NUL.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 uint32_t size, std::string_view file);
// GetPrivateProfileSectionNames: the section names, as the list above.
uint32_t GetPrivateProfileSectionNames(char* buffer, uint32_t size, std::string_view file);
// WritePrivateProfileString: sets the key's value, creating the file and the section when
// missing (a new section goes at the end, a new key after the section's last line); with value
// null the key is removed, with key null the whole section.
bool WritePrivateProfileString(const char* section, const char* key, const char* value, std::string_view file);

}  // namespace kolu::os
