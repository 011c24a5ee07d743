// TImage: a template control showing a bitmap resource or an image file, at its own size or
// stretched; and the image functions the printer and the main window use as well.
#pragma once

#include <string>

#include "platform/kit/control.h"
#include "platform/kit/dc.h"

class TImage : public TControl {
public:
    TImage();
    ~TImage() override;

    // Binds the template control nId of oDlg. With both a resource and a file, the file is shown.
    static TImage* ReDefine(int nId, TWindow* oDlg, const std::string& cResName = "", const std::string& cImgFile = "",
                            kolu::Value bLClicked = {}, kolu::Value bRClicked = {}, bool lAdjust = false,
                            TCursor* oCursor = nullptr, kolu::Value bWhen = {}, kolu::Value bValid = {});
    TImage* Define(const std::string& cResName);

    kolu::Value Paint() override;
    kolu::Value EraseBkGnd(HDC hDC) override;
    void End();
    // Shows another file (not repainted until the next paint); cImgFile is kept.
    void LoadImage(const std::string& cFile);
    bool SaveImage(const std::string& cTarget);

    std::string cImgFile;
    HBITMAP hImg = 0;
    bool lAdjust = false;
    HBITMAP hBitmap = 0;
};

// An image file of any format Qt decodes (BMP, JPEG, GIF, TIFF, PNG, ICO, ...) as a bitmap that
// keeps its alpha channel; 0 when the file is missing or cannot be decoded.
HBITMAP LOADIMG(const std::string& cFile);
// Draws the bitmap at (nCol, nRow), stretched when a size is given; alpha-blended when the bitmap
// has an alpha channel, opaque otherwise.
void PAINTIMG(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, int nWidth = 0, int nHeight = 0);
// Re-encodes cSource into cTarget in the format its extension names (BMP, JPG, GIF, TIF, PNG, the
// first that begins with it; none: BMP). False when the source is missing, the extension names none
// of them, or the file could not be written.
bool SAVEIMG(const std::string& cSource, const std::string& cTarget);
