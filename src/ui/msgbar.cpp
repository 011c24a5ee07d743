// TMsgBar and TMsgItem.
//
// Item layout: items are laid out from the bar's right edge, the last added rightmost, each
// touching the next:   | message ...          |Num|Caps|dd/mm/yy|hh:mm:ss|
// An item's left edge is nRight minus the sizes of itself and of every item added after it.
#include "ui/msgbar.h"

#include <algorithm>
#include <ctime>

#include "ui/drawing.h"
#include "platform/kit/dc.h"
#include "platform/kit/font.h"
#include "platform/kit/icon.h"
#include "platform/kit/resources.h"
#include "platform/kit/timer.h"
#include "runtime/xbase.h"

namespace {

// The bar New made last. Its destructor clears it, so GETMSGBARDEFAULT does not return that bar
// once it is deleted.
TMsgBar* lastBar = nullptr;

// Held in a function-local static. The keyboard items call KeyStateSource() on every paint, so a
// replacement applies to items that already exist.
std::function<bool(int)>& KeyStateSource() {
    static std::function<bool(int)> source = [](int nVirtKey) { return GETKEYTOGGLE(nVirtKey); };
    return source;
}

// A 24-hour time, for example 09:05:07.
std::string TimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// True for an empty string or one of spaces only. A tab counts as not blank.
bool IsBlank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// The width of a text in the bar's font, as the bar's device context measures it.
int TextWidth(TMsgBar* bar, const std::string& cText) {
    HDC hDC = bar->GetDC();
    HGDIOBJ hOld = SelectObject(hDC, bar->oFont ? bar->oFont->hFont : 0);
    SIZE size;
    GetTextExtentPoint32(hDC, cText, &size);
    SelectObject(hDC, hOld);
    bar->ReleaseDC();
    return size.cx;
}

}  // namespace

namespace kolu {
void SetKeyStateSource(std::function<bool(int)> source) {
    // An empty function puts back the GETKEYTOGGLE default.
    KeyStateSource() = source ? std::move(source) : [](int nVirtKey) { return GETKEYTOGGLE(nVirtKey); };
}
}  // namespace kolu

TMsgBar* GETMSGBARDEFAULT() { return lastBar; }

// ---------------------------------------------------------------------------------------- TMsgItem

TMsgItem* TMsgItem::New(TMsgBar* oMsgBar, const std::string& cMsg, int nSize, TFont* oFont,
                        std::optional<COLORREF> nClrText, const std::string& cBmp1, const std::string& cBmp2,
                        kolu::Value bAction, const std::string& cToolTip) {
    auto* o = new TMsgItem;
    o->oMsgBar = oMsgBar;
    o->cMsg = cMsg;
    o->nSize = nSize;
    o->oFont = oFont ? oFont : oMsgBar->oFont;
    o->nClrText = nClrText ? *nClrText : oMsgBar->nClrText;
    // An inactive item's text is drawn in the system window colour.
    o->nClrDisabled = GetSysColor(COLOR_WINDOW);
    if (!cBmp1.empty()) o->hBitmap1 = LoadBitmap(cBmp1);
    if (!cBmp2.empty()) o->hBitmap2 = LoadBitmap(cBmp2);
    o->bAction = std::move(bAction);
    o->cToolTip = cToolTip;
    // The bar owns the item from here. The order of New calls sets the position: each later item
    // sits further right.
    oMsgBar->AddItem(o);
    return o;
}

// End zeroes the handles, so an End during Destroy followed by this destructor frees each bitmap
// only once.
TMsgItem::~TMsgItem() { End(); }

void TMsgItem::End() {
    if (hBitmap1) DeleteObject(hBitmap1);
    if (hBitmap2) DeleteObject(hBitmap2);
    hBitmap1 = hBitmap2 = 0;
}

void TMsgItem::Click(int nRow, int nCol) {
    if (bAction.isCallback()) bAction.call({nRow, nCol});
}

void TMsgItem::Refresh() {
    oMsgBar->Refresh(false);
    Paint();
}

void TMsgItem::Paint() {
    TMsgBar* bar = oMsgBar;
    HDC hDC = bar->GetDC();
    const int x = nLeft();
    WNDBOXIN(hDC, 0, x - 1, bar->nHeight, x);
    // bMsg replaces cMsg just before drawing, so the clock shows the current time on every timer
    // tick.
    if (bMsg) cMsg = bMsg();
    HGDIOBJ hOldFont = SelectObject(hDC, oFont ? oFont->hFont : 0);
    // A bitmap item draws no text. It shows hBitmap2 while inactive.
    if (!hBitmap1) {
        SetBkMode(hDC, TRANSPARENT);
        SetTextColor(hDC, lActive ? nClrText : nClrDisabled);
        RECT rc;
        rc.top = 0;
        rc.left = x;
        rc.bottom = bar->nHeight;
        rc.right = x + nSize;
        DrawText(hDC, ALLTRIM(cMsg), &rc, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_CENTER);
        SelectObject(hDC, hOldFont);
    } else {
        DRAWMASKED(hDC, lActive ? hBitmap1 : hBitmap2, 3, x + 2);
    }
    bar->ReleaseDC();
}

