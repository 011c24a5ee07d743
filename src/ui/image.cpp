// TImage and the image functions LOADIMG, PAINTIMG and SAVEIMG. Images are decoded and encoded
// with Qt; files are read and written through the platform's file layer (Windows paths).
#include "ui/image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <array>
#include <cstring>

#include "platform/kit/resources.h"
#include "platform/os/file.h"
#include "ui/gifwriter.h"

namespace {

// Reads the whole file from offset 0 into data, sized from the file's length beforehand. It
// returns false when the file cannot be opened, its size is negative, or fewer bytes than that
// size are read.
bool ReadWholeFile(const std::string& cFile, QByteArray& data) {
    kolu::os::File f;
    if (!f.open(cFile, kolu::os::Access::Read, kolu::os::Share::DenyNone)) return false;
    const int64_t size = f.size();
    if (size < 0) return false;
    data.resize(qsizetype(size));
    return f.readAt(data.data(), size_t(size), 0) == size;
}

// Creates or truncates cFile and writes all of data at offset 0. It returns false if the open
// fails or the write reports failure.
bool WriteWholeFile(const std::string& cFile, const QByteArray& data) {
    kolu::os::File f;
    if (!f.open(cFile, kolu::os::Access::Write, kolu::os::Share::DenyWrite, kolu::os::Disposition::CreateAlways))
        return false;
    return f.writeAt(data.constData(), size_t(data.size()), 0);
}

// The extension of the file-name part, upper-cased, without the dot ("" when none).
std::string Extension(const std::string& cFile) {
    // The colon counts as a separator so that a drive prefix such as "C:photo.png" is not taken as
    // part of the name.
    const size_t slash = cFile.find_last_of("\\/:");
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = cFile.rfind('.');
    // A dot that lies before the name part belongs to a directory: "C:\v1.2\photo" gives "", while
    // "C:\v1.2\photo.png" gives "PNG".
    if (dot == std::string::npos || dot < name) return "";
    std::string ext = cFile.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return ext;
}

}  // namespace

TImage::TImage() { cClsName = "TImage"; }

TImage::~TImage() {
    if (hImg) DeleteObject(hImg);
    if (hBitmap) DeleteObject(hBitmap);
}

TImage* TImage::ReDefine(int nId, TWindow* oDlg, const std::string& cResName, const std::string& cImgFile,
                         kolu::Value bLClicked, kolu::Value bRClicked, bool lAdjust, TCursor* oCursor,
                         kolu::Value bWhen, kolu::Value bValid) {
    auto* o = new TImage;
    o->nId = nId;
    o->oWnd = oDlg;
    o->bLClicked = std::move(bLClicked);
    o->bRClicked = std::move(bRClicked);
    o->lAdjust = lAdjust;
    o->oCursor = oCursor;
    o->bWhen = std::move(bWhen);
    o->bValid = std::move(bValid);
    // When both are given, the resource bitmap is loaded first and then deleted in favour of the
    // file's image, so the file wins.
    if (!cResName.empty()) o->hImg = LoadBitmap(cResName);
    if (!cImgFile.empty()) {
        o->cImgFile = cImgFile;
        if (o->hImg) DeleteObject(o->hImg);
        o->hImg = LOADIMG(cImgFile);
    }
    Register("TImage", CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS);
    oDlg->DefControl(o);
    return o;
}

TImage* TImage::Define(const std::string& cResName) {
    if (hBitmap) DeleteObject(hBitmap);
    hBitmap = LoadBitmap(cResName);
    return this;
}

kolu::Value TImage::Paint() {
    DispBegin();
    // The window's own erase: its class background under the image.
    CallWindowProc(nOldProc, hWnd, WM_ERASEBKGND, WPARAM(hDC), 0);
    if (hImg) {
        // With lAdjust the image is stretched to the control's size; otherwise the zero size draws
        // it at its own size.
        if (lAdjust)
            PAINTIMG(hDC, hImg, 0, 0, nWidth(), nHeight());
        else
            PAINTIMG(hDC, hImg, 0, 0);
    }
    DispEnd();
    return {};
}

kolu::Value TImage::EraseBkGnd(HDC) { return 1; }

// hImg is reset to 0 so that the destructor does not delete the same handle a second time. hBitmap
// is released only by the destructor.
void TImage::End() {
    if (hImg) {
        DeleteObject(hImg);
        hImg = 0;
    }
    TControl::End();
}

// An empty name keeps the current image. A file that fails to load still deletes the old bitmap
// and leaves hImg at 0.
void TImage::LoadImage(const std::string& cFile) {
    if (cFile.empty()) return;
    if (hImg) DeleteObject(hImg);
    hImg = LOADIMG(cFile);
}

// The source is always cImgFile, the file given to ReDefine, even after LoadImage has shown
// another file.
bool TImage::SaveImage(const std::string& cTarget) { return SAVEIMG(cImgFile, cTarget); }

HBITMAP LOADIMG(const std::string& cFile) {
    QByteArray data;
    if (cFile.empty() || !ReadWholeFile(cFile, data)) return 0;
    QImage img;
    if (!img.loadFromData(data) || img.isNull()) return 0;
    // Every image is normalised to a 32-bit format, with alpha only when the source has an alpha
    // channel, before it becomes a bitmap.
    img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return kolu::kit::BitmapFromImage(img);
}

void PAINTIMG(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, int nWidth, int nHeight) {
    if (!hBitmap) return;
    if (HasAlpha(hBitmap))
        DrawAlpha(hDC, hBitmap, nRow, nCol, nWidth, nHeight);
    else
        DrawBitmap(hDC, hBitmap, nRow, nCol, nWidth, nHeight);
}

bool SAVEIMG(const std::string& cSource, const std::string& cTarget) {
    // Order matters: the first entry that begins with the extension wins.
    static const std::array<const char*, 5> aExt = {"BMP", "JPG", "GIF", "TIF", "PNG"};
    const std::string ext = Extension(cTarget);
    const char* format = nullptr;
    for (const char* e : aExt)
        if (std::strncmp(e, ext.c_str(), ext.size()) == 0 && ext.size() <= 3) {
            format = e;
            break;
        }
    QByteArray data;
    if (!ReadWholeFile(cSource, data)) return false;
    // An extension that names none of the formats (JPEG, TIFF, ...) saves nothing.
    if (!format) return false;
    QImage img;
    if (!img.loadFromData(data) || img.isNull()) return false;
    QByteArray out;
    // Qt has no GIF writer, so GIF output goes through EncodeGif.
    if (std::strcmp(format, "GIF") == 0) {
        out = kolu::EncodeGif(img);
    } else {
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        const char* qtFormat = std::strcmp(format, "TIF") == 0 ? "TIFF" : format;
        if (!img.save(&buffer, qtFormat)) return false;
    }
    // An empty encoding, for example from EncodeGif, returns false without creating the target.
    return !out.isEmpty() && WriteWholeFile(cTarget, out);
}
