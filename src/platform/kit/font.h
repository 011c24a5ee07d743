// TFont and TBrush: the kit's font and brush objects over GDI handles.
#pragma once

#include <string>

#include "platform/kit/dc.h"

// A font by face (Windows-1252), height in pixels (negative: character height) and weight.
// "MS Sans Serif", "Arial" and "Courier New" map to their metric twins of the Liberation fonts.
class TFont {
public:
    TFont(const std::string& cFaceName, int nWidth, int nHeight, bool lBold = false, bool lItalic = false,
          bool lUnderline = false, int nWeight = 0);
    ~TFont();
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;
    static TFont* New(const std::string& cFaceName, int nWidth, int nHeight, bool lBold = false,
                      bool lItalic = false) { return new TFont(cFaceName, nWidth, nHeight, lBold, lItalic); }
    void End();
    HFONT hFont = 0;
    std::string cFaceName;
    int nWidth = 0, nHeight = 0, nWeight = FW_NORMAL;
    bool lBold = false, lItalic = false, lUnderline = false;
    int nCount = 1;  // references held by windows
};

// The kit's system face ("MS Sans Serif").
std::string GETSYSFONT();

class TBrush {
public:
    explicit TBrush(COLORREF nRGBColor);
    ~TBrush();
    TBrush(const TBrush&) = delete;
    TBrush& operator=(const TBrush&) = delete;
    HBRUSH hBrush = 0;
    COLORREF nRGBColor = 0;
};
