// The skippers of the list grid's array and record-set modes.
#include "ui/brwmodes.h"

#include "runtime/error.h"
#include "ui/wbrowse.h"

// Index 1 is the first element. Anything that is not an array counts as length 0, and the lower
// clamp then lifts the index to 1. Example: with length 5, nIndex 4 and n 3, the index becomes 7,
// is clamped to 5, and the call returns 1, so the grid learns it hit the end.
int ARRAYSKIPPER(const kolu::Value& aArray, int& nIndex, int n) {
    const int before = nIndex;
    const int length = aArray.isArray() ? int(aArray.items().size()) : 0;
    nIndex += n;
    if (nIndex > length) nIndex = length;
    if (nIndex < 1) nIndex = 1;
    return nIndex - before;
}

// Returns the difference of absolute positions. Example: a move of 10 from row 95 of 100 lands on
// Eof and is moved back to row 100, so the call reports 5.
long ADOSKIPPER(kolu::kit::RecordSet& oRs, long n) {
    const long before = oRs.AbsolutePosition();
    {
        // The move's own error (off either end) is answered quietly and put right below.
        const kolu::ErrorHandlerScope quiet([](kolu::ErrorObject&) { return kolu::Value(false); });
        oRs.Move(n);
    }
    if (oRs.Eof()) oRs.MoveLast();
    if (oRs.Bof()) oRs.MoveFirst();
    return oRs.AbsolutePosition() - before;
}

// Each switch to array mode starts at the first element. bSkip skips 1 when it is called without
// an argument. The callbacks other than bLogicLen reach the grid through this, so they must not
// outlive it.
void TWBrowse::SetArray(const kolu::Value& aArray) {
    nAt = 1;
    bLogicLen = kolu::Value::callback([aArray](const std::vector<kolu::Value>&) {
        return kolu::Value(double(aArray.items().size()));
    });
    bGoTop = kolu::Value::callback([this](const std::vector<kolu::Value>&) {
        nAt = 1;
        return kolu::Value();
    });
    bGoBottom = kolu::Value::callback([this, aArray](const std::vector<kolu::Value>&) {
        nAt = int(aArray.items().size());
        return kolu::Value();
    });
    bSkip = kolu::Value::callback([this, aArray](const std::vector<kolu::Value>& a) {
        return kolu::Value(double(ARRAYSKIPPER(aArray, nAt, a.empty() ? 1 : int(a[0].num()))));
    });
    cAlias = "ARRAY";
}

// The callbacks keep only the pointer oRs, so the record set must stay alive as long as the grid
// may call them.
void TWBrowse::SetADO(kolu::kit::RecordSet* oRs) {
    bLogicLen = kolu::Value::callback([oRs](const std::vector<kolu::Value>&) { return kolu::Value(double(oRs->RecordCount())); });
    bGoTop = kolu::Value::callback([oRs](const std::vector<kolu::Value>&) {
        oRs->MoveFirst();
        return kolu::Value();
    });
    bGoBottom = kolu::Value::callback([oRs](const std::vector<kolu::Value>&) {
        oRs->MoveLast();
        return kolu::Value();
    });
    bSkip = kolu::Value::callback([oRs](const std::vector<kolu::Value>& a) {
        return kolu::Value(double(ADOSKIPPER(*oRs, a.empty() ? 1 : long(a[0].num()))));
    });
    cAlias = "ADO";
}

// stabilizing_ points at oRs only while the inner Stabilize runs. The local Done's destructor
// clears it on every way out, including an exception.
void TWBrowse::Stabilize(kolu::kit::RecordSet& oRs, bool lFocus) {
    stabilizing_ = &oRs;
    struct Done {
        kolu::kit::RecordSet*& p;
        ~Done() { p = nullptr; }
    } done{stabilizing_};
    Stabilize(lFocus);
}
