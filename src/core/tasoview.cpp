// Table views: a temporary order on a table open in a slot, kept in the session folder as the bag
// 0x7F "VIEW" + slot + ".NTX" holding one tag of the same name. It is built here, or by the
// command-file server through a command file in the data folder:
//
//   client                                        server
//   creates CMD_x.TMP (never another's), fills it
//   renames it CMD_x.INI                 ------>   takes CMD_x.INI on a tick
//   waits while CMD_x.INI exists                   builds CMD_x.NTX (or, refusing the request,
//                                                  writes its reason in CMD_x.ERR), then erases
//                                                  CMD_x.INI
//   takes CMD_x.NTX at once and moves it to its view bag; or shows CMD_x.ERR, erases it and
//   abandons the view
//
// A client waits only while a server runs: when the server stops, the client erases its own
// command file and builds the view itself, as it does when no result file came back (the server
// removes a result nobody took).
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/taso.h"
#include "core/win32api.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/os/file.h"
#include "platform/os/ini.h"
#include "runtime/error.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
namespace os = kolu::os;
using kolu::Value;

namespace {

constexpr int kViewSlots = 249;
// A persisting error in DBCLEARVIEW is shown this many times, then abandons the clear.
constexpr int kClearAttempts = 3;
const char* const kViewPrefix = "\x7F" "VIEW";

// The remembered order table: per slot the order focused before its first view, 0 for none.
std::array<int, kViewSlots + 1>& Remembered() {
    static std::array<int, kViewSlots + 1> table{};
    return table;
}

std::string ViewTag(int slot) { return kViewPrefix + std::to_string(slot); }

std::string BareName(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> Distinct(const std::vector<std::string>& bags) {
    std::vector<std::string> out;
    for (const std::string& b : bags)
        if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
    return out;
}

// Closes the wait box it opened, also when the view is abandoned.
struct WaitBox {
    bool open = false;
    void show() {
        POPMSG("Elaborazione in corso...");
        open = true;
    }
    ~WaitBox() {
        if (!open) return;
        try {
            POPMSG();
        } catch (...) {
        }
    }
};

// Writes the SETVIEW request for the current slot; false when it could not be written whole.
bool WriteViewRequest(const std::string& file, const std::string& key, const std::string& forText, bool unique,
                      bool current) {
    auto put = [&](const std::string& section, const std::string& name, const std::string& value) {
        return os::WritePrivateProfileString(section.c_str(), name.c_str(), value.c_str(), file);
    };
    if (!put("Command", "Command", "SETVIEW")) return false;
    for (int slot : db::OpenSlots()) {
        if (slot > db::kMaxSlot - 1) continue;  // the network semaphore's slot
        db::WorkArea& area = *db::Area(slot);
        if (UPPER(area.alias()).rfind("TASOLOCK", 0) == 0) continue;
        const std::string n = std::to_string(slot);
        if (!put("Table", "Table" + n, UPPER(area.table().path())) || !put("Alias", "Alias" + n, area.alias()))
            return false;
        for (int order = 1;; ++order) {
            const std::string bag = db::OrdBagName(area, order);
            if (bag.empty()) break;
            // The server opens index files by their bare name in the data folder.
            const std::string bare = BareName(bag);
            if (!os::FileExists(bare) && !COPYFILE(bag, bare)) return false;
            if (!put("Index" + n, "Index" + std::to_string(order), bag)) return false;
        }
    }
    return put("Select", "Alias", db::Current().alias()) && put("Order", "OrdTag", ViewTag(db::CurrentSlot())) &&
           put("Order", "OrdKey", key) && (forText.empty() || put("Order", "OrdFor", forText)) &&
           put("Order", "OrdCur", current ? "S" : "N") && put("Order", "OrdUni", unique ? "S" : "N");
}

enum class ServerView { Built, Local, Refused };

// The server's error result, erased once read; "" when there is none.
std::string TakeErrorResult(const std::string& file) {
    std::string text;
    {
        os::File in;
        if (!in.open(file, os::Access::Read, os::Share::DenyNone)) return "";
        text.resize(1024);
        const int64_t got = in.readAt(text.data(), text.size(), 0);
        text.resize(got > 0 ? size_t(got) : 0);
    }
    os::DeleteFile(file);
    return text;
}

// The server path: Built when the server's result has become the slot's view bag, with the slot's
// bags closed; Local (nothing changed in the slot) when the view must be built here; Refused, with
// the server's message, when the server refused the request.
ServerView BuildOnServer(const std::string& viewBag, const std::string& key, const std::string& forText, bool unique,
                         bool current, std::string& refusal) {
    std::string base;
    if (!kolu::CreateCommandFile(".TMP", base)) return ServerView::Local;
    const std::string tmp = base + ".TMP", ini = base + ".INI", result = base + ".NTX";
    if (!WriteViewRequest(".\\" + tmp, key, forText, unique, current) || os::MoveFile(tmp, ini) != 0) {
        os::DeleteFile(tmp);
        return ServerView::Local;
    }
    if (!kolu::AwaitCommand(ini)) return ServerView::Local;
    // Taken at once under a name of its own, before the server could count it as nobody's. Not a
    // 0x7F name: another copy starting meanwhile would purge it between the two moves. A killed
    // client's is removed by the server's next start.
    const std::string taken = base + ".TKN";
    if (os::MoveFile(result, taken) != 0) {
        refusal = TakeErrorResult(base + ".ERR");
        return refusal.empty() ? ServerView::Local : ServerView::Refused;
    }
    db::OrdListClear(db::Current());
    if (os::MoveFile(taken, viewBag, true) != 0) {
        os::DeleteFile(taken);
        return ServerView::Local;
    }
    return ServerView::Built;
}

}  // namespace

namespace kolu {

bool IsViewOrder(const std::string& cName) { return UPPER(cName).rfind(kViewPrefix, 0) == 0; }

std::string ViewBagFile(int nSlot) { return SETTEMP() + kViewPrefix + std::to_string(nSlot) + ".NTX"; }

int RememberedOrder(int nSlot) { return nSlot >= 1 && nSlot <= kViewSlots ? Remembered()[size_t(nSlot)] : 0; }

// Two copies may make the same unique name in the same hundredth of a second: the file is created
// only when no file of that name exists, so a copy never writes into another's command file.
bool CreateCommandFile(const std::string& cExt, std::string& cBase) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        cBase = "CMD_" + GETNEWFNAME();
        if (os::FileExists(cBase + ".INI") || os::FileExists(cBase + ".TMP")) continue;
        os::File f;
        if (f.open(cBase + cExt, os::Access::Write, os::Share::DenyNone, os::Disposition::CreateNew)) return true;
        if (f.lastError() != os::ERROR_FILE_EXISTS) return false;
    }
    return false;
}

