// TProgress. The position is moved in two steps (beyond, then back) so that the control's own
// animation shows the wanted position at once instead of easing towards it.
#include "ui/progress.h"

TProgress* TProgress::New(int nTop, int nLeft, int nWidth, int nHeight) {
    TWindow* oWnd = GETWNDDEFAULT();
    auto* o = new TProgress;
    o->cClsName = "msctls_progress32";
    o->oWnd = oWnd;
    o->nStyle = WS_CHILD | WS_VISIBLE;
    o->nId = oWnd ? oWnd->GetNewId() : 0;
    o->PlaceAt(nTop, nLeft, nWidth, nHeight);
    if (oWnd && oWnd->hWnd) {
        o->TControl::Create("msctls_progress32");
        oWnd->AddControl(o);
    } else if (oWnd) {
        oWnd->DefControl(o);
    }
    return o;
}

TProgress* TProgress::Redefine(int nId, TWindow* oDlg, int nPos, int nMin, int nMax) {
    auto* o = new TProgress;
    o->cClsName = "msctls_progress32";
    o->nId = nId;
    o->oWnd = oDlg;
    o->nPos = nPos;
    o->nMin = nMin;
    o->nMax = nMax;
    oDlg->DefControl(o);
    return o;
}

kolu::Value TProgress::Initiate(HWND hDlg) {
    TControl::Initiate(hDlg);
    SetRange(nMin, nMax);
    SetPos(nPos);
    return {};
}

void TProgress::Create(const std::string& cClsName) {
    TControl::Create(cClsName);
    SetRange(nMin, nMax);
    SetPos(nPos);
}

void TProgress::SetPos(int n) {
    SetRange(nMin, nMax + 1);
    SetPos_(n + 1);
    SetRange(nMin, nMax - 1);
    SetPos_(n);
}

void TProgress::SetPos_(int n) {
    SendMessage(hWnd, PBM_SETPOS, WPARAM(n), 0);
    nPos = n;
}

void TProgress::SetRange(int nLow, int nHigh) {
    SendMessage(hWnd, PBM_SETRANGE, 0, MAKELPARAM(nLow, nHigh));
    nMin = nLow;
    nMax = nHigh;
}

kolu::Value TProgress::HandleEvent(UINT nMsg, WPARAM nWParam, LPARAM nLParam) {
    // The control animates with its own timer: leave WM_TIMER to its window procedure.
    if (nMsg == WM_TIMER) return {};
    return TControl::HandleEvent(nMsg, nWParam, nLParam);
}
