// The user table and its forms. PASSWD holds a salted hash (core/crypt.h), never the password:
// the modify form starts with an empty password and keeps the stored hash when it is left empty.
#include "admin/usrconfig.h"

#include <memory>

#include "core/crypt.h"
#include "core/taso.h"
#include "core/tasoform.h"
#include "core/trace.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "platform/kit/win.h"
#include "platform/os/file.h"
#include "runtime/error.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/tget.h"
#include "ui/wbrowse.h"

namespace db = kolu::db;
using kolu::Action;
using kolu::Rule;
using kolu::FormActivation;
namespace os = kolu::os;
using kolu::Value;

namespace {

// fieldPos counts fields from 1 and fieldGet from 0, hence the subtraction; it always reads the
// current work area.
Value Field(const char* name) {
    db::WorkArea& a = db::Current();
    return a.fieldGet(a.fieldPos(name) - 1);
}

void Put(const char* name, const Value& v) {
    db::WorkArea& a = db::Current();
    a.fieldPut(a.fieldPos(name) - 1, v);
}

}  // namespace

// Built once. USERID and PASSWD are 20 characters each and LEVEL is a single digit, which is the
// width Put gives it when a form is saved.
const db::Structure& kolu::UserTableStructure() {
    static const db::Structure s = {{"USERID", 'C', 20, 0}, {"PASSWD", 'C', 20, 0}, {"LEVEL", 'N', 1, 0}};
    return s;
}

// Builds USERS.NTX on userid over the records that are not deleted, in a fresh slot whose earlier
// selection SlotGuard restores. The table is closed whether or not the build worked. After a
// failure, a partial index is erased before the program ends, so the next start builds it again.
void CREAINDICE() {
    KOLU_FUNCTION();
    db::SlotGuard back;
    db::Select(0);
    const bool built = kolu::RecoveryScope([] {
        DBOPEN(false, "", "USERS", "", false, false);
        db::OrdCondSet(db::Current(), "!DELETED()", db::CompileBlock("!DELETED()"), false);
        ORDBUILD("USERS", "", "FIELD -> userid", db::CompileBlock("userid"), false);
    });
    DBCLOSE();
    if (!built) {
        if (os::FileExists("USERS.NTX")) os::DeleteFile("USERS.NTX");
        EndProgram();
    }
}

// USERID is stored as CRYPT of the id padded to 20, so the seek key is made the same way. The
// order and the record are put back afterwards, so the caller's position and the browse stay where
// they were.
bool DUP(const std::string& cId) {
    db::WorkArea& a = db::Current();
    const uint32_t recno = a.recNo();
    const int order = db::OrdNumber(a);
    db::OrdSetFocus(a, 1);
    const bool found = db::Seek(a, CRYPT(Value(PADR(cId, 20))), false);
    db::OrdSetFocus(a, order);
    a.goTo(recno);
    return found;
}

// Each pass shows the form and then checks what was entered. The bound values keep what the user
// typed, so a refused save reopens the form with them. For example, a new password "abc" is 3
// characters, under 8, so the message appears and the form comes back.
void UTENTE(bool lAdd) {
    KOLU_FUNCTION();
    db::WorkArea& a = db::Current();
    if (!lAdd && a.eof()) return;
    Value cId = lAdd ? Value(std::string(20, ' ')) : CRYPT(Field("USERID"));
    Value cPasswd = std::string(20, ' ');  // the stored hash is never shown
    Value nLevel = lAdd ? Value(1) : Value(int(Field("LEVEL").num()));
    // The decrypted id as it stands, so a modify that keeps its own id is not refused as a
    // duplicate.
    const std::string plainId = lAdd ? std::string() : UPPER(cId.text());
    for (;;) {
        std::unique_ptr<TDialog> oDlg(TDialog::New(lAdd ? "Aggiungi" : "Modifica", "CFGUTENTE", nullptr, "oDlg"));
        oDlg->lModify = false;
        oDlg->lHelpIcon = false;
        const Value changed = kolu::SetModify(oDlg.get());
        TGet* g = TGet::ReDefine(101, kolu::Bind(cId), oDlg.get(), 0, "@!", {}, {}, {}, nullptr, nullptr, "", false, {},
                                 changed);
        g->cCode = ALLTRIM(cId.text()).empty() ? Value("") : Value();
        // Blank ids and the id "USER" are refused.
        g->Cargo = kolu::Rule([&cId] { return !ALLTRIM(cId.text()).empty() && ALLTRIM(cId.text()) != "USER"; });
        g->cVarName = "userid";
        TGet* p = TGet::ReDefine(102, kolu::Bind(cPasswd), oDlg.get(), 0, "", {}, {}, {}, nullptr, nullptr, "", false,
                                 {}, changed, false, true);
        p->cCode = ALLTRIM(cPasswd.text()).empty() ? Value("") : Value();
        // A new user needs a password; on modify an empty one keeps the stored hash.
        p->Cargo = lAdd ? kolu::NotEmpty(cPasswd) : kolu::Rule([] { return true; });
        p->cVarName = "passwd";
        TRadMenu* r = TRadMenu::ReDefine(kolu::Bind(nLevel), oDlg.get(), {103, 104, 105, 106, 107, 108, 109, 110, 111},
                                         changed, "", {}, "level");
        for (TRadio* b : r->aItems) b->nHelpId = 0;
        kolu::FormButtons(oDlg.get());
        const int nRes = oDlg->Activate(kolu::FormActivation(oDlg.get(), true));
        oDlg.reset();
        // Results 0 and 2 leave without writing anything.
        if (nRes == 0 || nRes == 2) return;

        // Only spaces counts as empty here, so on modify the stored hash stays.
        const bool typed = !ALLTRIM(cPasswd.text()).empty();
        if ((lAdd || typed) && ALLTRIM(cPasswd.text()).size() < 8) {
            POPMSG("La password deve essere lunga almeno 8 caratteri.", 1);
            continue;
        }
        const std::string drive = kolu::DataDrive();
        // A protected or full data drive reopens the form instead of writing.
        if (ISPROTECTED(drive) || ISFULL(drive)) continue;
        // Every return and retry after this lock passes through unlockAll, except for the two
        // continues above it.
        DBLOCK(false);
        if ((lAdd || UPPER(cId.text()) != plainId) && DUP(cId.text())) {
            a.unlockAll();
            POPMSG("Utente già presente.", 1);
            continue;
        }
        if (lAdd) {
            DBAPP();
        } else {
            DBLOCK(true);
            // A record being modified loses any deletion mark.
            a.recall();
        }
        Put("USERID", CRYPT(Value(PADR(UPPER(cId.text()), 20))));
        if (typed) Put("PASSWD", Value(kolu::PasswordHash(cPasswd.text())));
        Put("LEVEL", Value::number(nLevel.num(), 1, 0));
        a.commit();
        // Rereads the current record after the commit, before the locks go.
        a.skip(0);
        a.unlockAll();
        return;
    }
}

