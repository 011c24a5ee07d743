// The recording context (every call on it becomes a WMF record) and the player (every record
// becomes the same call on the target context). Objects are written when first selected: the
// recorder keeps the slot each GDI object took in the file's object table.
#include "platform/kit/metafile.h"

#include <QImage>
#include <memory>
#include <unordered_map>

#include "platform/kit/kit_private.h"
#include "platform/kit/wmf.h"
#include "platform/os/file.h"

namespace kolu::kit {

namespace {

std::string g_metaError;
int g_metaOsError = 0;

// Keeps the low three bytes of the COLORREF and drops the top one; for example, 0x02FF8040 becomes
// 0xFF8040.
uint32_t Rgb(COLORREF c) { return c & 0xFFFFFF; }

// Attached to a context by CREATEMETAFILE: each drawing call on that context appends a record to
// w, and the open file receives w's bytes only in CLOSEMETAFILE.
class Recorder : public DcRecorder {
public:
    kolu::os::File file;
    wmf::Writer w;
    // Maps a GDI handle to its slot in the file's object table, so an object is created in the
    // file once and later selections of the same handle reuse the slot.
    std::unordered_map<HGDIOBJ, int> objSlots;
    int brushSlot = -1;  // the brush selected, -1 while the default one is

    // Returns the cached slot, or describes the object through GdiInfoOf and writes a create
    // record of the matching kind. Unknown handles and types other than font, pen and brush give
    // -1 and are not cached, so each later call tries again.
    int Slot(HGDIOBJ h) {
        if (auto it = objSlots.find(h); it != objSlots.end()) return it->second;
        GdiInfo g;
        if (!GdiInfoOf(h, &g)) return -1;
        int slot = -1;
        switch (g.type) {
        case OBJ_FONT: {
            wmf::LogFont f;
            // WMF font fields are 16-bit, so the sizes are narrowed; values outside the int16_t
            // range wrap.
            f.height = int16_t(g.fontHeight);
            f.width = int16_t(g.fontWidth);
            f.weight = int16_t(g.fontWeight);
            f.italic = g.italic;
            f.underline = g.underline;
            f.strikeOut = g.strikeOut;
            f.face = g.face;
            slot = w.CreateFont(f);
            break;
        }
        case OBJ_PEN: slot = w.CreatePen(g.null ? PS_NULL : g.penStyle, g.penWidth, Rgb(g.color)); break;
        // Style 1 marks a null brush and 0 a solid one; DcSink::CreateBrush reads 1 back as the
        // stock null brush and anything else as a solid brush, so the two must stay in step.
        case OBJ_BRUSH: slot = w.CreateBrush(g.null ? 1 : 0, Rgb(g.color)); break;
        default: return -1;
        }
        objSlots.emplace(h, slot);
        return slot;
    }