bool AwaitCommand(const std::string& cFile) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastProbe{};
    bool serverGone = false;
    STOPUNTIL([&] {
        if (!os::FileExists(cFile)) return true;
        if (Clock::now() - lastProbe >= std::chrono::milliseconds(100)) {
            lastProbe = Clock::now();
            serverGone = !ISSERVERRUNNING();
        }
        return serverGone;
    });
    if (!serverGone) return true;
    os::DeleteFile(cFile);
    return false;
}

}  // namespace kolu

// The executable of a running server is held open by it, denying writes: an open for writing with
// exclusive access would clash. The test never opens the file for writing itself and takes no
// lock, so it neither needs write permission nor can a server or another test take it for a
// running server. A server started from elsewhere holds its mark in the folder the same way.
bool ISSERVERRUNNING() {
    for (const char* held : {kolu::kServerProgram, kolu::kServerMark})
        if (os::ShareCheck(held, os::Access::Write, os::Share::Exclusive) == os::ERROR_SHARING_VIOLATION) return true;
    return false;
}

namespace kolu {

// Keys equal in the order are equal here: texts without their trailing blanks (the order pads them).
Value ViewCondition(const Value& bFor, const Value& bKey, bool lUnique) {
    if (!bFor.isCallback() && !lUnique) return Value();
    auto seen = std::make_shared<std::set<std::string>>();
    return Value::callback([bFor, bKey, lUnique, seen](const std::vector<Value>&) {
        if (db::Current().deleted()) return Value(false);
        if (bFor.isCallback() && !bFor.call().logical()) return Value(false);
        if (!lUnique) return Value(true);
        const Value key = bKey.call();
        std::string image = key.isText()     ? "C" + RTRIM(key.text())
                            : key.isDate()   ? "D" + DTOS(key.date())
                            : key.isNumber() ? "N" + STR(key, 40, 15)
                                             : "L" + std::string(key.logical() ? "T" : "F");
        return Value(seen->insert(std::move(image)).second);
    });
}

}  // namespace kolu

