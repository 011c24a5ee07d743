// GDI over QImage. A device context draws on a window's retained surface or, as a memory
// context, on the bitmap selected into it. Each call opens its own QPainter, so a context has
// no Qt state of its own between calls and Windows' rules are applied here:
//   - FillRect and the interior of Rectangle cover [left, right) x [top, bottom);
//   - Rectangle's outline runs along left, top, right - 1 and bottom - 1;
//   - LineTo draws from the current position up to, but not including, the end point;
//   - TextOut places the text by the text alignment, and TA_UPDATECP moves the current position.
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QBuffer>
#include <cmath>
#include <unordered_map>

#include "platform/kit/dc.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/window.h"
#include "runtime/cp1252.h"

namespace kolu::kit {

namespace {

// One record serves every kind of object, and type says which fields count: pens use penStyle,
// penWidth, color and null; brushes use color and null; fonts use font and the lf fields; bitmaps
// use image.
struct GdiObject {
    int type = 0;  // OBJ_PEN, OBJ_BRUSH, OBJ_FONT, OBJ_BITMAP
    // Set on objects made by GetStockObject and GetSysColorBrush, and DeleteObject refuses these,
    // so their cached handles keep pointing at a live object.
    bool stock = false;
    // pen
    int penStyle = PS_SOLID, penWidth = 1;
    // pen and brush
    COLORREF color = 0;
    // A null pen or brush draws nothing: PenOf turns it into Qt::NoPen, Rectangle and FillRect
    // skip the fill, and BrushColor reports false.
    bool null = false;
    // font
    QFont font;
    // bitmap
    QImage image;
    // font: the creation parameters, as a recording context writes them
    int lfHeight = 0, lfWidth = 0, lfWeight = FW_NORMAL;
    // The face name as the caller gave it, not the mapped Liberation face, so GdiInfoOf hands back
    // the name that was asked for.
    std::string lfFace;
};

// The state of one context between calls. Painter reads it each time it opens a QPainter, so a new
// pen, font or mapping takes effect at the next drawing call. A zero pen, brush or font means the
// default (black pen, white brush, system font), as SelectObject and GetCurrentObject resolve it.
struct DeviceContext {
    HWND hwnd = 0;        // a window context
    bool memory = false;  // a memory context: draws on the selected bitmap
    HBITMAP bitmap = 0;
    HPEN pen = 0;
    HBRUSH brush = 0;
    HFONT font = 0;
    COLORREF text = 0, bk = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    // TA_ flags: ExtTextOut masks bits 6 for the horizontal placement and bits 24 for the vertical
    // one; TA_UPDATECP makes text start at cur and move it.
    UINT align = 0;
    // The current position, shared by MoveToEx, LineTo and text drawn with TA_UPDATECP.
    POINT cur;
    // Set by SetTextJustification; breakExtra is kept only while breakCount is positive.
    int breakExtra = 0, breakCount = 0;
    // True only for contexts from BeginPaint, whose clip then holds the region that was invalid
    // when painting began.
    bool paint = false;
    QRegion clip;  // a paint context draws only inside what was invalid
    // Printer and recording contexts: the painter of the page being printed (null between pages),
    // the recorder that writes every call instead of drawing, what keeps the device alive.
    QPainter* shared = nullptr;
    std::shared_ptr<DcRecorder> rec;
    std::shared_ptr<void> owner;
    // Mapping: device = (logical - window origin) x viewport extent / window extent + viewport origin.
    int mapMode = MM_TEXT;
    // Both extents start at 1,1 so the scale is 1 until set. The extent setters refuse a zero
    // component, and the mapping is applied only in MM_ANISOTROPIC or MM_ISOTROPIC (see Mapped).
    POINT wOrg, wExt{1, 1}, vOrg, vExt{1, 1};
};

// Every object lives here under its handle. Obj gives null for a handle that was never made or has
// been deleted.
std::unordered_map<HANDLE, GdiObject> g_objects;
// A context exists from GetDC, BeginPaint, CreateCompatibleDC or NewDeviceDc until ReleaseDC,
// EndPaint or DeleteDC erases it.
std::unordered_map<HDC, DeviceContext> g_dcs;
// One counter for objects and contexts alike: NewObject and NewDc both add 4 before use, so the
// first handle is 0x40004 and no object handle ever equals a context handle, which GetObjectType
// relies on.
HANDLE g_nextObject = 0x40000;
// Lazily made stock objects, one slot per index below 20; GetStockObject fills a slot on first
// use.
HANDLE g_stock[20] = {};

HANDLE NewObject(GdiObject o) {
    HANDLE h = g_nextObject += 4;
    g_objects.emplace(h, std::move(o));
    return h;
}

// The pointer stays valid while other objects are added, since unordered_map keeps its elements in
// place on rehash; it is left dangling once DeleteObject erases this handle.
GdiObject* Obj(HANDLE h) {
    auto it = g_objects.find(h);
    return it == g_objects.end() ? nullptr : &it->second;
}

// Like Obj, the pointer survives new contexts being added but not the erasing of this one.
DeviceContext* Dc(HDC h) {
    auto it = g_dcs.find(h);
    return it == g_dcs.end() ? nullptr : &it->second;
}

// A memory context draws on its selected bitmap and a window context on the window's retained
// surface. The result is null when no bitmap is selected, the bitmap was deleted, the window is
// gone or its surface is not made yet. Painter asks this only when no shared page painter is set.
QImage* Target(DeviceContext* dc) {
    if (!dc) return nullptr;
    if (dc->memory) {
        GdiObject* b = Obj(dc->bitmap);
        return b ? &b->image : nullptr;
    }
    WindowRecord* r = Rec(dc->hwnd);
    return r && !r->surface.isNull() ? &r->surface : nullptr;
}

// Schedules a repaint of the window's widget so the changed surface appears; a memory bitmap has
// no widget to refresh.
void Shown(DeviceContext* dc) {
    if (dc->memory) return;
    if (WindowRecord* r = Rec(dc->hwnd); r && r->widget) r->widget->update();
}

// Windows' font mapping: the faces the system names become their metric twins.
QString FaceFor(const std::string& face) {
    // The match ignores case. Any name not listed, the empty name included, falls to Liberation
    // Sans; for example "Courier New" becomes "courier new" and maps to Liberation Mono.
    std::string f;
    for (char c : face) f += char(std::tolower((unsigned char)c));
    if (f == "courier new" || f == "courier" || f == "fixedsys" || f == "terminal" || f == "lucida console")
        return QStringLiteral("Liberation Mono");
    if (f == "times new roman" || f == "times" || f == "ms serif") return QStringLiteral("Liberation Serif");
    return QStringLiteral("Liberation Sans");
}

// A fresh context carries the system font (a 16-pixel cell, as Windows reports it).
HFONT DefaultFont() {
    // Fetched through GetStockObject, so the first call creates it and every later call returns
    // the same handle.
    return HFONT(GetStockObject(SYSTEM_FONT));
}

QFont FontOf(DeviceContext* dc) {
    // A context with no font selected uses the system font; a handle that no longer exists gives a
    // default QFont.
    GdiObject* f = Obj(dc->font ? dc->font : DefaultFont());
    return f ? f->font : QFont();
}

}  // namespace

// Answers false for a handle that is not a brush or for the null brush, leaving *c untouched.
bool BrushColor(HBRUSH h, COLORREF* c) {
    GdiObject* o = Obj(h);
    if (!o || o->type != OBJ_BRUSH || o->null) return false;
    *c = o->color;
    return true;
}

QFont FontOfHandle(HFONT h) {
    GdiObject* f = Obj(h);
    // Any handle that is not a live font falls back to the system font.
    if (!f || f->type != OBJ_FONT) f = Obj(DefaultFont());
    return f->font;
}

// A surface window is painted first, so invalid parts are drawn before the copy is taken; any
// other window is grabbed from its widget.
QImage SurfaceImage(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return QImage();
    if (r->kind == Kind::Surface) {
        PaintNow(r);
        r = Rec(hWnd);  // the paint may have destroyed it
        return r ? r->surface : QImage();
    }
    return r->widget ? r->widget->grab().toImage() : QImage();
}
QImage BitmapImage(HBITMAP h) {
    GdiObject* o = Obj(h);
    return o && o->type == OBJ_BITMAP ? o->image : QImage();
}
// Bitmaps are stored in one of two 32-bit formats, ARGB32 when the source has alpha and RGB32
// otherwise, so later pixel access and HasAlpha see one layout.
HBITMAP BitmapFromImage(const QImage& image) {
    GdiObject o;
    o.type = OBJ_BITMAP;
    o.image = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32)
                                      : image.convertToFormat(QImage::Format_RGB32);
    return NewObject(std::move(o));
}

