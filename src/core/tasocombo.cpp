// The lookup list: a borderless popup holding one list grid, dropped under an entry field over a
// private copy of a table. The caller waits while the popup is open:
//
//   DBCOMBO                                 popup (non-modal)
//   opens the table in a free slot, view
//   shows the popup  ------------------->   rows move: the field shows the row's value
//   processes messages until it is gone     a click on a row: accepted, the popup closes
//                                           Esc, a click elsewhere (focus lost): cancelled
//   cancelled: the field's value back; accepted: the code into cCode
//   closes the table, runs the field's change action when accepted
#include <memory>
#include <string>

#include "core/taso.h"
#include "core/tasoform.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "runtime/error.h"
#include "runtime/numtext.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/tget.h"
#include "ui/wbrowse.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

constexpr int kRowPixels = 15;
constexpr int kDefaultRows = 9;

Value Nil() { return Value(); }

std::string TextOr(const Value& v, const std::string& fallback = "") { return v.isText() ? v.text() : fallback; }

// The field a display expression names, when it is a bare field name; its type, or 0.
char FieldTypeOf(db::WorkArea& area, const std::string& expr) {
    std::string name = UPPER(ALLTRIM(STRTRAN(expr, " ", "")));
    if (name.rfind("FIELD->", 0) == 0) name = name.substr(7);
    const int pos = area.fieldPos(name);
    if (pos <= 0) return 0;
    return area.table().fields()[size_t(pos - 1)].type;
}

// The list's table: closed and the caller's slot selected again however the list ends.
class ListTable {
public:
    ListTable() : callerSlot_(db::CurrentSlot()) { db::Select(0); }
    ~ListTable() {
        try {
            Close();
        } catch (...) {
        }
    }
    void Open(const std::string& cFile, const std::string& cBag) {
        alias_ = GETNEWALIAS();
        DBOPEN(false, "", cFile, alias_, true, false);
        ORDADD(cBag);
    }
    void Close() {
        if (closed_) return;
        closed_ = true;
        if (!alias_.empty() && db::SlotOfAlias(alias_) != 0) DBCLOSE(alias_);
        db::Select(callerSlot_);
    }
    const std::string& Alias() const { return alias_; }

private:
    int callerSlot_;
    std::string alias_;
    bool closed_ = false;
};

// Step 5b: the view that restricts the list.
void MakeView(db::WorkArea& area, const std::string& cScope, const std::string& cFor, const std::string& cKey,
              bool lUnique) {
    const bool unique = db::OrdIsUnique(area) || lUnique;
    const Value notDeleted = db::CompileBlock("{ || !Deleted() }");
    const Value key = cKey.empty() ? Nil() : Value(cKey);
    Value bFor = notDeleted, cForText = Value(".T.");
    if (!cFor.empty()) {
        bFor = db::CompileBlock("{ || " + cFor + " .and. !Deleted() }");
        cForText = Value(cFor);
    }
    if (cScope.empty()) {
        if (cFor.empty() && cKey.empty()) return;  // the bag's order as it is
        DBCLEARVIEW(false);
        DBSETVIEW(bFor, cForText, key, Nil(), unique, false, false, false);
        return;
    }
    db::OrdScope(area, 0, Value(cScope));
    db::OrdScope(area, 1, Value(cScope));
    area.goTop();
    DBCLEARVIEW(false);
    DBSETVIEW(bFor, cForText, key, Nil(), false, true, false, false);
}

// Step 5c: the text the grid shows, by the type of the display expression's value.
std::string DisplayText(db::WorkArea& area, const std::string& cDisplay) {
    const Value v = db::Evaluate(cDisplay, db::EvalMode::Sandboxed, &area);
    if (v.isText() && FieldTypeOf(area, cDisplay) == 'M')
        return "STRTRAN( " + cDisplay + ", CHR( 13 ) + CHR( 10 ), ' ' )";
    if (v.isNumber()) return "STR( " + cDisplay + " )";
    if (v.isDate()) return "IF( EMPTY( " + cDisplay + " ), SPACE( 8 ), DTOC( " + cDisplay + " ) )";
    return cDisplay;
}

