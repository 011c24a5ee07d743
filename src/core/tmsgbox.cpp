// The wait box and the print box.
#include "core/tmsgbox.h"

#include <algorithm>
#include <memory>

#include "core/taso.h"
#include "core/tasoform.h"
#include "core/win32api.h"
#include "platform/kit/controls.h"
#include "platform/kit/dc.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "platform/kit/icon.h"
#include "platform/kit/win.h"
#include "ui/btnbmp.h"
#include "ui/progress.h"

namespace kolu {

bool IsBlankText(const std::string& cText) {
    return std::all_of(cText.begin(), cText.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

// A blank text still sizes the box from its length: 300 blanks give a box 310 pixels wide.
WaitBoxLayout WaitBoxGeometry(const std::string& cText, bool lBar, const std::function<int(const std::string&)>& measure,
                              int charHeight) {
    WaitBoxLayout l;
    int lines = 1;
    int width = 0;
    l.blank = IsBlankText(cText);
    if (l.blank) {
        width = int(cText.size()) - 100;
    } else {
        const std::vector<std::string> wrapped = WrapLines(cText, 79);
        lines = int(wrapped.size());
        for (const std::string& line : wrapped) width = std::max(width, measure(line));
    }
    if (lBar) {
        ++lines;
        width += 5;
    }
    l.width = width + 110;
    l.height = (lines + 5) * charHeight;
    l.textWidth = l.width - 90;
    l.textHeight = l.height - 80;
    l.barTop = l.height - 60;
    l.barWidth = l.width - 35;
    return l;
}

}  // namespace kolu

// ---- The box ----------------------------------------------------------------------------------

namespace {

// Widths in the active window's font (a memory context's default font when no window is active).
struct Measurer {
    explicit Measurer(HWND h) : hWnd(h), hDC(h ? GetDC(h) : 0) {
        if (!hDC) {
            hDC = CreateCompatibleDC(0);
            memory = true;
        }
    }
    ~Measurer() {
        if (memory)
            DeleteDC(hDC);
        else
            ReleaseDC(hWnd, hDC);
    }
    int width(const std::string& line) const {
        SIZE size;
        GetTextExtentPoint32(hDC, line, &size);
        return size.cx;
    }
    HWND hWnd;
    HDC hDC;
    bool memory = false;
};

// The text-metric height of a font on the screen.
int CharHeight(TFont* font) {
    HDC hDC = CreateCompatibleDC(0);
    HGDIOBJ old = SelectObject(hDC, HGDIOBJ(font->hFont));
    TEXTMETRIC tm;
    GetTextMetrics(hDC, &tm);
    SelectObject(hDC, old);
    DeleteDC(hDC);
    return tm.tmHeight;
}

// The box's first control: the system exclamation icon, 32 x 32.
class ExclamationIcon : public TControl {
public:
    static void Add(TWindow* oDlg, int nRow, int nCol) {
        Register("TMsgIcon");
        auto* c = new ExclamationIcon;
        c->oWnd = oDlg;
        c->nTop = nRow;
        c->nLeft = nCol;
        c->nBottom = nRow + 31;
        c->nRight = nCol + 31;
        c->nStyle = WS_CHILD | WS_VISIBLE;
        c->cClsName = "TMsgIcon";
        c->nId = oDlg->GetNewId();
        oDlg->DefControl(c);
    }
    kolu::Value EraseBkGnd(HDC hDC) override {
        // The box's own background shows around the icon.
        RECT rc = GetCliRect();
        HBRUSH hBrush = CreateSolidBrush(oWnd ? oWnd->nClrPane : GetSysColor(COLOR_BTNFACE));
        FillRect(hDC, &rc, hBrush);
        DeleteObject(hBrush);
        return 1;
    }
    kolu::Value Paint() override {
        DrawIcon(hDC, 0, 0, LoadIcon(0, IDI_EXCLAMATION));
        return 0;
    }
};

}  // namespace

struct TMsgBox::Parts {
    std::unique_ptr<TFont> font;
    std::unique_ptr<TCursor> cursor;
    TSay* text = nullptr;  // the wait box's text, or the print box's page number
    bool refuseClose = true;
    std::unique_ptr<kolu::kit::KeptKeys> keys;  // the wait box's: typed meanwhile, handed on after it
};

// The wait box refuses to close while Esc or F4 is held, so neither Esc nor Alt+F4 closes it;
// End lifts the refusal. The print box's close check lets it close (Esc closes it; printing
// goes on without it).
TMsgBox* TMsgBox::New(const std::string& cText, const std::string& cTitle, const kolu::Value& nLow,
                      const kolu::Value& nHigh, bool lPrint) {
    auto* box = new TMsgBox;
    box->parts_ = std::make_shared<Parts>();
    box->hWnd = GetActiveWindow();
    // Keys typed from now on wait for the box to end, and then go where they were typed. The print
    // box takes its Esc.
    if (!lPrint) box->parts_->keys = std::make_unique<kolu::kit::KeptKeys>(box->hWnd);
    std::weak_ptr<Parts> parts = box->parts_;
    TDialog::Activation a;
    a.lModal = false;

    if (lPrint) {
        box->nPag = 1;
        box->oDlg = TDialog::New("Attendere", "PRINTDLG");
        box->oDlg->lHelpIcon = false;
        TBtnBmp::ReDefine(101, "PRINT", "", {}, box->oDlg);
        box->parts_->text = TSay::ReDefine(102, "", box->oDlg);
        TDialog* dlg = box->oDlg;
        a.bValid = kolu::Value::callback([dlg](const std::vector<kolu::Value>&) { return kolu::Value(__VALID(dlg, false)); });
        a.bInit = kolu::Value::callback([dlg](const std::vector<kolu::Value>&) {
            dlg->SetSize(dlg->nWidth(), dlg->nHeight() - 33);
            dlg->Center();
            ShowWindow(GetDlgItem(dlg->hWnd, 201), SW_HIDE);
            return kolu::Value();
        });
    } else {
        const bool bar = !nLow.isNil();
        box->parts_->font = std::make_unique<TFont>("Arial", 0, -15);
        const kolu::WaitBoxLayout l = kolu::WaitBoxGeometry(
            cText, bar, [m = std::make_shared<Measurer>(box->hWnd)](const std::string& line) { return m->width(line); },
            CharHeight(box->parts_->font.get()));
        TDialog::Options o;
        o.lPixel = true;
        o.nBottom = l.height - 1;
        o.nRight = l.width - 1;
        o.cTitle = cTitle;
        o.nStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
        box->oDlg = TDialog::New(o);
        box->oDlg->lHelpIcon = false;
        box->parts_->cursor = std::make_unique<TCursor>("WAIT");
        box->oDlg->oCursor = box->parts_->cursor.get();
        ExclamationIcon::Add(box->oDlg, 7, 8);
        box->parts_->text = TSay::New(l.textTop, l.textLeft, l.blank ? std::string() : cText, box->oDlg, l.textWidth,
                                      l.textHeight, false, false, box->parts_->font.get());
        if (bar) {
            box->oPrg = TProgress::New(l.barTop, l.barLeft, l.barWidth, l.barHeight);
            box->oPrg->SetRange(int(nLow.num()), int(nHigh.num()));
        }
        a.bValid = kolu::Value::callback([parts](const std::vector<kolu::Value>&) {
            auto p = parts.lock();
            const bool held = GETASYNCKEYSTATE(VK_ESCAPE) || GETASYNCKEYSTATE(VK_F4);
            return kolu::Value(!(p && p->refuseClose && held));
        });
        TDialog* dlg = box->oDlg;
        const int width = l.width, height = l.height;
        a.bInit = kolu::Value::callback([dlg, width, height](const std::vector<kolu::Value>&) {
            dlg->SetSize(width, height);
            dlg->Center();
            return kolu::Value();
        });
    }
    box->oDlg->Activate(a);
    if (box->parts_->keys) box->parts_->keys->Include(box->oDlg->hWnd);
    PostMessage(box->oDlg->hWnd, WM_SETFOCUS);
    if (box->hWnd) EnableWindow(box->hWnd, false);
    return box;
}

TMsgBox::~TMsgBox() {
    End();
    delete oDlg;
}

void TMsgBox::End() {
    if (ended_) return;
    ended_ = true;
    if (hWnd) {
        // What was typed or clicked during the wait is taken first, against the window as it was
        // then: the keys are kept for after the box, the clicks on the disabled window go, and none
        // of them runs inside the work that waited.
        SYSREFRESH();
        EnableWindow(hWnd, true);
        SYSREFRESH();
    }
    if (parts_) parts_->refuseClose = false;
    if (oDlg) oDlg->End();
    if (parts_) parts_->keys.reset();
}

void TMsgBox::SetMsg(const std::string& cText) {
    if (parts_ && parts_->text) parts_->text->SetText(cText);
}

void TMsgBox::SetPos(int nPos) {
    if (oPrg) oPrg->SetPos(nPos);
}