bool TMsgItem::IsOver(int nCol) {
    const int x = nLeft();
    // Both ends are inclusive, so the column where one item ends and the next begins matches both.
    // The loops over aItems take the earlier-added item, the one on the left.
    return nCol >= x && nCol <= x + nSize;
}

// Example with nRight 801 and items Num 40, Caps 45, date 70, clock 70. Clock left is 731, date
// 661, Caps 616, Num 576.
int TMsgItem::nLeft() {
    int x = oMsgBar->nRight;
    for (auto it = oMsgBar->aItems.rbegin(); it != oMsgBar->aItems.rend(); ++it) {
        x -= (*it)->nSize;
        if (it->get() == this) break;
    }
    return x;
}

// ----------------------------------------------------------------------------------------- TMsgBar

TMsgBar::TMsgBar() = default;

// Stops the timer here as well, because its callback captures this bar.
TMsgBar::~TMsgBar() {
    if (oTimer) {
        oTimer->End();
        delete oTimer;
        oTimer = nullptr;
    }
    if (lastBar == this) lastBar = nullptr;
}

std::unique_ptr<TWindow> NewMainWindow(TWindow::Options o) {
    o.nStyle = WS_OVERLAPPEDWINDOW;
    o.cVarName = "oWnd";
    std::unique_ptr<TWindow> oWnd(TWindow::New(o));
    oWnd->SetColor(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_APPWORKSPACE));
    TMsgBar::New(oWnd.get(), "", true, true, true);
    return oWnd;
}

TMsgBar* TMsgBar::New(TWindow* oWnd, const std::string& cMsg, bool lClock, bool lDate, bool lKbd, TFont* oFont,
                      std::optional<COLORREF> nClrText) {
    if (!oWnd) oWnd = GETWNDDEFAULT();
    auto* o = new TMsgBar;
    if (!oFont) {
        // A font made here lives in ownFont_ for as long as the bar does.
        o->ownFont_ = std::make_unique<TFont>(GETSYSFONT(), 0, -12);
        oFont = o->ownFont_.get();
    }
    const RECT rc = oWnd->GetCliRect();
    // The height follows the font a fresh device context of the parent carries.
    HDC hDC = ::GetDC(oWnd->hWnd);
    TEXTMETRIC tm;
    GetTextMetrics(hDC, &tm);
    ::ReleaseDC(oWnd->hWnd, hDC);
    o->nHeight = tm.tmHeight + 8;
    o->nTop = rc.bottom - o->nHeight;
    // The bar reaches one pixel past each side of the client area.
    o->nLeft = -1;
    o->nBottom = rc.bottom;
    o->nRight = rc.right + 1;
    o->oWnd = oWnd;
    o->oFont = oFont;
    o->cMsgDef = cMsg;
    o->cMsg = cMsg;
    o->nStyle = WS_CHILD | WS_VISIBLE | WS_BORDER;
    o->nClrText = nClrText ? *nClrText : GetSysColor(COLOR_WINDOWTEXT);
    Register("TMsgBar");
    o->Create("TMsgBar");
    oWnd->oMsgBar = o;
    // Keyboard, then date, then clock, so the clock ends up rightmost.
    if (lKbd) o->KeybOn();
    if (lDate) o->DateOn();
    if (lClock) o->ClockOn();
    lastBar = o;
    return o;
}

void TMsgBar::ClockOn() {
    // The width is measured once, from the text plus 12 pixels of padding.
    TMsgItem* item = TMsgItem::New(this, TimeText(), TextWidth(this, TimeText()) + 12);
    item->bMsg = [] { return TimeText(); };
    CheckTimer();
}

void TMsgBar::DateOn() {
    const std::string cDate = DTOC(DATE());
    TMsgItem* item = TMsgItem::New(this, cDate, TextWidth(this, cDate) + 12);
    item->bMsg = [] { return DTOC(DATE()); };
    CheckTimer();
}

void TMsgBar::KeybOn() {
    // Each closure holds its own item, key and text. The text stays fixed, and only lActive, which
    // picks the colour, follows the key.
    for (const auto& [cText, nKey] : {std::pair<const char*, int>{"Num", VK_NUMLOCK}, {"Caps", VK_CAPITAL}}) {
        TMsgItem* item = TMsgItem::New(this, cText, TextWidth(this, cText) + 12);
        const int key = nKey;
        const std::string text = cText;
        // Read once now so the first paint is correct before any timer tick.
        item->lActive = KeyStateSource()(key);
        item->bMsg = [item, key, text] {
            item->lActive = KeyStateSource()(key);
            return text;
        };
    }
    CheckTimer();
}

