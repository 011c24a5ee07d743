// The login: its table of cases, typed into the real forms through the kit.
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "../core/core_fixture.h"
#include "../core/form_fixture.h"
#include "admin/usrconfig.h"
#include "core/crypt.h"
#include "core/taso.h"
#include "core/tasoform.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/seam.h"
#include "platform/os/process.h"
#include "runtime/error.h"
#include "runtime/xbase.h"
#include "ui/tget.h"

namespace fs = std::filesystem;
namespace db = kolu::db;
using kolu::Value;
using namespace formtest;

namespace {

// One attempt at the login form: what to type, and what the form shows when it comes.
struct Attempt {
    std::string id, password;
    bool cancel = false;
    std::string expectId, expectPassword;  // the fields' values when the form opens ("-": unchecked)
};

// Plays the attempts one per showing of the form; counts the showings.
class LoginScript {
public:
    // The constructor queues the first poll; like any Qt single-shot timer, it runs only while an
    // event loop turns, such as while the form is up.
    explicit LoginScript(std::vector<Attempt> attempts) : attempts_(std::move(attempts)) {
        kolu::kit::EnsureApp();
        Next();
    }
    // Counts the showings handled so far and also picks the next attempt from the list.
    int shown = 0;
    std::vector<std::string> captions;

private:
    void Next() {
        QTimer::singleShot(10, [this] { Poll(); });
    }
    void Poll() {
        auto* dlg = dynamic_cast<TDialog*>(TWindow::FromHandle(GetActiveWindow()));
        // Polling goes on every 10 ms while no dialog is active, it is hidden, or it is the window
        // already answered; last_ keeps one showing from being answered twice before it closes.
        if (!dlg || !IsWindowVisible(dlg->hWnd) || dlg->hWnd == last_) return Next();
        last_ = dlg->hWnd;
        // at() throws if the form shows more times than there are attempts.
        const Attempt a = attempts_.at(size_t(shown++));
        // The caption notes whether item 102 exists, so a login asking for a password records
        // "Utente+password" and one without records "Utente".
        captions.push_back(dlg->GetText() + (ITEM(dlg, 102) ? "+password" : ""));
        auto* id = dynamic_cast<TGet*>(ITEM(dlg, 101));
        auto* pw = dynamic_cast<TGet*>(ITEM(dlg, 102));
        if (a.expectId != "-") {
            EXPECT_EQ(RTRIM(id->GetValue().text()), a.expectId);
        }
        if (pw && a.expectPassword != "-") {
            EXPECT_EQ(RTRIM(pw->GetValue().text()), a.expectPassword);
        }
        // Home, then Shift+End, then Delete clears whatever the field holds before typing, so a
        // kept value such as "ROSSI" does not run into the new text.
        auto retype = [](TGet* g, const std::string& text) {
            Focus(g);
            Key(g, Qt::Key_Home);
            Key(g, Qt::Key_End, Qt::ShiftModifier);
            Key(g, Qt::Key_Delete);
            Type(g, text);
        };
        // A cancelled attempt types nothing; an empty id or password leaves that field as the form
        // showed it.
        if (!a.cancel) {
            if (!a.id.empty()) retype(id, a.id);
            if (pw && !a.password.empty()) retype(pw, a.password);
        }
        // The next poll is queued before the click, so it is already waiting if the form shows
        // again; after the last attempt nothing more is queued.
        if (shown < int(attempts_.size())) Next();
        // Item 201 is clicked to confirm and 202 to cancel.
        SendMessage(GetDlgItem(dlg->hWnd, a.cancel ? 202 : 201), BM_CLICK, 0, 0);
    }
    std::vector<Attempt> attempts_;
    HWND last_ = 0;
};

std::vector<std::string> Boxes(const kolu::kit::SeamScript& s) {
    std::vector<std::string> out;
    // Only message boxes are kept, so file dialogs and other events do not count.
    for (const auto& e : s.shown)
        if (e.kind == "messagebox") out.push_back(e.text);
    return out;
}

class Login : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        fs::create_directory(dir + "/TEMP");
        previousTemp = kolu::os::GetEnvironmentVariable("TEMP");
        // The login test later expects ACS_TEMP to lie under C:\TEMP, the folder made just above.
        kolu::os::SetEnvironmentVariable("TEMP", std::string("C:\\TEMP"));
        ACS_USER = "USER";
        ACS_PASSWD = "";
        ACS_LEVEL = 1;
    }
    void TearDown() override {
        EXIT$();
        // The other resets put back the globals a login may have set, so each test starts as user
        // USER with no password.
        kolu::kit::ClearQuit();  // a login that ended the program asked every loop to end
        SETUSER(std::string(8, ' '));
        ACS_USER = "USER";
        ACS_PASSWD = "";
        ACS_TEMP = "";
        kolu::os::SetEnvironmentVariable("TEMP", previousTemp);
        ScratchData::TearDown();
    }
    // USERS with ROSSI (level 4) and BIANCHI, both with their passwords.
    void MakeUsers() {
        DBGEN("USERS", kolu::UserTableStructure());
        CREAINDICE();
        DBOPEN(false, "", "USERS", "", true, false);
        ORDADD("USERS");
        db::WorkArea& a = db::Current();
        for (auto [id, pw, level] : {std::tuple<const char*, const char*, int>{"ROSSI", "parola123", 4},
                                     {"BIANCHI", "altra4567", 2}}) {
            DBAPP();
            // The id is padded to 20 and encrypted, the password stored as its hash and the level
            // as a one-digit number.
            a.fieldPut(0, CRYPT(Value(PADR(id, 20))));
            a.fieldPut(1, Value(kolu::PasswordHash(pw)));
            a.fieldPut(2, Value::number(level, 1, 0));
            a.commit();
            a.unlockAll();
        }
        DBCLOSE();
    }
    std::optional<std::string> previousTemp;
    TwoDigitYears years;
};

}  // namespace