    // An object Slot cannot place is dropped without a record. The brush's slot is remembered so
    // that FillRect can put it back after its own brush.
    void SelectObject(HGDIOBJ h) override {
        int s = Slot(h);
        if (s < 0) return;
        w.SelectObject(s);
        GdiInfo g;
        if (GdiInfoOf(h, &g) && g.type == OBJ_BRUSH) brushSlot = s;
    }
    void SetTextColor(COLORREF c) override { w.SetTextColor(Rgb(c)); }
    void SetBkColor(COLORREF c) override { w.SetBkColor(Rgb(c)); }
    void SetBkMode(int mode) override { w.SetBkMode(mode); }
    void SetTextAlign(UINT align) override { w.SetTextAlign(int(align)); }
    void SetTextJustification(int extra, int count) override { w.SetTextJustification(extra, count); }
    void SetMapMode(int mode) override { w.SetMapMode(mode); }
    void SetWindowOrg(int x, int y) override { w.SetWindowOrg(x, y); }
    void SetWindowExt(int x, int y) override { w.SetWindowExt(x, y); }
    void MoveTo(int x, int y) override { w.MoveTo(x, y); }
    void LineTo(int x, int y) override { w.LineTo(x, y); }
    void Rectangle(int l, int t, int r, int b) override { w.Rectangle(l, t, r, b); }
    void ExtTextOut(int x, int y, UINT options, const RECT* rc, const std::string& text) override {
        if (rc) {
            // The clip or opaque rectangle is narrowed to 16-bit coordinates.
            wmf::Rect16 r{int16_t(rc->left), int16_t(rc->top), int16_t(rc->right), int16_t(rc->bottom)};
            w.ExtTextOut(x, y, int(options), &r, text);
        } else {
            // With no rectangle written, ~6 clears ETO_OPAQUE (2) and ETO_CLIPPED (4), both of
            // which refer to a rectangle.
            w.ExtTextOut(x, y, int(options) & ~6, nullptr, text);
        }
    }
    // A fill is the brush selected for a pattern copy of the rectangle, then the brush before it.
    void FillRect(const RECT& rc, HBRUSH brush) override {
        int s = Slot(brush);
        if (s < 0) return;
        // While the default brush is still selected, the white stock brush stands in as the one to
        // restore.
        int before = brushSlot >= 0 ? brushSlot : Slot(GetStockObject(WHITE_BRUSH));
        w.SelectObject(s);
        // The width and height come from the corners; for example, (10,20)-(110,70) writes
        // PatBlt(10, 20, 100, 50) with the PATCOPY raster operation.
        w.PatBlt(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, 0x00F00021);
        w.SelectObject(before);
    }
    // Writes nothing for a null image. Otherwise the image is converted to 32-bit RGB and copied
    // row by row into one packed width × height array, because scan lines are read through
    // constScanLine rather than as one block.
    void Bitmap(int x, int y, int width, int height, const QImage& image, DWORD rop) override {
        if (image.isNull()) return;
        QImage img = image.convertToFormat(QImage::Format_RGB32);
        wmf::Pixels px;
        px.width = img.width();
        px.height = img.height();
        // The product is taken in size_t so that large images do not overflow int.
        px.argb.resize(size_t(px.width) * px.height);
        for (int row = 0; row < px.height; ++row) {
            const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(row));
            std::copy(line, line + px.width, px.argb.begin() + size_t(row) * px.width);
        }
        w.StretchDib(x, y, width, height, px, rop);
    }
};

struct Meta {
    std::string bits;
    // The result of wmf::Parse over bits; playback reads this, not the raw bytes.
    wmf::Metafile parsed;
    bool enhanced = false;
};
// Owns each metafile by its handle; GetMetaFileBits and PlayEnhMetaFile look the handle up here.
std::unordered_map<HANDLE, std::shared_ptr<Meta>> g_metas;
HANDLE g_nextMeta = 0x7A0000;

HANDLE NewMeta(std::shared_ptr<Meta> m) {
    // The pre-increment makes the first handle 0x7A0004 and the next 0x7A0008; handles are never
    // reused.
    HANDLE h = g_nextMeta += 4;
    g_metas.emplace(h, std::move(m));
    return h;
}
// Null for a handle that was never issued or has been erased; the pointer stays valid until the
// entry is erased.
Meta* MetaOf(HANDLE h) {
    auto it = g_metas.find(h);
    return it == g_metas.end() ? nullptr : it->second.get();
}

// Playing into a context: every record becomes the kit's own call on it.
class DcSink : public wmf::Sink {
public:
    // Saves the context's current font, pen, brush, colours, background mode and alignment so that
    // the destructor can restore them once playing ends.
    explicit DcSink(HDC h) : hDC(h) {
        font0 = GetCurrentObject(h, OBJ_FONT);
        pen0 = GetCurrentObject(h, OBJ_PEN);
        brush0 = GetCurrentObject(h, OBJ_BRUSH);
        text0 = GetTextColor(h);
        bk0 = GetBkColor(h);
        mode0 = GetBkMode(h);
        align0 = GetTextAlign(h);
    }
    // Reselects the saved objects and modes; justification was not saved, so it is reset to none.
    ~DcSink() override {
        ::SelectObject(hDC, font0);
        ::SelectObject(hDC, pen0);
        ::SelectObject(hDC, brush0);
        ::SetTextColor(hDC, text0);
        ::SetBkColor(hDC, bk0);
        ::SetBkMode(hDC, mode0);
        ::SetTextAlign(hDC, align0);
        ::SetTextJustification(hDC, 0, 0);
    }
    // Created objects are returned as long so that the wmf player can keep them in its own object
    // table and hand them back to Select and Delete.
    long CreateFont(const wmf::LogFont& f) override {
        return long(::CreateFont(f.height, f.width, f.escapement, f.orientation, f.weight, f.italic, f.underline,
                                 f.strikeOut, f.charSet, f.outPrecision, f.clipPrecision, f.quality, f.pitchAndFamily,
                                 f.face));
    }
    long CreatePen(int style, int width, uint32_t color) override { return long(::CreatePen(style, width, color)); }
    long CreateBrush(int style, uint32_t color, int) override {
        return style == 1 ? long(GetStockObject(NULL_BRUSH)) : long(CreateSolidBrush(color));
    }
    void Select(long h) override { ::SelectObject(hDC, HGDIOBJ(h)); }
    void Delete(long h) override {
        // An object still selected is replaced by the context's own first.
        for (auto [type, orig] : {std::pair{OBJ_FONT, font0}, {OBJ_PEN, pen0}, {OBJ_BRUSH, brush0}})
            if (GetCurrentObject(hDC, type) == HGDIOBJ(h)) ::SelectObject(hDC, orig);
        // The loop above runs first so that the context never keeps a deleted handle selected.
        DeleteObject(HGDIOBJ(h));
    }
    void SetTextColor(uint32_t c) override { ::SetTextColor(hDC, c); }
    void SetBkColor(uint32_t c) override { ::SetBkColor(hDC, c); }
    void SetBkMode(int m) override { ::SetBkMode(hDC, m); }
    void SetTextAlign(int a) override { ::SetTextAlign(hDC, UINT(a)); }
    void SetTextJustification(int extra, int count) override { ::SetTextJustification(hDC, extra, count); }
    void MoveTo(int x, int y) override { MoveToEx(hDC, x, y); }
    void LineTo(int x, int y) override { ::LineTo(hDC, x, y); }
    void Rectangle(int l, int t, int r, int b) override { ::Rectangle(hDC, l, t, r, b); }
    void ExtTextOut(int x, int y, int options, const wmf::Rect16* rc, const std::string& text) override {
        if (rc) {
            RECT r{rc->left, rc->top, rc->right, rc->bottom};
            ::ExtTextOut(hDC, x, y, UINT(options), &r, text);
        } else {
            ::ExtTextOut(hDC, x, y, UINT(options), nullptr, text);
        }
    }
    // The raster operation is ignored, and the rectangle is filled with the current brush; this
    // matches how Recorder writes a fill as a pattern copy between brush selections.
    void PatBlt(int x, int y, int w, int h, uint32_t) override {
        RECT r{x, y, x + w, y + h};
        ::FillRect(hDC, &r, HBRUSH(GetCurrentObject(hDC, OBJ_BRUSH)));
    }
    void StretchDib(int x, int y, int w, int h, const wmf::Pixels& px, uint32_t rop) override {
        // Rebuilds the image from the packed rows that Recorder::Bitmap wrote, draws it as a
        // temporary bitmap, then deletes the bitmap.
        QImage img(px.width, px.height, QImage::Format_RGB32);
        for (int row = 0; row < px.height; ++row)
            std::copy(px.argb.begin() + size_t(row) * px.width, px.argb.begin() + size_t(row + 1) * px.width,
                      reinterpret_cast<QRgb*>(img.scanLine(row)));
        HBITMAP b = BitmapFromImage(img);
        DrawBitmap(hDC, b, y, x, w, h, rop);
        DeleteObject(b);
    }

private:
    HDC hDC;
    HGDIOBJ font0, pen0, brush0;
    COLORREF text0, bk0;
    int mode0;
    UINT align0;
};

}  // namespace

