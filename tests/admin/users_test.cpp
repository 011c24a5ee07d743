// The user table: CRYPT, the stored password hashes, the user form, the index rebuild, and the
// login's table of cases, each form driven through the kit as a user types.
#include <QTimer>

#include <filesystem>
#include <fstream>

#include "../core/core_fixture.h"
#include "../core/form_fixture.h"
#include "../records/form_driver.h"
#include "admin/salva.h"
#include "admin/usrconfig.h"
#include "core/crypt.h"
#include "core/taso.h"
#include "core/tasoform.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/controls.h"
#include "platform/kit/kit_private.h"
#include "platform/kit/seam.h"
#include "records/manutenz.h"
#include "runtime/xbase.h"
#include "ui/tget.h"
#include "ui/wbrowse.h"

namespace fs = std::filesystem;
namespace db = kolu::db;
using kolu::Value;
using namespace formtest;

namespace {

void Click(TDialog* dlg, int id) {
    SendMessage(GetDlgItem(dlg->hWnd, id), BM_CLICK, 0, 0);
    SYSREFRESH();
}

// Runs f once the next modal dialog shows.
void WhenShown(std::function<void(TDialog*)> f) {
    kolu::kit::EnsureApp();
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

// Types into the fields of the next form (text "" leaves a field alone; Ctrl+A first replaces
// what it holds), clicks a level when given, then presses the button.
struct Fill {
    std::string id, password;
    int level = 0;
    int button = 201;
};

void FillNext(Fill fill) {
    WhenShown([fill](TDialog* dlg) {
        for (auto [nId, text] : {std::pair<int, std::string>{101, fill.id}, {102, fill.password}}) {
            if (text.empty()) continue;
            auto* g = dynamic_cast<TGet*>(ITEM(dlg, nId));
            ASSERT_NE(g, nullptr);
            Focus(g);
            Key(g, Qt::Key_Home);
            Key(g, Qt::Key_End, Qt::ShiftModifier);
            Key(g, Qt::Key_Delete);
            Type(g, text);
        }
        if (fill.level) Click(dlg, 102 + fill.level);
        Click(dlg, fill.button);
    });
}

std::vector<std::string> Boxes(const kolu::kit::SeamScript& s) {
    std::vector<std::string> out;
    for (const auto& e : s.shown)
        if (e.kind == "messagebox") out.push_back(e.text);
    return out;
}

struct Row {
    std::string id, passwd;
    int level;
};

class Users : public kolu::test::ScratchData {
protected:
    void SetUp() override {
        ScratchData::SetUp();
        AddTemplates();
        kolu::SetRestoreMaintenance([](bool ask) { MANUTENZIONE(ask); });  // as the farm program does
    }
    void TearDown() override {
        kolu::SetRestoreMaintenance(nullptr);
        CLOSEALL();
        ScratchData::TearDown();
    }
    // USERS with its index, open shared in the current slot.
    void OpenTable() {
        if (!fs::exists(dir + "/USERS.DBF")) DBGEN("USERS", kolu::UserTableStructure());
        CREAINDICE();
        DBOPEN(false, "", "USERS", "", true, false);
        ORDADD("USERS");
        db::Current().goTop();
    }
    // The rows in index order, ids unscrambled.
    static std::vector<Row> Rows() {
        std::vector<Row> rows;
        db::WorkArea& a = db::Current();
        const uint32_t at = a.recNo();
        for (a.goTop(); !a.eof(); a.skip(1))
            rows.push_back({RTRIM(CRYPT(a.fieldGet(0)).text()), a.fieldGet(1).text(), int(a.fieldGet(2).num())});
        a.goTo(at);
        return rows;
    }
    void Add(const std::string& id, const std::string& password, int level = 1) {
        FillNext({id, password, level});
        UTENTE(true);
    }
    TwoDigitYears years;
};

}  // namespace

TEST(Crypt, TwiceGivesBackEveryByteKeepsLengthsAndLeavesEmptyValuesAlone) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += char(c);
    for (const std::string& text : {all, std::string("MARIO") + std::string(15, ' '), std::string(" A ")}) {
        const Value once = CRYPT(Value(text));
        EXPECT_EQ(once.text().size(), text.size());
        EXPECT_NE(once.text(), text);
        EXPECT_EQ(CRYPT(once).text(), text);
    }
    EXPECT_TRUE(CRYPT(Value()).isNil());
    for (const std::string& empty : {std::string(), std::string(20, ' ')}) EXPECT_EQ(CRYPT(Value(empty)).text(), empty);
    EXPECT_EQ(CRYPT(Value(0)).num(), 0);
    EXPECT_TRUE(CRYPT(Value(true)).logical());
    EXPECT_EQ(CRYPT(CRYPT(Value(42))).num(), 42);
    EXPECT_NE(CRYPT(Value(42)).num(), 42);
}

