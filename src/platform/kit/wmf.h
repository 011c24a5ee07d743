// The 16-bit Windows metafile (WMF) as the recording context writes it and the player reads it,
// without Qt, so that the reader can be fuzzed on its own.
//
// File layout (little-endian; sizes in 16-bit words):
//   [placeable header, 22 bytes, key 0x9AC6CDD7]   optional on reading, never written
//   header, 9 words: type (1 memory, 2 disk), header size (9), version (0x0300), file size (u32),
//                    object slots (u16), largest record (u32), 0
//   records: size (u32, words, at least 3), function (u16), parameters
//   end record: size 3, function 0
//
// Objects (fonts, pens, brushes) are created into the lowest free slot of the object table and
// referred to by slot number; the player keeps the same table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolu::wmf {

enum Function : uint16_t {
    META_EOF = 0x0000,
    META_SAVEDC = 0x001E,
    META_SETBKMODE = 0x0102,
    META_SETMAPMODE = 0x0103,
    META_RESTOREDC = 0x0127,
    META_SELECTOBJECT = 0x012D,
    META_SETTEXTALIGN = 0x012E,
    META_DELETEOBJECT = 0x01F0,
    META_SETBKCOLOR = 0x0201,
    META_SETTEXTCOLOR = 0x0209,
    META_SETTEXTJUSTIFICATION = 0x020A,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_LINETO = 0x0213,
    META_MOVETO = 0x0214,
    META_CREATEPENINDIRECT = 0x02FA,
    META_CREATEFONTINDIRECT = 0x02FB,
    META_CREATEBRUSHINDIRECT = 0x02FC,
    META_RECTANGLE = 0x041B,
    META_TEXTOUT = 0x0521,
    META_PATBLT = 0x061D,
    META_EXTTEXTOUT = 0x0A32,
    META_STRETCHDIB = 0x0F43,
};

struct LogFont {
    int16_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 400;
    uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 0, outPrecision = 0, clipPrecision = 0,
            quality = 0, pitchAndFamily = 0;
    std::string face;  // Windows-1252, at most 31 bytes
};

struct Rect16 {
    int16_t left = 0, top = 0, right = 0, bottom = 0;
};

// A device-independent bitmap decoded to 32-bit pixels (0xAARRGGBB, opaque), top row first.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

// Writes a metafile record by record; Finish gives the whole file.
class Writer {
public:
    // Object slots: Create* return the slot used (the lowest free one), Delete frees it.
    int CreateFont(const LogFont& f);
    int CreatePen(int style, int width, uint32_t color);
    int CreateBrush(int style, uint32_t color, int hatch = 0);
    void SelectObject(int slot);
    void DeleteObject(int slot);
    void SetTextColor(uint32_t c);
    void SetBkColor(uint32_t c);
    void SetBkMode(int mode);
    void SetTextAlign(int align);
    void SetTextJustification(int extra, int count);
    void SetMapMode(int mode);
    void SetWindowOrg(int x, int y);
    void SetWindowExt(int x, int y);
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void Rectangle(int left, int top, int right, int bottom);
    void TextOut(int x, int y, const std::string& text);
    void ExtTextOut(int x, int y, int options, const Rect16* rc, const std::string& text);
    void PatBlt(int x, int y, int w, int h, uint32_t rop);
    // A 24-bit bottom-up DIB of the pixels, stretched to the destination rectangle.
    void StretchDib(int x, int y, int w, int h, const Pixels& px, uint32_t rop);
    std::string Finish();

private:
    void Record(uint16_t fn, const std::vector<uint16_t>& words, const std::string& tail = {});
    int TakeSlot();
    std::string body_;
    std::vector<bool> slots_;
    uint32_t maxRecord_ = 3;
};

// One record read back, with its parameters decoded.
struct Op {
    uint16_t fn = 0;
    int32_t a[10] = {};
    std::string text;  // text records
    bool hasRect = false;
    Rect16 rc;
    LogFont font;  // META_CREATEFONTINDIRECT
    Pixels pixels;  // META_STRETCHDIB
    int slot = -1;  // object creation: the slot it took; select and delete: the slot named
};

// A parsed metafile: every record checked against the file's bounds and the object table.
struct Metafile {
    int objectSlots = 0;
    std::vector<Op> ops;
};

// Reads a whole metafile. A damaged or truncated file gives false and a reason in English.
bool Parse(const std::string& bytes, Metafile* out, std::string* why);

// What playing a metafile calls. Handles are the sink's own (0: nothing to select).
class Sink {
public:
    virtual ~Sink() = default;
    virtual long CreateFont(const LogFont&) = 0;
    virtual long CreatePen(int style, int width, uint32_t color) = 0;
    virtual long CreateBrush(int style, uint32_t color, int hatch) = 0;
    virtual void Select(long h) = 0;
    virtual void Delete(long h) = 0;
    virtual void SetTextColor(uint32_t) = 0;
    virtual void SetBkColor(uint32_t) = 0;
    virtual void SetBkMode(int) = 0;
    virtual void SetTextAlign(int) = 0;
    virtual void SetTextJustification(int extra, int count) = 0;
    virtual void MoveTo(int x, int y) = 0;
    virtual void LineTo(int x, int y) = 0;
    virtual void Rectangle(int l, int t, int r, int b) = 0;
    virtual void ExtTextOut(int x, int y, int options, const Rect16* rc, const std::string& text) = 0;
    virtual void PatBlt(int x, int y, int w, int h, uint32_t rop) = 0;
    virtual void StretchDib(int x, int y, int w, int h, const Pixels& px, uint32_t rop) = 0;
    virtual void SaveDC() {}
    virtual void RestoreDC() {}
};

// Plays the records in order; the objects the metafile created and left are deleted at the end.
void Play(const Metafile& m, Sink& sink);

}  // namespace kolu::wmf