std::string MetaFileError() { return g_metaError; }
int MetaFileOsError() { return g_metaOsError; }

}  // namespace kolu::kit

using namespace kolu::kit;

// Opens the file at once with CreateAlways and DenyWrite sharing. On failure, the OS error is kept
// for MetaFileOsError and the recorder is dropped; on success, the recorder is handed to a new
// device context.
HDC CREATEMETAFILE(const std::string& cFile) {
    auto rec = std::make_shared<Recorder>();
    if (!rec->file.open(cFile, kolu::os::Access::ReadWrite, kolu::os::Share::DenyWrite, kolu::os::Disposition::CreateAlways)) {
        g_metaOsError = rec->file.lastError();
        return 0;
    }
    return NewDeviceDc(nullptr, rec);
}

HANDLE CLOSEMETAFILE(HDC hDC) {
    // Only contexts made by CREATEMETAFILE carry a Recorder; any other context gives 0 and is left
    // alone.
    auto* rec = dynamic_cast<Recorder*>(DcRecorderOf(hDC));
    if (!rec) return 0;
    auto m = std::make_shared<Meta>();
    m->bits = rec->w.Finish();
    // The file is truncated before the bytes are written at offset 0, and the write runs only if
    // the truncation succeeded.
    bool ok = rec->file.truncate(0) && rec->file.writeAt(m->bits.data(), m->bits.size(), 0);
    if (!ok) g_metaOsError = rec->file.lastError();
    rec->file.close();
    // The file is closed and the context freed before ok is tested, so both happen whether or not
    // the write worked.
    DeleteDC(hDC);
    if (!ok) return 0;
    std::string why;
    // The finished bytes are parsed so that the new handle can be played straight away.
    kolu::wmf::Parse(m->bits, &m->parsed, &why);
    return NewMeta(m);
}