TEST(PasswordHash, SaltedTwentyCharactersThatHideThePassword) {
    const std::string a = kolu::PasswordHash("segreto1"), b = kolu::PasswordHash("segreto1");
    EXPECT_EQ(a.size(), 20u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find(' '), std::string::npos);
    EXPECT_TRUE(kolu::PasswordMatches("segreto1", a));
    EXPECT_TRUE(kolu::PasswordMatches(PADR("segreto1", 20), b));
    EXPECT_FALSE(kolu::PasswordMatches("segreto2", a));
    EXPECT_FALSE(kolu::PasswordMatches("", a));
    EXPECT_FALSE(kolu::PasswordMatches("segreto1", std::string(20, ' ')));
    EXPECT_FALSE(kolu::PasswordMatches("segreto1", CRYPT(Value(PADR("segreto1", 20))).text()));
}

TEST_F(Users, AddModifyAndDeleteWithTheFormsRules) {
    OpenTable();
    kolu::kit::SeamScript s;
    Add("rossi", "password1", 3);
    Add("BIANCHI", "password2", 9);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    // The index runs in the order of the scrambled ids.
    EXPECT_LT(CRYPT(Value(PADR(rows[0].id, 20))).text(), CRYPT(Value(PADR(rows[1].id, 20))).text());
    std::map<std::string, Row> byId;
    for (const Row& r : rows) byId[r.id] = r;
    ASSERT_EQ(byId.count("ROSSI"), 1u);  // typed in lower case, stored upper case
    EXPECT_EQ(byId["ROSSI"].level, 3);
    EXPECT_TRUE(kolu::PasswordMatches("password1", byId["ROSSI"].passwd));
    EXPECT_EQ(byId["BIANCHI"].level, 9);

    // Modify with the password left empty: the stored hash stays; the id and level change.
    db::WorkArea& a = db::Current();
    ASSERT_TRUE(db::Seek(a, CRYPT(Value(PADR("ROSSI", 20))), false));
    WhenShown([](TDialog* dlg) {
        EXPECT_EQ(dlg->GetText(), "Modifica");
        EXPECT_EQ(GetWindowText(GetDlgItem(dlg->hWnd, 101)), "ROSSI");
        EXPECT_EQ(RTRIM(GetWindowText(GetDlgItem(dlg->hWnd, 102))), "");  // the hash is never shown
        auto* g = dynamic_cast<TGet*>(ITEM(dlg, 101));
        Focus(g);
        Key(g, Qt::Key_End);
        Type(g, "i");
        // The stored level shows checked and is the group's tab stop; Up checks the one before.
        auto checked = [dlg] {
            std::vector<int> ids;
            for (int id = 103; id <= 111; ++id)
                if (SendMessage(GetDlgItem(dlg->hWnd, id), BM_GETCHECK, 0, 0) == BST_CHECKED) ids.push_back(id);
            return ids;
        };
        EXPECT_EQ(checked(), std::vector<int>{105});
        Focus(ITEM(dlg, 102));
        Key(ITEM(dlg, 102), Qt::Key_Tab);
        EXPECT_EQ(GetFocus(), GetDlgItem(dlg->hWnd, 105));
        Key(ITEM(dlg, 105), Qt::Key_Up);
        EXPECT_EQ(GetFocus(), GetDlgItem(dlg->hWnd, 104));
        EXPECT_EQ(checked(), std::vector<int>{104});
        Click(dlg, 201);
    });
    UTENTE(false);
    ASSERT_TRUE(db::Seek(a, CRYPT(Value(PADR("ROSSII", 20))), false));
    EXPECT_EQ(a.fieldGet(1).text(), byId["ROSSI"].passwd);
    EXPECT_EQ(a.fieldGet(2).num(), 2);
    // A typed password replaces it.
    FillNext({"", "nuovapass"});
    UTENTE(false);
    EXPECT_TRUE(kolu::PasswordMatches("nuovapass", a.fieldGet(1).text()));
    EXPECT_EQ(Boxes(s), std::vector<std::string>{});

    // Delete asks and removes the row from the list.
    s.boxAnswers = {IDOK};
    EXPECT_TRUE(DELREC());
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(Users, RefusedEntriesShowTheirMessageAndKeepTheForm) {
    OpenTable();
    Add("VERDI", "password1");
    kolu::kit::SeamScript s;
    int shown = 0;
    HWND last = 0;
    std::function<void(TDialog*)> script;
    script = [&](TDialog* dlg) {
        if (dlg->hWnd == last) {  // the form just confirmed is still closing
            QTimer::singleShot(10, [&] { WhenShown(script); });
            return;
        }
        last = dlg->hWnd;
        ++shown;
        auto* id = dynamic_cast<TGet*>(ITEM(dlg, 101));
        auto* pw = dynamic_cast<TGet*>(ITEM(dlg, 102));
        auto retype = [](TGet* g, const std::string& text) {
            Focus(g);
            Key(g, Qt::Key_Home);
            Key(g, Qt::Key_End, Qt::ShiftModifier);
            Key(g, Qt::Key_Delete);
            Type(g, text);
        };
        if (shown == 1) {  // seven characters and blanks
            retype(id, "neri");
            retype(pw, "corta7 ");
        } else if (shown == 2) {  // the values were kept; now an id another row has
            EXPECT_EQ(RTRIM(id->GetValue().text()), "NERI");
            retype(pw, "lunga8ok");
            retype(id, "VERDI");
        } else {  // the reserved id, with blanks round it: refused by the form's own rule
            retype(id, " USER");
            Click(dlg, 201);
            EXPECT_TRUE(IsWindowVisible(dlg->hWnd));
            s.boxAnswers = {IDYES};  // "Annullo le modifiche?"
            Click(dlg, 202);
            return;
        }
        Click(dlg, 201);
        WhenShown(script);
    };
    WhenShown(script);
    UTENTE(true);
    EXPECT_EQ(shown, 3);
    const std::vector<std::string> boxes = Boxes(s);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0], "La password deve essere lunga almeno 8 caratteri.");
    EXPECT_EQ(boxes[1], "Utente gi\xe0 presente.");
    EXPECT_EQ(boxes[2], "Campo non valido.");
    EXPECT_EQ(boxes[3], "Annullo le modifiche?");
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(Users, StoredPasswordsDifferAndRevealNothing) {
    OpenTable();
    Add("ALFA", "stessapassword");
    Add("BETA", "stessapassword");
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].passwd, rows[1].passwd);
    CLOSEALL();
    std::ifstream in(dir + "/USERS.DBF", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    for (const std::string& needle : {std::string("stessapassword"), CRYPT(Value(PADR("stessapassword", 20))).text(),
                                      std::string("ALFA"), std::string("BETA")})
        EXPECT_EQ(file.find(needle), std::string::npos) << needle;
}

