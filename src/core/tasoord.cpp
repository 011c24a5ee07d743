// Record codes and order bags. A record code is the last non-empty CODICE in record order plus
// one, right-aligned in ten characters; uniqueness between copies rests on the file lock that the
// add holds from DBAPP through NEXTCODE to the unlock after its commit. Bags follow one naming
// rule: ".NTX" is appended when the file-name part has no extension (the files are CDX whatever
// their extension).
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/taso.h"
#include "core/win32api.h"
#include "engine/expr.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/files.h"
#include "platform/os/file.h"
#include "runtime/error.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"
#include "ui/wbrowse.h"

namespace db = kolu::db;
using kolu::Value;

namespace kolu {

std::string BagName(const std::string& cBag) {
    const size_t slash = cBag.rfind('\\');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    return cBag.find('.', from) == std::string::npos ? cBag + ".NTX" : cBag;
}

}  // namespace kolu

// Leaves the current record and the focused order as they were. With lLock the file lock (taken
// here, or already held) stays held for the caller's commit.
std::string NEXTCODE(bool lLock) {
    db::WorkArea& area = db::Current();
    if (lLock) DBLOCK(false);
    const int field = area.fieldPos("CODICE") - 1;
    // The rows are read in place, from the last back, and the area does not move: a row it has
    // just appended is written once, code and all, at its commit, so a copy that dies before the
    // commit leaves no blank row behind.
    const bool hidden = kolu::GlobalSettings().deletedInvisible;
    long long last = 0;
    for (uint32_t r = area.table().writtenCount(); r >= 1; --r) {
        std::string text;
        bool deleted = false;
        area.visitRecord(r, [&] {
            deleted = area.deleted();
            text = area.fieldGet(field).text();
        });
        if (hidden && deleted) continue;
        if (!ALLTRIM(text).empty()) {
            last = static_cast<long long>(VAL(text));
            break;
        }
    }
    const std::string code = PADL(std::to_string(last + 1), 10);
    if (lLock)
        DBLOCK(true);
    else
        area.unlockAll();
    return code;
}

namespace {

struct BagBuilder {
    std::vector<std::string> tables;
    std::function<void(const std::string&)> build;
};

BagBuilder& Builder() {
    static BagBuilder builder;
    return builder;
}

}  // namespace

void kolu::SetBagBuilder(std::vector<std::string> aTables, std::function<void(const std::string&)> build) {
    Builder() = {std::move(aTables), std::move(build)};
}

// A farm table's bag is derived data: one that does not open, or lacks the order named after it,
// is built again from its table (exclusively, with the wait box saying so) instead of reaching the
// error handler. Any other error, and every other bag's, goes to the handler as it comes.
void ORDADD(const std::string& cBag) {
    const std::string bag = kolu::BagName(cBag);
    db::WorkArea& area = db::Current();
    const BagBuilder& builder = Builder();
    const std::string name = UPPER(CFILENOEXT(bag));
    const bool farm = builder.build && area.isOpen() && UPPER(CFILENOEXT(area.table().path())) == name &&
                      std::find(builder.tables.begin(), builder.tables.end(), name) != builder.tables.end();
    if (!farm) {
        db::OrdListAdd(area, bag);
        return;
    }
    const std::string full = UPPER(kolu::os::FullPathName(bag));
    bool untrusted = false;
    bool added = false;
    {
        kolu::ErrorHandlerScope handler;
        handler.install([&](kolu::ErrorObject& e) -> Value {
            const bool held = e.GenCode == kolu::EG_OPEN && e.OsCode == kolu::os::ERROR_SHARING_VIOLATION;
            if (!held && !e.FileName.empty() && UPPER(kolu::os::FullPathName(e.FileName)) == full) {
                untrusted = true;
                return Value(false);
            }
            return handler.passOn(e);
        });
        added = db::OrdListAdd(area, bag);
    }
    if (!untrusted && (!added || db::OrdNumber(area, name) != 0)) return;

    // Built again only where this copy holds the table in no other slot: the exclusive open
    // would wait for itself.
    const std::string table = area.table().path();
    const std::string alias = area.alias();
    const bool shared = area.table().shared(), readOnly = area.table().readOnly();
    for (int slot : db::OpenSlots())
        if (slot != db::CurrentSlot() && UPPER(db::Area(slot)->table().path()) == UPPER(table)) {
            if (untrusted) db::OrdListAdd(area, bag);  // the handler hears of it as before
            return;
        }
    area.close();
    POPMSG("Ricostruzione degli indici in corso.");
    builder.build(name);
    POPMSG();
    DBOPEN(false, "", table, alias, shared, readOnly);
    db::OrdListAdd(db::Current(), bag);
}