TEST_F(Login, WithAPasswordTheTableOfCases) {
    MakeUsers();
    kolu::kit::SeamScript s;
    LoginScript script({
        {"rossi", "sbagliata1", false, "", ""},         // wrong password
        {"nessuno", "parola123", false, "ROSSI", ""},  // the id kept, the password cleared; unknown id
        {"user", "parola123", false, "-", "-"},     // the single-user marker's name
        {"con", "parola123", false, "-", "-"},      // no file name
        {"rossi", "parola123", false, "-", "-"},
    });
    USER(true);
    // Five showings and four boxes: the last attempt is accepted without a message.
    EXPECT_EQ(script.shown, 5);
    EXPECT_EQ(script.captions.front(), "Utente+password");
    EXPECT_EQ(Boxes(s), (std::vector<std::string>{"Password non corretta.", "Utente non abilitato.",
                                                   "Identificativo utente non valido.",
                                                   "Identificativo utente non valido."}));
    EXPECT_EQ(ACS_USER, "ROSSI");
    EXPECT_EQ(RTRIM(ACS_PASSWD), "parola123");
    EXPECT_EQ(ACS_LEVEL, 4);
    EXPECT_TRUE(fs::exists(dir + "/ROSSI.USR"));
    // The accepted login leaves a one-byte variables file named after the user.
    EXPECT_EQ(fs::file_size(dir + "/ROSSI.USR"), 1u);
    EXPECT_NE(ACS_TEMP.find("C:\\TEMP\\\x7F"), std::string::npos);
}

TEST_F(Login, WithoutAPasswordOnlyTheIdIsChecked) {
    kolu::kit::SeamScript s;
    // With USER(false) the form has no password field; "user" is refused, while "verdi" is
    // accepted even though no USERS table was made.
    LoginScript script({{"user", "", false, "", ""}, {"verdi", "", false, "USER", "-"}});
    USER(false);
    EXPECT_EQ(script.captions, (std::vector<std::string>{"Utente", "Utente"}));
    EXPECT_EQ(Boxes(s), std::vector<std::string>{"Identificativo utente non valido."});
    EXPECT_EQ(ACS_USER, "VERDI");
    EXPECT_EQ(ACS_PASSWD, "");
    EXPECT_TRUE(fs::exists(dir + "/VERDI.USR"));
}

TEST_F(Login, CancelOrNoUsableTableEndsTheProgramSilently) {
    {
        kolu::kit::SeamScript s;
        LoginScript script({{"", "", true, "", ""}});
        // Cancelling the only showing throws kolu::Quit and shows no message.
        EXPECT_THROW(USER(false), kolu::Quit);
        EXPECT_EQ(script.shown, 1);
        EXPECT_TRUE(Boxes(s).empty());
    }
    // Missing, empty, damaged: no form at all.
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        if (kind == 1) {
            DBGEN("USERS", kolu::UserTableStructure());
            CREAINDICE();
        }
        if (kind == 2) std::ofstream(dir + "/USERS.DBF", std::ios::binary) << "not a table";
        kolu::kit::SeamScript s;
        EXPECT_THROW(USER(true), kolu::Quit);
        for (const auto& e : s.shown) EXPECT_NE(e.kind, "getfile");
        EXPECT_EQ(ACS_USER, "USER");
    }
}

TEST_F(Login, TheSingleUserMarkerSkipsTheLogin) {
    // An empty USER.USR in the folder is enough for USER(true) to skip the form and keep the
    // default user.
    std::ofstream(dir + "/USER.USR", std::ios::binary).flush();
    USER(true);
    EXPECT_EQ(ACS_USER, "USER");
    EXPECT_FALSE(ACS_TEMP.empty());
    EXPECT_EQ(fs::file_size(dir + "/USER.USR"), 1u);  // the empty marker became a variables file
}
