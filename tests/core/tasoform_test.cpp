// The form contract: validation on confirm, the discard question on cancel, control lookup,
// REFRESHALL, folder pages, POSTSTRING, MSGGET and the about box.
#include <QTimer>

#include <functional>
#include <memory>

#include "core/tasoform.h"
#include "form_fixture.h"
#include "platform/kit/controls.h"
#include "platform/kit/seam.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/combobox.h"
#include "ui/image.h"
#include "ui/mget.h"
#include "ui/tget.h"

using kolu::Value;
using namespace formtest;

namespace {

void Click(TDialog* dlg, int id) {
    // SYSREFRESH lets the click's effects, such as validation boxes, run before the next check.
    SendMessage(GetDlgItem(dlg->hWnd, id), BM_CLICK, 0, 0);
    SYSREFRESH();
}

// Runs f once the next modal dialog shows (the function under test builds it itself).
void WhenShown(std::function<void(TDialog*)> f) {
    // The step is held in a shared_ptr so that it can reschedule itself every 10 ms until a
    // visible TDialog is the active window.
    auto step = std::make_shared<std::function<void()>>();
    *step = [f, step] {
        auto* dlg = dynamic_cast<TDialog*>(TWindow::FromHandle(GetActiveWindow()));
        if (!dlg || !IsWindowVisible(dlg->hWnd)) {
            QTimer::singleShot(10, *step);
            return;
        }
        f(dlg);
    };
    QTimer::singleShot(0, *step);
}

// Only messagebox entries, so beeps and other recorded events are left out.
std::vector<std::string> Boxes(const kolu::kit::SeamScript& s) {
    std::vector<std::string> out;
    for (const auto& e : s.shown)
        if (e.kind == "messagebox") out.push_back(e.text);
    return out;
}

// An edit form as the record areas build it: text (required), date, amount, a rule that fails
// until told otherwise, and a field whose bWhen is false holding a value too large.
struct EditForm {
    TwoDigitYears years;
    // nSpento holds 123456, which does not fit its "@E 999" picture.
    Value cNome = PADR("", 10), dData = Value(kolu::Date{}), nImporto = 0.0, cNote = PADR("x", 5), nSpento = 123456.0;
    // The rule on cNote fails while this is false.
    bool ruleOk = false;
    std::unique_ptr<TDialog> dlg;
    TGet *name, *date, *amount, *ruled, *off;

    EditForm() {
        AddTemplates();
        dlg.reset(TDialog::New("Modifica", "FORMPROVA", nullptr, "oDlg"));
        dlg->lModify = false;
        dlg->lHelpIcon = false;
        // The value from SetModify is passed to every field, so that editing any of them marks the
        // form changed.
        const Value changed = kolu::SetModify(dlg.get());
        name = Field(103, cNome, "@!", changed, "nome");
        name->Cargo = kolu::NotEmpty(cNome);
        date = Field(102, dData, "", changed, "data");
        amount = Field(101, nImporto, "@E 9,999.99", changed, "importo");
        ruled = Field(105, cNote, "", changed, "note");
        ruled->Cargo = kolu::Rule([this] { return ruleOk; });
        off = Field(104, nSpento, "@E 999", changed, "spento");
        // Because its bWhen is false the field is skipped by validation, even though its Cargo
        // rule always fails.
        off->bWhen = kolu::Rule([] { return false; });
        off->Cargo = kolu::Rule([] { return false; });
        // Adds buttons 201 and 202, which the tests use to confirm and to cancel.
        kolu::FormButtons(dlg.get());
    }
    TGet* Field(int id, Value& v, const std::string& pic, const Value& changed, const char* cVar) {
        TGet* g = TGet::ReDefine(id, kolu::Bind(v), dlg.get(), 0, pic, {}, {}, {}, nullptr, nullptr, "", false, {},
                                 changed);
        g->cVarName = cVar;
        return g;
    }
    // Runs the form modal; script runs once it shows. Returns the result.
    int Run(std::function<void()> script, bool lAsk = true) {
        // lAsk false makes cancel close without a question, as the list-form case shows.
        TDialog::Activation a = kolu::FormActivation(dlg.get(), lAsk);
        a.bStart = kolu::Action(std::move(script));
        return dlg->Activate(a);
    }
};

}  // namespace

