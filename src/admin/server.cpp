// The command-file server and the client senders of its simple commands (the SETVIEW client is
// the table views' server path, in the core library).
#include "admin/server.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <memory>

#include "admin/cmdfile.h"
#include "core/errorsys.h"
#include "core/taso.h"
#include "core/win32api.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/icon.h"
#include "platform/kit/timer.h"
#include "platform/kit/win.h"
#include "platform/kit/window.h"
#include "platform/os/file.h"
#include "platform/os/ini.h"
#include "platform/os/path.h"
#include "platform/os/process.h"
#include "runtime/error.h"
#include "runtime/xbase.h"
#include "ui/menu.h"
#include "ui/msgbar.h"

namespace db = kolu::db;
namespace os = kolu::os;
using kolu::Value;

namespace {

TWindow* g_window = nullptr;
std::string g_status;
volatile std::sig_atomic_t g_terminate = 0;

void Status(const std::string& text) {
    g_status = text;
    if (g_window && g_window->oMsgBar) g_window->SetMsg(text);
}

// A text for the terminal, in the encoding of the user's locale rather than the program's own
// Windows-1252 bytes; what the locale cannot write becomes "?".
std::string ForTerminal(const std::string& text) {
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "");
    const std::string codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, saved.c_str());
    iconv_t cd = iconv_open((codeset + "//TRANSLIT").c_str(), "CP1252");
    if (cd == iconv_t(-1)) return text;
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    char* to = out.data();
    size_t inLeft = text.size(), outLeft = out.size();
    while (inLeft > 0 && iconv(cd, &in, &inLeft, &to, &outLeft) == size_t(-1)) {
        if (errno != EILSEQ && errno != EINVAL) break;
        // A character the locale has no form for.
        *to++ = '?';
        --outLeft;
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    out.resize(size_t(to - out.data()));
    return out;
}

// Command file names carry the byte 0x7F, which has no glyph.
std::string Shown(std::string name) {
    std::erase(name, '\x7F');
    return name;
}

Value Block(std::function<void()> f) {
    return Value::callback([f = std::move(f)](const std::vector<Value>&) {
        f();
        return Value();
    });
}

// The server's error handler while a command runs: nobody sits at the server to answer a box, so
// every failure that the farm program would show breaks to the command's scope with its text.
// Refused opens and append locks stay quiet retries, and a division by zero gives 0, as there.
Value CommandError(kolu::ErrorObject& e) {
    if (e.GenCode == kolu::EG_ZERODIV) return Value(0);
    if ((e.GenCode == kolu::EG_OPEN && e.OsCode == 32 && e.CanDefault) ||
        (e.GenCode == kolu::EG_APPENDLOCK && e.CanDefault)) {
        kolu::NETERR(true);
        return Value(false);
    }
    const std::string report = ERRORMESSAGE(e);
    throw kolu::Break{Value(report.substr(0, report.find(';')))};
}

// Installs the command's error handler and remembers the first failure, also one that a
// procedure's own recovery scope swallows.
class CommandScope {
public:
    CommandScope() {
        handler_.install([this](kolu::ErrorObject& e) {
            try {
                return CommandError(e);
            } catch (const kolu::Break& b) {
                if (failure_.empty()) failure_ = b.value.isText() ? b.value.text() : std::string("errore");
                throw;
            }
        });
    }
    std::string failure_;

private:
    kolu::ErrorHandlerScope handler_;
};

void RunSetView(const kolu::CommandRequest& r, const std::string& result) {
    for (const kolu::ViewSlot& s : r.slots) {
        db::Select(s.slot);
        DBOPEN(false, "", s.table, s.alias, true, false);
        for (const std::string& bag : s.indexes) {
            kolu::NETERR(false);
            ORDADD(bag);
            if (kolu::NETERR()) throw kolu::Break{Value("indice " + bag + " in uso")};
        }
    }
    db::SelectAlias(r.select);
    db::WorkArea& area = db::Current();
    const Value forBlock = r.condition.empty() ? Value() : db::CompileBlock(r.condition);
    const Value keyBlock = db::CompileBlock(STRTRAN(r.key, "FIELD -> ", ""));
    db::OrdCondSet(area, "!DELETED()", kolu::ViewCondition(forBlock, keyBlock, r.unique), r.current);
    ORDBUILD(result, r.tag, r.key, keyBlock, r.unique);
    CLOSEALL();
}

void RunCommandText(const char* text) {
    const Value block = db::CompileBlock(text, db::EvalMode::Command);
    block.call();
}

