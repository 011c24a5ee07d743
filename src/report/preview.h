// The print preview: the pages a TPrinter recorded, one at a time, whole or zoomed, in a maximized
// window of their own, with printing on any printer for a page range and a number of copies.
// TMetaFile is its page view; WMF2EMF, PLAYEMF and DELETENHMETAFILE bridge the page files and the
// playable metafiles.
#pragma once

#include <memory>
#include <string>

#include "platform/kit/control.h"
#include "runtime/value.h"

class TPrinter;
class TScrollBar;
class TCursor;
class TFont;
class TBar;

class TMetaFile : public TControl {
public:
    static TMetaFile* New(int nTop, int nLeft, int nWidth, int nHeight, const std::string& cFile, TWindow* oWnd,
                          int nLogWidth, int nLogHeight);
    void End();
    kolu::Value Paint() override;
    kolu::Value EraseBkGnd(HDC hDC) override;
    // Frees the page shown and loads cFile; a page that cannot be read shows white, after a message.
    void SetFile(const std::string& cFile);
    kolu::Value KeyDown(int nKey, long nFlags) override;
    kolu::Value LButtonDown(int nRow, int nCol, int nKeyFlags) override;
    kolu::Value MouseWheel(int nKeys, int nDelta, int nXPos, int nYPos) override;
    kolu::Value GetDlgCode(int) override { return DLGC_WANTALLKEYS; }

    int nPixelWidth = 0, nPixelHeight = 0;
    // The logical size shown (the window extent), in the recording printer's units.
    int nLogWidth = 0, nLogHeight = 0;
    int nXOrig = 0, nYOrig = 0;
    HANDLE hMeta = 0;
    kolu::Value bKeyDown2, bWheel, bClick;  // the preview's handlers
};

class TPreview {
public:
    // Builds and shows the preview, runs until it is closed, then ends the printer object.
    static void New(TPrinter* oDevice, bool lNoPrint);
    void Resize();
    void CheckKey(int nKey, bool lKeyboard = false);
    void ChkScroll(int nKey);
    void ChkWheel(int nDelta);
    void Zoom(const kolu::Value& nRow = {}, const kolu::Value& nCol = {});
    void Print();
    static void HideAll(HWND h);
    static void ShowAll(HWND h);
    // Prints pages nFrom to nTo, nCopies times collated, on the printer named cPrn (the recording
    // printer's own context when it is the recording printer).
    void PrintPages(const std::string& cPrn, int nFrom, int nTo, int nCopies);

    TPrinter* oDevice = nullptr;
    TMetaFile* oMeta = nullptr;
    int nPage = 1;
    bool lZoom = false;
    TScrollBar* oVScroll = nullptr;
    TScrollBar* oHScroll = nullptr;
    TCursor* oCursor = nullptr;
    int nMaxWidth = 0;
    TWindow* oWnd = nullptr;
    TBar* oBar = nullptr;
    TFont* oFont = nullptr;
    HWND hWndCaller = 0;
    bool lClosed = false;
    int nPages() const;

    // Tests: called once the preview shows, inside its loop.
    static void SetShownHook(std::function<void(TPreview*)> hook);
};

HANDLE WMF2EMF(const std::string& cFile);
void PLAYEMF(HDC hDC, HANDLE hMeta);
void DELETENHMETAFILE(HANDLE hMeta);
