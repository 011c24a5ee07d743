// The user forms and the login in a real window program, for the Xvfb scenario users_shots.sh:
//   users_forms <data folder> login   the login with a password over a table holding ROSSI
//   users_forms <data folder> ask     the login without a password
//   users_forms <data folder> add     the add form over an empty table, then the rows stored
//   users_forms <data folder> list    the configuration list (two users), then the rows stored
// Prints "ready <caption>" each time a form is shown, and what came out when it ends.
#include <unistd.h>

#include <QTimer>
#include <cstdio>
#include <string>

#include "admin/usrconfig.h"
#include "core/crypt.h"
#include "core/errorsys.h"
#include "core/taso.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/dialog.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/win.h"
#include "platform/os/path.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
using kolu::Value;

namespace {

HWND gLast = 0;

// Announces every newly shown dialog on standard output.
void Announce() {
    auto* dlg = dynamic_cast<TDialog*>(TWindow::FromHandle(GetActiveWindow()));
    if (dlg && IsWindowVisible(dlg->hWnd) && dlg->hWnd != gLast) {
        gLast = dlg->hWnd;
        std::printf("ready %s\n", dlg->GetText().c_str());
        std::fflush(stdout);
    }
    QTimer::singleShot(50, Announce);
}

void AddUser(const char* id, const char* password, int level) {
    db::WorkArea& a = db::Current();
    DBAPP();
    a.fieldPut(0, CRYPT(Value(PADR(id, 20))));
    a.fieldPut(1, Value(kolu::PasswordHash(password)));
    a.fieldPut(2, Value::number(level, 1, 0));
    a.commit();
    a.unlockAll();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || ::chdir(argv[1]) != 0) return 2;
    kolu::os::SetDriveMap(std::string("C=") + argv[1]);
    const std::string mode = argv[2];
    ERRORSYS();
    INIT$();
    kolu::kit::EnsureApp();
    QTimer::singleShot(0, Announce);
    try {
        DBGEN("USERS", kolu::UserTableStructure());
        CREAINDICE();
        DBOPEN(false, "", "USERS", "", true, false);
        ORDADD("USERS");
        if (mode != "add") AddUser("ROSSI", "parola123", 4);
        if (mode == "list") AddUser("BIANCHI", "altra4567", 2);
        DBCLOSE();
        if (mode == "login" || mode == "ask") {
            USER(mode == "login");
            std::printf("login %s level %d\n", ACS_USER.c_str(), ACS_LEVEL);
        } else {
            if (mode == "add") {
                DBOPEN(false, "", "USERS", "", true, false);
                ORDADD("USERS");
                UTENTE(true);
                DBCLOSE();
            } else {
                USRCONFIG();
                std::printf("closed\n");
            }
            DBOPEN(false, "", "USERS", "", true, false);
            ORDADD("USERS");
            db::WorkArea& a = db::Current();
            for (a.goTop(); !a.eof(); a.skip(1))
                std::printf("row %s level %d\n", RTRIM(CRYPT(a.fieldGet(0)).text()).c_str(), int(a.fieldGet(2).num()));
            DBCLOSE();
        }
    } catch (const kolu::Quit&) {
        std::printf("quit\n");
    }
    std::fflush(stdout);
    EXIT$();
    return 0;
}