// The outside updater, from the server's own folder and never through a shell or a search path.
void RunUpdater(const std::string& cExe) {
    std::string folder = os::ExecutablePath();
    folder.resize(folder.find_last_of('\\') + 1);
    const int err = os::StartDetached(folder + "UPDSERVER", {cExe});
    if (err == os::ERROR_FILE_NOT_FOUND) throw kolu::Break{Value(std::string("programma UPDSERVER non trovato"))};
    if (err != 0) throw kolu::Break{Value("programma UPDSERVER non avviato (errore " + std::to_string(err) + ")")};
}

const char* Name(kolu::ServerCommand c) {
    switch (c) {
    case kolu::ServerCommand::SetView: return "SETVIEW";
    case kolu::ServerCommand::Reindex: return "REINDEX";
    case kolu::ServerCommand::UpdateDb: return "UPDATEDB";
    case kolu::ServerCommand::SincWeb: return "SINCWEB";
    case kolu::ServerCommand::Update: return "UPDATE";
    case kolu::ServerCommand::None: break;
    }
    return "";
}

// The names of command files the server could not erase: they are not taken again.
std::vector<std::string>& Stuck() {
    static std::vector<std::string> names;
    return names;
}

void Erase(const std::string& file) {
    if (os::FileExists(file) && os::DeleteFile(file) != 0) {
        Stuck().push_back(UPPER(file));
        Status("Impossibile cancellare il file di comando " + Shown(file) + ".");
    }
}

// ---- results ------------------------------------------------------------------------------------
//
// A result ("CMD_x.NTX", or the error result "CMD_x.ERR") is its client's from the moment the
// server erases the command file; a live client, which tests for that erasure without pause, takes
// it at once. A result nobody can collect is removed:
//   - the command file was withdrawn while the job ran (the erasure finds it gone): at once;
//   - handed over, but still there kResultGrace later (its client is gone): by the poll;
//   - left by a server that was killed: by the next server's start.
// A client that comes back too late finds none and builds its view itself.

constexpr auto kResultGrace = std::chrono::seconds(10);

struct Handed {
    std::vector<std::string> files;
    std::chrono::steady_clock::time_point when;
};

std::vector<Handed>& HandedOver() {
    static std::vector<Handed> handed;
    return handed;
}

// Erases the files (a link goes itself); false when one stays (its client is taking it).
bool Remove(const std::vector<std::string>& files) {
    bool gone = true;
    for (const std::string& f : files)
        if (const int error = os::DeleteFile(f); error != 0 && error != os::ERROR_FILE_NOT_FOUND) gone = false;
    return gone;
}

// Results handed over that nobody took within the grace: their client is gone.
void SweepResults() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(HandedOver(), [&](const Handed& h) { return now - h.when >= kResultGrace && Remove(h.files); });
}

// What a server killed earlier left: results of jobs it finished or had begun (a job whose command
// file is still there runs again), and results a killed client was taking.
void RemoveLeftResults() {
    for (const char* mask : {"CMD_*.NTX", "CMD_*.ERR", "CMD_*.TKN"})
        for (const os::FindData& f : kolu::ListFiles(mask)) os::DeleteFile(f.name);
}

// Erases the command file, which tells its client that the results are ready.
void Answer(const std::string& file, const std::vector<std::string>& results) {
    const int error = os::FileExists(file) ? os::DeleteFile(file) : os::ERROR_FILE_NOT_FOUND;
    if (error == os::ERROR_FILE_NOT_FOUND) {
        Remove(results);  // withdrawn: nobody waits for them
    } else if (error != 0) {
        Stuck().push_back(UPPER(file));
        Status("Impossibile cancellare il file di comando " + Shown(file) + ".");
    } else {
        HandedOver().push_back({results, std::chrono::steady_clock::now()});
    }
}

// The error result: the text under a temporary name, then moved to its name while still held (a
// copy starting meanwhile purges the temporary files nobody holds).
void WriteErrorResult(const std::string& file, const std::string& text) {
    const std::string name = kolu::ErrorResultName(file);
    const std::string temporary = "\x7F" + name;
    os::File out;
    if (!out.open(temporary, os::Access::Write, os::Share::Exclusive, os::Disposition::CreateNew)) return;
    const std::string bytes = text.substr(0, kolu::kMaxErrorResult);
    const bool named = out.writeAt(bytes.data(), bytes.size(), 0) && out.moveTo(name);
    out.close();
    if (!named) os::DeleteFile(temporary);
}

