// GIF89a writer. Layout written:
//
//   "GIF89a" | screen descriptor (width, height, flags 0xF7: 256-entry global table) | table
//   | [graphic control extension: transparent index] | image descriptor | LZW data | 0x3B
//
// The LZW stream starts with a clear code; codes grow from 9 to 12 bits once the next free code
// passes the current width (the decoder adds each entry one code later than the encoder), and a
// clear code resets the table when it is full.
#include "ui/gifwriter.h"

#include <QImage>
#include <cstdint>
#include <unordered_map>

namespace kolu {

namespace {

class BitWriter {
public:
    explicit BitWriter(QByteArray& out) : out_(out) {}
    void put(int code, int width) {
        acc_ |= uint32_t(code) << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            byte(uint8_t(acc_ & 0xFF));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    void finish() {
        if (bits_ > 0) byte(uint8_t(acc_ & 0xFF));
        flushBlock();
        out_.append(char(0));  // block terminator
    }

private:
    void byte(uint8_t b) {
        block_.append(char(b));
        if (block_.size() == 255) flushBlock();
    }
    void flushBlock() {
        if (block_.isEmpty()) return;
        out_.append(char(block_.size()));
        out_.append(block_);
        block_.clear();
    }
    QByteArray& out_;
    QByteArray block_;
    uint32_t acc_ = 0;
    int bits_ = 0;
};

void Word(QByteArray& out, int v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

}  // namespace

QByteArray EncodeGif(const QImage& image) {
    if (image.isNull() || image.width() > 65535 || image.height() > 65535) return {};
    const QImage img = image.convertToFormat(QImage::Format_Indexed8);
    if (img.isNull()) return {};
    QList<QRgb> table = img.colorTable();
    while (table.size() < 256) table.append(qRgb(0, 0, 0));
    int transparent = -1;
    for (int i = 0; i < img.colorCount() && transparent < 0; ++i)
        if (qAlpha(table[i]) < 128) transparent = i;

    QByteArray out("GIF89a");
    Word(out, img.width());
    Word(out, img.height());
    out.append(char(0xF7));
    out.append(char(0));
    out.append(char(0));
    for (int i = 0; i < 256; ++i) {
        out.append(char(qRed(table[i])));
        out.append(char(qGreen(table[i])));
        out.append(char(qBlue(table[i])));
    }
    if (transparent >= 0) {
        const char gce[] = {0x21, char(0xF9), 4, 1, 0, 0, char(transparent), 0};
        out.append(gce, sizeof gce);
    }
    out.append(char(0x2C));
    Word(out, 0);
    Word(out, 0);
    Word(out, img.width());
    Word(out, img.height());
    out.append(char(0));

    constexpr int kMinCodeSize = 8, kClear = 256, kEnd = 257, kMaxCode = 4096;
    out.append(char(kMinCodeSize));
    BitWriter bits(out);
    std::unordered_map<uint32_t, int> dict;
    int width = kMinCodeSize + 1, next = kEnd + 1;
    bits.put(kClear, width);
    int cur = -1;
    for (int y = 0; y < img.height(); ++y) {
        const uchar* row = img.constScanLine(y);
        for (int x = 0; x < img.width(); ++x) {
            const int p = row[x];
            if (cur < 0) {
                cur = p;
                continue;
            }
            const uint32_t key = (uint32_t(cur) << 8) | uint32_t(p);
            auto it = dict.find(key);
            if (it != dict.end()) {
                cur = it->second;
                continue;
            }
            bits.put(cur, width);
            if (next < kMaxCode) {
                dict.emplace(key, next++);
                if (next > (1 << width) && width < 12) ++width;
            } else {
                bits.put(kClear, width);
                dict.clear();
                width = kMinCodeSize + 1;
                next = kEnd + 1;
            }
            cur = p;
        }
    }
    if (cur >= 0) bits.put(cur, width);
    // The decoder adds its last entry on reading that code and may widen before the end code.
    if (cur >= 0 && next == (1 << width) && width < 12) ++width;
    bits.put(kEnd, width);
    bits.finish();
    out.append(char(0x3B));
    return out;
}

}  // namespace kolu