void TMsgBar::Adjust() {
    const RECT rc = oWnd->GetCliRect();
    nTop = rc.bottom - nHeight;
    // Example with rc.right 800: nLeft is -1 and the width is 800 - (-1) + 1 = 802.
    nLeft = rc.left - 1;
    nBottom = rc.bottom;
    nRight = rc.right;
    // Move keeps the kit's inclusive edges; the bar's own coordinates stay as set above.
    Move(nTop, nLeft, nRight - nLeft + 1, nHeight);
    nBottom = rc.bottom;
    nRight = rc.right;
}

void TMsgBar::SetMsg(const std::string& cText, bool lDefault) {
    // The default is the fallback text, shown whenever cMsg is blank.
    if (lDefault)
        cMsgDef = cText;
    else
        cMsg = cText;
    Refresh(false);
}

kolu::Value TMsgBar::Paint() {
    DispBegin();
    GRADIENTFILL(hDC, 0, 0, nHeight - 2, nWidth(),
                 kolu::Value::array({kolu::Value::array({0.5, 0xFFFEFE, 0xF6ECE8}),
                                     kolu::Value::array({0.5, 0xEDDBD4, 0xF4E3DE})}));
    SetBkMode(hDC, TRANSPARENT);
    SetTextColor(hDC, nClrText);
    HGDIOBJ hOldFont = SelectObject(hDC, oFont ? oFont->hFont : 0);
    RECT rc;
    rc.top = 0;
    rc.left = 4;
    rc.bottom = nHeight;
    rc.right = nWidth();
    // A long line stops short of the items, ending in "...", instead of running on under them.
    for (auto& item : aItems) rc.right = std::min(rc.right, item->nLeft() - 2);
    // With no items the text is simply clipped, without an ellipsis.
    DrawText(hDC, IsBlank(cMsg) ? cMsgDef : cMsg, &rc,
             DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_LEFT | (aItems.empty() ? 0 : DT_END_ELLIPSIS));
    SelectObject(hDC, hOldFont);
    for (auto& item : aItems) item->Paint();
    DispEnd();
    return {};
}

// Returns 1 to report the background as erased. Paint fills the whole band, so no separate erase
// is needed.
kolu::Value TMsgBar::EraseBkGnd(HDC) { return 1; }

void TMsgBar::AddItem(TMsgItem* oItem) { aItems.emplace_back(oItem); }

void TMsgBar::CheckTimer() {
    // One timer serves every item. Later calls to ClockOn, DateOn or KeybOn reuse it.
    if (oTimer) return;
    oTimer = TTimer::New(200, kolu::Value::callback([this](const std::vector<kolu::Value>&) {
                             TimerEval();
                             return kolu::Value();
                         }),
                         this);
    oTimer->Activate();
}

void TMsgBar::TimerEval() {
    // Each item's Refresh repaints the whole bar as well as the item, so one tick repaints the bar
    // once per lTimer item.
    for (auto& item : aItems)
        if (item->lTimer) item->Refresh();
}

kolu::Value TMsgBar::Destroy() {
    if (oTimer) {
        oTimer->End();
        delete oTimer;
        oTimer = nullptr;
    }
    // Only the bitmaps are freed here. The items stay in aItems until the bar is deleted.
    for (auto& item : aItems) item->End();
    return TControl::Destroy();
}

kolu::Value TMsgBar::MouseMove(int nRow, int nCol, int nKeyFlags) {
    for (auto& item : aItems) {
        // Only items with an action get the tooltip and the hand cursor.
        if (item->IsOver(nCol) && item->bAction.isCallback()) {
            cToolTip = item->cToolTip;
            ShowToolTip(nRow, nCol, cToolTip);
            SetWindowCursor(hWnd, LoadCursor(0, IDC_HAND));
            return {};
        }
    }
    // Windows puts the class cursor back on every move; a Qt widget keeps the last one set.
    SetWindowCursor(hWnd, 0);
    cToolTip.clear();
    return TControl::MouseMove(nRow, nCol, nKeyFlags);
}

kolu::Value TMsgBar::LButtonDown(int nRow, int nCol, int) {
    for (auto& item : aItems) {
        // Only the first matching item is clicked. On a shared border column that is the left one.
        if (item->IsOver(nCol) && item->bAction.isCallback()) {
            item->Click(nRow, nCol);
            break;
        }
    }
    return {};
}