// Sends one simple command and waits for the server.
void Send(const char* command, bool wait) {
    std::string base;
    if (!kolu::CreateCommandFile(".INI", base)) {
        POPMSG("Impossibile scrivere il file di comando.", 1);
        return;
    }
    const std::string file = base + ".INI";
    if (!os::WritePrivateProfileString("Command", "Command", command, ".\\" + file)) {
        os::DeleteFile(file);
        POPMSG("Impossibile scrivere il file di comando.", 1);
        return;
    }
    if (wait && !kolu::AwaitCommand(file)) POPMSG("Il server non è in esecuzione.", 1);
}

void OnTerminate(int) { g_terminate = 1; }

}  // namespace

namespace kolu {

std::string ServerStatus() { return g_status; }

void RegisterServerProcedures(const ServerProcedures& procedures) {
    db::RegisterProcedure("Manutenzione", [m = procedures.maintenance](const std::vector<Value>& a) {
        if (m) m(!a.empty() && a[0].logical());
        return Value();
    });
    db::RegisterProcedure("AggiornaDatabase", [procedures](const std::vector<Value>&) {
        // Unlike the farm program's start, a failed upgrade ends only this command.
        if (procedures.maintenance) SetArchiveMaintenance(procedures.maintenance);
        if (procedures.catalogue && !CREATEDB(*procedures.catalogue))
            throw Break{Value(std::string("aggiornamento degli archivi non riuscito"))};
        return Value();
    });
}

int RunServerProgram(const ServerProcedures& procedures) {
    ERRORSYS();
    INIT$();
    // A stop asked for once the server shows as running (its program held) ends it cleanly.
    struct sigaction sa {};
    sa.sa_handler = OnTerminate;
    sigaction(SIGTERM, &sa, nullptr);
    // Clients, and whoever else can write the folder, name the files the server opens and writes.
    os::SetPlainFilesOnly(true);
    // The data folder's copy is what clients test; it is held too when the server runs from elsewhere.
    // Held first and then tested for another holder, so that two servers starting at once never
    // both go on (two servers would take the same command files); the clients' tests take nothing
    // and are never taken for a server.
    os::File held;
    if (os::FileExists(kServerProgram)) held.open(kServerProgram, os::Access::Read, os::Share::DenyWrite);
    // The mark is made new, whatever a dead server or anybody else left under its name; while
    // another server holds it, it cannot be (ERROR_SHARING_VIOLATION).
    os::File mark;
    const bool marked = mark.open(kServerMark, os::Access::ReadWrite, os::Share::DenyWrite, os::Disposition::CreateFresh);
    const bool another = (!marked && mark.lastError() == os::ERROR_SHARING_VIOLATION) ||
                         (held.isOpen() ? held.shareClash(os::Access::Write, os::Share::Exclusive) != 0
                                         : os::ShareCheck(kServerProgram, os::Access::Write, os::Share::Exclusive) ==
                                               os::ERROR_SHARING_VIOLATION);
    if (another) {
        std::fputs(ForTerminal("Il server è già in esecuzione in questa cartella.\n").c_str(), stderr);
        return 1;
    }
    if (!marked) {
        std::fputs(ForTerminal("Impossibile avviare il server in questa cartella (errore " +
                               std::to_string(mark.lastError()) + ").\n").c_str(), stderr);
        return 1;
    }
    os::HoldOwnExecutable();
    RegisterServerProcedures(procedures);
    RemoveLeftResults();
    // As in the farm program: anything that is not an error object is reported by the handler,
    // then the normal shut-down follows.
    kolu::RunMain(SERVER);
    EXIT$();
    return 0;
}

}  // namespace kolu

