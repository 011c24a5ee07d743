// TWBrowse's in-place editor: a borderless modal popup laid over the active cell of the current
// row. Its controls, by position: 1 the entry field, 2 the confirm button, 3 the cancel button.
// The dialog is validated as every form is (editValid: the library's __VALID with the discard
// question), so Enter with an emptied field is refused with "Campo non valido." and the editor stays open.
#include <algorithm>
#include <memory>

#include "ui/drawing.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "ui/bind.h"
#include "ui/btnbmp.h"
#include "ui/tget.h"
#include "ui/wbrowse.h"

using kolu::Value;

std::optional<RECT> ABRWPOSRECT(HWND hWnd, int nRow, const std::vector<int>& aColSizes, int nColPos, int nColAct,
                                HFONT hFont) {
    const int n = int(aColSizes.size());
    if (!hWnd || nColAct < 1 || nColAct > n) return std::nullopt;
    HDC dc = GetDC(hWnd);
    HGDIOBJ old = hFont ? SelectObject(dc, hFont) : 0;
    const int h = GETTEXTHEIGHT(hWnd, dc);
    if (old) SelectObject(dc, old);
    ReleaseDC(hWnd, dc);
    RECT win;
    GetWindowRect(hWnd, &win);
    // The kit paints no frame around a WS_BORDER window: its outer edge is where Windows would
    // put the one-pixel border, so the cell offsets below hold as they do there.
    if (DWORD(GetWindowLong(hWnd, GWL_STYLE)) & WS_BORDER) {
        --win.left;
        --win.top;
        ++win.right;
        ++win.bottom;
    }
    RECT rc;
    rc.top = win.top + nRow * (h + 1);
    rc.bottom = rc.top + h + 1;
    int left = win.left, right = win.left;
    for (int c = std::max(nColPos, 1); c <= n; ++c) {
        left = right;
        right = c == n ? win.right : left + aColSizes[size_t(c - 1)];
        if (right >= win.right || c >= nColAct) break;
    }
    if (right >= win.right) right = win.right - 18;
    rc.left = left;
    rc.right = right;
    return rc;
}

void TWBrowse::AdjustEdit(TDialog* oDlg, TControl* oGet, TControl* oBtnOk, TControl* oBtnCancel) {
    const bool headers = !aHeaders.empty();
    const std::optional<RECT> rc = ABRWPOSRECT(hWnd, headers ? nRowPos : nRowPos - 1, aColSizes, nColPos, nColAct,
                                               oFont ? oFont->hFont : 0);
    if (!rc || !oDlg) return;
    const int top = rc->top + 3 - (headers ? 0 : 1);
    const int left = rc->left + 2;
    const int width = (rc->right - rc->left) - (aColSizes.size() == 1 ? 4 : 1);
    const int height = (rc->bottom - rc->top) - 1;
    oDlg->Move(top, left, width, height);
    const bool buttons = oBtnOk != nullptr;
    if (oGet) oGet->Move(0, -1, buttons ? width - 28 : width, height);
    if (oBtnOk) oBtnOk->Move(-1, width - 30, 16, 16);
    if (oBtnCancel) oBtnCancel->Move(-1, width - 15, 16, 16);
}

Value TWBrowse::EditColumn(const std::string& cPicture, bool lButtons) {
    const int c = nColAct;
    const Value row = bLine.isCallback() ? bLine.call() : Value();
    Value value;
    if (row.isArray() && c >= 1 && size_t(c) <= row.items().size()) value = row.items()[size_t(c - 1)];
    if (!value.isText()) return {};

    TDialog::Options o;
    o.nStyle = WS_POPUP;  // no caption, no frame
    o.lPixel = true;
    o.cVarName = "oDlg";
    std::unique_ptr<TDialog> oDlg(TDialog::New(o));
    TDialog* dlg = oDlg.get();
    dlg->lModify = false;
    dlg->lHelpIcon = false;

    TGet* oGet = TGet::New(0, 0, kolu::Bind(value), dlg, 200, 10, cPicture, {}, {}, {}, oFont, nullptr, "", false, {},
                           false, {}, kolu::SetModify(dlg), false, false, 0, false);
    oGet->Cargo = kolu::NotEmpty(value);
    oGet->cVarName = "xVar";
    oGet->nStyle &= ~DWORD(WS_BORDER);
    oGet->bKeyDown = Value::callback([dlg](const std::vector<Value>& a) {
        if (!a.empty() && int(a[0].num()) == VK_RETURN) {
            dlg->Cargo = Value(1);
            dlg->End(1);
        }
        return Value();
    });

    TBtnBmp* ok = nullptr;
    TBtnBmp* cancel = nullptr;
    if (lButtons) {
        ok = TBtnBmp::New(0, 0, 0, 0, "OK", "", kolu::Action([dlg] {
                                       dlg->Cargo = Value(1);
                                       dlg->End(1);
                                   }),
                                   dlg, {}, "", nullptr, true, "Conferma");
        cancel = TBtnBmp::New(0, 0, 0, 0, "CANCEL", "", kolu::Action([dlg] {
                                           dlg->Cargo = Value(2);
                                           dlg->End();
                                       }),
                                       dlg, {}, "", nullptr, true, "Annulla");
        for (TBtnBmp* b : {ok, cancel}) {
            b->nClrPane = GetSysColor(COLOR_WINDOW);
            b->nStyle &= ~DWORD(WS_TABSTOP);
        }
    }

    TDialog::Activation act;
    act.lCentered = false;
    act.lModal = true;
    act.lResize16 = true;  // the editor is placed afterwards, so the widening changes nothing
    if (editValid)
        act.bValid = Value::callback([this, dlg](const std::vector<Value>&) { return Value(editValid(dlg, true)); });
    // Placed before it shows, so that it appears over the cell.
    act.bInit = Value::callback([this, dlg, oGet, ok, cancel](const std::vector<Value>&) {
        AdjustEdit(dlg, oGet, ok, cancel);
        return Value();
    });
    dlg->Activate(act);
    if (dlg->nResult == 0 || dlg->nResult == IDCANCEL) return {};
    return value;
}
