// Shared helpers of the control-class tests: a test window, the message pump, pixels read back from
// a window's surface or a memory bitmap, and small bitmaps registered as resources.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include "platform/kit/dc.h"
#include "platform/kit/resources.h"
#include "platform/kit/window.h"

namespace uitest {

// A top-level test window of the given client size in pixels, shown.
inline TWindow* MakeWindow(int width = 480, int height = 320, const std::string& title = "Prova") {
    TWindow::Options o;
    o.lPixel = true;
    o.nTop = 0;
    o.nLeft = 0;
    o.nBottom = height - 1;
    o.nRight = width - 1;
    o.cTitle = title;
    TWindow* w = TWindow::New(o);
    ShowWindow(w->hWnd, SW_SHOW);
    SYSREFRESH();
    return w;
}

// Pumps messages until cond holds or the time is up; returns cond's last answer.
inline bool PumpUntil(const std::function<bool()>& cond, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        SYSREFRESH();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SYSREFRESH();
    return cond();
}

inline void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

// A window repainted now and read back.
inline QImage Surface(TWindow* w) {
    InvalidateRect(w->hWnd, nullptr, false);
    UpdateWindow(w->hWnd);
    SYSREFRESH();
    return kolu::kit::SurfaceImage(w->hWnd).convertToFormat(QImage::Format_RGB32);
}

// A memory context with a white bitmap selected; Image() reads it back.
struct MemoryDC {
    HDC hDC = 0;
    HBITMAP hBmp = 0;
    HGDIOBJ hOld = 0;
    MemoryDC(int w, int h, QColor fill = Qt::white) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(fill);
        hDC = CreateCompatibleDC(0);
        hBmp = kolu::kit::BitmapFromImage(img);
        hOld = SelectObject(hDC, hBmp);
    }
    ~MemoryDC() {
        SelectObject(hDC, hOld);
        DeleteDC(hDC);
        DeleteObject(hBmp);
    }
    QImage Image() const { return kolu::kit::BitmapImage(hBmp).convertToFormat(QImage::Format_RGB32); }
};

inline QRgb Pixel(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

// A w x h bitmap of one colour whose top-left pixel is magenta (the transparent colour), registered
// as a BMP resource under name. The data must outlive the resource table: kept here.
inline void AddSolidBitmap(const std::string& name, int w, int h, QColor color) {
    static std::list<QByteArray> keep;
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(color);
    img.setPixelColor(0, 0, QColor(255, 0, 255));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "BMP");
    keep.push_back(bytes);
    kolu::kit::AddResource(name, "BMP", std::string_view(keep.back().constData(), size_t(keep.back().size())));
}

// The bounding box of the pixels of one colour (an empty rectangle when none).
inline QRect BoxOf(const QImage& img, QRgb rgb, QRect within = QRect()) {
    if (within.isNull()) within = img.rect();
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (Pixel(img, x, y) == (rgb & 0xFFFFFF)) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// Near-black pixels inside the rectangle: text drawn in black.
inline int DarkPixels(const QImage& img, QRect r) {
    int n = 0;
    r = r.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (qRed(p) < 100 && qGreen(p) < 100 && qBlue(p) < 100) ++n;
        }
    return n;
}

}  // namespace uitest