// Only the two scalable modes use the extents and origins; every other mode, MM_TEXT included,
// draws one logical unit per pixel.
bool Mapped(const DeviceContext* dc) { return dc && (dc->mapMode == MM_ANISOTROPIC || dc->mapMode == MM_ISOTROPIC); }

// Opens a painter on the context's target (a window's surface, a memory bitmap, or the printer's
// page painter) with the context's mapping; no target: nothing is drawn.
class Painter {
public:
    // Members initialise in declaration order (dc, img, dev, own_, p), so own_ already exists when
    // p binds to it. With a shared page painter, p refers to that painter and own_ stays unused.
    explicit Painter(HDC h) : dc(Dc(h)), img(dc && !dc->shared ? Target(dc) : nullptr), p(dc && dc->shared ? *dc->shared : own_) {
        if (dc && dc->shared) {
            dev = dc->shared->device();
            // Saved so that the mapping and other settings made for this one call are undone by
            // restore in the destructor, leaving the page painter as it was for the next call.
            p.save();
        } else if (img) {
            dev = img;
            p.begin(img);
            // An empty invalid region sets no clip at all rather than a clip that draws nothing.
            if (dc->paint && !dc->clip.isEmpty()) p.setClipRegion(dc->clip);
        }
        if (dev) {
            // Shapes are drawn without antialiasing so that they land on whole pixels as GDI draws
            // them; text keeps antialiasing.
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setRenderHint(QPainter::TextAntialiasing, true);
            if (Mapped(dc)) {
                // A zero window extent is taken as 1 so there is no division by zero. For example,
                // with wOrg 0, wExt 1000, vExt 500 and vOrg 10, sx is 0.5 and logical x 200 lands
                // on 200 × 0.5 + 10 = 110. The transform is combined with any the painter already
                // has.
                const double sx = double(dc->vExt.x) / (dc->wExt.x ? dc->wExt.x : 1);
                const double sy = double(dc->vExt.y) / (dc->wExt.y ? dc->wExt.y : 1);
                p.setWorldTransform(QTransform(sx, 0, 0, sy, dc->vOrg.x - dc->wOrg.x * sx, dc->vOrg.y - dc->wOrg.y * sy), true);
            }
        }
    }
    ~Painter() {
        // A shared painter gets its saved state back. An own painter on an image is ended, which
        // flushes the drawing, and the window is told to repaint. With no target, nothing happens.
        if (dev && dc->shared) {
            p.restore();
        } else if (img) {
            p.end();
            Shown(dc);
        }
    }
    // False when there is no target, and every drawing call then returns early.
    explicit operator bool() const { return dev != nullptr; }
    DeviceContext* dc;
    QImage* img;
    QPaintDevice* dev = nullptr;

private:
    QPainter own_;

public:
    QPainter& p;
};

}  // namespace kolu::kit

using namespace kolu::kit;

// ---- contexts ---------------------------------------------------------------------------------------

namespace {
// Takes its handle from the same counter as objects, so a context handle never equals an object
// handle.
HDC NewDc(DeviceContext d) {
    HDC h = g_nextObject += 4;
    g_dcs.emplace(h, d);
    return h;
}
}  // namespace

// Returns 0 for an unknown window. Otherwise it counts the context on the window record, and
// ReleaseDC lowers the count again.
HDC GetDC(HWND hWnd) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return 0;
    DeviceContext d;
    d.hwnd = hWnd;
    ++r->dcCount;
    return NewDc(d);
}
int ReleaseDC(HWND hWnd, HDC hDC) {
    // Releasing an unknown context returns 0 and leaves the window's count alone; the count never
    // goes below zero.
    if (!g_dcs.erase(hDC)) return 0;
    if (WindowRecord* r = Rec(hWnd); r && r->dcCount > 0) --r->dcCount;
    return 1;
}
// Hands the invalid region to the new context as its clip and then clears it, so a second
// BeginPaint with nothing invalidated in between gets an empty clip and draws unclipped.
HDC BeginPaint(HWND hWnd, PAINTSTRUCT* ps) {
    WindowRecord* r = Rec(hWnd);
    if (!r) return 0;
    DeviceContext d;
    d.hwnd = hWnd;
    d.paint = true;
    d.clip = r->invalid;
    HDC h = NewDc(d);
    if (ps) {
        ps->hdc = h;
        // Copies eraseNeeded without clearing it.
        ps->fErase = r->eraseNeeded;
        QRect b = r->invalid.boundingRect();
        // QRect's right() and bottom() are inclusive, so 1 is added to get RECT's exclusive edges;
        // an invalid span of x 10 to 19 gives rcPaint.left 10 and right 20.
        ps->rcPaint = RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
    }
    r->invalid = QRegion();
    return h;
}
// Only the context is erased; the window record is not touched.
bool EndPaint(HWND, const PAINTSTRUCT* ps) {
    if (ps) g_dcs.erase(ps->hdc);
    return true;
}
namespace kolu::kit {
// A context for a printer or recorder, with no window and no bitmap. owner keeps the device alive
// for as long as the context exists.
HDC NewDeviceDc(std::shared_ptr<void> owner, std::shared_ptr<DcRecorder> rec) {
    DeviceContext d;
    d.owner = std::move(owner);
    d.rec = std::move(rec);
    return NewDc(d);
}
// Setting null between pages leaves the context without a shared painter, so Painter falls back to
// Target.
void SetDcPainter(HDC hDC, QPainter* painter) {
    if (DeviceContext* d = Dc(hDC)) d->shared = painter;
}
std::shared_ptr<void> DcOwner(HDC hDC) {
    DeviceContext* d = Dc(hDC);
    return d ? d->owner : nullptr;
}
DcRecorder* DcRecorderOf(HDC hDC) {
    DeviceContext* d = Dc(hDC);
    return d ? d->rec.get() : nullptr;
}
// Copies every field whatever the type, and the caller reads those that fit info->type; the image
// is copied only for bitmaps.
bool GdiInfoOf(HGDIOBJ h, GdiInfo* info) {
    GdiObject* o = Obj(h);
    if (!o || !info) return false;
    info->type = o->type;
    info->penStyle = o->penStyle;
    info->penWidth = o->penWidth;
    info->color = o->color;
    info->null = o->null;
    info->fontHeight = o->lfHeight;
    info->fontWidth = o->lfWidth;
    info->fontWeight = o->lfWeight;
    info->italic = o->font.italic();
    info->underline = o->font.underline();
    info->strikeOut = o->font.strikeOut();
    info->face = o->lfFace;
    if (o->type == OBJ_BITMAP) info->image = o->image;
    return true;
}
}  // namespace kolu::kit

