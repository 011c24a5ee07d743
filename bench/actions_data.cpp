// The data folder that bench/actions.sh drives the program on: actions_data <folder> <rows>.
// Creates the fifteen farm tables with the program's own table creation, writes <rows>
// productions, phases, machines, consumables and raw materials through the engine (a tenth as many
// labour rows and breakdowns, two materials each breakdown: 300,000 rows make about 100 MB) and builds the index files with the archive
// maintenance, as a start in an empty folder would. Then prints the folder's size.
//
// What the benchmark relies on:
//   - production 1, "GRANO", has the earliest date (the productions list opens on it) and the
//     phases 1 to 4: "ARATURA", "CONCIMAZIONE", "IRRIGAZIONE", "SEMINA" (the phases list's order);
//   - every phase has a machine, a consumable and a raw material; phases 1 to 4 have a second row
//     of each, two workers and a breakdown with two materials;
//   - the warehouses hold "TRATTORE", "GASOLIO" and "SEME" with room for every give-back.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_data.h"
#include "core/errorsys.h"
#include "core/taso.h"
#include "engine/workarea.h"
#include "platform/kit/seam.h"
#include "records/kolu.h"
#include "records/manutenz.h"
#include "runtime/xbase.h"

using kolu::Value;
namespace db = kolu::db;

namespace {

using bench::Code;
using bench::F;
using bench::Writer;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::atol(argv[2]) < 10) {
        std::fprintf(stderr, "usage: actions_data <empty folder> <rows, 10 or more>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const long rows = std::atol(argv[2]);
    ERRORSYS();
    kolu::kit::SeamScript quiet;
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    const auto t0 = std::chrono::steady_clock::now();

    const auto& c = kolu::FarmCatalogue();
    for (size_t i = 0; i < c.names.size(); ++i) DBGEN(c.names[i], c.structures[i]);
    {
        Writer prod("PRODUZIO"), fasi("FASI"), mac("MACCHINE"), mc("MATCONS"), mp("MATPRIM"), mo("MANOD"), gu("GUASTI"),
            mg("MATGUAS"), magmacc("MAGMACC"), magcons("MAGCONS"), magprim("MAGPRIM");
        magmacc.Row(F{"MACCHINA", Value("TRATTORE")}, F{"COSTO", Value(1.5)}, F{"VALORE", Value(900000.0)},
                    F{"RESIDUO", Value(500000.0)});
        magcons.Row(F{"MATERIALE", Value("GASOLIO")}, F{"GIACENZA", Value(5000000)}, F{"PREZZO", Value(1.25)},
                    F{"SCORTA", Value(10)});
        magcons.Row(F{"MATERIALE", Value("OLIO")}, F{"GIACENZA", Value(5000000)}, F{"PREZZO", Value(4.5)},
                    F{"SCORTA", Value(10)});
        magprim.Row(F{"MATERIALE", Value("SEME")}, F{"GIACENZA", Value(5000000.0)}, F{"PREZZO", Value(3.0)},
                    F{"SCORTA", Value(10.0)});

        // Production 1 first by date; the others spread over ten years after it.
        for (long p = 1; p <= rows; ++p) {
            const int day = p == 1 ? 2447893 : 2447894 + int(p % 3650);  // 01/01/1990, then later
            prod.Row(F{"CODICE", Value(Code(p))}, F{"DATA", Value(kolu::Date{day})},
                     F{"PRODUZIONE", Value(p == 1 ? std::string("GRANO") : "COLTURA " + std::to_string(p))},
                     F{"TERRENO", Value(int(1 + p % 40))}, F{"VENDITA", Value(5000 + (p % 997) * 3.17)});
        }
        static const char* const kFirst[] = {"ARATURA", "CONCIMAZIONE", "IRRIGAZIONE", "SEMINA"};
        long guasto = 0;
        for (long f = 1; f <= rows; ++f) {
            // Phases 1 to 4 belong to production 1, then one phase to each production from 2 on.
            const long owner = f <= 4 ? 1 : f - 3;
            const std::string pc = Code(f);
            fasi.Row(F{"CODICE", Value(pc)}, F{"PRODUZIONE", Value(Code(owner))},
                     F{"FASE", Value(f <= 4 ? std::string(kFirst[f - 1]) : "FASE " + std::to_string(f))},
                     F{"DURATA", Value(int(1 + f % 12))});
            for (int k = 0; k < (f <= 4 ? 2 : 1); ++k) {
                mac.Row(F{"FASE", Value(pc)}, F{"MACCHINA", Value("TRATTORE")});
                mc.Row(F{"FASE", Value(pc)}, F{"MATERIALE", Value(k ? "OLIO" : "GASOLIO")}, F{"QUANTITA", Value(int(1 + f % 50))},
                       F{"PREZZO", Value(0.5 + (f % 400) / 100.0)});
                mp.Row(F{"FASE", Value(pc)}, F{"MATERIALE", Value("SEME")}, F{"QUANTITA", Value(0.25 * double(1 + f % 40))},
                       F{"PREZZO", Value(0.5 + (f % 400) / 100.0)});
                if (f <= 4 || f % 10 == 0)
                    mo.Row(F{"FASE", Value(pc)}, F{"OPERAIO", Value(k ? "BIANCHI" : "ROSSI")}, F{"PREZZO", Value(12.5)});
            }
            if (f <= 4 || f % 10 == 0) {
                const std::string gc = Code(++guasto);
                gu.Row(F{"CODICE", Value(gc)}, F{"FASE", Value(pc)}, F{"GUASTO", Value("CAMBIO OLIO")}, F{"PREZZO", Value(80.0)},
                       F{"ESTERNO", Value(false)});
                for (int k = 0; k < 2; ++k)
                    mg.Row(F{"GUASTO", Value(gc)}, F{"MATERIALE", Value(k ? "OLIO" : "GASOLIO")}, F{"QUANTITA", Value(2)},
                           F{"PREZZO", Value(9.5)});
            }
        }
    }
    MANUTENZIONE(false);
    CLOSEALL();

    std::uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) bytes += e.file_size();
    std::printf("%ld rows: %.1f MB in %s, written in %.1f s\n", rows, double(bytes) / 1e6, dir.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return 0;
}