// The browse shows each USERID decrypted. Every button action goes through the after wrapper,
// which stabilizes the browse and re-enables 203 and 204 for the new position. Button 201 closes
// the list with Cargo set to 1.
void kolu::UserList() {
    KOLU_FUNCTION();
    db::WorkArea& a = db::Current();
    std::unique_ptr<TDialog> oDlg(TDialog::New("Configurazione utenti", "CFGUTENTI", nullptr, "oDlg"));
    oDlg->lModify = false;
    oDlg->lHelpIcon = false;
    TWBrowse* oBrw = nullptr;
    TDialog* dlg = oDlg.get();
    // 203 and 204 act on the current row: enabled only while there is one.
    auto rowButtons = [dlg, &a] {
        for (int nId : {203, 204})
            if (TControl* b = ITEM(dlg, nId)) EnableWindow(b->hWnd, !a.eof());
    };
    auto after = [&](std::function<void()> f) {
        return Action([&oBrw, rowButtons, f] {
            f();
            oBrw->Stabilize();
            rowButtons();
        });
    };
    oBrw = TWBrowse::ReDefine(
        101, Value::callback([&a](const std::vector<Value>&) { return Value::array({CRYPT(a.fieldGet(0))}); }), dlg,
        {"UTENTI"}, {}, {}, after([] { UTENTE(false); }));
    KEYSEARCH();
    TButton::ReDefine(201, Action([dlg] {
                          dlg->Cargo = Value(1);
                          dlg->End(1);
                      }),
                      dlg);
    TButton::ReDefine(202, after([] { UTENTE(true); }), dlg);
    const Value hasRow = Rule([&a] { return !a.eof(); });
    TButton::ReDefine(203, after([] { UTENTE(false); }), dlg, 0, "", false, hasRow);
    TButton::ReDefine(204, after([] { DELREC(); }), dlg, 0, "", false, hasRow);
    TDialog::Activation act = FormActivation(dlg, false);
    dlg->Activate(act);
}

// With lIndexOnly set, only the index is rebuilt, and only when the table exists. Otherwise a
// missing table is created, a missing index is built, and the list opens.
void USRCONFIG(bool lFirst, bool lIndexOnly) {
    KOLU_FUNCTION();
    if (lIndexOnly) {
        if (os::FileExists("USERS.DBF")) CREAINDICE();
        return;
    }
    if (!os::FileExists("USERS.DBF")) {
        // An index left without its table is erased, so that the index for the new table is built
        // further down.
        if (os::FileExists("USERS.NTX")) os::DeleteFile("USERS.NTX");
        if (!kolu::RecoveryScope([] { DBGEN("USERS", kolu::UserTableStructure()); })) {
            if (os::FileExists("USERS.DBF")) os::DeleteFile("USERS.DBF");
            EndProgram();
        }
    }
    if (!os::FileExists("USERS.NTX")) CREAINDICE();
    db::SlotGuard back;
    db::Select(0);
    kolu::RecoveryScope([&] {
        DBOPEN(false, "", "USERS", "", true, false);
        ORDADD("USERS");
        db::WorkArea& a = db::Current();
        a.goTop();
        // On a first start the list opens only when goTop in index order reaches no record, which
        // means no user that is not deleted exists yet.
        if (lFirst && !a.eof()) return;
        kolu::UserList();
    });
    DBCLOSE();
}