// Returns the previous mode, or 0 for an unknown context; a recorder gets the new mode too.
int SetMapMode(HDC hDC, int nMode) {
    DeviceContext* dc = Dc(hDC);
    if (!dc) return 0;
    if (dc->rec) dc->rec->SetMapMode(nMode);
    return std::exchange(dc->mapMode, nMode);
}
int GetMapMode(HDC hDC) { DeviceContext* dc = Dc(hDC); return dc ? dc->mapMode : 0; }
namespace {
// A pointer to member lets one body serve all four origin and extent pairs.
bool SetPair(HDC hDC, POINT DeviceContext::*which, int x, int y, POINT* old) {
    DeviceContext* dc = Dc(hDC);
    if (!dc) return false;
    if (old) *old = dc->*which;
    dc->*which = POINT{x, y};
    return true;
}
}  // namespace
bool SetWindowOrgEx(HDC hDC, int x, int y, POINT* old) {
    if (DeviceContext* dc = Dc(hDC); dc && dc->rec) dc->rec->SetWindowOrg(x, y);
    return SetPair(hDC, &DeviceContext::wOrg, x, y, old);
}
bool SetWindowExtEx(HDC hDC, int x, int y, SIZE* old) {
    POINT o;
    if (DeviceContext* dc = Dc(hDC); dc && dc->rec) dc->rec->SetWindowExt(x, y);
    // A zero component fails without changing the extent or writing old.
    bool ok = x != 0 && y != 0 && SetPair(hDC, &DeviceContext::wExt, x, y, &o);
    if (ok && old) *old = SIZE{o.x, o.y};
    return ok;
}
bool SetViewportOrgEx(HDC hDC, int x, int y, POINT* old) { return SetPair(hDC, &DeviceContext::vOrg, x, y, old); }
bool SetViewportExtEx(HDC hDC, int x, int y, SIZE* old) {
    POINT o;
    bool ok = x != 0 && y != 0 && SetPair(hDC, &DeviceContext::vExt, x, y, &o);
    if (ok && old) *old = SIZE{o.x, o.y};
    return ok;
}

// The given context is ignored. The new memory context starts with no bitmap, so drawing on it
// fails until SelectObject puts one in.
HDC CreateCompatibleDC(HDC) {
    DeviceContext d;
    d.memory = true;
    return NewDc(d);
}
// Erases a context of any kind and does not change any window's context count.
bool DeleteDC(HDC hDC) { return g_dcs.erase(hDC) > 0; }
// Gives 0 for memory, printer and recording contexts, which have no window.
HWND WindowFromDC(HDC hDC) {
    DeviceContext* d = Dc(hDC);
    return d ? d->hwnd : 0;
}

// ---- objects --------------------------------------------------------------------------------------------

HPEN CreatePen(int nStyle, int nWidth, COLORREF nColor) {
    // A width below 1 becomes 1, and PS_NULL marks the pen null. PenOf draws styles other than
    // PS_DASH and PS_DOT as solid.
    GdiObject o;
    o.type = OBJ_PEN;
    o.penStyle = nStyle;
    o.penWidth = std::max(nWidth, 1);
    o.color = nColor;
    o.null = nStyle == PS_NULL;
    return NewObject(std::move(o));
}
HBRUSH CreateSolidBrush(COLORREF nColor) {
    GdiObject o;
    o.type = OBJ_BRUSH;
    o.color = nColor;
    return NewObject(std::move(o));
}
// One brush per index is made on first use, with the colour GetSysColor gives then, and marked
// stock so DeleteObject cannot remove it.
HBRUSH GetSysColorBrush(int nIndex) {
    static std::unordered_map<int, HBRUSH> brushes;
    HBRUSH& b = brushes[nIndex];
    if (!b) {
        b = CreateSolidBrush(GetSysColor(nIndex));
        Obj(b)->stock = true;
    }
    return b;
}
// Uses only height, width, weight, italic, underline, strike-out and face; the unnamed parameters
// are ignored.
HFONT CreateFont(int nHeight, int nWidth, int, int, int nWeight, bool lItalic, bool lUnderline, bool lStrikeOut, int,
                 int, int, int, int, const std::string& cFaceName) {
    EnsureApp();
    QFont f(FaceFor(cFaceName));
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferFullHinting);
    // Text is laid out letter by letter, as Windows draws it: a font's kerning pairs would squeeze
    // the space out of capitals such as "UREA AGRICOLA".
    f.setKerning(false);
    // Zero becomes the default 11-pixel character height. A negative height is the character
    // height in pixels, taken directly.
    if (nHeight == 0) nHeight = -11;
    if (nHeight < 0) {
        f.setPixelSize(-nHeight);
    } else {
        // A positive height is the cell height: ascent plus descent.
        QFont probe = f;
        probe.setPixelSize(100);
        QFontMetrics fm(probe);
        // The cell height is found by scaling a 100-pixel probe. For example, if the probe's
        // ascent plus descent is 115 and nHeight is 16, the pixel size is lround(1600 / 115) = 14.
        int px = int(std::lround(100.0 * nHeight / std::max(fm.ascent() + fm.descent(), 1)));
        f.setPixelSize(std::max(px, 1));
    }
    if (nWidth > 0) {
        QFontMetrics fm(f);
        double avg = std::max(fm.averageCharWidth(), 1);
        // The width becomes a stretch percentage of the average character width; an average of 6
        // with nWidth 9 gives 150, kept within 1 to 4000.
        f.setStretch(std::clamp(int(std::lround(100.0 * nWidth / avg)), 1, 4000));
    }
    // Weight has only two steps: 600 and above is bold, anything lower is normal.
    f.setWeight(nWeight >= 600 ? QFont::Bold : QFont::Normal);
    f.setItalic(lItalic);
    f.setUnderline(lUnderline);
    f.setStrikeOut(lStrikeOut);
    GdiObject o;
    o.type = OBJ_FONT;
    o.font = f;
    // The height stored is after the zero default, so a height of 0 is stored as -11.
    o.lfHeight = nHeight;
    o.lfWidth = nWidth;
    o.lfWeight = nWeight;
    o.lfFace = cFaceName;
    return NewObject(std::move(o));
}
// An index outside 0 to 19, or one without a case below, gives 0. A made object is cached in its
// g_stock slot and returned on later calls.
HGDIOBJ GetStockObject(int nObject) {
    if (nObject < 0 || nObject >= 20) return 0;
    HANDLE& h = g_stock[nObject];
    if (h) return h;
    switch (nObject) {
    case WHITE_BRUSH: h = CreateSolidBrush(RGB(255, 255, 255)); break;
    case BLACK_BRUSH: h = CreateSolidBrush(0); break;
    // A black brush flagged null, so it fills nothing.
    case NULL_BRUSH: h = CreateSolidBrush(0); Obj(h)->null = true; break;
    case WHITE_PEN: h = CreatePen(PS_SOLID, 1, RGB(255, 255, 255)); break;
    case BLACK_PEN: h = CreatePen(PS_SOLID, 1, 0); break;
    case NULL_PEN: h = CreatePen(PS_NULL, 1, 0); break;
    case ANSI_FIXED_FONT: h = CreateFont(-13, 0, 0, 0, FW_NORMAL, false, false, false, 0, 0, 0, 0, 0, "Courier New"); break;
    case SYSTEM_FONT:
        // A 16-pixel cell, bold.
        h = CreateFont(16, 0, 0, 0, FW_BOLD, false, false, false, 0, 0, 0, 0, 0, "MS Sans Serif");
        break;
    case ANSI_VAR_FONT: case DEFAULT_GUI_FONT:
        h = CreateFont(-11, 0, 0, 0, FW_NORMAL, false, false, false, 0, 0, 0, 0, 0, "MS Sans Serif");
        break;
    default: return 0;
    }
    Obj(h)->stock = true;
    return h;
}
// Returns the previous object, or the stock default when none was selected, so selecting the
// returned handle again restores the context. A bitmap goes only into a memory context, and its
// previous bitmap may be 0.
HGDIOBJ SelectObject(HDC hDC, HGDIOBJ hObject) {
    DeviceContext* dc = Dc(hDC);
    GdiObject* o = Obj(hObject);
    if (!dc || !o) return 0;
    HANDLE prev = 0;
    switch (o->type) {
    case OBJ_PEN: prev = dc->pen ? dc->pen : GetStockObject(BLACK_PEN); dc->pen = hObject; break;
    case OBJ_BRUSH: prev = dc->brush ? dc->brush : GetStockObject(WHITE_BRUSH); dc->brush = hObject; break;
    case OBJ_FONT: prev = dc->font ? dc->font : DefaultFont(); dc->font = hObject; break;
    case OBJ_BITMAP:
        if (!dc->memory) return 0;
        prev = dc->bitmap;
        dc->bitmap = hObject;
        break;
    default: return 0;
    }
    // A recorder gets pen, brush and font selections but not bitmaps.
    if (dc->rec && o->type != OBJ_BITMAP) dc->rec->SelectObject(hObject);
    return prev;
}
// Stock objects refuse deletion. A context that still holds a deleted handle finds nothing under
// it: PenOf then gives no pen, FontOf a default QFont, and Rectangle no fill.
bool DeleteObject(HGDIOBJ hObject) {
    auto it = g_objects.find(hObject);
    if (it == g_objects.end() || it->second.stock) return false;
    g_objects.erase(it);
    return true;
}
// Resolves zero selections to the same defaults SelectObject reports.
HGDIOBJ GetCurrentObject(HDC hDC, int nType) {
    DeviceContext* dc = Dc(hDC);
    if (!dc) return 0;
    switch (nType) {
    case OBJ_PEN: return dc->pen ? dc->pen : GetStockObject(BLACK_PEN);
    case OBJ_BRUSH: return dc->brush ? dc->brush : GetStockObject(WHITE_BRUSH);
    case OBJ_FONT: return dc->font ? dc->font : DefaultFont();
    case OBJ_BITMAP: return dc->bitmap;
    default: return 0;
    }
}
// Objects are checked before contexts; the shared handle counter keeps the two sets apart.
int GetObjectType(HGDIOBJ hObject) {
    if (GdiObject* o = Obj(hObject)) return o->type;
    if (DeviceContext* d = Dc(hObject)) return d->memory ? OBJ_MEMDC : OBJ_DC;
    return 0;
}