TEST_F(Users, IndexRebuildOnlyWhenTheTableExists) {
    USRCONFIG(true, true);
    EXPECT_FALSE(fs::exists(dir + "/USERS.DBF"));
    EXPECT_FALSE(fs::exists(dir + "/USERS.NTX"));
    OpenTable();
    Add("ALFA", "password1");
    CLOSEALL();
    fs::remove(dir + "/USERS.NTX");
    USRCONFIG(true, true);
    ASSERT_TRUE(fs::exists(dir + "/USERS.NTX"));
    DBOPEN(false, "", "USERS", "", true, true);
    ORDADD("USERS");
    EXPECT_EQ(db::OrdKey(db::Current()), "userid");
    EXPECT_EQ(UPPER(db::OrdFor(db::Current())), "!DELETED()");
    EXPECT_TRUE(db::Seek(db::Current(), CRYPT(Value(PADR("ALFA", 20))), false));
}

TEST_F(Users, RestoreRebuildsTheUserIndex) {
    OpenTable();
    Add("ALFA", "password1");
    CLOSEALL();
    fs::create_directory(dir + "/ARCH");
    ASSERT_TRUE(ZIP("C:\\ARCH\\X.ZIP", WILDEXP({"*.DB?"})));
    fs::remove(dir + "/USERS.NTX");
    kolu::kit::SeamScript s;
    s.boxAnswers = {IDOK};
    s.fileAnswers = {"C:\\ARCH\\X.ZIP"};
    ASSERT_TRUE(RICARICA());
    EXPECT_TRUE(fs::exists(dir + "/USERS.NTX"));
}

