// TDialog: building the dialog window from its template, binding the controls, the modal loop and
// the close protocol (every close request asks bValid; Esc and the close box end with IDCANCEL).
#include "platform/kit/dialog.h"

#include <QApplication>
#include <QWindow>
#include <QLayout>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/kit/control.h"
#include "platform/kit/dc.h"
#include "platform/kit/font.h"
#include "platform/kit/kit_private.h"

using namespace kolu::kit;

namespace {
constexpr double kResize16 = 1.16668;
// The kit's own message that closes an ended non-modal dialog.
constexpr UINT kCloseNow = WM_USER + 0x7F00;

int Widen(int v, bool on) { return on ? int(v * kResize16) : v; }

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper((unsigned char)c));
    return s;
}

// Windows' dialog base units of a font: half the average width of the 52 letters, rounded up, and
// the character cell's height.
void BaseUnitsOf(TFont* font, int* baseX, int* baseY) {
    HDC dc = CreateCompatibleDC(0);
    HGDIOBJ old = SelectObject(dc, font->hFont);
    SIZE size{};
    TEXTMETRIC tm{};
    if (GetTextExtentPoint32(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &size) && GetTextMetrics(dc, &tm)) {
        *baseX = std::max(1, (int(size.cx) / 26 + 1) / 2);
        *baseY = std::max(1, int(tm.tmHeight));
    }
    SelectObject(dc, old);
    DeleteDC(dc);
}
// Keys typed while a modal dialog was being built still wait, unread, in the window system's queue:
// they are read only once the dialog is the window that takes the keys, so that they reach its
// controls in the order typed instead of the window under it (which the dialog blocks, losing
// them). A window system that has not activated the dialog within a second lets them go as it sends
// them.
void AwaitActivation(QWidget* frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (frame && frame->isVisible() && std::chrono::steady_clock::now() < deadline) {
        if (frame->windowHandle() && QGuiApplication::focusWindow() == frame->windowHandle()) return;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (HasPending()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
}  // namespace

TDialog::TDialog(const Options& o) {
    cCaption = o.cTitle;
    cResName = o.cResName;
    nStyle = o.nStyle;
    oWnd = o.oWnd;
    oFont = o.oFont;
    nClrText = o.nClrText;
    nClrPane = o.nClrPane;
    cVarName = o.cVarName;
    SetCellRect(this, o.nTop, o.nLeft, o.nBottom, o.nRight, o.lPixel, 7, 14);
    if (!cResName.empty()) {
        const DialogTemplate* d = FindDialog(cResName);
        if (d) {
            if (cCaption.empty()) cCaption = d->caption;
            if (d->style) nStyle = d->style;
        }
    }
    SETWNDDEFAULT(this);
}

TDialog* TDialog::New(const std::string& cTitle, const std::string& cResName, TWindow* owner, const std::string& cVarName) {
    Options o;
    o.cTitle = cTitle;
    o.cResName = cResName;
    o.oWnd = owner;
    o.cVarName = cVarName;
    return new TDialog(o);
}

// Creates the dialog window and the template's controls; widths and left edges widened when asked.
void TDialog::Build() {
    const DialogTemplate* d = cResName.empty() ? nullptr : FindDialog(cResName);
    // A template the program names but does not hold is a fault of the program itself.
    if (!cResName.empty() && !d) throw std::runtime_error("dialog template not found: " + cResName);
    TFont* font = oFont;
    int cw = nRight - nLeft + 1, ch = nBottom - nTop + 1;
    if (d) {
        cw = DluToPixelX(d->cx);
        ch = DluToPixelY(d->cy);
        if (!font) {
            // The template's font in pixels at 96 dpi.
            ownFont_ = std::make_unique<TFont>(d->fontFace, 0, -int(std::lround(d->fontSize * 96.0 / 72.0)));
            font = ownFont_.get();
            oFont = font;
        }
    }
    // A template in another font is laid out in that font's own dialog units, as Windows lays it
    // out: the print box in Arial 11 holds its label and a page number of five digits.
    int baseX = 6, baseY = 13;
    if (d && font && !(Upper(d->fontFace) == "MS SANS SERIF" && d->fontSize == 8)) {
        BaseUnitsOf(font, &baseX, &baseY);
        cw = DluToPixelX(d->cx, baseX);
        ch = DluToPixelY(d->cy, baseY);
    }
    cw = Widen(cw, lResize16);
    if (!oWnd) oWnd = TWindow::FromHandle(GetActiveWindow());
    // The frame around the client area: the caption and borders are the window system's.
    nBottom = nTop + ch - 1;
    nRight = nLeft + cw - 1;
    CreateWindowOf("#32770", true);
    WindowRecord* r = Rec(hWnd);
    r->frame->resize(cw, ch);
    r->widget->setMinimumSize(0, 0);
    r->frame->setWindowFlag(Qt::WindowContextHelpButtonHint, lHelpIcon);
    // A popup with no caption and no dialog frame (a drop-down list) gets no frame from the window
    // system; with WS_BORDER the kit draws its one-pixel border around the client area.
    if ((nStyle & WS_POPUP) && !(nStyle & WS_DLGFRAME)) {
        r->frame->setWindowFlag(Qt::FramelessWindowHint, true);
        if (nStyle & WS_BORDER) {
            r->frame->layout()->setContentsMargins(1, 1, 1, 1);
            QPalette pal = r->frame->palette();
            pal.setColor(QPalette::Window, Color(GetSysColor(COLOR_WINDOWFRAME)));
            r->frame->setPalette(pal);
            r->frame->setAutoFillBackground(true);
        }
    }
    if (nStyle & WS_SYSMENU) r->frame->setWindowFlag(Qt::WindowCloseButtonHint, true);
    SetColor(nClrText, nClrPane);
    if (d) {
        for (const TemplateControl& c : d->controls) {
            QRect rc(Widen(DluToPixelX(c.x, baseX), lResize16), DluToPixelY(c.y, baseY),
                     Widen(DluToPixelX(c.cx, baseX), lResize16), DluToPixelY(c.cy, baseY));
            HWND h = NewWindow(c.cls, c.style, c.id, hWnd, rc, c.text, false);
            if (font) SendMessage(h, WM_SETFONT, WPARAM(font->hFont), 0);
        }
    }
}

int TDialog::Activate(const Activation& a) {
    lModal = a.lModal;
    lCentered = a.lCentered;
    lResize16 = a.lResize16;
    if (!a.bValid.isNil()) bValid = a.bValid;
    if (!a.bInit.isNil()) bInit = a.bInit;
    if (!a.bLClicked.isNil()) bLClicked = a.bLClicked;
    if (!a.bRClicked.isNil()) bRClicked = a.bRClicked;
    if (!a.bPainted.isNil()) bPainted = a.bPainted;
    if (!a.bMoved.isNil()) bMoved = a.bMoved;
    lEnd = false;
    nResult = 0;
    Build();
    HWND h = hWnd;
    std::weak_ptr<int> alive = alive_;
    auto gone = [&] { return alive.expired() || !IsWindow(h); };
    try {
        // Bind the controls: template controls by id, the others created now.
        std::vector<TControl*> list = aControls;
        for (TControl* c : list) {
            if (GetDlgItem(hWnd, c->nId)) {
                c->Initiate(hWnd);
            } else if (!c->hWnd && !c->cClsName.empty()) {
                if (lResize16) {
                    int w = c->nRight - c->nLeft + 1;
                    c->nLeft = Widen(c->nLeft, true);
                    c->nRight = c->nLeft + Widen(w, true) - 1;
                }
                c->Create(c->cClsName);
            }
            if (gone()) return nResult;
        }
        EvalWhen();
        if (gone()) return nResult;
        // The first control that takes the focus gets it, then the init action may move it.
        for (HWND k : ChildrenInOrder(hWnd)) {
            WindowRecord* kr = Rec(k);
            if (kr && (kr->style & WS_TABSTOP) && !(kr->style & WS_DISABLED) && kr->widget && kr->widget->isEnabled()) {
                pendingFocus_ = k;
                break;
            }
        }
        if (bInit.isCallback()) bInit.call({});
        if (gone()) return nResult;
        if (lCentered) Center(nullptr);
        std::optional<StartingLoop> starting;
        if (lModal) {
            starting.emplace();
            TakeTypeAhead();
            if (gone()) return nResult;
            WindowRecord* r = Rec(hWnd);
            r->frame->setWindowModality(Qt::ApplicationModal);
            // The owner does not respond while the modal dialog is open.
            if (oWnd && oWnd->hWnd && IsWindowEnabled(oWnd->hWnd)) {
                hOwnerDisabled_ = oWnd->hWnd;
                EnableWindow(hOwnerDisabled_, false);
            }
        }
        ShowWindow(hWnd, SW_SHOW);
        if (pendingFocus_ && GetFocus() != pendingFocus_ && IsWindow(pendingFocus_)) {
            HWND f = GetFocus();
            WindowRecord* fr = Rec(f);
            // The init action did not place the focus inside the dialog: the first control takes it.
            if (!fr || GetParent(f) != hWnd) ::SetFocus(pendingFocus_);
        }
        pendingFocus_ = 0;
        if (lModal) {
            QWidget* frame = Rec(hWnd) ? Rec(hWnd)->frame.data() : nullptr;
            AwaitActivation(frame);
            ReplayTypeAhead(frame);
            if (gone()) return nResult;
        }
        QApplication::processEvents();
        if (gone()) return nResult;
        if (a.bStart.isCallback()) a.bStart.call({});
        if (gone() || !lModal) return nResult;
        starting.reset();
        // Ended already (by an action run while the dialog was showing): no loop.
        if (!lEnd) RunLoop(loop_);
        else RethrowPending();
    } catch (...) {
        // An exception out of the loop or of an action: the dialog goes, the exception goes on.
        if (!alive.expired()) {
            if (hOwnerDisabled_) EnableWindow(hOwnerDisabled_, true);
            hOwnerDisabled_ = 0;
            if (hWnd) DestroyWindow(hWnd);
            loop_.reset();
        }
        throw;
    }
    if (alive.expired()) return 0;
    loop_.reset();
    if (hWnd) DestroyWindow(hWnd);
    return nResult;
}

bool TDialog::End(int nRes) {
    if (!hWnd || lEnd) return false;
    if (!CloseRequest()) return false;
    nResult = nRes;
    lEnd = true;
    if (hOwnerDisabled_) {
        EnableWindow(hOwnerDisabled_, true);
        HWND owner = hOwnerDisabled_;
        hOwnerDisabled_ = 0;
        if (IsWindow(owner)) SetActiveWindow(owner);
    }
    if (lModal) {
        if (loop_) QuitLoop(loop_);
        if (hWnd) ShowWindow(hWnd, SW_HIDE);
        return true;
    }
    // A non-modal dialog closes the next time messages are processed.
    PostMessage(hWnd, kCloseNow, 0, 0);
    return true;
}

kolu::Value TDialog::HandleEvent(UINT nMsg, WPARAM w, LPARAM l) {
    if (nMsg == kCloseNow) {
        if (hWnd) DestroyWindow(hWnd);
        return 0;
    }
    return TWindow::HandleEvent(nMsg, w, l);
}

kolu::Value TDialog::Command(WPARAM w, LPARAM l) {
    int id = LOWORD(w);
    if (l == 0 && id == IDCANCEL && !GetDlgItem(hWnd, IDCANCEL)) {
        // Esc and the close box: a cancel, Cargo untouched.
        End(IDCANCEL);
        return 0;
    }
    if (l == 0 && (id == IDOK || id == IDCANCEL)) {
        if (HWND b = GetDlgItem(hWnd, id)) {
            if (IsWindowEnabled(b)) SendMessage(b, BM_CLICK, 0, 0);
            return 0;
        }
        return 0;
    }
    return TWindow::Command(w, l);
}

kolu::Value TDialog::KeyDown(int nKey, long nFlags) {
    if (nKey == VK_ESCAPE) {
        End(IDCANCEL);
        return 0;
    }
    return TWindow::KeyDown(nKey, nFlags);
}

std::vector<int> TDialog::TemplateIds() const {
    std::vector<int> ids;
    if (const DialogTemplate* d = cResName.empty() ? nullptr : FindDialog(cResName))
        for (const TemplateControl& c : d->controls) ids.push_back(c.id);
    return ids;
}