// Step 5d: the row the list opens on.
void StartingRow(db::WorkArea& area, const Value& value, const std::string& cScope, const std::string& cDisplay,
                 bool lKeySearch, const std::string& cLocate) {
    if (EMPTY(value)) return;
    bool found = false;
    if (value.isText()) {
        const bool displayText = db::Evaluate(cDisplay, db::EvalMode::Sandboxed, &area).isText() &&
                                 FieldTypeOf(area, cDisplay) != 'M';
        if (lKeySearch) {
            const std::string typed = displayText ? RTRIM(value.text()) : STRTRAN(value.text(), "\r\n", " ");
            found = db::Seek(area, Value(cScope + UPPER(typed)));
        } else if (cLocate.empty()) {
            found = db::Seek(area, Value(cScope + RTRIM(value.text())));
        } else {
            const std::string cond =
                UPPER(cLocate) + " = " + UPPER(MKSTR(Value(RTRIM(value.text()))).text());
            found = db::Locate(area, db::CompileBlock(cond), true);
        }
    } else {
        found = db::Seek(area, value);
    }
    if (!found) area.goTop();
}

// The popup and its grid; the popup's window goes with the object.
struct Popup {
    std::unique_ptr<TDialog> dlg;
    TWBrowse* grid = nullptr;
    ~Popup() {
        if (!dlg) return;
        // Destroying the window moves the focus: nothing may react any more.
        if (grid) {
            grid->cAlias.clear();
            grid->bLostFocus = Value();
            grid->bChange = Value();
            grid->bKeyChar = Value();
        }
        dlg->bValid = Value();
        if (dlg->hWnd) DestroyWindow(dlg->hWnd);
    }
};

// The field's window belongs to a folder control (the field is on one of its pages).
bool OnFolderPage(TGet* oGet) {
    TWindow* page = oGet->oWnd;
    TWindow* owner = page ? page->oWnd : nullptr;
    if (!owner) return false;
    if (dynamic_cast<TFolder*>(owner)) return true;
    auto* ctl = dynamic_cast<TControl*>(owner);
    return ctl && UPPER(ctl->cClsName) == "TFOLDER";
}

}  // namespace

