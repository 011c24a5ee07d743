// Writes the fifteen farm tables with a small farm into the current folder, for the report's runs
// in the real program: report_data
#include <string>
#include <vector>

#include "core/errorsys.h"
#include "core/taso.h"
#include "engine/workarea.h"
#include "platform/kit/seam.h"
#include "records/kolu.h"
#include "records/manutenz.h"
#include "runtime/xbase.h"

using kolu::Value;
using Row = std::vector<std::pair<const char*, Value>>;

// Opens the table, appends one record and writes each named field; fieldPos counts from 1, so one
// is taken off for fieldPut's index. The table is committed, unlocked and closed before returning.
static void Add(const std::string& table, const Row& fields) {
    DBOPEN(false, "", table, "", true, false);
    kolu::db::WorkArea& a = kolu::db::Current();
    DBAPP();
    for (const auto& [name, v] : fields) a.fieldPut(a.fieldPos(name) - 1, v);
    a.commit();
    a.unlockAll();
    DBCLOSE();
}
// Left-pads the number with blanks to ten characters, so 3 becomes nine blanks and "3", the form
// the code fields are written in.
static Value Code(int n) { return Value(PADL(std::to_string(n), 10)); }

int main() {
    ERRORSYS();
    kolu::kit::SeamScript quiet;
    const auto& c = kolu::FarmCatalogue();
    // Each table is generated from its catalogue structure before any row is added, since Add only
    // opens existing tables.
    for (size_t i = 0; i < c.names.size(); ++i) DBGEN(c.names[i], c.structures[i]);
    const char* crops[] = {"Grano duro", "Mais", "Girasole", "Orzo", "Vigneto è"};
    for (int p = 1; p <= 5; ++p) {
        // Production p is dated the 10th of month p, with 3 + p hectares and a sale of 10000 +
        // 1234.56 × p; for p = 2 that is 5 hectares and 12469.12.
        Add("PRODUZIO", {{"CODICE", Code(p)}, {"DATA", Value(MakeDate(2024, p, 10))}, {"PRODUZIONE", Value(crops[p - 1])},
                         {"TERRENO", Value(3 + p)}, {"VENDITA", Value(10000.0 + 1234.56 * p)}});
        for (int f = 1; f <= 2; ++f) {
            // Phase codes are p × 10 + f, so production 2's phases are 21 and 22, and no two
            // phases share a code.
            const int code = p * 10 + f;
            Add("FASI", {{"CODICE", Code(code)}, {"PRODUZIONE", Code(p)}, {"FASE", Value(f == 1 ? "Aratura" : "Raccolta")},
                         {"DURATA", Value(4 + f)}});
            // The usage rows point at their phase through FASE, the phase's padded code.
            Add("MACCHINE", {{"FASE", Code(code)}, {"MACCHINA", Value("Trattore")}});
            Add("MATCONS", {{"FASE", Code(code)}, {"MATERIALE", Value("Gasolio")}, {"QUANTITA", Value(12)}, {"PREZZO", Value(1.37)}});
            Add("MATPRIM", {{"FASE", Code(code)}, {"MATERIALE", Value("Concime")}, {"QUANTITA", Value(2.5)}, {"PREZZO", Value(18.9)}});
            Add("MANOD", {{"FASE", Code(code)}, {"OPERAIO", Value("Rossi Mario")}, {"PREZZO", Value(14.5)}});
        }
    }
    Add("MAGCONS", {{"MATERIALE", Value("Gasolio")}, {"GIACENZA", Value(1200)}, {"PREZZO", Value(1.37)}});
    Add("MAGPRIM", {{"MATERIALE", Value("Concime")}, {"GIACENZA", Value(80.5)}, {"PREZZO", Value(18.9)}});
    Add("MAGMACC", {{"MACCHINA", Value("Trattore")}, {"COSTO", Value(12.0)}, {"VALORE", Value(45000.0)}, {"RESIDUO", Value(31000.0)}});
    Add("CONTRIB", {{"CONTRIBUTO", Value("Premio PAC")}, {"IMPORTO", Value(2500.0)}});
    Add("OFFICINA", {{"MACCHINA", Value("Saldatrice")}, {"VALORE", Value(900.0)}});
    Add("RIPARAZ", {{"CODICE", Code(1)}, {"DATA", Value(MakeDate(2024, 4, 4))}, {"GUASTO", Value("Frizione")}, {"PREZZO", Value(320.0)}});
    // Runs only after every table has been filled.
    MANUTENZIONE(false);
    CLOSEALL();
    return 0;
}
