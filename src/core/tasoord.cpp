// Record codes and order bags. A record code is the last non-empty CODICE in record order plus
// one, right-aligned in ten characters; uniqueness between copies rests on the file lock that the
// add holds from DBAPP through NEXTCODE to the unlock after its commit. Bags follow one naming
// rule: ".NTX" is appended when the file-name part has no extension (the files are CDX whatever
// their extension).
#include <algorithm>
#include <string>
#include <vector>

#include "core/taso.h"
#include "core/win32api.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "runtime/xbase.h"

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
    const uint32_t record = area.recNo();
    if (lLock) DBLOCK(false);
    const int order = db::OrdNumber(area);
    db::OrdSetFocus(area, 0);
    const int field = area.fieldPos("CODICE") - 1;
    area.goBottom();
    while (ALLTRIM(area.fieldGet(field).text()).empty() && !area.bof()) area.skip(-1);
    const long long last = static_cast<long long>(VAL(area.fieldGet(field).text()));
    const std::string code = PADL(std::to_string(last + 1), 10);
    db::OrdSetFocus(area, order);
    area.goTo(record);
    if (lLock)
        DBLOCK(true);
    else
        area.unlockAll();
    return code;
}

void ORDADD(const std::string& cBag) { db::OrdListAdd(db::Current(), kolu::BagName(cBag)); }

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