// ---- colours and modes ----------------------------------------------------------------------------------

// A state of the DC: set, it is recorded by a metafile being recorded and the old value returned.
template <class T>
T SetState(HDC hDC, T DeviceContext::*state, T value, void (DcRecorder::*record)(T)) {
    // Unknown contexts return T{} and change nothing. A recorder gets the new value through the
    // given member function before the state is swapped.
    DeviceContext* dc = Dc(hDC);
    if (!dc) return T{};
    if (dc->rec) (dc->rec.get()->*record)(value);
    return std::exchange(dc->*state, value);
}
template <class T>
T GetState(HDC hDC, T DeviceContext::*state) {
    DeviceContext* dc = Dc(hDC);
    return dc ? dc->*state : T{};
}

COLORREF SetTextColor(HDC hDC, COLORREF c) { return SetState(hDC, &DeviceContext::text, c, &DcRecorder::SetTextColor); }
COLORREF GetTextColor(HDC hDC) { return GetState(hDC, &DeviceContext::text); }
COLORREF SetBkColor(HDC hDC, COLORREF c) { return SetState(hDC, &DeviceContext::bk, c, &DcRecorder::SetBkColor); }
COLORREF GetBkColor(HDC hDC) { return GetState(hDC, &DeviceContext::bk); }
int SetBkMode(HDC hDC, int m) { return SetState(hDC, &DeviceContext::bkMode, m, &DcRecorder::SetBkMode); }
int GetBkMode(HDC hDC) { return GetState(hDC, &DeviceContext::bkMode); }
UINT SetTextAlign(HDC hDC, UINT a) { return SetState(hDC, &DeviceContext::align, a, &DcRecorder::SetTextAlign); }
UINT GetTextAlign(HDC hDC) { return GetState(hDC, &DeviceContext::align); }
bool SetTextJustification(HDC hDC, int nBreakExtra, int nBreakCount) {
    DeviceContext* dc = Dc(hDC);
    if (!dc) return false;
    if (dc->rec) dc->rec->SetTextJustification(nBreakExtra, nBreakCount);
    // A non-positive break count drops the extra spacing, so drawing and measuring behave as
    // unjustified.
    dc->breakExtra = nBreakCount > 0 ? nBreakExtra : 0;
    dc->breakCount = nBreakCount;
    return true;
}

// ---- text -------------------------------------------------------------------------------------------------

namespace {

// Width of a text with the context's justification spread over its blanks.
int JustifiedWidth(DeviceContext* dc, const QFontMetrics& fm, const QString& t) {
    // The whole extra is added once for any positive break count; a text 40 pixels wide with
    // breakExtra 6 measures 46.
    int w = fm.horizontalAdvance(t);
    if (dc->breakCount > 0) w += dc->breakExtra;
    return w;
}

// Draws t with its top-left at (x, y), blanks widened by the justification.
void DrawJustified(QPainter& p, DeviceContext* dc, const QFontMetrics& fm, int x, int y, const QString& t) {
    if (dc->breakCount <= 0 || dc->breakExtra == 0) {
        // Without justification the text is drawn in one call; adding the ascent turns the top
        // into the baseline QPainter expects.
        p.drawText(x, y + fm.ascent(), t);
        return;
    }
    int blanks = int(t.count(QLatin1Char(' ')));
    // The extra is divided evenly over breakCount blanks as a double, so fractions add up across
    // words; with breakExtra 6 and breakCount 2, each blank grows by 3 pixels.
    int extra = dc->breakExtra, count = std::max(dc->breakCount, 1), seen = 0;
    int start = 0;
    double pos = x;
    for (int i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == QLatin1Char(' ')) {
            QString word = t.mid(start, i - start);
            // Each word is drawn at the whole-pixel part of pos, while pos keeps its fraction.
            p.drawText(int(pos), y + fm.ascent(), word);
            pos += fm.horizontalAdvance(word);
            if (i < t.size()) {
                pos += fm.horizontalAdvance(QLatin1Char(' '));
                if (seen < blanks) pos += double(extra) / count;
                ++seen;
            }
            start = i + 1;
        }
    }
}

}  // namespace

