// Fonts and brushes over GDI handles.
#include "platform/kit/font.h"

#include "platform/kit/dc.h"

// An explicit weight wins over bold; lBold is also set by a weight of 600 or more, so weight 700
// with bold false still reads as bold.
TFont::TFont(const std::string& face, int width, int height, bool bold, bool italic, bool underline, int weight)
    : cFaceName(face), nWidth(width), nHeight(height), nWeight(weight ? weight : bold ? FW_BOLD : FW_NORMAL),
      lBold(bold || weight >= 600), lItalic(italic), lUnderline(underline) {
    hFont = CreateFont(height, width, 0, 0, nWeight, italic, underline, false, 0, 0, 0, 0, 0, face);
}
TFont::~TFont() {
    if (hFont) DeleteObject(hFont);
}
void TFont::End() {
    // The handle is freed at the last reference and zeroed, so the destructor skips it.
    if (--nCount <= 0 && hFont) {
        DeleteObject(hFont);
        hFont = 0;
    }
}

std::string GETSYSFONT() { return "MS Sans Serif"; }

TBrush::TBrush(COLORREF c) : nRGBColor(c) { hBrush = CreateSolidBrush(c); }
TBrush::~TBrush() {
    if (hBrush) DeleteObject(hBrush);
}
