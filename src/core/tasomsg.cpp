// POPMSG and its companions: the six message types, the wait box's lifecycle, CURMSG, STOPUNTIL
// and TONE. Every message goes through the kit's seam (tests script the answers).
#include <string>

#include "core/lockorder.h"
#include "core/taso.h"
#include "core/tmsgbox.h"
#include "platform/kit/seam.h"
#include "platform/kit/win.h"
#include "runtime/numtext.h"
#include "runtime/xbase.h"

using kolu::Value;

namespace {

// Holds at most one wait box; the box is owned here and deleted by CloseBox.
struct MsgState {
    TMsgBox* box = nullptr;
    std::function<void(const std::string&, const std::string&)> observer;
    Value text;  // the text the open wait box was created with; Nil when none is open
};

MsgState& State() {
    static MsgState state;
    return state;
}

// s.box is cleared before End, so any call made during End sees no box. The text is reset even
// when no box was open.
void CloseBox() {
    MsgState& s = State();
    if (s.box) {
        TMsgBox* box = s.box;
        s.box = nullptr;
        box->End();
        delete box;
    }
    s.text = Value();
}

struct MessageType {
    UINT flags;
    bool tone;
};

// Message types 1 to 6.
const MessageType kTypes[] = {
    {MB_OK | MB_ICONINFORMATION, false},
    {MB_OKCANCEL | MB_ICONQUESTION, true},
    {MB_YESNOCANCEL | MB_ICONQUESTION, true},
    {MB_YESNO | MB_ICONQUESTION, true},
    {MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, true},
    {MB_OKCANCEL | MB_ICONHAND, true},
};

bool IsTrue(const Value& v) { return v.isLogical() && v.logical(); }

}  // namespace

namespace kolu {
TMsgBox* OpenMsgBox() { return State().box; }
void SetMsgBoxObserver(std::function<void(const std::string&, const std::string&)> observer) {
    State().observer = std::move(observer);
}
}  // namespace kolu

// With nType, a modal box shows, after the wait box is closed. With no text, print or next page,
// the wait box closes. With no box open, one is created. With an open box, lUpdate or nPos updates
// it and lNextPage shows the next page. Any other call leaves the box unchanged.
Value POPMSG(const Value& cText, const Value& nType, const Value& cTitle, const Value& lUpdate, const Value& nLow,
             const Value& nHigh, const Value& nPos, const Value& lPrint, const Value& lNextPage) {
    const bool print = IsTrue(lPrint);
    const bool nextPage = IsTrue(lNextPage);
    std::string text;
    // A semicolon becomes a line break, so "Riga 1;Riga 2" shows as two lines.
    if (cText.isText()) text = STRTRAN(O2A(cText.text()), ";", "\r\n");

    MsgState& s = State();
    Value result;
    if (!nType.isNil()) {
        const std::string title = cTitle.isText() ? cTitle.text() : std::string("Attenzione");
        CloseBox();
        const int type = int(nType.num());
        // A type outside 1 to 6 only closes the wait box and returns Nil.
        if (type >= 1 && type <= 6) {
            const MessageType& t = kTypes[type - 1];
            if (t.tone) TONE(880, 1);
            kolu::ShowHeldMessages();  // what waited for the locks comes first
            kolu::CheckNoLockHeld(text);
            const int answer = MessageBox(GetActiveWindow(), text, title, t.flags);
            // Type 3 returns the raw button id, 4 and 5 true on Yes, 2 and 6 true on OK, and 1
            // Nil.
            switch (type) {
            case 1: break;
            case 3: result = Value(answer); break;
            case 4:
            case 5: result = Value(answer == IDYES); break;
            default: result = Value(answer == IDOK); break;
            }
        }
    } else if (!cText.isText() && !print && !nextPage) {
        CloseBox();
    } else if (!s.box) {
        const std::string title = cTitle.isText() ? cTitle.text() : std::string("Attendere");
        if (s.observer) s.observer(text, title);
        s.box = TMsgBox::New(text, title, nLow, nHigh, print);
        // CURMSG gives an empty string for a blank text, and Nil for a print box.
        s.text = print ? Value() : Value(kolu::IsBlankText(text) ? std::string() : text);
    } else if (IsTrue(lUpdate) || !nPos.isNil()) {
        if (IsTrue(lUpdate)) s.box->SetMsg(text);
        if (!nPos.isNil()) s.box->SetPos(int(nPos.num()));
    } else if (nextPage) {
        // Shows the current page number and then advances it.
        s.box->SetMsg(std::to_string(s.box->nPag));
        ++s.box->nPag;
    }
    SYSREFRESH();
    return result;
}

Value CURMSG() { return State().text; }

void STOPUNTIL(const std::function<bool()>& bCond) {
    while (!bCond()) SYSREFRESH();
}

// Ticks are converted at 18 per second, so TONE(880, 1) beeps for 1000/18, truncated to 55 ms.
bool TONE(double nFreq, double nTicks) { return Beep(int(nFreq), int(nTicks * 1000 / 18)); }