void SERVER() {
    std::string name = os::ExecutablePath();
    name = name.substr(name.find_last_of('\\') + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    const std::string title = "Server " + UPPER(name.substr(0, 1)) + LOWER(name.substr(1)) + " " + os::CurrentFolder();

    TIcon oIcon("ICONA");
    TWindow::Options o;
    o.nTop = 1000;
    o.nLeft = 1000;
    o.cTitle = title;
    o.oIcon = &oIcon;
    std::unique_ptr<TWindow> oWnd = NewMainWindow(o);
    g_window = oWnd.get();
    struct Forget {
        ~Forget() { g_window = nullptr; }
    } forget;

    TWindow* w = oWnd.get();
    std::unique_ptr<TTimer> oTimer;
    oTimer.reset(TTimer::New(100, Block([&] {
                                 if (g_terminate) {
                                     w->End();
                                     return;
                                 }
                                 SweepResults();
                                 if (kolu::ListFiles("CMD_*.INI").empty()) return;
                                 oTimer->DeActivate();
                                 SERVERGO(name);
                                 oTimer->Activate();
                             }),
                             w));
    oTimer->Activate();
    std::unique_ptr<TTrayIcon> oTray;
    oWnd->Activate("NORMAL", Block([&] {
                       oTray.reset(TTrayIcon::New(w, &oIcon, title, {}, Value::callback([&](const std::vector<Value>& a) {
                                                      MENUSERVER(w, oTray.get(), a.size() > 0 ? int(a[0].num()) : 0,
                                                                 a.size() > 1 ? int(a[1].num()) : 0);
                                                      return Value();
                                                  })));
                       // Without a notification area the window is kept minimized instead.
                       if (!oTray->lVisible) ShowWindow(w->hWnd, SW_SHOWMINIMIZED);
                   }));
    if (oTray) oTray->End();
    oTimer->End();
}

// The tray reports screen coordinates, and the server's window lies far off the screen: the menu
// is tracked at the screen point itself, owned by the window, whose command it then receives.
void MENUSERVER(TWindow* oWnd, TTrayIcon* oTray, int nRow, int nCol) {
    (void)oTray;
    if (!oWnd || !oWnd->hWnd) return;
    std::unique_ptr<TMenu> oMenu(TMenu::New(true));
    TMenu::Top()->Add(TMenuItem::New(std::string("Chiudi"), "", false, [oWnd](TMenuItem*) { oWnd->End(); }));
    TMenu::Pop();
    oWnd->oPopup = oMenu.get();
    TRACKPOPUP(oMenu->hMenu, TPM_RIGHTBUTTON, nRow, nCol, 0, oWnd->hWnd);
    SYSREFRESH();
    if (oWnd->oPopup == oMenu.get()) oWnd->oPopup = nullptr;
}

void SERVERGO(const std::string& cExe) {
    std::string file;
    for (const os::FindData& f : kolu::ListFiles("CMD_*.INI")) {
        if (std::find(Stuck().begin(), Stuck().end(), UPPER(f.name)) != Stuck().end()) continue;
        file = f.name;
        break;
    }
    if (file.empty()) return;
    const std::string result = file.substr(0, file.size() - 4) + ".NTX";

    std::string why;
    const std::optional<kolu::CommandRequest> request = kolu::ReadCommandFile(".\\" + file, &why);
    if (!request) {
        Status("File di comando " + Shown(file) + " non valido: " + why + ".");
        Erase(file);
        return;
    }
    const kolu::CommandRequest& r = *request;
    if (r.command == kolu::ServerCommand::None) {
        Status("Comando sconosciuto nel file " + Shown(file) + ".");
        Erase(file);
        return;
    }
    const std::vector<std::string> results = {result, kolu::ErrorResultName(file)};
    if (!r.refusal.empty()) {
        Status("Comando SETVIEW rifiutato: " + r.refusal);
        Remove(results);
        WriteErrorResult(file, r.refusal);
        Answer(file, results);
        return;
    }

    std::string failure;
    // The result is made anew: whatever stands under its name (a link, a stale file) goes first.
    if (r.command == kolu::ServerCommand::SetView) Remove(results);
    {
        CommandScope scope;
        try {
            switch (r.command) {
            case kolu::ServerCommand::SetView: RunSetView(r, result); break;
            case kolu::ServerCommand::Reindex: RunCommandText("{ || Manutenzione( .F. ) }"); break;
            case kolu::ServerCommand::UpdateDb: RunCommandText("{ || AggiornaDatabase() }"); break;
            case kolu::ServerCommand::SincWeb: RunCommandText("{ || SincWeb() }"); break;
            case kolu::ServerCommand::Update: RunUpdater(cExe); break;
            case kolu::ServerCommand::None: break;
            }
        } catch (const kolu::Break& b) {
            failure = b.value.isText() ? b.value.text() : std::string("errore");
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (const kolu::Quit&) {
            failure = "errore";
        }
        if (failure.empty()) failure = scope.failure_;
    }
    if (!failure.empty()) {
        kolu::RecoveryScope([] { CLOSEALL(); });
        db::Select(1);
        if (os::FileExists(result)) os::DeleteFile(result);
        Status(std::string("Comando ") + Name(r.command) + " non riuscito: " + failure);
    } else {
        Status("");  // a job that went well leaves no earlier failure on the bar
    }
    if (r.command == kolu::ServerCommand::SetView) Answer(file, results);
    else Erase(file);
}

void CMDREINDEX() { Send("REINDEX", true); }
void CMDUPDATEDB() { Send("UPDATEDB", true); }
void CMDUPDATE() { Send("UPDATE", true); }
void CMDSINCWEB() { Send("SINCWEB", false); }