// The configuration list: add, modify and delete through its buttons, the rows in the order of the
// scrambled ids, the row buttons only while there is a row; with lFirst only while the table is empty.
TEST_F(Users, TheListAddsModifiesAndDeletesInTheOrderOfTheScrambledIds) {
    using D = kolu::test::FormDriver;
    const std::vector<std::string> ids = {"ROSSI", "BIANCHI", "VERDI"};
    std::vector<std::string> scrambled = ids;
    std::sort(scrambled.begin(), scrambled.end(), [](const std::string& x, const std::string& y) {
        return CRYPT(Value(PADR(x, 20))).text() < CRYPT(Value(PADR(y, 20))).text();
    });
    std::vector<std::string> plain = ids;
    std::sort(plain.begin(), plain.end());
    ASSERT_NE(scrambled, plain);  // else the order would prove nothing

    // The grid's rows from the top, read through its own line callback as it walks down.
    auto gridRows = [](TDialog* d) {
        auto* g = dynamic_cast<TWBrowse*>(TWindow::FromHandle(D::Item(d, 101)));
        std::vector<std::string> out;
        if (!g) return out;
        D::Key(d, 101, Qt::Key_Home);
        for (int i = 0; i < 5 && !db::Current().eof(); ++i) {
            const std::string id = RTRIM(g->bLine.call().items().at(0).text());
            if (!out.empty() && out.back() == id) break;
            out.push_back(id);
            D::Key(d, 101, Qt::Key_Down);
        }
        D::Key(d, 101, Qt::Key_Home);
        return out;
    };
    kolu::kit::SeamScript s;
    s.boxAnswers = {IDOK};
    D driver;
    driver.On("CFGUTENTI", [](TDialog* d) {
        EXPECT_EQ(d->GetText(), "Configurazione utenti");
        EXPECT_FALSE(D::Enabled(d, 203));
        EXPECT_FALSE(D::Enabled(d, 204));
        D::Click(d, 202);
    });
    for (size_t i = 0; i < ids.size(); ++i) {
        driver.On("CFGUTENTE", [&, i](TDialog* d) {
            EXPECT_EQ(d->GetText(), "Aggiungi");
            D::Type(d, 101, LOWER(ids[i]));
            D::Type(d, 102, "password" + std::to_string(i));
            D::Click(d, 103 + int(i));  // levels 1, 2, 3
            D::Click(d, 201);
        });
        driver.On("CFGUTENTI", [&, i](TDialog* d) {
            EXPECT_TRUE(D::Enabled(d, 203));
            if (i + 1 < ids.size()) return D::Click(d, 202);
            EXPECT_EQ(gridRows(d), scrambled);
            D::Click(d, 203);  // the top row
        });
    }
    driver.On("CFGUTENTE", [&](TDialog* d) {
        EXPECT_EQ(d->GetText(), "Modifica");
        EXPECT_EQ(RTRIM(D::Text(d, 101)), scrambled[0]);
        D::Click(d, 111);
        D::Click(d, 201);
    });
    driver.On("CFGUTENTI", [&](TDialog* d) {
        EXPECT_EQ(db::Current().fieldGet(2).num(), 9);
        D::Click(d, 204);  // deletes the top row
        EXPECT_EQ(gridRows(d), std::vector<std::string>(scrambled.begin() + 1, scrambled.end()));
        D::Click(d, 201);
    });
    USRCONFIG(true);
    EXPECT_TRUE(driver.Done()) << "steps left for " << (driver.Left().empty() ? "" : driver.Left().front());
    EXPECT_EQ(Boxes(s), std::vector<std::string>{"Confermi la cancellazione?"});
    EXPECT_FALSE(db::Current().isOpen());

    // The rows as stored, and the list not shown again on a first start with users.
    OpenTable();
    std::map<std::string, int> levels;
    for (const Row& r : Rows()) levels[r.id] = r.level;
    std::map<std::string, int> expected;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] != scrambled[0]) expected[ids[i]] = int(i) + 1;
    EXPECT_EQ(levels, expected);
    CLOSEALL();
    D again;
    again.On("CFGUTENTI", [](TDialog* d) { D::Click(d, 201); });
    USRCONFIG(true);
    EXPECT_EQ(again.Left(), std::vector<std::string>{"CFGUTENTI"});
}