bool ExtTextOut(HDC hDC, int x, int y, UINT nOptions, const RECT* rc, const std::string& cText) {
    // A recording context only records the call and draws nothing.
    if (DeviceContext* d = Dc(hDC); d && d->rec) {
        d->rec->ExtTextOut(x, y, nOptions, rc, cText);
        return true;
    }
    Painter pt(hDC);
    if (!pt) return false;
    DeviceContext* dc = pt.dc;
    QPainter& p = pt.p;
    QFont f = FontOf(dc);
    p.setFont(f);
    QFontMetrics fm(f, pt.dev);
    QString t = Q(cText);
    int w = JustifiedWidth(dc, fm, t);
    int h = fm.height();
    // With TA_UPDATECP the x and y arguments are ignored and the text starts at the current
    // position.
    if (dc->align & TA_UPDATECP) {
        x = dc->cur.x;
        y = dc->cur.y;
    }
    int left = x;
    UINT ha = dc->align & 6;
    if (ha == TA_RIGHT) left = x - w;
    else if (ha == TA_CENTER) left = x - w / 2;
    int top = y;
    UINT va = dc->align & 24;
    // TA_BASELINE takes y as the baseline, so the top is one ascent above it; TA_BOTTOM takes y as
    // the bottom of the cell.
    if (va == TA_BASELINE) top = y - fm.ascent();
    else if (va == TA_BOTTOM) top = y - h;
    // The exclusive RECT becomes a QRect from inclusive corners covering the same pixels.
    QRect clip = rc ? QRect(QPoint(rc->left, rc->top), QPoint(rc->right - 1, rc->bottom - 1)) : QRect();
    if (rc && (nOptions & ETO_OPAQUE)) p.fillRect(clip, Color(dc->bk));
    if (rc && (nOptions & ETO_CLIPPED)) p.setClipRect(clip);
    if (!t.isEmpty()) {
        // When ETO_OPAQUE has filled the whole rectangle, the text's own background fill is
        // skipped; otherwise OPAQUE mode fills just the text cell.
        if (dc->bkMode == OPAQUE && !(rc && (nOptions & ETO_OPAQUE))) p.fillRect(QRect(left, top, w, h), Color(dc->bk));
        p.setPen(Color(dc->text));
        DrawJustified(p, dc, fm, left, top, t);
    }
    // Only left and right alignment move the current position: left to just past the text, right
    // to its left edge. Centred text leaves it where it was.
    if (dc->align & TA_UPDATECP) {
        if (ha == TA_LEFT) dc->cur.x = left + w;
        else if (ha == TA_RIGHT) dc->cur.x = left;
    }
    return true;
}

bool TextOut(HDC hDC, int x, int y, const std::string& cText) { return ExtTextOut(hDC, x, y, 0, nullptr, cText); }

