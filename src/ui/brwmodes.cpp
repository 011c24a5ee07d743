// The skippers of the list grid's array and record-set modes.
#include "ui/brwmodes.h"

#include "runtime/error.h"

int ARRAYSKIPPER(const kolu::Value& aArray, int& nIndex, int n) {
    const int before = nIndex;
    const int length = aArray.isArray() ? int(aArray.items().size()) : 0;
    nIndex += n;
    if (nIndex > length) nIndex = length;
    if (nIndex < 1) nIndex = 1;
    return nIndex - before;
}

long ADOSKIPPER(kolu::kit::RecordSet& oRs, long n) {
    const long before = oRs.AbsolutePosition();
    {
        // The move's own error (off either end) is answered quietly and put right below.
        struct Quiet {
            kolu::ErrorHandler previous = kolu::SetErrorHandler([](kolu::ErrorObject&) { return kolu::Value(false); });
            ~Quiet() { kolu::SetErrorHandler(previous); }
        } quiet;
        oRs.Move(n);
    }
    if (oRs.Eof()) oRs.MoveLast();
    if (oRs.Bof()) oRs.MoveFirst();
    return oRs.AbsolutePosition() - before;
}