void DBCOMBO(const std::string& cFile, const std::string& cBag, const Value& cScopeArg, const Value& cForArg,
             const Value& cKeyArg, const Value& lUniqueArg, const std::string& cDisplay, const Value& cCodeExpr,
             TGet* oGet, TWindow* oBtn, const Value& nWidthArg, const Value& nRowsArg, const Value& lRightArg,
             bool lKeySearch, const Value& cLocateArg, const Value& cFontArg) {
    if (!oGet || !oGet->oWnd) return;
    const Value saved = oGet->GetValue();
    bool cancelled = true;

    const std::string cScope = TextOr(cScopeArg), cFor = ALLTRIM(TextOr(cForArg)), cLocate = ALLTRIM(TextOr(cLocateArg));
    const std::string cKey = ALLTRIM(TextOr(cKeyArg));
    const int nRows = nRowsArg.isNumber() ? int(nRowsArg.num()) : kDefaultRows;
    int nWidth = nWidthArg.isNumber() ? int(nWidthArg.num())
                 : oBtn            ? oBtn->nLeft + oBtn->nWidth() - oGet->nLeft - 5
                                   : oGet->nWidth() - 5;
    const int nHeight = (nRows + 1) * kRowPixels + 2;

    // Where the list drops: under the field, or above it when it would reach the screen's bottom.
    RECT wr{};
    GetWindowRect(oGet->oWnd->hWnd, &wr);
    int nTop = wr.top + oGet->nTop + oGet->nHeight() + 26;
    int nLeft = wr.left + oGet->nLeft + 3;
    if (nTop + nHeight + 10 > GetSystemMetrics(SM_CYSCREEN)) nTop = nTop - nHeight - 25;
    if (OnFolderPage(oGet)) {
        nTop -= 26;
        nLeft -= 3;
        nWidth -= 1;
    }

    oGet->SetFocus();
    SYSREFRESH();

    struct EnableAgain {
        TWindow* oBtn;
        ~EnableAgain() {
            if (oBtn) oBtn->Enable();
        }
    } enableAgain{oBtn};
    ListTable table;
    kolu::RecoveryScope([&] {
        table.Open(cFile, cBag);
        const int slot = db::CurrentSlot();
        db::WorkArea& area = *db::Area(slot);
        MakeView(area, cScope, cFor, cKey, lUniqueArg.logical());

        const std::string shown = DisplayText(area, cDisplay);
        const db::ExpressionRef shownExpr = db::Compile(shown);
        const db::ExpressionRef valueExpr = db::Compile(cDisplay);
        const Value firstValue = valueExpr ? valueExpr->evaluate(&area) : Value();
        const bool right = lRightArg.isLogical() ? lRightArg.logical() : firstValue.isNumber();
        StartingRow(area, saved, cScope, cDisplay, lKeySearch, cLocate);

        // The popup: a thin border, no caption; a disabled empty button, then the grid.
        TDialog::Options o;
        o.lPixel = true;
        o.nTop = nTop;
        o.nLeft = nLeft;
        o.nBottom = nTop + nHeight - 1;
        o.nRight = nLeft + nWidth - 1;
        o.nStyle = WS_POPUP | WS_BORDER;
        auto font = std::make_unique<TFont>(TextOr(cFontArg, "MS Sans Serif"), 0, -11);
        Popup popup;
        popup.dlg.reset(TDialog::New(o));
        TDialog* dlg = popup.dlg.get();
        dlg->lHelpIcon = false;
        TButton::New(-1, -1, "", dlg, Value(), 50, 14, false, Value::callback([](const std::vector<Value>&) {
                         return Value(false);
                     }));

        TWBrowse* grid = nullptr;
        auto accept = Value::callback([&](const std::vector<Value>&) {
            cancelled = false;
            dlg->End();
            return Value();
        });
        grid = TWBrowse::New(
            0, 0, 200, 200,
            Value::callback([&area, shownExpr](const std::vector<Value>&) {
                return Value::array({shownExpr ? shownExpr->evaluate(&area) : Value()});
            }),
            {}, {}, dlg,
            Value::callback([&area, valueExpr, oGet](const std::vector<Value>&) {
                oGet->SetValue(valueExpr ? valueExpr->evaluate(&area) : Value());
                oGet->Refresh();
                return Value();
            }),
            accept, {}, font.get());
        popup.grid = grid;
        grid->nStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL;
        grid->lCellLines = false;
        grid->aJustify = {Value(right)};
        grid->bLClicked = accept;
        grid->bLostFocus = Value::callback([dlg](const std::vector<Value>&) {
            dlg->End();
            return Value();
        });
        grid->bKeyChar = Value::callback([&, grid, slot](const std::vector<Value>& a) {
            const int nKey = a.empty() ? 0 : int(a[0].num());
            db::SlotGuard back;
            db::Select(slot);
            if (lKeySearch)
                KEYSEARCH(grid, nKey, cScope);
            else if (cLocate.empty())
                KEYSEEK(grid, nKey, cScope);
            else
                KEYLOCATE(grid, nKey, cLocate);
            return Value();
        });
        KEYSEARCH();

        if (oBtn) oBtn->Disable();
        bool gone = false;
        TDialog::Activation act;
        act.lModal = false;
        act.bStart = Value::callback([&](const std::vector<Value>&) {
            dlg->bValid = Value::callback([&, grid](const std::vector<Value>&) {
                grid->cAlias.clear();
                gone = true;
                return Value(true);
            });
            grid->Move(0, 0, dlg->nWidth() - 2, dlg->nHeight() - 2);
            grid->aColSizes = {nWidth - 14};
            STABILIZE(grid);
            return Value();
        });
        dlg->Activate(act);
        const HWND hPopup = dlg->hWnd;
        STOPUNTIL([&] { return gone || !IsWindow(hPopup); });

        if (cancelled) {
            oGet->SetValue(saved);
            oGet->Refresh();
        } else if (cCodeExpr.isText() && !cCodeExpr.text().empty()) {
            oGet->cCode = db::Evaluate(cCodeExpr.text(), db::EvalMode::Sandboxed, &area);
        }
    }, [&](const kolu::Break&) {
        // An abandoned list leaves the field as it was.
        cancelled = true;
        oGet->SetValue(saved);
        oGet->Refresh();
    });
    table.Close();
    if (!cancelled && oGet->bChange.isCallback()) oGet->bChange.call({Value(), Value(), kolu::AsArg(oGet)});
}
