// The kit's file-name helpers: the program's own path and the parts of a file name.
#pragma once

#include <string>

// The full path of the running program's executable; the instance handle is accepted for the
// callers' sake (there is one module).
std::string GETMODULEFILENAME(long hInstance = 0);
// The name without its folder and its extension: "C:\KOLU\KOLU.EXE" -> "KOLU".
std::string CFILENOEXT(const std::string& cPath);
// The extension of the name without the dot, "" when it has none; a dot in a folder name is no
// extension: "C:\A.B\FILE" -> "".
std::string CFILEEXT(const std::string& cPath);