// The condition and scope options set just before by the caller apply to this build.
void ORDBUILD(const std::string& cBag, const std::string& cTag, const std::string& cKey, const Value& bKey,
              const Value& lUnique) {
    db::OrdCreate(db::Current(), kolu::BagName(cBag), cTag, STRTRAN(cKey, "FIELD -> ", ""), bKey, lUnique.logical());
}

std::string ORDBAGNAME(int nOrder) { return db::OrdBagName(db::Current(), nOrder); }

std::vector<std::string> ORDLIST() {
    std::vector<std::string> bags;
    for (int n = 1;; ++n) {
        std::string path = ORDBAGNAME(n);
        if (path.empty()) break;
        bags.push_back(std::move(path));
    }
    return bags;
}

std::vector<std::string> ORDLIST(const std::string& cBag) {
    const std::string full = UPPER(FULLNAME(kolu::BagName(cBag)));
    std::vector<std::string> bags = ORDLIST();
    std::erase_if(bags, [&](const std::string& b) { return UPPER(b) == full; });
    return bags;
}

std::vector<std::string> ORDLIST(const std::vector<std::string>& aBags) {
    for (const std::string& bag : aBags) ORDADD(bag);
    return {};
}

// The table must be open exclusively (the engine raises otherwise).
void DBZAP() {
    db::WorkArea& area = db::Current();
    std::vector<std::string> bags = ORDLIST();
    // A bag holding several orders is listed once per order; it is added back once.
    std::vector<std::string> unique;
    for (const std::string& b : bags)
        if (std::find(unique.begin(), unique.end(), b) == unique.end()) unique.push_back(b);
    const std::string focus = db::OrdName(area);
    const Value top = db::OrdScopeValue(area, 0);
    const Value bottom = db::OrdScopeValue(area, 1);
    area.zap();
    db::OrdListClear(area);
    ORDLIST(unique);
    if (focus.empty())
        db::OrdSetFocus(area, 0);
    else
        db::OrdSetFocus(area, focus);
    if (!top.isNil()) db::OrdScope(area, 0, top);
    if (!bottom.isNil()) db::OrdScope(area, 1, bottom);
    area.goTop();
}

// With lOrder1, order 1 takes over the focused order's scopes and keeps them afterwards.
long TOTREC(bool lOrder1) {
    db::WorkArea& area = db::Current();
    const Value top = db::OrdScopeValue(area, 0);
    const Value bottom = db::OrdScopeValue(area, 1);
    const int previous = db::OrdNumber(area);
    if (lOrder1) db::OrdSetFocus(area, 1);
    if (!top.isNil()) db::OrdScope(area, 0, top);
    if (!bottom.isNil()) db::OrdScope(area, 1, bottom);
    const long count = long(db::OrdKeyCount(area));
    if (lOrder1) db::OrdSetFocus(area, previous);
    return count;
}