TEST(FormValidation, ImpossibleDateIsReportedBeforeABrokenRuleThenTheRule) {
    EditForm f;
    kolu::kit::SeamScript script;
    std::vector<std::pair<HWND, QColor>> redAtBox;
    HWND hDate = 0, hRuled = 0;
    // At each box this records the focused control and its background colour, which should be red
    // on the field in error.
    script.onBox = [&](const kolu::kit::SeamEvent&) {
        redAtBox.emplace_back(GetFocus(), W(TWindow::FromHandle(GetFocus()))->palette().color(QPalette::Base));
        return IDOK;
    };
    const int n = f.Run([&] {
        hDate = f.date->hWnd;
        hRuled = f.ruled->hWnd;
        Focus(f.name);
        Type(f.name, "rossi");
        Focus(f.date);
        // Day 31 in month 02 cannot exist, so confirming shows the invalid-date box first.
        Type(f.date, "310224");
        Click(f.dlg.get(), 201);
        EXPECT_EQ(Boxes(script), std::vector<std::string>{"Data non valida."});
        EXPECT_EQ(GetFocus(), f.date->hWnd);
        EXPECT_TRUE(f.dlg->Cargo.isNil());
        // Once the box closes, the field's background goes back to white.
        EXPECT_EQ(W(f.date)->palette().color(QPalette::Base), QColor(255, 255, 255));  // back to white
        f.date->SetSel(0, -1);
        Type(f.date, "280224");
        Click(f.dlg.get(), 201);
        // With a valid date, the failing rule on cNote is reported next, and the focus moves
        // there.
        EXPECT_EQ(Boxes(script), (std::vector<std::string>{"Data non valida.", "Campo non valido."}));
        EXPECT_EQ(GetFocus(), f.ruled->hWnd);
        f.ruleOk = true;
        // With the rule passing, the form closes and returns 1.
        Click(f.dlg.get(), 201);
    });
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Boxes(script).size(), 2u);  // the field whose bWhen is false was never validated
    ASSERT_EQ(redAtBox.size(), 2u);
    EXPECT_EQ(redAtBox[0].first, hDate);
    EXPECT_EQ(redAtBox[0].second, QColor(255, 0, 0));
    EXPECT_EQ(redAtBox[1].first, hRuled);
    EXPECT_EQ(redAtBox[1].second, QColor(255, 0, 0));
    // The "@!" picture uppercases the text, and it is padded to 10.
    EXPECT_EQ(f.cNome.text(), "ROSSI     ");
    EXPECT_EQ(f.dData.date(), MakeDate(2024, 2, 28));
}

// Confirming from the focused amount field stores it once, whatever happens to the focus next.
TEST(FormValidation, ConfirmStoresTheFieldBeingEditedAndNumbersTooLargeAreRefused) {
    EditForm f;
    f.ruleOk = true;
    kolu::kit::SeamScript script;
    const int n = f.Run([&] {
        Focus(f.name);
        Type(f.name, "bianchi");
        Focus(f.amount);
        // With the "@E" picture the comma is the decimal separator, so this stores 1234.5.
        Type(f.amount, "1234,5");
        Click(f.dlg.get(), 201);
    });
    EXPECT_EQ(n, 1);
    EXPECT_DOUBLE_EQ(f.nImporto.num(), 1234.5);
    EXPECT_TRUE(Boxes(script).empty());

    EditForm g;
    g.ruleOk = true;
    g.cNome = PADR("X", 10);
    kolu::kit::SeamScript script2;
    // IDOK closes the too-large box; IDYES answers the discard question.
    script2.boxAnswers = {IDOK, IDYES};
    const int m = g.Run([&] {
        Focus(g.amount);
        Type(g.amount, "99999");  // does not fit "@E 9,999.99"
        Click(g.dlg.get(), 201);
        // A refused confirm leaves the focus on the field at fault.
        EXPECT_EQ(GetFocus(), g.amount->hWnd);
        Key(g.amount, Qt::Key_Escape);  // after a refused confirm: a cancel
    });
    EXPECT_EQ(Boxes(script2), (std::vector<std::string>{"Numero troppo grande.", "Annullo le modifiche?"}));
    EXPECT_EQ(m, IDCANCEL);
}

