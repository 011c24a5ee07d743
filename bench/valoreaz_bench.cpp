// The company-value report's sums on 10,000 productions of 5 phases each (a machine, two
// consumables, two raw materials and one worker per phase, a breakdown with two materials on every
// fifth phase), written through the engine, against SQLite computing the same sums over the same
// rows with the same indexes (best of three rounds, against SQLite's fastest set-up; the revenues
// must agree). Also the whole report to its recorded pages, and the cost of a page as the pages grow.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_common.h"
#include "bench_data.h"
#include "core/errorsys.h"
#include "core/taso.h"
#include "engine/workarea.h"
#include "platform/os/path.h"
#include "platform/kit/seam.h"
#include "records/kolu.h"
#include "records/manutenz.h"
#include "report/printer.h"
#include "report/valoreaz.h"
#include "runtime/xbase.h"

using kolu::Value;
namespace db = kolu::db;

namespace {

constexpr int kProductions = 10000, kPhases = 5;

using bench::Code;
using bench::F;
using bench::Writer;

// What SQLite must do with the query: the phases found from their production, and each cost row
// from its phase (a material of a breakdown from its breakdown), by their indexes.
const char* const kRevenuePlan =
    "CO-ROUTINE (subquery-6); COMPOUND QUERY; LEFT-MOST SUBQUERY; SCAN produzio; "
    "UNION ALL; SCAN p; SEARCH f USING INDEX fasi_key (produzione=?); SEARCH c USING INDEX matcons_key (fase=?); "
    "UNION ALL; SCAN p; SEARCH f USING INDEX fasi_key (produzione=?); SEARCH m USING INDEX matprim_key (fase=?); "
    "UNION ALL; SCAN p; SEARCH f USING INDEX fasi_key (produzione=?); SEARCH o USING INDEX manod_key (fase=?); "
    "UNION ALL; SCAN p; SEARCH f USING INDEX fasi_key (produzione=?); SEARCH g USING INDEX guasti_key (fase=?); "
    "UNION ALL; SCAN p; SEARCH f USING INDEX fasi_key (produzione=?); SEARCH g USING INDEX guasti_key (fase=?); "
    "SEARCH x USING INDEX matguas_key (guasto=?); SCAN (subquery-6)";

void Exec(sqlite3* s, const std::string& sql) { bench::check(sqlite3_exec(s, sql.c_str(), nullptr, nullptr, nullptr), s); }

}  // namespace

