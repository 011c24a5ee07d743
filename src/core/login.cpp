// The login: the user id, and with a password its check against the user table, then the session
// under the user's name. The typed password reaches ACS_PASSWD only after it matched, and only in
// memory.
#include <memory>

#include "core/crypt.h"
#include "core/taso.h"
#include "core/tasoform.h"
#include "core/trace.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/dialog.h"
#include "platform/kit/win.h"
#include "platform/os/file.h"
#include "runtime/error.h"
#include "runtime/validate.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/tget.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

// The field widths of USERID and PASSWD; false when the table is missing, empty or unreadable.
bool UserTableWidths(int& idWidth, int& passwordWidth) {
    if (!kolu::os::FileExists("USERS.DBF")) return false;
    return kolu::RecoveryScope(
        [&] {
            DBOPEN(false, "", "USERS", "", true, false);
            ORDADD("USERS");
            db::WorkArea& a = db::Current();
            if (a.lastRec() == 0) throw kolu::Break{};
            idWidth = a.table().fields()[size_t(a.fieldPos("USERID") - 1)].length;
            passwordWidth = a.table().fields()[size_t(a.fieldPos("PASSWD") - 1)].length;
            DBCLOSE();
        },
        [](const kolu::Break&) { DBCLOSE(); });
}

// The user's stored PASSWD and LEVEL; false (after the handler's message) when the table cannot be read.
bool FindUser(const std::string& cUser, bool& found, std::string& stored, int& level) {
    return kolu::RecoveryScope(
        [&] {
            DBOPEN(false, "", "USERS", "", true, false);
            ORDADD("USERS");
            db::WorkArea& a = db::Current();
            found = db::Seek(a, CRYPT(Value(cUser)), false);
            stored = found ? a.fieldGet(a.fieldPos("PASSWD") - 1).text() : std::string();
            level = found ? int(a.fieldGet(a.fieldPos("LEVEL") - 1).num()) : 0;
            DBCLOSE();
        },
        [](const kolu::Break&) { DBCLOSE(); });
}

}  // namespace

void kolu::Login(bool lPassword) {
    KOLU_FUNCTION();
    int idWidth = 20, passwordWidth = 20;
    if (lPassword && !UserTableWidths(idWidth, passwordWidth)) EndProgram();
    Value cUser = std::string(size_t(idWidth), ' ');
    Value cPasswd = std::string(size_t(passwordWidth), ' ');
    std::string name;
    for (;;) {
        std::unique_ptr<TDialog> oDlg(TDialog::New("Utente", lPassword ? "UTENTE2" : "UTENTE", nullptr, "oDlg"));
        oDlg->lModify = false;
        oDlg->lHelpIcon = false;
        const Value changed = SetModify(oDlg.get());
        TGet* g = TGet::ReDefine(101, Bind(cUser), oDlg.get(), 0, "@!", {}, {}, {}, nullptr, nullptr, "", false, {}, changed);
        g->cVarName = "cUser";
        g->Cargo = NotEmpty(cUser);
        if (lPassword) {
            TGet* p = TGet::ReDefine(102, Bind(cPasswd), oDlg.get(), 0, "", {}, {}, {}, nullptr, nullptr, "", false, {},
                                     changed, false, true);
            p->cVarName = "cPasswd";
            p->Cargo = NotEmpty(cPasswd);
        }
        FormButtons(oDlg.get());
        const int nRes = oDlg->Activate(FormActivation(oDlg.get(), false));
        oDlg.reset();
        if (nRes == 0 || nRes == 2) EndProgram();

        name = ALLTRIM(cUser.text());
        // "USER" is the single-user marker's name: a session under it would switch the login off.
        if (!LFNFNAME(name) || name == "USER") {
            POPMSG("Identificativo utente non valido.", 1);
            continue;
        }
        if (!lPassword) break;
        if (!os::FileExists("USERS.DBF")) {
            POPMSG("Utente non abilitato.", 1);
            continue;
        }
        bool found = false;
        std::string stored;
        int level = 0;
        if (!FindUser(cUser.text(), found, stored, level)) continue;
        if (!found) {
            POPMSG("Utente non abilitato.", 1);
            continue;
        }
        if (!PasswordMatches(cPasswd.text(), stored)) {
            POPMSG("Password non corretta.", 1);
            cPasswd = std::string(size_t(passwordWidth), ' ');
            continue;
        }
        ACS_PASSWD = cPasswd.text();
        ACS_LEVEL = level;
        break;
    }
    StartSession(name, GETNEWFNAME(), true);
    if (!os::FileExists(name + ".USR") && !WriteVariablesFile(name + ".USR")) EndProgram();
}