void DBSETVIEW(const Value& bFor, const Value& cFor, const Value& cKey, const Value& lNoWait, const Value& lUnique,
               const Value& lCurrent, const Value& lKeepOrder, const Value& lServer) {
    db::WorkArea& area = db::Current();
    const int slot = db::CurrentSlot();
    if (slot > kViewSlots) {
        kolu::ErrorObject e;
        e.GenCode = kolu::EG_ARG;
        e.SubCode = 1132;
        e.SubSystem = "BASE";
        e.Operation = "DBSETVIEW";
        e.Description = "Bound error: views are made in slots 1 to 249";
        kolu::RaiseError(e);
        return;
    }
    const std::string viewBag = kolu::ViewBagFile(slot);
    const std::vector<std::string> bags = Distinct(ORDLIST(viewBag));
    const Value top = db::OrdScopeValue(area, 0);
    const Value bottom = db::OrdScopeValue(area, 1);

    std::string key = cKey.isText() ? ALLTRIM(cKey.text()) : std::string();
    if (key.empty()) key = db::OrdNumber(area) > 0 ? db::OrdKey(area) : std::string("RECNO()");
    const Value waitText = CURMSG();
    const bool noWait = lNoWait.isLogical() ? lNoWait.logical() : waitText.isText() && !waitText.text().empty();
    const bool unique = lUnique.logical(), current = lCurrent.logical();
    const std::string forText = cFor.isText() ? cFor.text() : std::string();
    WaitBox box;
    if (!noWait) box.show();

    const std::string focus = db::OrdName(area);
    if (!lKeepOrder.logical() && !kolu::IsViewOrder(focus)) Remembered()[size_t(slot)] = db::OrdNumber(area);
    if (!current) db::OrdListClear(area);

    std::string refusal;
    const ServerView onServer = lServer.logical() && ISSERVERRUNNING()
                                    ? BuildOnServer(viewBag, key, forText, unique, current, refusal)
                                    : ServerView::Local;
    if (onServer == ServerView::Refused) {
        // The slot as it was (an earlier view, whose bag was closed, is gone), then the message.
        db::OrdListClear(area);
        ORDLIST(bags);
        if (focus.empty()) db::OrdSetFocus(area, 0);
        else if (!kolu::IsViewOrder(focus)) db::OrdSetFocus(area, focus);
        else if (const int order = kolu::RememberedOrder(slot); order > 0) db::OrdSetFocus(area, order);
        if (!top.isNil()) db::OrdScope(area, 0, top);
        if (!bottom.isNil()) db::OrdScope(area, 1, bottom);
        area.goTop();
        POPMSG(refusal, 1);
        throw kolu::Break{};
    }
    if (onServer == ServerView::Local) {
        const Value bKey = db::CompileBlock(STRTRAN(key, "FIELD -> ", ""));
        db::OrdCondSet(area, "!DELETED()", kolu::ViewCondition(bFor, bKey, unique), current);
        ORDBUILD(viewBag, "", key, bKey, unique);
    }

    db::OrdListClear(area);
    ORDLIST(bags);
    ORDADD(viewBag);
    db::OrdSetFocus(area, ViewTag(slot));
    if (!top.isNil()) db::OrdScope(area, 0, top);
    if (!bottom.isNil()) db::OrdScope(area, 1, bottom);
    area.goTop();
}

// A restart reuses the bag list of the first attempt: the failed attempt may have closed them.
void DBCLEARVIEW(bool lKeepFocus) {
    db::WorkArea& area = db::Current();
    const int slot = db::CurrentSlot();
    const std::string focus = db::OrdName(area);
    const Value top = db::OrdScopeValue(area, 0);
    const Value bottom = db::OrdScopeValue(area, 1);
    const std::string viewBag = kolu::ViewBagFile(slot);
    const std::vector<std::string> bags = Distinct(ORDLIST(viewBag));
    for (int attempt = 1;; ++attempt) {
        try {
            db::OrdListClear(area);
            if (os::FileExists(viewBag)) DELFILE(viewBag);
            ORDLIST(bags);
            if (!lKeepFocus) {
                if (const int order = kolu::RememberedOrder(slot); order > 0) db::OrdSetFocus(area, order);
            } else if (focus.empty()) {
                db::OrdSetFocus(area, 0);
            } else {
                db::OrdSetFocus(area, focus);
            }
            if (!top.isNil()) db::OrdScope(area, 0, top);
            if (!bottom.isNil()) db::OrdScope(area, 1, bottom);
            area.goTop();
            return;
        } catch (const kolu::Break&) {
            if (attempt < kClearAttempts) continue;
            // Abandoned: the table keeps its other bags.
            kolu::RecoveryScope([&] { ORDLIST(bags); });
            throw;
        }
    }
}