int main() {
    ERRORSYS();
    kolu::kit::SeamScript quiet;
    char pattern[] = "/tmp/kolu_bench_valoreaz_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    std::filesystem::current_path(dir);
    std::filesystem::create_directories(dir + "/SESS");
    ACS_TEMP = dir + "/SESS/";
    kolu::os::KeepListing(dir + "/SESS");  // as the session start does for its folder

    sqlite3* s = nullptr;
    sqlite3_open((dir + "/peer.db").c_str(), &s);
    Exec(s, "CREATE TABLE produzio(codice TEXT, data INTEGER, vendita REAL, terreno INTEGER);"
            "CREATE TABLE fasi(codice TEXT, produzione TEXT, durata INTEGER);"
            "CREATE TABLE matcons(fase TEXT, quantita INTEGER, prezzo REAL);"
            "CREATE TABLE matprim(fase TEXT, quantita REAL, prezzo REAL);"
            "CREATE TABLE manod(fase TEXT, prezzo REAL);"
            "CREATE TABLE guasti(codice TEXT, fase TEXT, prezzo REAL);"
            "CREATE TABLE matguas(guasto TEXT, quantita INTEGER, prezzo REAL);"
            "BEGIN");

    const auto& c = kolu::FarmCatalogue();
    for (size_t i = 0; i < c.names.size(); ++i) DBGEN(c.names[i], c.structures[i]);
    {
        Writer prod("PRODUZIO"), fasi("FASI"), mac("MACCHINE"), mc("MATCONS"), mp("MATPRIM"), mo("MANOD"), gu("GUASTI"),
            mg("MATGUAS");
        int guasto = 0;
        for (int p = 1; p <= kProductions; ++p) {
            const double vendita = 5000 + (p % 997) * 3.17;
            const int terreno = 1 + p % 40, day = 2451545 + p % 3650;
            prod.Row(F{"CODICE", Value(Code(p))}, F{"DATA", Value(kolu::Date{day})}, F{"PRODUZIONE", Value("Coltura " + std::to_string(p))},
                     F{"TERRENO", Value(terreno)}, F{"VENDITA", Value(vendita)});
            Exec(s, "INSERT INTO produzio VALUES('" + Code(p) + "'," + std::to_string(day) + "," + std::to_string(vendita) + "," +
                        std::to_string(terreno) + ")");
            for (int f = 1; f <= kPhases; ++f) {
                const int phase = p * 10 + f, durata = 1 + (p + f) % 12;
                const std::string pc = Code(phase);
                fasi.Row(F{"CODICE", Value(pc)}, F{"PRODUZIONE", Value(Code(p))}, F{"FASE", Value("Fase " + std::to_string(f))},
                         F{"DURATA", Value(durata)});
                Exec(s, "INSERT INTO fasi VALUES('" + pc + "','" + Code(p) + "'," + std::to_string(durata) + ")");
                mac.Row(F{"FASE", Value(pc)}, F{"MACCHINA", Value("Trattore")});
                for (int k = 0; k < 2; ++k) {
                    const int q = 1 + (phase + k) % 50;
                    const double pr = 0.5 + ((phase * 7 + k) % 400) / 100.0, qm = 0.25 * (1 + (phase + k) % 40);
                    mc.Row(F{"FASE", Value(pc)}, F{"MATERIALE", Value("Materiale " + std::to_string(k))}, F{"QUANTITA", Value(q)},
                           F{"PREZZO", Value(pr)});
                    mp.Row(F{"FASE", Value(pc)}, F{"MATERIALE", Value("Materia " + std::to_string(k))}, F{"QUANTITA", Value(qm)},
                           F{"PREZZO", Value(pr)});
                    Exec(s, "INSERT INTO matcons VALUES('" + pc + "'," + std::to_string(q) + "," + std::to_string(pr) + ");"
                            "INSERT INTO matprim VALUES('" + pc + "'," + std::to_string(qm) + "," + std::to_string(pr) + ")");
                }
                mo.Row(F{"FASE", Value(pc)}, F{"OPERAIO", Value("Operaio")}, F{"PREZZO", Value(12.5)});
                Exec(s, "INSERT INTO manod VALUES('" + pc + "',12.5)");
                if (f == 5) {
                    const std::string gc = Code(++guasto);
                    gu.Row(F{"CODICE", Value(gc)}, F{"FASE", Value(pc)}, F{"GUASTO", Value("Guasto")}, F{"PREZZO", Value(80.0)});
                    Exec(s, "INSERT INTO guasti VALUES('" + gc + "','" + pc + "',80.0)");
                    for (int k = 0; k < 2; ++k) {
                        mg.Row(F{"GUASTO", Value(gc)}, F{"MATERIALE", Value("Pezzo")}, F{"QUANTITA", Value(2)}, F{"PREZZO", Value(9.5)});
                        Exec(s, "INSERT INTO matguas VALUES('" + gc + "',2,9.5)");
                    }
                }
            }
        }
    }
    MANUTENZIONE(false);
    Exec(s, "COMMIT;"
            "CREATE INDEX produzio_data ON produzio(data);"
            "CREATE INDEX fasi_key ON fasi(produzione);"
            "CREATE INDEX matcons_key ON matcons(fase);"
            "CREATE INDEX matprim_key ON matprim(fase);"
            "CREATE INDEX manod_key ON manod(fase);"
            "CREATE INDEX guasti_key ON guasti(fase);"
            "CREATE INDEX matguas_key ON matguas(guasto);"
            "ANALYZE");

    // The peer's query, as a careful SQL writer has it: the sales, then each cost joined from the
    // productions through their phases, every step by an index, all summed in one pass (the fastest
    // of the forms tried: one pass over the phases with the cost tables summed by phase first, or
    // with correlated sums per phase, both took longer).
    const char* kRevenue =
        "SELECT SUM(v) FROM ("
        " SELECT vendita AS v FROM produzio"
        " UNION ALL SELECT -c.quantita * c.prezzo * f.durata"
        "  FROM produzio p JOIN fasi f ON f.produzione = p.codice JOIN matcons c ON c.fase = f.codice"
        " UNION ALL SELECT -m.quantita * m.prezzo * p.terreno"
        "  FROM produzio p JOIN fasi f ON f.produzione = p.codice JOIN matprim m ON m.fase = f.codice"
        " UNION ALL SELECT -o.prezzo * f.durata"
        "  FROM produzio p JOIN fasi f ON f.produzione = p.codice JOIN manod o ON o.fase = f.codice"
        " UNION ALL SELECT -g.prezzo"
        "  FROM produzio p JOIN fasi f ON f.produzione = p.codice JOIN guasti g ON g.fase = f.codice"
        " UNION ALL SELECT -x.quantita * x.prezzo"
        "  FROM produzio p JOIN fasi f ON f.produzione = p.codice JOIN guasti g ON g.fase = f.codice"
        "  JOIN matguas x ON x.guasto = g.codice)";
    bench::ExpectPlan(s, kRevenue, kRevenuePlan, true);
    sqlite3_close(s);

    kolu::CompanyValue ours;
    std::vector<double> peerRevenue(bench::PeerSetups().size());
    auto oursSide = [&]() -> bench::Times {
        const auto t = std::chrono::steady_clock::now();
        ours = kolu::CompanyValueSums({}, {});
        return {bench::seconds(t)};
    };
    auto peerSide = [&](size_t k) -> bench::Times {
        sqlite3* db = nullptr;
        bench::check(sqlite3_open((dir + "/peer.db").c_str(), &db), db);
        bench::Configure(db, bench::PeerSetups()[k]);
        const auto t = std::chrono::steady_clock::now();
        sqlite3_stmt* st = nullptr;
        bench::check(sqlite3_prepare_v2(db, kRevenue, -1, &st, nullptr), db);
        if (sqlite3_step(st) == SQLITE_ROW) peerRevenue[k] = sqlite3_column_double(st, 0);
        sqlite3_finalize(st);
        const double e = bench::seconds(t);
        sqlite3_close(db);
        return {e};
    };
    std::vector<std::function<bench::Times()>> sides{oursSide};
    for (size_t k = 0; k < bench::PeerSetups().size(); ++k) sides.push_back([&peerSide, k] { return peerSide(k); });
    const std::vector<bench::Times> best = bench::BestOfRounds(sides);
    // The same revenue to the cent on every side (SQLite sums in binary floating point).
    const double ourRevenue = double(ours.revenue) / 10000;
    bool same = true;
    for (double r : peerRevenue) same = same && std::fabs(r - ourRevenue) < 0.005;

    // The report on a tenth of the productions (one year of ten), then on all: the cost of a page
    // must not grow with the pages already recorded.
    const auto report = [](kolu::Date from, kolu::Date to, size_t& pages) {
        const auto t = std::chrono::steady_clock::now();
        std::unique_ptr<TPrinter> prn(TPrinter::New("Stampa valore aziendale", true));
        kolu::CompanyValueReport(from, to, prn.get());
        const double seconds = bench::seconds(t);
        pages = prn->aMeta.size();
        prn->End();
        return seconds;
    };
    size_t tenthPages = 0, pages = 0;
    const double tTenth = report(kolu::Date{2451545}, kolu::Date{2451545 + 364}, tenthPages);
    const double tReport = report({}, {}, pages);

    printf("revenue: ours %.2f, SQLite %.2f (%s)\n", ourRevenue, peerRevenue[0], same ? "the same" : "NOT THE SAME");
    bench::PrintBudgets();
    bench::Line("the report's sums", best[0][0], bench::PeerTimes(best, 0));
    printf("report of one year to its recorded pages: %.3f s, %zu pages, %.3f ms a page\n", tTenth, tenthPages,
           tenthPages ? 1000 * tTenth / double(tenthPages) : 0.0);
    printf("whole report to its recorded pages: %.3f s, %zu pages, %.3f ms a page\n", tReport, pages,
           pages ? 1000 * tReport / double(pages) : 0.0);
    if (tenthPages && pages)
        printf("cost a page, whole / one year: %.2f (goal: 1.2 or less)\n",
               (tReport / double(pages)) / (tTenth / double(tenthPages)));
    bench::Closing();
    CLOSEALL();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return same ? 0 : 2;
}
