// The productions.
#include "records/produzio.h"

#include "core/taso.h"
#include "core/trace.h"
#include "records/fasi.h"
#include "records/lib.h"
#include "runtime/error.h"

using kolu::Value;

namespace produzio {

void Write(bool lAdd, const std::vector<Value>& aValues) {
    kolu::records::WriteRecord(lAdd,
                               {{"DATA", aValues.at(0)},
                                {"PRODUZIONE", aValues.at(1)},
                                {"TERRENO", aValues.at(2)},
                                {"VENDITA", aValues.at(3)}},
                               kolu::records::PutNextCode);
}

// The phases are walked in a free slot under their own alias, so ELIMFASE reads the hours of the
// phase being deleted through FASI.
void ELIMINA(const std::string& cCode) {
    KOLU_FUNCTION();
    if (!POPMSG("Confermi la cancellazione?", 2).logical() || ISPROTECTED(kolu::DataDrive())) return;
    const bool lDone = kolu::records::InFreeSlot([&] {
        if (!kolu::records::EachInScope("FASI", cCode, [] {
                if (!fasi::ELIMFASE(kolu::records::Field("CODICE").text())) return false;
                DBDEL(false);
                return true;
            }))
            throw kolu::Break{};
    });
    if (lDone) DBDEL();
}

}  // namespace produzio
