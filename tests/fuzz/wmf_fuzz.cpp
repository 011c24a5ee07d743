// Any bytes as a preview page file: reading must refuse a damaged metafile with a reason or give
// records that play without touching memory they do not own, never crash.
#include <cstdint>
#include <string>

#include "platform/kit/wmf.h"

namespace {

// Plays into nothing, but uses every decoded field, as the kit's player does.
class Sink : public kolu::wmf::Sink {
public:
    long next = 1;
    uint64_t sum = 0;
    long CreateFont(const kolu::wmf::LogFont& f) override { sum += f.face.size() + uint16_t(f.height); return next++; }
    long CreatePen(int s, int w, uint32_t c) override { sum += s + w + c; return next++; }
    long CreateBrush(int s, uint32_t c, int h) override { sum += s + c + h; return next++; }
    void Select(long h) override { sum += h; }
    void Delete(long h) override { sum += h; }
    void SetTextColor(uint32_t c) override { sum += c; }
    void SetBkColor(uint32_t c) override { sum += c; }
    void SetBkMode(int m) override { sum += m; }
    void SetTextAlign(int a) override { sum += a; }
    void SetTextJustification(int e, int c) override { sum += e + c; }
    void MoveTo(int x, int y) override { sum += x + y; }
    void LineTo(int x, int y) override { sum += x + y; }
    void Rectangle(int l, int t, int r, int b) override { sum += l + t + r + b; }
    void ExtTextOut(int x, int y, int o, const kolu::wmf::Rect16* rc, const std::string& text) override {
        sum += x + y + o + (rc ? rc->right : 0);
        for (char c : text) sum += uint8_t(c);
    }
    void PatBlt(int x, int y, int w, int h, uint32_t rop) override { sum += x + y + w + h + rop; }
    void StretchDib(int x, int y, int w, int h, const kolu::wmf::Pixels& px, uint32_t rop) override {
        sum += x + y + w + h + rop;
        for (uint32_t p : px.argb) sum += p;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kolu::wmf::Metafile m;
    std::string why;
    if (!kolu::wmf::Parse(std::string(reinterpret_cast<const char*>(data), size), &m, &why)) return 0;
    Sink sink;
    kolu::wmf::Play(m, sink);
    return sink.sum == 42 ? 0 : 0;
}