bool ISDUP(const std::string& cKey) {
    db::WorkArea& area = db::Current();
    const uint32_t record = area.recNo();
    const int previous = db::OrdNumber(area);
    db::OrdSetFocus(area, 1);
    const Value top = db::OrdScopeValue(area, 0);
    const Value bottom = db::OrdScopeValue(area, 1);
    db::OrdScope(area, 0, Value());
    db::OrdScope(area, 1, Value());
    area.goTop();
    const bool found = db::Seek(area, Value(UPPER(cKey)), false);
    if (!top.isNil()) db::OrdScope(area, 0, top);
    if (!bottom.isNil()) db::OrdScope(area, 1, bottom);
    db::OrdSetFocus(area, previous);
    area.goTo(record);
    return found;
}

// ---- Typed search ---------------------------------------------------------------------------
// One typed-key buffer serves every grid of the process; a search that starts on another record
// than the last one ended on starts a new buffer (the user moved meanwhile).

namespace {

std::string g_keyBuffer;
uint32_t g_keyRecord = 0;

bool Typable(int nKey) { return nKey >= 32 && nKey <= 126; }

// The current record, moved off a hidden deleted record.
void SkipHidden(db::WorkArea& area) {
    if (kolu::GlobalSettings().deletedInvisible && !area.eof() && area.deleted()) area.skip(1);
}

std::string KeyTextOf(db::WorkArea& area) {
    const std::string expr = db::OrdKey(area);
    if (expr.empty() || area.eof()) return {};
    return UPPER(db::Evaluate(expr, db::EvalMode::Sandboxed, &area).text());
}

bool BeginsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

void KEYSEARCH(TWBrowse* oBrw, int nKey, const std::string& cPrefix) {
    if (!oBrw) {
        g_keyBuffer.clear();
        return;
    }
    db::WorkArea& area = db::Current();
    if (area.recNo() != g_keyRecord) g_keyBuffer.clear();
    if (!Typable(nKey) && nKey != VK_BACK) return;
    const uint32_t record = area.recNo();
    if (nKey == VK_BACK) {
        if (!g_keyBuffer.empty()) g_keyBuffer.pop_back();
    } else {
        g_keyBuffer += UPPER(std::string(1, char(nKey)));
    }
    if (!db::Seek(area, Value(cPrefix + g_keyBuffer))) {
        if (!g_keyBuffer.empty()) g_keyBuffer.pop_back();
        area.goTo(record);
    }
    SkipHidden(area);
    if (area.recNo() != record) STABILIZE(oBrw);
    g_keyRecord = area.recNo();
}

void KEYSEEK(TWBrowse* oBrw, int nKey, const std::string& cPrefix) {
    db::WorkArea& area = db::Current();
    const uint32_t record = area.recNo();
    if (!Typable(nKey)) return;
    const std::string sought = cPrefix + UPPER(std::string(1, char(nKey)));
    if (BeginsWith(KeyTextOf(area), sought)) {
        area.skip(1);
        if (BeginsWith(KeyTextOf(area), sought)) {
            // The next one begins with it too: the selection walks down to it.
            area.skip(-1);
            if (oBrw) oBrw->GoDown();
            return;
        }
    }
    bool found = db::Seek(area, Value(sought));
    if (!found) found = db::Seek(area, Value(LOWER(sought)));
    if (!found) area.goTo(record);
    if (found && oBrw) oBrw->nRowPos = 1;
    SkipHidden(area);
    if (area.recNo() != record) STABILIZE(oBrw);
}

void KEYLOCATE(TWBrowse* oBrw, int nKey, const std::string& cField) {
    db::WorkArea& area = db::Current();
    const uint32_t record = area.recNo();
    if (!Typable(nKey)) return;
    const std::string letter = UPPER(std::string(1, char(nKey)));
    const int field = area.fieldPos(cField) - 1;
    auto scan = [&] {
        for (; !area.eof(); area.skip(1))
            if (BeginsWith(UPPER(area.fieldGet(field).text()), letter)) return true;
        return false;
    };
    area.skip(1);
    bool found = scan();
    if (!found) {
        area.goTop();
        found = scan();
    }
    if (!found) area.goTo(record);
    if (area.recNo() != record) STABILIZE(oBrw);
}