bool DELETEMETAFILE(HANDLE hMeta) { return DeleteMetaFile(hMeta); }

// Opens the file read-only. It refuses files that cannot be sized or that exceed 2^28 bytes
// (268435456), and it also refuses short reads. Each failure puts its reason in g_metaError.
HANDLE GetMetaFile(const std::string& cFile) {
    kolu::os::File f;
    if (!f.open(cFile, kolu::os::Access::Read, kolu::os::Share::DenyNone)) {
        g_metaError = "the file cannot be opened";
        return 0;
    }
    const int64_t size = f.size();
    if (size < 0 || size > (int64_t(1) << 28)) {
        g_metaError = "the file cannot be read";
        return 0;
    }
    auto m = std::make_shared<Meta>();
    m->bits.resize(size_t(size));
    if (f.readAt(m->bits.data(), m->bits.size(), 0) != size) {
        g_metaError = "the file cannot be read";
        return 0;
    }
    if (!kolu::wmf::Parse(m->bits, &m->parsed, &g_metaError)) return 0;
    return NewMeta(m);
}

// Returns a copy of the bytes, or an empty string for an unknown handle.
std::string GetMetaFileBits(HANDLE hMeta) {
    Meta* m = MetaOf(hMeta);
    return m ? m->bits : std::string();
}

// Stores its own copy of the bytes; a parse failure leaves its reason in g_metaError and gives 0.
HANDLE SetWinMetaFileBits(const std::string& bits) {
    auto m = std::make_shared<Meta>();
    m->bits = bits;
    m->enhanced = true;
    if (!kolu::wmf::Parse(bits, &m->parsed, &g_metaError)) return 0;
    return NewMeta(m);
}

// Both delete functions erase from the same map, so either one releases any metafile handle; an
// unknown or already erased handle gives false.
bool DeleteMetaFile(HANDLE hMeta) { return g_metas.erase(hMeta) > 0; }
bool DeleteEnhMetaFile(HANDLE hMeta) { return g_metas.erase(hMeta) > 0; }

bool GetEnhMetaFileBounds(HANDLE hMeta, RECT* rc) {
    Meta* m = MetaOf(hMeta);
    if (!m || !rc) return false;
    *rc = RECT{};
    return true;
}

// Fails for an unknown metafile or a handle that is not a context. The sink lives only for this
// call, so its destructor restores the context as soon as Play returns.
bool PlayEnhMetaFile(HDC hDC, HANDLE hMeta) {
    Meta* m = MetaOf(hMeta);
    if (!m || GetObjectType(hDC) == 0) return false;
    DcSink sink(hDC);
    kolu::wmf::Play(m->parsed, sink);
    return true;
}
