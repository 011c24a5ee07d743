// The save protocol: the lock order of the farm tables, and what a save tells is held back until
// its locks are released.
#include "records/save.h"

#include <exception>

#include "core/lockorder.h"
#include "engine/lockgate.h"
#include "engine/workarea.h"

namespace {

// Registered before main runs, so that every lock-and-wait call is checked against it.
const bool lOrderSet = [] {
    kolu::db::SetLockOrder(kolu::records::FarmLockOrder());
    return true;
}();

}  // namespace

namespace kolu::records {

const std::vector<std::string>& FarmLockOrder() {
    static const std::vector<std::string> aTables = {"PRODUZIO", "FASI",    "GUASTI",   "RIPARAZ", "MACCHINE",
                                                     "MATCONS",  "MATPRIM", "MANOD",    "MATGUAS", "RIPGUAS",
                                                     "CONTRIB",  "OFFICINA", "MAGMACC", "MAGCONS", "MAGPRIM"};
    return aTables;
}

void AfterLocks(const std::function<void()>& body) {
    (void)lOrderSet;
    try {
        HoldMessages hold;
        body();
    } catch (...) {
        ShowHeldMessages();
        throw;
    }
    ShowHeldMessages();
}

void Tell(const std::string& cText) { ShowWhenUnlocked(cText); }

std::string DeletedRefusal(const std::string& cAlias) {
    std::string cWhat = "la registrazione è stata cancellata";
    if (cAlias == "PRODUZIO") cWhat = "la produzione è stata cancellata";
    if (cAlias == "FASI") cWhat = "la fase è stata cancellata";
    if (cAlias == "GUASTI") cWhat = "il guasto è stato cancellato";
    if (cAlias == "RIPARAZ") cWhat = "la riparazione è stata cancellata";
    return "Operazione non eseguita:;" + cWhat + ";da un'altra stazione.";
}

UnlockOnThrow::UnlockOnThrow(db::WorkArea& area) : area_(area), count_(std::uncaught_exceptions()) {}

UnlockOnThrow::~UnlockOnThrow() {
    if (std::uncaught_exceptions() > count_) area_.unlockAll();
}

}  // namespace kolu::records
