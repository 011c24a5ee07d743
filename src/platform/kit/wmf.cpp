// The 16-bit Windows metafile: writer, checked reader and player (see wmf.h for the layout).
// Record parameters, as [MS-WMF] lays them out (words unless said):
//   SETTEXTCOLOR, SETBKCOLOR    colour (u32)
//   SETBKMODE, SETTEXTALIGN, SETMAPMODE, SELECTOBJECT, DELETEOBJECT   one value
//   SETTEXTJUSTIFICATION        break count, break extra
//   SETWINDOWORG/EXT, MOVETO, LINETO   y, x
//   RECTANGLE                   bottom, right, top, left
//   TEXTOUT                     length, string (padded to a word), y, x
//   EXTTEXTOUT                  y, x, length, options, [left, top, right, bottom when clipped or
//                               opaque], string (padded), [one advance per character]
//   CREATEPENINDIRECT           style, width x, width y, colour (u32)
//   CREATEBRUSHINDIRECT         style, colour (u32), hatch
//   CREATEFONTINDIRECT          height, width, escapement, orientation, weight, eight bytes
//                               (italic ... pitch and family), face (NUL-ended, at most 32 bytes)
//   PATBLT                      raster operation (u32), height, width, y, x
//   STRETCHDIB                  raster operation (u32), colour usage, source height, width, y, x,
//                               destination height, width, y, x, then the DIB (BITMAPINFOHEADER,
//                               palette, rows bottom-up unless the height is negative)
#include "platform/kit/wmf.h"

#include <algorithm>
#include <cstring>

namespace kolu::wmf {

namespace {

// A file that starts with this 32-bit key carries a 22-byte prefix ahead of the metafile header,
// and Parse skips that prefix before reading anything else.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
// DecodeDib refuses any bitmap wider or taller than this many pixels.
constexpr int kMaxSide = 16384;
// DecodeDib also caps width times height at 2^24 pixels, so 4096 by 4096 passes and 8192 by 4096
// is refused.
constexpr int64_t kMaxPixels = int64_t(1) << 24;

// Clamps to the signed 16-bit range and stores the result as its unsigned bit pattern. For
// example, 40000 becomes 0x7FFF and -1 becomes 0xFFFF.
uint16_t W(int v) { return uint16_t(int16_t(std::clamp(v, -32768, 32767))); }

// Little-endian: the low byte goes first, so 0x0300 appends 0x00 and then 0x03.
void Put16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, uint16_t(v & 0xFFFF));
    Put16(s, uint16_t(v >> 16));
}

// Record sizes are counted in 16-bit words, so an odd-length string gets one NUL byte appended;
// "abc" becomes four bytes.
std::string Padded(const std::string& t) {
    std::string s = t;
    if (s.size() % 2) s += '\0';
    return s;
}

