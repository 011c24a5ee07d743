// Windows metafiles on disk: the recording context that writes one (16-bit WMF, see wmf.h) and
// the player that plays one into any device context under that context's mapping, so that a page
// recorded in a printer's units fills a window or another printer when the mapping scales it.
#pragma once

#include <string>

#include "platform/kit/dc.h"

// A recording context that writes the metafile to cFile (a Windows path; the file is created at
// once). 0 when the file cannot be created. Measures (text widths) are the screen's.
HDC CREATEMETAFILE(const std::string& cFile);
// Finishes the recording and writes the file; the metafile's handle, 0 when the file could not
// be written (the context is freed either way).
HANDLE CLOSEMETAFILE(HDC hDC);
bool DELETEMETAFILE(HANDLE hMeta);

// Reads a metafile file, checking every record; 0 when it cannot be read or is damaged (the
// reason: MetaFileError()).
HANDLE GetMetaFile(const std::string& cFile);
// The metafile's bytes.
std::string GetMetaFileBits(HANDLE hMeta);
// A playable copy of metafile bytes (the enhanced metafile of the system's bridge); 0 when damaged.
HANDLE SetWinMetaFileBits(const std::string& bits);
bool DeleteMetaFile(HANDLE hMeta);
bool DeleteEnhMetaFile(HANDLE hMeta);
// The bounds of what the metafile draws, in its logical units; false for no metafile.
bool GetEnhMetaFileBounds(HANDLE hMeta, RECT* rc);
// Plays the metafile into the context in its own logical units under the context's mapping; the
// context's objects, colours and modes are as before afterwards.
bool PlayEnhMetaFile(HDC hDC, HANDLE hMeta);

namespace kolu::kit {
// Why the last GetMetaFile or SetWinMetaFileBits failed (English).
std::string MetaFileError();
// The Windows error of the last CREATEMETAFILE or CLOSEMETAFILE that failed.
int MetaFileOsError();
}  // namespace kolu::kit