TEST(FormValidation, CancelAsksOnlyWhenChangedWithNoPreselected) {
    {
        EditForm f;
        kolu::kit::SeamScript script;
        // Nothing was changed, so Escape closes without a question.
        const int n = f.Run([&] { Key(f.name, Qt::Key_Escape); });
        EXPECT_EQ(n, IDCANCEL);
        EXPECT_TRUE(Boxes(script).empty());
    }
    {
        EditForm f;
        kolu::kit::SeamScript script;
        // IDNO keeps the form open; the second cancel, with the 202 button, gets IDYES.
        script.boxAnswers = {IDNO, IDYES};
        const int n = f.Run([&] {
            Focus(f.name);
            Type(f.name, "a");
            Focus(f.amount);
            Key(f.amount, Qt::Key_Escape);
            ASSERT_EQ(Boxes(script), std::vector<std::string>{"Annullo le modifiche?"});
            EXPECT_FALSE(f.dlg->lEnd);
            EXPECT_EQ(GetFocus(), f.amount->hWnd);
            Click(f.dlg.get(), 202);
        });
        EXPECT_EQ(n, IDCANCEL);
        // After a cancel, Cargo holds a number.
        EXPECT_TRUE(f.dlg->Cargo.isNumber());
        ASSERT_EQ(Boxes(script).size(), 2u);
        const auto& box = script.shown.back();
        // A yes/no question with the second button, No, as the default.
        EXPECT_EQ(box.flags, UINT(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    }
    {
        // A list form never asks.
        EditForm f;
        kolu::kit::SeamScript script;
        const int n = f.Run([&] {
            // Even marked changed, a form run with lAsk false closes without asking.
            f.dlg->lModify = true;
            Click(f.dlg.get(), 202);
        }, false);
        EXPECT_EQ(n, IDCANCEL);
        EXPECT_TRUE(Boxes(script).empty());
    }
}

TEST(FormValidation, ValidateRefusesWhileAnotherValidationWaits) {
    EditForm f;
    f.ruleOk = true;
    f.cNome = PADR("X", 10);
    kolu::kit::SeamScript script;
    bool nested = true;
    script.onBox = [&](const kolu::kit::SeamEvent&) {
        // Called while the cancel question from 202 is open, so another validation is already
        // pending and this one refuses.
        nested = __VALID(f.dlg.get(), false);
        return IDYES;
    };
    f.dlg->lModify = true;
    f.Run([&] { Click(f.dlg.get(), 202); });
    EXPECT_FALSE(nested);
}

namespace {

// A small folder: two pages, each a dialog with one field.
struct Folder : public TFolder {
    // Records each page the folder is switched to.
    std::vector<int> shown;
    void SetOption(int n) override {
        shown.push_back(n);
        nOption = n;
    }
};

}  // namespace

TEST(FormLookup, ItemCtlAndFolderPages) {
    AddTemplates();
    TwoDigitYears years;
    std::unique_ptr<TDialog> dlg(TDialog::New("Prova", "FORMPROVA"));
    std::unique_ptr<TDialog> page1(TDialog::New("", "FORMPROVA")), page2(TDialog::New("", "FORMPROVA"));
    Value a = PADR("", 5), b = PADR("", 5), c = PADR("", 5), d = PADR("", 5);
    auto get = [](TDialog* owner, int id, Value& v, const char* name) {
        TGet* g = TGet::ReDefine(id, kolu::Bind(v), owner);
        g->cVarName = name;
        return g;
    };
    TGet* first = get(dlg.get(), 103, a, "prezzo");
    auto* fld = new Folder;
    fld->nId = 300;
    dlg->DefControl(fld);
    fld->aDialogs = {page1.get(), page2.get()};
    fld->aPrompts = {"Uno", "Due"};
    TGet* inPage1 = get(page1.get(), 101, b, "pagina");
    TGet* inPage2 = get(page2.get(), 104, c, "prezzo2");
    TGet* last = get(dlg.get(), 101, d, "ultimo");

    EXPECT_EQ(ITEM(dlg.get(), 103), first);
    // The pages are searched before the controls that follow the folder, so id 101 finds the field
    // on page 1 and not last.
    EXPECT_EQ(ITEM(dlg.get(), 101), inPage1);  // pages are searched before the controls after the folder
    EXPECT_EQ(ITEM(dlg.get(), 104), inPage2);
    EXPECT_EQ(ITEM(dlg.get(), 300), nullptr);  // the folder itself never matches
    EXPECT_EQ(ITEM(dlg.get(), 999), nullptr);
    EXPECT_EQ(CTL(dlg.get(), 1), first);
    // Positions count only the dialog's own controls, the folder included.
    EXPECT_EQ(CTL(dlg.get(), 2), fld);
    EXPECT_EQ(CTL(dlg.get(), 3), last);
    EXPECT_EQ(CTL(dlg.get(), 4), nullptr);
    // An exact name finds first even though "prezzo2" also starts with it.
    EXPECT_EQ(CTL(dlg.get(), "prezzo"), first);
    EXPECT_EQ(CTL(dlg.get(), "prezzo2"), inPage2);
    // A shorter name matches by prefix, as "pag" finds "pagina".
    EXPECT_EQ(CTL(dlg.get(), "pag"), inPage1);
    EXPECT_EQ(CTL(dlg.get(), "ult"), last);
    EXPECT_EQ(CTL(dlg.get(), "nessuno"), nullptr);

    dlg->lModify = false;
    page2->lModify = true;
    // A changed page marks the dialog changed.
    UPDATEMODIFY(dlg.get());
    EXPECT_TRUE(dlg->lModify);
    // Resetting through the folder clears the pages.
    RESETMODIFY(fld);
    EXPECT_FALSE(page2->lModify);

    FLDHIDEITEM(fld, page1.get());
    // The hidden page moves to the end, and its prompt is dropped.
    EXPECT_EQ(fld->aDialogs, (std::vector<TDialog*>{page2.get(), page1.get()}));
    EXPECT_EQ(fld->aPrompts, std::vector<std::string>{"Due"});
    FLDHIDEITEM(fld, dlg.get());
    // A dialog that is not one of the folder's pages changes nothing.
    EXPECT_EQ(fld->aDialogs.size(), 2u);

    // Confirming validates each page in turn, showing it first.
    inPage2->Cargo = kolu::Rule([] { return false; });
    kolu::kit::SeamScript script;
    dlg->Cargo = Value(1);
    // The folder is switched to option 1 before the failing field's box, and validation returns
    // false.
    EXPECT_FALSE(__VALID(dlg.get(), true));
    EXPECT_EQ(fld->shown, (std::vector<int>{1}));
    EXPECT_EQ(Boxes(script), std::vector<std::string>{"Campo non valido."});
}

TEST(FormLookup, RefreshAllBringsTheShownTextsInLine) {
    AddTemplates();
    TwoDigitYears years;
    std::unique_ptr<TDialog> dlg(TDialog::New("Prova", "FORMPROVA"));
    Value n = 1.0, dt = Value(MakeDate(2024, 5, 12)), t = PADR("a", 5), l = true, m = std::string("uno"),
          cb = std::string("B");
    TGet* gn = TGet::ReDefine(101, kolu::Bind(n), dlg.get(), 0, "@E 9,999.99");
    TGet* gd = TGet::ReDefine(102, kolu::Bind(dt), dlg.get());
    TGet* gt = TGet::ReDefine(103, kolu::Bind(t), dlg.get());
    TGet* gl = TGet::ReDefine(104, kolu::Bind(l), dlg.get());
    TComboBox* oCb = TComboBox::ReDefine(106, kolu::Bind(cb), Value::array({Value("A"), Value("B")}), dlg.get());
    TMultiGet* gm = TMultiGet::ReDefine(107, kolu::Bind(m), dlg.get());
    TDialog::Activation a;
    a.lModal = false;
    dlg->Activate(a);
    SYSREFRESH();
    ::SetFocus(GetDlgItem(dlg->hWnd, 201));
    SYSREFRESH();
    n = 2.5;
    dt = Value(kolu::Date{});
    t = PADR("b", 5);
    l = false;
    m = std::string("due\r\ntre");
    cb = std::string("A");
    REFRESHALL(dlg.get());
    // 2.5 under "@E 9,999.99" shows as "2,50", without the leading blanks.
    EXPECT_EQ(GetWindowText(gn->hWnd), "2,50");
    // An empty date shows only its separators.
    EXPECT_EQ(GetWindowText(gd->hWnd), "  /  /  ");
    // "b    " shows as "b", without the trailing blanks.
    EXPECT_EQ(GetWindowText(gt->hWnd), "b");
    EXPECT_EQ(GetWindowText(gl->hWnd), "F");
    EXPECT_EQ(GetWindowText(gm->hWnd), "due\r\ntre");
    // "A" is the first item, and nAt counts from 1.
    EXPECT_EQ(oCb->nAt(), 1);
    dlg->End();
    SYSREFRESH();
}

namespace {
// Records the key messages that reach it.
struct Recorder : public TControl {
    // Each entry is the message kind and its key, in the order received.
    std::vector<std::pair<UINT, int>> got;
    kolu::Value KeyDown(int nKey, long) override {
        got.emplace_back(WM_KEYDOWN, nKey);
        return 0;
    }
    kolu::Value KeyChar(int nKey, long) override {
        got.emplace_back(WM_CHAR, nKey);
        return 0;
    }
};
}  // namespace

TEST(FormHelpers, PostStringPostsCharactersAndKeys) {
    TWindow::Options o;
    o.cTitle = "Prova";
    std::unique_ptr<TWindow> w(TWindow::New(o));
    auto* r = new Recorder;
    r->oWnd = w.get();
    r->nTop = 0, r->nLeft = 0, r->nBottom = 20, r->nRight = 50;
    r->Create("RECORDER");
    w->AddControl(r);
    POSTSTRING(r->hWnd, "AB\r");
    // Letters arrive as WM_CHAR; "\r" arrives as a VK_RETURN key-down.
    EXPECT_EQ(r->got, (std::vector<std::pair<UINT, int>>{{WM_CHAR, 'A'}, {WM_CHAR, 'B'}, {WM_KEYDOWN, VK_RETURN}}));
}

TEST(FormHelpers, MsgGetGivesTheTypedTextOrNothingOnCancel) {
    Value cNome = PADR("vecchio", 10);
    WhenShown([](TDialog* dlg) {
        EXPECT_EQ(dlg->GetText(), "Nome");
        EXPECT_EQ(GetWindowText(GetDlgItem(dlg->hWnd, 101)), "Inserire il nome:");
        auto* g = dynamic_cast<TGet*>(ITEM(dlg, 102));
        ASSERT_NE(g, nullptr);
        // The prompt's field is bound under the name cTemp.
        EXPECT_EQ(g->cVarName, "cTemp");
        Focus(g);
        Type(g, "nuovo");
        Click(dlg, 202);
    });
    // Cancel returns false and leaves the caller's value as it was.
    EXPECT_FALSE(MSGGET("Nome", "Inserire il nome:", cNome, "@!"));
    EXPECT_EQ(cNome.text(), "vecchio   ");

    WhenShown([](TDialog* dlg) {
        auto* g = dynamic_cast<TGet*>(ITEM(dlg, 102));
        Focus(g);
        Type(g, "nuovo");
        Click(dlg, 201);
    });
    EXPECT_TRUE(MSGGET("Nome", "Inserire il nome:", cNome, "@!"));
    // Confirm stores the text uppercased by "@!" and padded to 10.
    EXPECT_EQ(cNome.text(), "NUOVO     ");

    WhenShown([](TDialog* dlg) {
        auto* g = dynamic_cast<TGet*>(ITEM(dlg, 102));
        Focus(g);
        Type(g, "x");
        Key(g, Qt::Key_Escape);  // the small forms never ask
    });
    kolu::kit::SeamScript script;
    // Escape after typing cancels without a question.
    EXPECT_FALSE(MSGGET("Nome", "Inserire il nome:", cNome));
    EXPECT_EQ(cNome.text(), "NUOVO     ");
    EXPECT_TRUE(Boxes(script).empty());
}

TEST(FormHelpers, AboutBoxShowsTheLogoTheTwoLinesAndTheButton) {
    // Run once closing with Escape and once with Return.
    for (Qt::Key close : {Qt::Key_Escape, Qt::Key_Return}) {
        WhenShown([close](TDialog* dlg) {
            EXPECT_EQ(dlg->GetText(), "");
            // The logo, the two lines passed to INFOS, and the close button.
            ASSERT_EQ(dlg->aControls.size(), 4u);
            auto* logo = dynamic_cast<TImage*>(ITEM(dlg, 101));
            ASSERT_NE(logo, nullptr);
            EXPECT_NE(logo->hImg, 0);
            EXPECT_EQ(GetWindowText(GetDlgItem(dlg->hWnd, 102)), "KOLU - Velmora");
            EXPECT_EQ(GetWindowText(GetDlgItem(dlg->hWnd, 103)), "Versione: 1.10");
            EXPECT_EQ(GetWindowText(GetDlgItem(dlg->hWnd, 201)), "&Chiudi");
            Key(dlg, close);
        });
        INFOS("KOLU - Velmora", "1.10");
        SYSREFRESH();
    }
}

TEST(FormHelpers, EndingAControlAsksItsValidityAndTakesItOutOfItsParent) {
    AddTemplates();
    std::unique_ptr<TDialog> dlg(TDialog::New("Prova", "FORMPROVA"));
    Value a = PADR("", 5);
    TGet* g = TGet::ReDefine(103, kolu::Bind(a), dlg.get());
    bool allow = false;
    g->bValid = kolu::Rule([&] { return allow; });
    TDialog::Activation act;
    act.lModal = false;
    dlg->Activate(act);
    SYSREFRESH();
    // With bValid false, End refuses: the control keeps its window and can still be found in the
    // dialog.
    EXPECT_FALSE(g->End());
    EXPECT_NE(g->hWnd, 0);
    EXPECT_EQ(ITEM(dlg.get(), 103), g);
    allow = true;
    // Once allowed, End destroys the window, and ITEM no longer finds the control.
    EXPECT_TRUE(g->End());
    EXPECT_EQ(g->hWnd, 0);
    EXPECT_EQ(ITEM(dlg.get(), 103), nullptr);
    dlg->End();
    SYSREFRESH();
}