int DrawText(HDC hDC, const std::string& cText, RECT* rc, UINT nFormat) {
    // Returns 0 without a context or rectangle. Measuring comes before any painting, so
    // DT_CALCRECT needs no target.
    DeviceContext* dcp = Dc(hDC);
    if (!dcp || !rc) return 0;
    QFont f = FontOf(dcp);
    QImage* img = Target(dcp);
    // Metrics for the target image match its resolution; with no target, the default device is
    // used.
    QFontMetrics fm = img ? QFontMetrics(f, img) : QFontMetrics(f);
    QString t = QLines(cText);
    int flags = 0;
    // Unless DT_NOPREFIX is set, "&x" underlines x and "&&" shows one ampersand.
    if (!(nFormat & DT_NOPREFIX)) {
        flags |= Qt::TextShowMnemonic;
    }
    if (nFormat & DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
        if (nFormat & DT_VCENTER) flags |= Qt::AlignVCenter;
        else if (nFormat & DT_BOTTOM) flags |= Qt::AlignBottom;
        else flags |= Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop;
        if (nFormat & DT_WORDBREAK) flags |= Qt::TextWordWrap;
    }
    if (nFormat & DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
    flags |= (nFormat & DT_CENTER) ? Qt::AlignHCenter : (nFormat & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    QRect box(QPoint(rc->left, rc->top), QPoint(rc->right - 1, rc->bottom - 1));
    if (nFormat & DT_END_ELLIPSIS) {
        // The ellipsis is applied before measuring, so the size returned is that of the shortened
        // text.
        t = fm.elidedText(t, Qt::ElideRight, box.width());
    }
    // With word breaking the text is measured within the box's width; otherwise in a 100000-pixel
    // box, which gives the text's natural size.
    QRect need = fm.boundingRect(nFormat & DT_WORDBREAK ? box : QRect(box.topLeft(), QSize(100000, 100000)), flags, t);
    if (nFormat & DT_CALCRECT) {
        // DT_CALCRECT moves only the right and bottom edges and returns the height without drawing
        // anything.
        rc->right = rc->left + need.width();
        rc->bottom = rc->top + need.height();
        return need.height();
    }
    Painter pt(hDC);
    if (!pt) return 0;
    QPainter& p = pt.p;
    p.setFont(f);
    if (!(nFormat & DT_NOCLIP)) p.setClipRect(box);
    QRect where = box;
    // With DT_NOCLIP the drawing box grows to the measured size, so the text is not cut at the
    // rectangle.
    if (nFormat & DT_NOCLIP) where = QRect(box.topLeft(), QSize(std::max(box.width(), need.width()), std::max(box.height(), need.height())));
    if (pt.dc->bkMode == OPAQUE) {
        // In OPAQUE mode only the area the text covers is filled, not the whole rectangle.
        QRect drawn = p.boundingRect(where, flags, t);
        p.fillRect(drawn, Color(pt.dc->bk));
    }
    p.setPen(Color(pt.dc->text));
    p.drawText(where, flags, t);
    return need.height();
}

bool GetTextMetrics(HDC hDC, TEXTMETRIC* tm) {
    DeviceContext* dc = Dc(hDC);
    if (!dc || !tm) return false;
    QFont f = FontOf(dc);
    // Measured on the default device rather than the context's target.
    QFontMetrics fm(f);
    tm->tmAscent = fm.ascent();
    tm->tmDescent = fm.descent();
    tm->tmHeight = fm.ascent() + fm.descent();
    tm->tmExternalLeading = std::max(fm.leading(), 0);
    // The internal leading is the cell height minus the pixel size; a 13-pixel font with ascent
    // plus descent of 15 gives 2. A font with no pixel size gives 0.
    tm->tmInternalLeading = std::max(tm->tmHeight - (f.pixelSize() > 0 ? f.pixelSize() : tm->tmHeight), 0);
    tm->tmAveCharWidth = fm.averageCharWidth();
    tm->tmMaxCharWidth = fm.maxWidth();
    tm->tmWeight = f.bold() ? FW_BOLD : FW_NORMAL;
    return true;
}
bool GetTextExtentPoint32(HDC hDC, const std::string& cText, SIZE* size) {
    DeviceContext* dc = Dc(hDC);
    if (!dc || !size) return false;
    QFontMetrics fm(FontOf(dc));
    QString t = Q(cText);
    size->cx = JustifiedWidth(dc, fm, t);
    // The height is ascent plus descent, matching tmHeight from GetTextMetrics.
    size->cy = fm.ascent() + fm.descent();
    return true;
}

// ---- lines and shapes ------------------------------------------------------------------------------------

namespace {
// Flat caps and mitre joins keep line ends from reaching past their points, as GDI pens do; an
// unknown or null pen gives Qt::NoPen.
QPen PenOf(DeviceContext* dc) {
    GdiObject* o = Obj(dc->pen ? dc->pen : GetStockObject(BLACK_PEN));
    if (!o || o->null) return QPen(Qt::NoPen);
    QPen pen(Color(o->color));
    pen.setWidth(o->penWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    if (o->penStyle == PS_DASH) pen.setStyle(Qt::DashLine);
    if (o->penStyle == PS_DOT) pen.setStyle(Qt::DotLine);
    return pen;
}
}  // namespace

bool MoveToEx(HDC hDC, int x, int y, POINT* old) {
    DeviceContext* dc = Dc(hDC);
    if (!dc) return false;
    // A recording context both records the move and keeps its own current position.
    if (dc->rec) dc->rec->MoveTo(x, y);
    if (old) *old = dc->cur;
    dc->cur = POINT{x, y};
    return true;
}
bool LineTo(HDC hDC, int x, int y) {
    if (DeviceContext* d = Dc(hDC); d && d->rec) {
        d->rec->LineTo(x, y);
        d->cur = POINT{x, y};
        return true;
    }
    Painter pt(hDC);
    DeviceContext* dc = Dc(hDC);
    if (!dc) return false;
    POINT a = dc->cur;
    // The current position moves even when nothing gets drawn: no target, a null pen or a
    // zero-length line.
    dc->cur = POINT{x, y};
    if (!pt) return false;
    QPen pen = PenOf(dc);
    if (pen.style() == Qt::NoPen || (a.x == x && a.y == y)) return true;
    // The end point is left out: stop one step short along the major axis.
    int dx = x - a.x, dy = y - a.y;
    int ex = x, ey = y;
    // For example, from (0,0) to (10,4) x dominates, so ex is 9 and ey is lround(9 × 4 / 10) =
    // lround(3.6) = 4.
    if (std::abs(dx) >= std::abs(dy)) {
        ex = x - (dx > 0 ? 1 : -1);
        ey = a.y + int(std::lround(double(ex - a.x) * dy / dx));
    } else {
        ey = y - (dy > 0 ? 1 : -1);
        ex = a.x + int(std::lround(double(ey - a.y) * dx / dy));
    }
    if (Mapped(dc) && pen.width() <= 1) {
        // A thin pen stays one device pixel wide however the page is scaled.
        pen.setCosmetic(true);
        pt.p.setPen(pen);
        pt.p.drawLine(QPointF(a.x, a.y), QPointF(x, y));
        return true;
    }
    pt.p.setPen(pen);
    if (pen.width() <= 1 && (dx == 0 || dy == 0)) {
        // A thin horizontal or vertical line is a filled rectangle from the start point to the
        // shortened end; from (2,5) to (8,5), ex is 7 and pixels x 2 to 7 are filled, six in all.
        pt.p.fillRect(QRect(QPoint(std::min(a.x, ex), std::min(a.y, ey)), QPoint(std::max(a.x, ex), std::max(a.y, ey))),
                      pen.color());
    } else if (pen.width() <= 1) {
        // Thin slanted lines pixel by pixel (Bresenham), from the start point up to the end point
        // left out, as GDI draws them; Qt's rasteriser places them half a pixel off.
        const int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
        const int ax = std::abs(dx), ay = std::abs(dy);
        int px = a.x, py = a.y, err = ax - ay;
        // Exactly max(|dx|, |dy|) pixels are set, the start included and the end excluded; from
        // (0,0) to (3,1) they are (0,0), (1,0) and (2,1).
        for (int i = 0, n = std::max(ax, ay); i < n; ++i) {
            pt.p.fillRect(QRect(px, py, 1, 1), pen.color());
            const int e2 = 2 * err;
            if (e2 > -ay) {
                err -= ay;
                px += sx;
            }
            if (e2 < ax) {
                err += ax;
                py += sy;
            }
        }
    } else {
        // Wider pens are drawn by QPainter up to the shortened end point.
        pt.p.drawLine(a.x, a.y, ex, ey);
    }
    return true;
}
bool Rectangle(HDC hDC, int left, int top, int right, int bottom) {
    if (DeviceContext* d = Dc(hDC); d && d->rec) {
        d->rec->Rectangle(left, top, right, bottom);
        return true;
    }
    Painter pt(hDC);
    if (!pt) return false;
    DeviceContext* dc = pt.dc;
    GdiObject* br = Obj(dc->brush ? dc->brush : GetStockObject(WHITE_BRUSH));
    // An empty or inverted rectangle draws nothing but still succeeds.
    if (right <= left || bottom <= top) return true;
    if (br && !br->null) pt.p.fillRect(QRect(left, top, right - left, bottom - top), Color(br->color));
    QPen pen = PenOf(dc);
    if (pen.style() != Qt::NoPen && Mapped(dc) && pen.width() <= 1) {
        pen.setCosmetic(true);
        pt.p.setPen(pen);
        pt.p.setBrush(Qt::NoBrush);
        // With a scaled mapping and a thin pen, the outline runs on left to right - 1 and top to
        // bottom - 1 in logical units, one device pixel wide.
        pt.p.drawRect(QRectF(left, top, right - left - 1, bottom - top - 1));
    } else if (pen.style() != Qt::NoPen) {
        QColor c = pen.color();
        int w = pen.width();
        // Otherwise the outline is four bands inside the rectangle, so wide pens grow inward; with
        // left 10, right 20 and width 2, the right band covers x 18 and 19.
        pt.p.fillRect(QRect(left, top, right - left, w), c);
        pt.p.fillRect(QRect(left, bottom - w, right - left, w), c);
        pt.p.fillRect(QRect(left, top, w, bottom - top), c);
        pt.p.fillRect(QRect(right - w, top, w, bottom - top), c);
    }
    return true;
}
int FillRect(HDC hDC, const RECT* rc, HBRUSH hBrush) {
    if (!rc) return 0;
    GdiObject* br = Obj(hBrush);
    // A handle from 1 to 31 is a system colour index plus one, and it fetches the matching system
    // colour brush; real object handles start far above this range.
    if (!br && hBrush > 0 && hBrush <= 31) br = Obj(GetSysColorBrush(int(hBrush) - 1));  // COLOR_x + 1
    if (!br || br->type != OBJ_BRUSH) return 0;
    // The brush is checked before recording, so a recorder never gets a handle that is not a
    // brush.
    if (DeviceContext* d = Dc(hDC); d && d->rec) {
        d->rec->FillRect(*rc, hBrush);
        return 1;
    }
    Painter pt(hDC);
    if (!pt) return 0;
    if (!br->null && rc->right > rc->left && rc->bottom > rc->top)
        pt.p.fillRect(QRect(rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top), Color(br->color));
    return 1;
}
int FrameRect(HDC hDC, const RECT* rc, HBRUSH hBrush) {
    if (!rc) return 0;
    GdiObject* br = Obj(hBrush);
    if (!br) return 0;
    Painter pt(hDC);
    if (!pt) return 0;
    QColor c = Color(br->color);
    int w = rc->right - rc->left, h = rc->bottom - rc->top;
    // A one-pixel border in the brush's colour along the inside edges of the exclusive rectangle;
    // an empty rectangle draws nothing and still returns 1.
    if (w <= 0 || h <= 0) return 1;
    pt.p.fillRect(QRect(rc->left, rc->top, w, 1), c);
    pt.p.fillRect(QRect(rc->left, rc->bottom - 1, w, 1), c);
    pt.p.fillRect(QRect(rc->left, rc->top, 1, h), c);
    pt.p.fillRect(QRect(rc->right - 1, rc->top, 1, h), c);
    return 1;
}
COLORREF SetPixel(HDC hDC, int x, int y, COLORREF c) {
    DeviceContext* dc = Dc(hDC);
    QImage* img = Target(dc);
    // Writes the pixel straight into the image, with no mapping or clip; a point outside the
    // target, or no target, returns COLORREF(-1).
    if (!img || !img->valid(x, y)) return COLORREF(-1);
    img->setPixelColor(x, y, Color(c));
    Shown(dc);
    return c;
}
void DrawFocusRect(HDC hDC, const RECT* rc) {
    if (!rc || rc->right - rc->left < 1 || rc->bottom - rc->top < 1) return;
    DeviceContext* dc = Dc(hDC);
    QImage* img = Target(dc);
    if (!img) return;
    // Inverting is its own undo, so drawing the same focus rectangle twice restores the pixels.
    const auto invert = [img](int x, int y) {
        if (!img->valid(x, y)) return;
        const QColor c = img->pixelColor(x, y);
        img->setPixelColor(x, y, QColor(255 - c.red(), 255 - c.green(), 255 - c.blue()));
    };
    const int l = rc->left, t = rc->top, r = rc->right - 1, b = rc->bottom - 1;
    // Every other pixel is inverted. The b != t and r != l checks keep a one-pixel-high or
    // one-pixel-wide rectangle from inverting one row or column twice, which would cancel out, and
    // the sides start at t + 2 and stop before b so corners are not hit again.
    for (int x = l; x <= r; x += 2) {
        invert(x, t);
        if (b != t) invert(x, b);
    }
    for (int y = t + 2; y < b; y += 2) {
        invert(l, y);
        if (r != l) invert(r, y);
    }
    Shown(dc);
}
COLORREF GetPixel(HDC hDC, int x, int y) {
    QImage* img = Target(Dc(hDC));
    // COLORREF(-1) for no target or a point outside it.
    if (!img || !img->valid(x, y)) return COLORREF(-1);
    return FromColor(img->pixelColor(x, y));
}

// ---- bitmaps ------------------------------------------------------------------------------------------------

HBITMAP CreateCompatibleBitmap(HDC, int nWidth, int nHeight) {
    // The context is ignored. The bitmap starts black in RGB32, and a size below 1 becomes 1.
    QImage img(std::max(nWidth, 1), std::max(nHeight, 1), QImage::Format_RGB32);
    img.fill(Qt::black);
    return BitmapFromImage(img);
}
bool GetBitmapSize(HBITMAP hBitmap, BITMAP* bm) {
    GdiObject* o = Obj(hBitmap);
    if (!o || o->type != OBJ_BITMAP || !bm) return false;
    bm->bmWidth = o->image.width();
    bm->bmHeight = o->image.height();
    // Reports 24 bits for images without alpha, although they are stored as RGB32.
    bm->bmBitsPixel = o->image.hasAlphaChannel() ? 32 : 24;
    return true;
}
int nBmpWidth(HBITMAP h) { GdiObject* o = Obj(h); return o && o->type == OBJ_BITMAP ? o->image.width() : 0; }
int nBmpHeight(HBITMAP h) { GdiObject* o = Obj(h); return o && o->type == OBJ_BITMAP ? o->image.height() : 0; }
bool HasAlpha(HBITMAP h) { GdiObject* o = Obj(h); return o && o->image.hasAlphaChannel(); }

namespace {
// Only three raster operations are mapped; any other code, SRCCOPY included, replaces the
// destination with the source.
QPainter::CompositionMode ModeOf(DWORD rop) {
    switch (rop) {
    case SRCAND: return QPainter::RasterOp_SourceAndDestination;
    case SRCPAINT: return QPainter::RasterOp_SourceOrDestination;
    case SRCINVERT: return QPainter::RasterOp_SourceXorDestination;
    default: return QPainter::CompositionMode_Source;
    }
}
void Blit(HDC hDest, const QRect& to, const QImage& src, const QRect& from, DWORD rop) {
    Painter pt(hDest);
    if (!pt || src.isNull()) return;
    pt.p.setCompositionMode(ModeOf(rop));
    // Nearest-pixel scaling, so stretched bitmaps keep hard pixel edges.
    pt.p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    pt.p.drawImage(to, src, from);
}
}  // namespace

bool BitBlt(HDC hDest, int x, int y, int w, int h, HDC hSrc, int xs, int ys, DWORD nRop) {
    QImage* src = Target(Dc(hSrc));
    if (!src) return false;
    QImage copy = src->copy(xs, ys, w, h);  // source and target may be one surface
    Blit(hDest, QRect(x, y, w, h), copy, copy.rect(), nRop);
    return true;
}
// The source rectangle is scaled to fill the destination rectangle.
bool StretchBlt(HDC hDest, int x, int y, int w, int h, HDC hSrc, int xs, int ys, int ws, int hs, DWORD nRop) {
    QImage* src = Target(Dc(hSrc));
    if (!src) return false;
    QImage copy = src->copy(xs, ys, ws, hs);
    Blit(hDest, QRect(x, y, w, h), copy, copy.rect(), nRop);
    return true;
}

// Only surface windows can be scrolled; others return 0. The surface part inside the scroll
// rectangle is moved by dx and dy, and the strip it leaves is reported. For example, a 100-row
// area moved by dy = -10 leaves rows 90 to 99, so rcUpdate.bottom is 100.
int ScrollWindowEx(HWND hWnd, int dx, int dy, const RECT* rcScroll, const RECT*, HANDLE, RECT* rcUpdate, UINT nFlags) {
    WindowRecord* r = Rec(hWnd);
    if (!r || r->kind != Kind::Surface) return 0;
    QRect area = rcScroll ? QRect(QPoint(rcScroll->left, rcScroll->top), QPoint(rcScroll->right - 1, rcScroll->bottom - 1))
                          : r->surface.rect();
    area &= r->surface.rect();
    QImage part = r->surface.copy(area);
    {
        QPainter p(&r->surface);
        // The clip keeps moved pixels from spilling outside the scrolled area.
        p.setClipRect(area);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(area.topLeft() + QPoint(dx, dy), part);
    }
    QRegion uncovered = QRegion(area) - QRegion(area.translated(dx, dy));
    QRect u = uncovered.boundingRect();
    if (rcUpdate) *rcUpdate = RECT{u.left(), u.top(), u.right() + 1, u.bottom() + 1};
    // The uncovered strip is invalidated only with SW_INVALIDATE, and erased only when SW_ERASE is
    // also set.
    if (nFlags & SW_INVALIDATE) Invalidate(r, u, nFlags & SW_ERASE);
    if (r->widget) r->widget->update();
    // 1 when nothing was uncovered and 2 when one strip was, as the Windows region results
    // NULLREGION and SIMPLEREGION.
    return uncovered.isEmpty() ? 1 : 2;
}

HBITMAP ReadBitmap(const std::string& cFile) {
    EnsureApp();
    // The file name is converted from CP1252 to UTF-8, and the format is judged from the content
    // rather than the extension; any read failure returns 0.
    QImageReader reader(QString::fromUtf8(kolu::Cp1252ToUtf8(cFile).c_str()));
    reader.setDecideFormatFromContent(true);
    QImage img = reader.read();
    if (img.isNull()) return 0;
    return BitmapFromImage(img);
}

// nRow is the y and nCol the x of the top-left corner. A width or height of 0 means the bitmap's
// own size; any other size scales it.
void DrawBitmap(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, int nWidth, int nHeight, DWORD nRop) {
    GdiObject* o = Obj(hBitmap);
    if (!o || o->type != OBJ_BITMAP) return;
    int w = nWidth ? nWidth : o->image.width(), h = nHeight ? nHeight : o->image.height();
    if (DeviceContext* d = Dc(hDC); d && d->rec) {
        d->rec->Bitmap(nCol, nRow, w, h, o->image, nRop);
        return;
    }
    Blit(hDC, QRect(nCol, nRow, w, h), o->image, o->image.rect(), nRop);
}

namespace {
// Only RGB is compared, ignoring alpha; matching pixels become fully transparent.
QImage WithTransparent(const QImage& src, QRgb key) {
    QImage out = src.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
    }
    return out;
}
// Blends with source-over and smooth scaling, unlike Blit, which replaces pixels and scales by
// nearest pixel.
void Over(HDC hDC, const QImage& img, int nRow, int nCol, int w = 0, int h = 0) {
    Painter pt(hDC);
    if (!pt) return;
    pt.p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    pt.p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    pt.p.drawImage(QRect(nCol, nRow, w ? w : img.width(), h ? h : img.height()), img);
}
}  // namespace

void DrawTransparent(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, long nClrTrans) {
    GdiObject* o = Obj(hBitmap);
    if (!o || o->type != OBJ_BITMAP || o->image.isNull()) return;
    // A negative colour takes the top-left pixel as the transparent colour.
    QRgb key = nClrTrans < 0 ? o->image.pixel(0, 0) : Color(COLORREF(nClrTrans)).rgb();
    Over(hDC, WithTransparent(o->image, key), nRow, nCol);
}
void DRAWTRANSBMP(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, long nClrTrans) {
    DrawTransparent(hDC, hBitmap, nRow, nCol, nClrTrans);
}
void DRAWMASKED(HDC hDC, HBITMAP hBitmap, int nRow, int nCol) { DrawTransparent(hDC, hBitmap, nRow, nCol, -1); }
void DRAWGRAY(HDC hDC, HBITMAP hBitmap, int nRow, int nCol) {
    GdiObject* o = Obj(hBitmap);
    if (!o || o->type != OBJ_BITMAP || o->image.isNull()) return;
    QImage img = o->image.convertToFormat(QImage::Format_ARGB32);
    QRgb key = img.pixel(0, 0);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) {
                line[x] = 0;
                continue;
            }
            // Each channel is divided by 3 before summing, and the result is lifted by 20; (90,
            // 120, 150) gives 30 + 40 + 50 = 120, then 140.
            int g = qRed(line[x]) / 3 + qGreen(line[x]) / 3 + qBlue(line[x]) / 3;
            if (g > 0) g = std::min(255, g + 20);  // black outlines stay black
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    Over(hDC, img, nRow, nCol);
}
void DrawAlpha(HDC hDC, HBITMAP hBitmap, int nRow, int nCol, int nWidth, int nHeight) {
    GdiObject* o = Obj(hBitmap);
    if (!o || o->type != OBJ_BITMAP) return;
    Over(hDC, o->image, nRow, nCol, nWidth, nHeight);
}

// ---- gradients and frames ----------------------------------------------------------------------------------

void GradientLinear(HDC hDC, int nTop, int nLeft, int nBottom, int nRight, COLORREF nFrom, COLORREF nTo, bool lVertical) {
    Painter pt(hDC);
    if (!pt || nBottom < nTop || nRight < nLeft) return;
    // The corners are inclusive, so from x 0 to 9 the horizontal gradient has 10 columns, with t =
    // i / 9 running from 0 to 1.
    QRect box(QPoint(nLeft, nTop), QPoint(nRight, nBottom));
    int steps = lVertical ? box.height() : box.width();
    QColor a = Color(nFrom), b = Color(nTo);
    for (int i = 0; i < steps; ++i) {
        // A single step gives the start colour.
        double t = steps > 1 ? double(i) / (steps - 1) : 0;
        QColor c(int(std::lround(a.red() + (b.red() - a.red()) * t)), int(std::lround(a.green() + (b.green() - a.green()) * t)),
                 int(std::lround(a.blue() + (b.blue() - a.blue()) * t)));
        if (lVertical) pt.p.fillRect(QRect(box.left(), box.top() + i, box.width(), 1), c);
        else pt.p.fillRect(QRect(box.left() + i, box.top(), 1, box.height()), c);
    }
}
void GradientCircular(HDC hDC, int nTop, int nLeft, int nBottom, int nRight, COLORREF nFrom, COLORREF nTo) {
    Painter pt(hDC);
    if (!pt || nBottom < nTop || nRight < nLeft) return;
    QRect box(QPoint(nLeft, nTop), QPoint(nRight, nBottom));
    // Centred, with a radius of half the longer side; outside that radius the fill is the end
    // colour.
    QRadialGradient g(box.center(), std::max(box.width(), box.height()) / 2.0);
    g.setColorAt(0, Color(nFrom));
    g.setColorAt(1, Color(nTo));
    pt.p.fillRect(box, QBrush(g));
}

namespace {
// One-pixel lines on the inclusive edges. The bottom and right lines are drawn last, so the
// corners (l, b) and (r, t) take the bottom-right colour.
void Box(HDC hDC, int t, int l, int b, int r, QColor topLeft, QColor bottomRight) {
    Painter pt(hDC);
    if (!pt) return;
    pt.p.fillRect(QRect(QPoint(l, t), QPoint(r, t)), topLeft);
    pt.p.fillRect(QRect(QPoint(l, t), QPoint(l, b)), topLeft);
    pt.p.fillRect(QRect(QPoint(l, b), QPoint(r, b)), bottomRight);
    pt.p.fillRect(QRect(QPoint(r, t), QPoint(r, b)), bottomRight);
}
}  // namespace

void WNDBOX(HDC hDC, int nTop, int nLeft, int nBottom, int nRight) { Box(hDC, nTop, nLeft, nBottom, nRight, Qt::black, Qt::black); }
void WNDBOXRAISED(HDC hDC, int nTop, int nLeft, int nBottom, int nRight) {
    // Highlight on the top and left with shadow on the bottom and right reads as raised; WNDBOXIN
    // swaps them.
    Box(hDC, nTop, nLeft, nBottom, nRight, Color(GetSysColor(COLOR_BTNHIGHLIGHT)), Color(GetSysColor(COLOR_BTNSHADOW)));
}
void WNDBOXIN(HDC hDC, int nTop, int nLeft, int nBottom, int nRight) {
    Box(hDC, nTop, nLeft, nBottom, nRight, Color(GetSysColor(COLOR_BTNSHADOW)), Color(GetSysColor(COLOR_BTNHIGHLIGHT)));
}

// With a context, its selected font is measured. Without one, a temporary window context gets the
// font the window reports for WM_GETFONT (the system font when that is 0), and the previous font
// is restored and the context released.
int GETTEXTHEIGHT(HWND hWnd, HDC hDC) {
    TEXTMETRIC tm;
    if (hDC) return GetTextMetrics(hDC, &tm) ? tm.tmHeight : 0;
    HDC dc = GetDC(hWnd);
    if (!dc) return 0;
    HGDIOBJ old = 0;
    if (HFONT f = HFONT(SendMessage(hWnd, WM_GETFONT, 0, 0))) old = SelectObject(dc, f);
    const int h = GetTextMetrics(dc, &tm) ? tm.tmHeight : 0;
    if (old) SelectObject(dc, old);
    ReleaseDC(hWnd, dc);
    return h;
}

// Turns a pixel row into a text row, taking each row as the text height plus one pixel; with a
// height of 15, pixel 50 is row 50 / 16 = 3.
int NWROW(HWND hWnd, HDC hDC, int nPixRow, HFONT hFont) {
    const bool own = !hDC;
    if (own) hDC = GetDC(hWnd);
    if (!hDC) return 0;
    HGDIOBJ old = hFont ? SelectObject(hDC, hFont) : 0;
    const int h = GETTEXTHEIGHT(hWnd, hDC);
    // The previous font is put back only when the selection succeeded, and a context made here is
    // released.
    if (old) SelectObject(hDC, old);
    if (own) ReleaseDC(hWnd, hDC);
    return nPixRow / (h + 1);
}