// A bounded little-endian cursor over one record's parameters.
class Reader {
public:
    // Every read first checks that enough bytes remain and returns false without moving when they
    // do not. A short record therefore fails its own parse instead of running into the next
    // record.
    Reader(const unsigned char* p, size_t n) : p_(p), n_(n) {}
    bool Has(size_t k) const { return pos_ + k <= n_; }
    bool U16(uint16_t* v) {
        if (!Has(2)) return false;
        *v = uint16_t(p_[pos_] | (p_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    // Sign-extends the word, so 0xFFFF reads as -1.
    bool I16(int32_t* v) {
        uint16_t u;
        if (!U16(&u)) return false;
        *v = int16_t(u);
        return true;
    }
    bool U32(uint32_t* v) {
        uint16_t lo, hi;
        if (!U16(&lo) || !U16(&hi)) return false;
        *v = uint32_t(lo) | (uint32_t(hi) << 16);
        return true;
    }
    bool Bytes(size_t k, std::string* out) {
        if (!Has(k)) return false;
        out->assign(reinterpret_cast<const char*>(p_ + pos_), k);
        pos_ += k;
        return true;
    }
    bool Skip(size_t k) {
        if (!Has(k)) return false;
        pos_ += k;
        return true;
    }
    // Counts the unread parameter bytes; STRETCHDIB hands everything from Here() to the end to
    // DecodeDib.
    size_t Left() const { return n_ - pos_; }
    const unsigned char* Here() const { return p_ + pos_; }

private:
    const unsigned char* p_;
    size_t n_;
    size_t pos_ = 0;
};

// These read without any bounds check, so every caller tests the length before calling them.
uint32_t Le32(const unsigned char* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Decodes a DIB (header, palette, bits) to 32-bit pixels; false when it does not hold together.
bool DecodeDib(const unsigned char* p, size_t n, Pixels* out, std::string* why) {
    // The fields read below must all lie within n: width at offset 4, height at 8, bit count at
    // 14, compression at 16 and colours used at 32.
    if (n < 40) return *why = "bitmap header truncated", false;
    const uint32_t hsize = Le32(p);
    const int32_t w = int32_t(Le32(p + 4)), h0 = int32_t(Le32(p + 8));
    const uint16_t bpp = Le16(p + 14);
    const uint32_t compression = Le32(p + 16);
    uint32_t used = Le32(p + 32);
    // A header longer than 40 bytes is accepted. The palette starts right after hsize, whatever
    // its length.
    if (hsize < 40 || hsize > n) return *why = "bad bitmap header size", false;
    if (compression != 0) return *why = "compressed bitmap", false;
    // A negative height means the rows are stored top-down, and h is its magnitude. A width of
    // zero or less is refused.
    if (w <= 0 || w > kMaxSide || h0 == 0 || h0 < -kMaxSide || h0 > kMaxSide) return *why = "bad bitmap size", false;
    const int h = h0 < 0 ? -h0 : h0;
    // The product is formed in 64 bits so it cannot overflow before the comparison.
    if (int64_t(w) * h > kMaxPixels) return *why = "bitmap too large", false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return *why = "bad bitmap depth", false;
    size_t palette = 0;
    // A palette depth with a colour count of 0, or more than 2^bpp, gets the full table. For
    // example, 8 bpp with a count of 0 gives 256 entries of 4 bytes each.
    if (bpp <= 8) {
        if (used == 0 || used > (1u << bpp)) used = 1u << bpp;
        palette = used;
    }
    const size_t paletteOff = hsize;
    if (paletteOff + palette * 4 > n) return *why = "bitmap palette truncated", false;
    // Each row is padded to a multiple of 4 bytes. For example, w=3 at 24 bpp is 72 bits, which
    // rounds up to 3 dwords, so 12 bytes.
    const size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
    const size_t bitsOff = paletteOff + palette * 4;
    if (bitsOff > n || stride * size_t(h) > n - bitsOff) return *why = "bitmap bits truncated", false;
    out->width = w;
    out->height = h;
    // Every pixel starts as opaque black, and the loop below writes all alpha bytes as 0xFF.
    out->argb.assign(size_t(w) * h, 0xFF000000u);
    for (int y = 0; y < h; ++y) {
        // Stored rows are bottom-up unless h0 is negative, so output row 0 reads stored row h-1.
        const unsigned char* row = p + bitsOff + stride * size_t(h0 < 0 ? y : h - 1 - y);
        uint32_t* dst = out->argb.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            uint32_t rgb = 0;
            // At 24 and 32 bpp the bytes are blue, green, red. The fourth byte of a 32-bit pixel
            // is ignored.
            if (bpp >= 24) {
                const unsigned char* px = row + size_t(x) * (bpp / 8);
                rgb = (uint32_t(px[2]) << 16) | (uint32_t(px[1]) << 8) | px[0];
            } else {
                // Packed indices fill each byte from its most significant bit. At 4 bpp, x=1 sits
                // at bit 4, so the shift is 8-4-4=0 and the index is the low nibble of byte 0; at
                // 1 bpp, x=0 shifts by 7.
                const size_t bit = size_t(x) * bpp;
                const unsigned idx = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // An index past the palette is clamped to the last entry. Palette entries are
                // stored blue, green, red, reserved.
                const unsigned char* q = p + paletteOff + 4 * std::min<size_t>(idx, palette - 1);
                rgb = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
            }
            dst[x] = 0xFF000000u | rgb;
        }
    }
    return true;
}

// These are the record kinds that occupy an object-table slot. The list includes kinds that are
// never played, so slot numbers in Parse stay in step with the file.
bool IsCreate(uint16_t fn) {
    switch (fn) {
    case META_CREATEPENINDIRECT: case META_CREATEFONTINDIRECT: case META_CREATEBRUSHINDIRECT:
    case 0x00F7: /* palette */ case 0x01F9: /* pattern brush */ case 0x0142: /* DIB pattern brush */
    case 0x06FF: /* region */
        return true;
    default: return false;
    }
}

}  // namespace

// ---- writing ---------------------------------------------------------------------------------

int Writer::TakeSlot() {
    // Reuses the lowest free slot, otherwise appends a new one. Parse allots slots by the same
    // rule, so the numbers agree: with slots 0 and 1 taken and 0 deleted, the next create gets 0.
    for (size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i]) {
            slots_[i] = true;
            return int(i);
        }
    slots_.push_back(true);
    return int(slots_.size() - 1);
}

// The size in words is 3 (the 32-bit size plus the function word), plus the parameter words, plus
// the padded tail. SetBkMode, for example, gives 4 words. The largest size seen goes into the
// header.
void Writer::Record(uint16_t fn, const std::vector<uint16_t>& words, const std::string& tail) {
    const std::string t = Padded(tail);
    const uint32_t size = uint32_t(3 + words.size() + t.size() / 2);
    Put32(body_, size);
    Put16(body_, fn);
    for (uint16_t w : words) Put16(body_, w);
    body_ += t;
    maxRecord_ = std::max(maxRecord_, size);
}

// The tail holds the eight byte fields, then the face cut to 31 characters and a NUL, so at most
// 32 bytes. Record pads it when the length is odd.
int Writer::CreateFont(const LogFont& f) {
    std::string tail;
    for (uint8_t b : {f.italic, f.underline, f.strikeOut, f.charSet, f.outPrecision, f.clipPrecision, f.quality,
                      f.pitchAndFamily})
        tail += char(b);
    tail += f.face.substr(0, 31);
    tail += '\0';
    Record(META_CREATEFONTINDIRECT, {W(f.height), W(f.width), W(f.escapement), W(f.orientation), W(f.weight)}, tail);
    // The record is written first, then the slot is taken. The returned slot is the number
    // SelectObject and DeleteObject expect.
    return TakeSlot();
}
int Writer::CreatePen(int style, int width, uint32_t color) {
    // The width goes in as the x width, with 0 for y, and the colour is split into its low word
    // and then its high word.
    Record(META_CREATEPENINDIRECT, {W(style), W(width), 0, uint16_t(color & 0xFFFF), uint16_t(color >> 16)});
    return TakeSlot();
}
int Writer::CreateBrush(int style, uint32_t color, int hatch) {
    Record(META_CREATEBRUSHINDIRECT, {W(style), uint16_t(color & 0xFFFF), uint16_t(color >> 16), W(hatch)});
    return TakeSlot();
}
void Writer::SelectObject(int slot) { Record(META_SELECTOBJECT, {W(slot)}); }
void Writer::DeleteObject(int slot) {
    Record(META_DELETEOBJECT, {W(slot)});
    // Only an in-range slot is marked free, which lets the next create reuse it.
    if (slot >= 0 && size_t(slot) < slots_.size()) slots_[size_t(slot)] = false;
}
void Writer::SetTextColor(uint32_t c) { Record(META_SETTEXTCOLOR, {uint16_t(c & 0xFFFF), uint16_t(c >> 16)}); }
void Writer::SetBkColor(uint32_t c) { Record(META_SETBKCOLOR, {uint16_t(c & 0xFFFF), uint16_t(c >> 16)}); }
void Writer::SetBkMode(int mode) { Record(META_SETBKMODE, {W(mode)}); }
void Writer::SetTextAlign(int align) { Record(META_SETTEXTALIGN, {W(align)}); }
// The file order is break count then break extra, the reverse of the arguments. Play swaps them
// back.
void Writer::SetTextJustification(int extra, int count) { Record(META_SETTEXTJUSTIFICATION, {W(count), W(extra)}); }
void Writer::SetMapMode(int mode) { Record(META_SETMAPMODE, {W(mode)}); }
// Point records store y before x, and Play swaps them back.
void Writer::SetWindowOrg(int x, int y) { Record(META_SETWINDOWORG, {W(y), W(x)}); }
void Writer::SetWindowExt(int x, int y) { Record(META_SETWINDOWEXT, {W(y), W(x)}); }
void Writer::MoveTo(int x, int y) { Record(META_MOVETO, {W(y), W(x)}); }
void Writer::LineTo(int x, int y) { Record(META_LINETO, {W(y), W(x)}); }
void Writer::Rectangle(int left, int top, int right, int bottom) {
    Record(META_RECTANGLE, {W(bottom), W(right), W(top), W(left)});
}
// The length word comes first, then the padded string, with y and x appended after it. For "Hi"
// that is 3+1+3 = 7 words.
void Writer::TextOut(int x, int y, const std::string& text) {
    std::string tail = Padded(text);
    Put16(tail, W(y));
    Put16(tail, W(x));
    Record(META_TEXTOUT, {W(int(text.size()))}, tail);
}
void Writer::ExtTextOut(int x, int y, int options, const Rect16* rc, const std::string& text) {
    std::vector<uint16_t> words{W(y), W(x), W(int(text.size())), W(options)};
    // The rectangle is written only when rc is given and options has bit 2 or bit 4 set. Parse
    // reads it under the same test. No per-character advances are written.
    if (rc && (options & 6)) {
        for (int16_t v : {rc->left, rc->top, rc->right, rc->bottom}) words.push_back(uint16_t(v));
    }
    Record(META_EXTTEXTOUT, words, text);
}
void Writer::PatBlt(int x, int y, int w, int h, uint32_t rop) {
    Record(META_PATBLT, {uint16_t(rop & 0xFFFF), uint16_t(rop >> 16), W(h), W(w), W(y), W(x)});
}
// Writes an uncompressed 24-bit DIB with a positive height, so rows are bottom-up, and no palette.
// The header holds size 40, width, height, planes 1, depth 24, compression 0, the image size, then
// four zero fields.
void Writer::StretchDib(int x, int y, int w, int h, const Pixels& px, uint32_t rop) {
    std::string dib;
    const size_t stride = ((size_t(px.width) * 24 + 31) / 32) * 4;
    Put32(dib, 40);
    Put32(dib, uint32_t(px.width));
    Put32(dib, uint32_t(px.height));
    Put16(dib, 1);
    Put16(dib, 24);
    Put32(dib, 0);
    Put32(dib, uint32_t(stride * px.height));
    Put32(dib, 0);
    Put32(dib, 0);
    Put32(dib, 0);
    Put32(dib, 0);
    // Rows are emitted from last to first to match the bottom-up layout, and alpha is dropped.
    for (int row = px.height - 1; row >= 0; --row) {
        size_t start = dib.size();
        for (int col = 0; col < px.width; ++col) {
            uint32_t c = px.argb[size_t(row) * px.width + col];
            dib += char(c & 0xFF);
            dib += char((c >> 8) & 0xFF);
            dib += char((c >> 16) & 0xFF);
        }
        // Pads each row to stride; a width of 3 gives 9 bytes plus 3 zeros.
        dib.append(stride - (dib.size() - start), '\0');
    }
    // The colour usage and the source x and y are 0, and the source size is the whole bitmap.
    Record(META_STRETCHDIB, {uint16_t(rop & 0xFFFF), uint16_t(rop >> 16), 0, W(px.height), W(px.width), 0, 0, W(h), W(w),
                             W(y), W(x)},
           dib);
}

// Adds the 3-word EOF record, then builds the 9-word header. Its file size in words covers
// everything, so an empty body gives 12 words.
std::string Writer::Finish() {
    std::string end;
    Put32(end, 3);
    Put16(end, META_EOF);
    const uint32_t words = uint32_t(9 + (body_.size() + end.size()) / 2);
    std::string out;
    Put16(out, 1);       // memory-type metafile, as the recording context writes it
    Put16(out, 9);       // header size in words
    Put16(out, 0x0300);  // version
    Put32(out, words);
    // slots_ never shrinks, so this is the most objects ever live at once, which is the table size
    // Parse allots.
    Put16(out, uint16_t(slots_.size()));
    Put32(out, maxRecord_);
    Put16(out, 0);
    return out + body_ + end;
}

// ---- reading ---------------------------------------------------------------------------------

bool Parse(const std::string& bytes, Metafile* out, std::string* why) {
    std::string dummy;
    // why is optional; without one, reasons go to a local string.
    if (!why) why = &dummy;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    if (n >= 22 && Le32(p) == kPlaceableKey) {
        p += 22;
        n -= 22;
    }
    if (n < 18) return *why = "header truncated", false;
    const uint16_t type = Le16(p), hsize = Le16(p + 2), version = Le16(p + 4);
    // Only types 1 and 2, a 9-word header and versions 0x0100 or 0x0300 are accepted.
    if ((type != 1 && type != 2) || hsize != 9 || (version != 0x0100 && version != 0x0300))
        return *why = "not a Windows metafile", false;
    const uint32_t fileWords = Le32(p + 6);
    // Widened to 64 bits so that doubling a huge word count cannot wrap.
    if (uint64_t(fileWords) * 2 > n) return *why = "file truncated", false;
    if (fileWords < 9) return *why = "bad file size", false;
    n = size_t(fileWords) * 2;  // bytes past the stated size are not the metafile's
    Metafile m;
    m.objectSlots = Le16(p + 10);
    // Marks which slots hold a live object while records are read in order.
    std::vector<bool> used(size_t(m.objectSlots), false);
    size_t pos = 18;
    bool ended = false;
    while (!ended) {
        // The pos > n test comes first so that n - pos cannot wrap.
        if (pos > n || n - pos < 6) return *why = "record truncated", false;
        const uint32_t words = Le32(p + pos);
        const uint16_t fn = Le16(p + pos + 4);
        // A record needs at least its 3 header words and must end within the file.
        if (words < 3 || uint64_t(words) * 2 > n - pos) return *why = "bad record size", false;
        Reader r(p + pos + 6, size_t(words) * 2 - 6);
        // pos moves past the whole record before decoding, so unknown records are skipped by their
        // size.
        pos += size_t(words) * 2;
        Op op;
        op.fn = fn;
        bool ok = true;
        switch (fn) {
        // EOF ends the loop, and any later bytes within the stated size are ignored.
        case META_EOF: ended = true; break;
        case META_SAVEDC: break;
        // RESTOREDC's argument is kept in a[0], but Play calls RestoreDC without it.
        case META_SETBKMODE: case META_SETMAPMODE: case META_SETTEXTALIGN: case META_RESTOREDC:
            ok = r.I16(&op.a[0]);
            break;
        case META_SELECTOBJECT: case META_DELETEOBJECT:
            ok = r.I16(&op.a[0]);
            if (ok) {
                op.slot = op.a[0];
                // Selecting or deleting must name a live slot, and a delete frees that slot for
                // the next create.
                if (op.slot < 0 || op.slot >= m.objectSlots || !used[size_t(op.slot)])
                    return *why = "reference to an empty object slot", false;
                if (fn == META_DELETEOBJECT) used[size_t(op.slot)] = false;
            }
            break;
        case META_SETBKCOLOR: case META_SETTEXTCOLOR: {
            uint32_t c = 0;
            ok = r.U32(&c);
            // Only the low 24 bits of the colour are kept.
            op.a[0] = int32_t(c & 0xFFFFFF);
            break;
        }
        case META_SETTEXTJUSTIFICATION: case META_SETWINDOWORG: case META_SETWINDOWEXT: case META_LINETO:
        case META_MOVETO:
            // Two-word records keep the file order, y then x, in a[0] and a[1].
            ok = r.I16(&op.a[0]) && r.I16(&op.a[1]);
            break;
        case META_RECTANGLE:
            ok = r.I16(&op.a[0]) && r.I16(&op.a[1]) && r.I16(&op.a[2]) && r.I16(&op.a[3]);
            break;
        case META_TEXTOUT: {
            int32_t len = 0;
            // The string is len bytes, plus one pad byte when len is odd, then y and x.
            ok = r.I16(&len) && len >= 0 && r.Bytes(size_t(len), &op.text) && r.Skip(size_t(len % 2)) &&
                 r.I16(&op.a[0]) && r.I16(&op.a[1]);
            break;
        }
        case META_EXTTEXTOUT: {
            int32_t len = 0, opts = 0;
            ok = r.I16(&op.a[0]) && r.I16(&op.a[1]) && r.I16(&len) && r.I16(&opts) && len >= 0;
            // Only the low 16 bits of the options are kept. hasRect is set only when all four
            // rectangle words were read.
            op.a[2] = opts & 0xFFFF;
            if (ok && (op.a[2] & 6)) {
                int32_t v[4];
                ok = r.I16(&v[0]) && r.I16(&v[1]) && r.I16(&v[2]) && r.I16(&v[3]);
                op.hasRect = ok;
                op.rc = Rect16{int16_t(v[0]), int16_t(v[1]), int16_t(v[2]), int16_t(v[3])};
            }
            // The string is read without its padding, and any per-character advances after it are
            // left unread.
            ok = ok && r.Bytes(size_t(len), &op.text);
            break;
        }
        case META_PATBLT: {
            uint32_t rop = 0;
            ok = r.U32(&rop) && r.I16(&op.a[0]) && r.I16(&op.a[1]) && r.I16(&op.a[2]) && r.I16(&op.a[3]);
            // The rop goes to a[4], after height, width, y and x in a[0] through a[3].
            op.a[4] = int32_t(rop);
            break;
        }
        case META_STRETCHDIB: {
            uint32_t rop = 0;
            ok = r.U32(&rop);
            // The nine words are colour usage, source height, width, y, x, then destination
            // height, width, y, x, in a[0] through a[8]. The DIB is the rest of the record, and a
            // failure leaves DecodeDib's reason in why.
            for (int i = 0; ok && i < 9; ++i) ok = r.I16(&op.a[i]);
            op.a[9] = int32_t(rop);
            if (ok && !DecodeDib(r.Here(), r.Left(), &op.pixels, why)) return false;
            break;
        }
        case META_CREATEPENINDIRECT: {
            uint32_t c = 0;
            int32_t wy = 0;
            // The y width is read and dropped; the pen keeps its style, x width and colour.
            ok = r.I16(&op.a[0]) && r.I16(&op.a[1]) && r.I16(&wy) && r.U32(&c);
            op.a[2] = int32_t(c & 0xFFFFFF);
            break;
        }
        case META_CREATEBRUSHINDIRECT: {
            uint32_t c = 0;
            // The brush keeps its style in a[0], colour in a[1] and hatch in a[2].
            ok = r.I16(&op.a[0]) && r.U32(&c) && r.I16(&op.a[2]);
            op.a[1] = int32_t(c & 0xFFFFFF);
            break;
        }
        case META_CREATEFONTINDIRECT: {
            int32_t v[5];
            std::string b;
            ok = r.I16(&v[0]) && r.I16(&v[1]) && r.I16(&v[2]) && r.I16(&v[3]) && r.I16(&v[4]) && r.Bytes(8, &b);
            if (ok) {
                LogFont& f = op.font;
                f.height = int16_t(v[0]);
                f.width = int16_t(v[1]);
                f.escapement = int16_t(v[2]);
                f.orientation = int16_t(v[3]);
                f.weight = int16_t(v[4]);
                f.italic = uint8_t(b[0]);
                f.underline = uint8_t(b[1]);
                f.strikeOut = uint8_t(b[2]);
                f.charSet = uint8_t(b[3]);
                f.outPrecision = uint8_t(b[4]);
                f.clipPrecision = uint8_t(b[5]);
                f.quality = uint8_t(b[6]);
                f.pitchAndFamily = uint8_t(b[7]);
                std::string face;
                // The face is the remaining bytes, up to 32, cut at the first NUL or at 31
                // characters. A missing face is not an error.
                r.Bytes(std::min<size_t>(r.Left(), 32), &face);
                f.face = face.substr(0, std::min(face.find('\0'), size_t(31)));
            }
            break;
        }
        default: break;  // records the system never draws with are passed over
        }
        // Any short read in the cases above ends the parse with this one message.
        if (!ok) return *why = "record parameters truncated", false;
        if (IsCreate(fn)) {
            size_t slot = 0;
            while (slot < used.size() && used[slot]) ++slot;
            // This fails when more objects are live at once than the header's slot count.
            if (slot == used.size()) return *why = "object table overflow", false;
            used[slot] = true;
            op.slot = int(slot);
        }
        m.ops.push_back(std::move(op));
    }
    *out = std::move(m);
    return true;
}

void Play(const Metafile& m, Sink& sink) {
    // Maps each slot to the handle the sink returned, with 0 meaning no object.
    std::vector<long> table(size_t(m.objectSlots), 0);
    for (const Op& op : m.ops) {
        switch (op.fn) {
        case META_CREATEFONTINDIRECT: table[size_t(op.slot)] = sink.CreateFont(op.font); break;
        case META_CREATEPENINDIRECT: table[size_t(op.slot)] = sink.CreatePen(op.a[0], op.a[1], uint32_t(op.a[2])); break;
        case META_CREATEBRUSHINDIRECT:
            table[size_t(op.slot)] = sink.CreateBrush(op.a[0], uint32_t(op.a[1]), op.a[2]);
            break;
        case META_SELECTOBJECT:
            // Only a nonzero handle is selected, so selecting a slot of an unplayed kind does
            // nothing.
            if (long h = table[size_t(op.slot)]) sink.Select(h);
            break;
        case META_DELETEOBJECT:
            if (long h = table[size_t(op.slot)]) sink.Delete(h);
            table[size_t(op.slot)] = 0;
            break;
        case META_SAVEDC: sink.SaveDC(); break;
        case META_RESTOREDC: sink.RestoreDC(); break;
        case META_SETTEXTCOLOR: sink.SetTextColor(uint32_t(op.a[0])); break;
        case META_SETBKCOLOR: sink.SetBkColor(uint32_t(op.a[0])); break;
        case META_SETBKMODE: sink.SetBkMode(op.a[0]); break;
        case META_SETTEXTALIGN: sink.SetTextAlign(op.a[0] & 0xFFFF); break;
        // a[1] holds the extra and a[0] the count, which restores the argument order Writer took.
        case META_SETTEXTJUSTIFICATION: sink.SetTextJustification(op.a[1], op.a[0]); break;
        case META_MOVETO: sink.MoveTo(op.a[1], op.a[0]); break;
        case META_LINETO: sink.LineTo(op.a[1], op.a[0]); break;
        // The stored bottom, right, top, left become left, top, right, bottom.
        case META_RECTANGLE: sink.Rectangle(op.a[3], op.a[2], op.a[1], op.a[0]); break;
        // TEXTOUT is played as an ExtTextOut with no options and no rectangle.
        case META_TEXTOUT: sink.ExtTextOut(op.a[1], op.a[0], 0, nullptr, op.text); break;
        case META_EXTTEXTOUT: sink.ExtTextOut(op.a[1], op.a[0], op.a[2], op.hasRect ? &op.rc : nullptr, op.text); break;
        case META_PATBLT: sink.PatBlt(op.a[3], op.a[2], op.a[1], op.a[0], uint32_t(op.a[4])); break;
        // Only the destination x, y, width and height in a[8] through a[5] are passed, so the
        // whole bitmap is drawn.
        case META_STRETCHDIB: sink.StretchDib(op.a[8], op.a[7], op.a[6], op.a[5], op.pixels, uint32_t(op.a[9])); break;
        default:
            // Create kinds that are not played clear their slot, so a later select of it does
            // nothing.
            if (op.slot >= 0 && IsCreate(op.fn)) table[size_t(op.slot)] = 0;
            break;
        }
    }
    // Objects still live at the end of the records are deleted here.
    for (long h : table)
        if (h) sink.Delete(h);
}

}  // namespace kolu::wmf
