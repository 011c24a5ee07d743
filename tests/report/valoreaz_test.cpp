// The company-value report: its values against a computation written here from the rows, the
// period's edges, the page breaks with their repeated title blocks, the recorded pages, and a
// failure that leaves the program as before.
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>

#include "core/taso.h"
#include "engine/workarea.h"
#include "platform/kit/font.h"
#include "platform/kit/window.h"
#include "records/kolu.h"
#include "records/manutenz.h"
#include "report/printer.h"
#include "report/valoreaz.h"
#include "report_fixture.h"
#include "runtime/numtext.h"
#include "runtime/xbase.h"

namespace db = kolu::db;
using kolu::Value;
using reporttest::PageText;

namespace {

using Row = std::vector<std::pair<const char*, Value>>;

// Each test starts with every table of the farm catalogue created empty; tests add rows with Add,
// run MANUTENZIONE through Indexes, then print through Pages, whose jobs stay in keep so their
// page files exist until EndJobs.
class Valoreaz : public reporttest::ReportTest {
protected:
    void SetUp() override {
        ReportTest::SetUp();
        const auto& c = kolu::FarmCatalogue();
        // One empty table per catalogue name, with its structure.
        for (size_t i = 0; i < c.names.size(); ++i) DBGEN(c.names[i], c.structures[i]);
    }
    void TearDown() override {
        // Work areas are closed before the base TearDown removes the data folder.
        CLOSEALL();
        ReportTest::TearDown();
    }
    // Opens, appends one row, sets the named fields and closes, so each call leaves no table open.
    // fieldPos counts from 1 and fieldPut from 0, hence the minus one; an unknown field fails with
    // table.field in the message.
    static void Add(const std::string& table, const Row& fields) {
        DBOPEN(false, "", table, "", true, false);
        db::WorkArea& a = db::Current();
        DBAPP();
        for (const auto& [name, v] : fields) ASSERT_TRUE(a.fieldPut(a.fieldPos(name) - 1, v)) << table << "." << name;
        a.commit();
        a.unlockAll();
        DBCLOSE();
    }
    // The number padded on the left to ten characters; codes and links both use it, so FASI's
    // PRODUZIONE Code(1) matches PRODUZIO's CODICE Code(1).
    static Value Code(int n) { return Value(PADL(std::to_string(n), 10)); }
    void Indexes() {
        MANUTENZIONE(false);
        // Cleared so Boxes reports only what the report itself shows.
        script.shown.clear();
    }
    // The report recorded; its pages' texts.
    std::vector<std::vector<PageText>> Pages(kolu::Date from, kolu::Date to, kolu::CompanyValue* cv = nullptr) {
        // Opened with its dialog, as the grid tests do.
        std::unique_ptr<TPrinter> p(TPrinter::New("Stampa valore aziendale", true));
        kolu::CompanyValue v = kolu::CompanyValueReport(from, to, p.get());
        if (cv) *cv = v;
        std::vector<std::vector<PageText>> pages;
        // One recorded file per ended page, numbered from 1.
        for (size_t i = 1; i <= p->aMeta.size(); ++i) pages.push_back(reporttest::Texts(Page(int(i))));
        // Saved for LineOf, which turns a y back into a grid line.
        vr = p->nVertRes();
        // Kept alive: End, which deletes the page files, runs only in EndJobs.
        keep.push_back(std::move(p));
        return pages;
    }
    int LineOf(const PageText& t) const { return int(std::lround(t.y * 66.0 / vr)); }
    // Pieces of one line whose inked extents overlap, as "a | b" (blanks carry no ink).
    std::vector<std::string> Overlaps(const std::vector<PageText>& page, TPrinter* p, TFont* f) const {
        // Pieces grouped by y, each with the left and right edge of its ink.
        std::map<int, std::vector<std::pair<std::pair<int, int>, std::string>>> lines;
        for (const PageText& t : page) {
            const size_t first = t.text.find_first_not_of(' ');
            // An all-blank piece has no ink and cannot overlap.
            if (first == std::string::npos) continue;
            const size_t last = t.text.find_last_not_of(' ');
            // The full width and the widths of the leading and trailing blanks, all in the same
            // font.
            const int w = p->GetTextWidth(t.text, f), lead = p->GetTextWidth(t.text.substr(0, first), f),
                      trail = p->GetTextWidth(t.text.substr(last + 1), f);
            int left = t.x;
            // The left edge from the alignment bits: TA_CENTER's bits put x at the middle,
            // TA_RIGHT at the end, so a right-aligned piece at x 1000, 200 wide, starts at 800.
            if ((t.align & 6) == 6) left = t.x - w / 2;
            else if (t.align & 2) left = t.x - w;
            // Blanks are taken off both edges: a piece drawn from 800, 200 wide with 40 of leading
            // blanks, inks from 840 to 1000 less its trailing blanks.
            lines[t.y].push_back({{left + lead, left + w - trail}, t.text});
        }
        std::vector<std::string> out;
        for (auto& [y, pieces] : lines) {
            // Sorted by left edge; each piece is then compared only with the one before it.
            std::sort(pieces.begin(), pieces.end());
            // A piece whose ink starts before the previous one's ends overlaps it.
            for (size_t i = 1; i < pieces.size(); ++i)
                if (pieces[i].first.first < pieces[i - 1].first.second) out.push_back(pieces[i - 1].second + " | " + pieces[i].second);
        }
        return out;
    }
    void EndJobs() {
        // Ends each kept job, which deletes its page files.
        for (auto& p : keep) p->End();
        keep.clear();
    }
    std::vector<std::unique_ptr<TPrinter>> keep;
    // 1, not 0, so LineOf cannot divide by zero before Pages has run.
    int vr = 1;
};

// The first piece from index from whose text is exactly text, blanks included; null when none.
const PageText* Find(const std::vector<PageText>& page, const std::string& text, size_t from = 0) {
    for (size_t i = from; i < page.size(); ++i)
        if (page[i].text == text) return &page[i];
    return nullptr;
}
// Amount4 holds ten-thousandths: 117102600 becomes 11710.26.
Value AsAmount(kolu::Amount4 v) { return Value(double(v) / 10000); }
// The amount printed on the same line after a label.
std::string AmountAfter(const std::vector<PageText>& page, const std::string& label) {
    // The piece recorded right after the first one with the label; empty when the label is missing
    // or last.
    for (size_t i = 0; i + 1 < page.size(); ++i)
        if (page[i].text == label) return page[i + 1].text;
    return "";
}

TEST_F(Valoreaz, ValuesAgainstTheRows) {
    // Production 1 in the period: 8 ha, sold for 12.345,67; two phases.
    Add("PRODUZIO", {{"CODICE", Code(1)}, {"DATA", Value(MakeDate(2024, 3, 1))}, {"PRODUZIONE", Value("Grano duro è")},
                     {"TERRENO", Value(8)}, {"VENDITA", Value(12345.67)}});
    // Dated in 2023, outside that period, so it and its phase 21 add nothing there.
    Add("PRODUZIO", {{"CODICE", Code(2)}, {"DATA", Value(MakeDate(2023, 1, 1))}, {"PRODUZIONE", Value("Fuori periodo")},
                     {"TERRENO", Value(1)}, {"VENDITA", Value(999.0)}});
    Add("FASI", {{"CODICE", Code(11)}, {"PRODUZIONE", Code(1)}, {"FASE", Value("Aratura")}, {"DURATA", Value(7)}});
    Add("FASI", {{"CODICE", Code(12)}, {"PRODUZIONE", Code(1)}, {"FASE", Value("Semina")}, {"DURATA", Value(3)}});
    Add("FASI", {{"CODICE", Code(21)}, {"PRODUZIONE", Code(2)}, {"FASE", Value("Altro")}, {"DURATA", Value(5)}});
    // A machine on phase 11: listed in print, costing nothing.
    Add("MACCHINE", {{"FASE", Code(11)}, {"MACCHINA", Value("Trattore")}});
    // Per the formula below, a consumable costs quantity by price by the phase's duration: 13 × 7
    // × 1.37 = 124.67.
    Add("MATCONS", {{"FASE", Code(11)}, {"MATERIALE", Value("Gasolio")}, {"QUANTITA", Value(13)}, {"PREZZO", Value(1.37)}});
    Add("MATCONS", {{"FASE", Code(12)}, {"MATERIALE", Value("Olio")}, {"QUANTITA", Value(2)}, {"PREZZO", Value(4.99)}});
    // Raw materials are multiplied by the production's TERRENO instead: 1.25 × 8 × 33.33 = 333.3.
    Add("MATPRIM", {{"FASE", Code(12)}, {"MATERIALE", Value("Seme")}, {"QUANTITA", Value(1.25)}, {"PREZZO", Value(33.33)}});
    Add("MANOD", {{"FASE", Code(11)}, {"OPERAIO", Value("Rossi")}, {"PREZZO", Value(12.5)}});
    // The breakdown's price and its materials count unmultiplied: 40.1 + 2 × 9.95 = 60.
    Add("GUASTI", {{"CODICE", Code(31)}, {"FASE", Code(11)}, {"GUASTO", Value("Foratura")}, {"PREZZO", Value(40.1)}});
    Add("MATGUAS", {{"GUASTO", Code(31)}, {"MATERIALE", Value("Camera")}, {"QUANTITA", Value(2)}, {"PREZZO", Value(9.95)}});
    Add("MATCONS", {{"FASE", Code(21)}, {"MATERIALE", Value("Gasolio")}, {"QUANTITA", Value(1)}, {"PREZZO", Value(1.0)}});
    Add("MAGCONS", {{"MATERIALE", Value("Gasolio")}, {"GIACENZA", Value(1000)}, {"PREZZO", Value(1.37)}});
    Add("MAGPRIM", {{"MATERIALE", Value("Seme")}, {"GIACENZA", Value(10.5)}, {"PREZZO", Value(33.33)}});
    // Only RESIDUO counts for a machine in stock: 30000.
    Add("MAGMACC", {{"MACCHINA", Value("Trattore")}, {"COSTO", Value(10.0)}, {"VALORE", Value(50000.0)}, {"RESIDUO", Value(30000.0)}});
    Add("CONTRIB", {{"CONTRIBUTO", Value("PAC")}, {"IMPORTO", Value(1500.5)}});
    Add("OFFICINA", {{"MACCHINA", Value("Tornio")}, {"VALORE", Value(2500.0)}});
    Add("RIPARAZ", {{"CODICE", Code(41)}, {"DATA", Value(MakeDate(2024, 2, 2))}, {"GUASTO", Value("Frizione")}, {"PREZZO", Value(300.0)}});
    Add("RIPGUAS", {{"RIPARAZ", Code(41)}, {"MATERIALE", Value("Disco")}, {"QUANTITA", Value(1)}, {"PREZZO", Value(85.4)}});
    Indexes();

    // Written out from the rows above (machines cost nothing; breakdowns cost, unlisted).
    const double revenue = 12345.67 - (13 * 7 * 1.37 + 12.5 * 7 + 40.1 + 2 * 9.95)  // phase Aratura
                           - (2 * 3 * 4.99 + 1.25 * 8 * 33.33);                       // phase Semina
    // Aratura costs 124.67 + 87.5 + 60 = 272.17 and Semina 29.94 + 333.3 = 363.24, so the revenue
    // is 12345.67 - 635.41 = 11710.26; stock is 1000 × 1.37 = 1370 and 10.5 × 33.33 = 349.965;
    // repairs 300 + 85.4.
    const double consumables = 1000 * 1.37, raw = 10.5 * 33.33, machines = 30000, contrib = 1500.5, workshop = 2500,
                 repairs = 300 + 85.4;
    // 11710.26 + 1370 + 349.965 + 30000 + 1500.5 + 2500 + 385.4 = 47816.125.
    const double total = revenue + consumables + raw + machines + contrib + workshop + repairs;

    // Sums without printing; amounts are in ten-thousandths, so the total is compared as
    // 478161250.
    kolu::CompanyValue cv = kolu::CompanyValueSums(MakeDate(2024, 1, 1), MakeDate(2024, 12, 31));
    EXPECT_EQ(cv.productions, 1);
    EXPECT_EQ(cv.revenue, std::llround(revenue * 10000));
    EXPECT_EQ(cv.repairs, std::llround(repairs * 10000));
    EXPECT_EQ(cv.total, std::llround(total * 10000));
    // The sums leave no table open in the current area.
    EXPECT_FALSE(db::Current().isOpen());  // the tables went back

    kolu::CompanyValue printed;
    const auto pages = Pages(MakeDate(2024, 1, 1), MakeDate(2024, 12, 31), &printed);
    // Printing the same period reaches the same total.
    EXPECT_EQ(printed.total, cv.total);
    ASSERT_EQ(pages.size(), 2u);
    std::vector<PageText> p;  // both pages' texts in order
    for (const auto& page : pages) p.insert(p.end(), page.begin(), page.end());
    EXPECT_EQ(AmountAfter(p, "TOTALE RICAVO"), NSTR(Value(revenue), 12));
    EXPECT_EQ(AmountAfter(p, "TOTALE VALORE AZIENDALE"), NSTR(Value(total), 12));
    EXPECT_EQ(AmountAfter(p, "TOTALE SPESE PER RIPARAZIONI"), NSTR(Value(repairs), 12));
    // Each phase's printed blocks total what the revenue took off for them, in print order:
    // Aratura's consumables and labour, Semina's consumables and raw materials.
    std::vector<std::string> blockTotals;
    // Each block's amount follows its "TOTALE PREZZO" label.
    for (size_t i = 0; i + 1 < p.size(); ++i)
        if (p[i].text == "TOTALE PREZZO") blockTotals.push_back(p[i + 1].text);
    // 124.67, 87.5, 29.94 and 333.3; the breakdown's 60 has no block of its own.
    EXPECT_EQ(blockTotals, (std::vector<std::string>{NSTR(Value(13 * 7 * 1.37), 12), NSTR(Value(12.5 * 7), 12),
                                                     NSTR(Value(2 * 3 * 4.99), 12), NSTR(Value(1.25 * 8 * 33.33), 12)}));
    // Names print in a 30-character field: the 12 characters of this name are padded with 18
    // blanks.
    EXPECT_NE(Find(p, "Grano duro \xE8" + std::string(18, ' ')), nullptr);
    // The 2023 production is not printed.
    EXPECT_EQ(Find(p, "Fuori periodo" + std::string(17, ' ')), nullptr);
    EXPECT_NE(Find(p, "Trattore" + std::string(22, ' ')), nullptr);  // machines listed ...
    EXPECT_EQ(Find(p, "Foratura" + std::string(22, ' ')), nullptr);  // ... breakdowns not
    EXPECT_NE(Find(p, "MACCHINE"), nullptr);
    EXPECT_NE(Find(p, "DURATA ORE:  7"), nullptr);
    EXPECT_NE(Find(p, "RESIDUO"), nullptr);
    // The amounts end at grid column 63.
    const PageText* grand = Find(p, NSTR(Value(total), 12));
    ASSERT_NE(grand, nullptr);
    // The low three bits: right-aligned at the current position.
    EXPECT_EQ(grand->align & 7, int(TA_RIGHT | TA_UPDATECP));

    // Open-ended and exact edges: all productions; exactly the one dated on both edges.
    EXPECT_EQ(kolu::CompanyValueSums({}, {}).productions, 2);
    // Both edges count: a period of the production's own day holds it.
    EXPECT_EQ(kolu::CompanyValueSums(MakeDate(2024, 3, 1), MakeDate(2024, 3, 1)).productions, 1);
    // Starting on 2 January 2023 leaves out the production of 1 January 2023.
    EXPECT_EQ(kolu::CompanyValueSums(MakeDate(2023, 1, 2), {}).productions, 1);
    EXPECT_EQ(kolu::CompanyValueSums({}, MakeDate(2023, 1, 1)).productions, 1);
    // A period ending before it starts holds nothing.
    EXPECT_EQ(kolu::CompanyValueSums(MakeDate(2025, 1, 1), MakeDate(2024, 1, 1)).productions, 0);

    // Leave a recorded report in the build tree, readable by libwmf.
    const std::string out = std::string(KOLU_BIN_DIR) + "/../tests/wmf_pages";
    reporttest::fs::create_directories(out);
    reporttest::fs::copy_file(Page(1), out + "/valoreaz_page1.wmf", reporttest::fs::copy_options::overwrite_existing);
    // Ends the jobs, deleting the session's page files.
    EndJobs();
}

TEST_F(Valoreaz, NoProductionInThePeriod) {
    Add("CONTRIB", {{"CONTRIBUTO", Value("PAC")}, {"IMPORTO", Value(10.0)}});
    Indexes();
    // No production exists at all; the period only has to be valid.
    const auto pages = Pages(MakeDate(2030, 1, 1), {});
    ASSERT_EQ(pages.size(), 1u);
    const auto& p = pages[0];
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0].text, "TOTALE RICAVO");  // no header: it comes only from the page checks
    EXPECT_EQ(LineOf(p[0]), 4);
    // A revenue of zero still prints.
    EXPECT_EQ(p[1].text, NSTR(Value(0.0), 12));
    EXPECT_NE(Find(p, "CONTRIBUTI STATALI"), nullptr);  // the sections follow on the same page
    EXPECT_EQ(Find(p, "STAMPA VALORE AZIENDALE"), nullptr);
    EndJobs();
}

TEST_F(Valoreaz, PageBreaksRepeatTheTitleBlocks) {
    Add("PRODUZIO", {{"CODICE", Code(1)}, {"DATA", Value(MakeDate(2024, 3, 1))}, {"PRODUZIONE", Value("Mais")},
                     {"TERRENO", Value(2)}, {"VENDITA", Value(100.0)}});
    Add("FASI", {{"CODICE", Code(11)}, {"PRODUZIONE", Code(1)}, {"FASE", Value("Lunga")}, {"DURATA", Value(1)}});
    // Seventy consumable rows on one phase overrun page 1 within their block.
    for (int i = 0; i < 70; ++i)
        Add("MATCONS", {{"FASE", Code(11)}, {"MATERIALE", Value(PADL(std::to_string(i), 3, '0'))}, {"QUANTITA", Value(1)},
                        {"PREZZO", Value(0.01)}});
    // Seventy workshop rows then overrun a page within their own section.
    for (int i = 0; i < 70; ++i)
        Add("OFFICINA", {{"MACCHINA", Value("M" + PADL(std::to_string(i), 3, '0'))}, {"VALORE", Value(999999.99)}});
    Indexes();
    // Empty dates: every production.
    const auto pages = Pages({}, {});
    ASSERT_GE(pages.size(), 3u);
    // Page 2 opens with the header, then the consumables' title block again.
    const auto& p2 = pages[1];
    ASSERT_GE(p2.size(), 6u);
    EXPECT_EQ(p2[0].text, "STAMPA VALORE AZIENDALE");
    EXPECT_EQ(LineOf(p2[0]), 1);
    EXPECT_EQ(p2[2].text, "PAG. 2");
    EXPECT_EQ(p2[3].text, "MATERIALI DI CONSUMO");
    EXPECT_EQ(LineOf(p2[3]), 5);  // header on 1, two next lines, then the title
    EXPECT_EQ(p2[4].text, "MATERIALE");
    // No data row of page 1 lies past line 58.
    for (const PageText& t : pages[0]) EXPECT_LE(LineOf(t), 59) << t.text;
    // The workshop section breaks at 55 and repeats its headings.
    bool workshopRepeated = false;
    for (size_t k = 1; k < pages.size(); ++k) {
        const PageText* t = Find(pages[k], "MACCHINARI OFFICINA");
        if (t && LineOf(*t) == 5) workshopRepeated = true;
        for (const PageText& x : pages[k])
            if (x.text.rfind("M0", 0) == 0) {
                EXPECT_LE(LineOf(x), 56) << x.text;
            }
    }
    EXPECT_TRUE(workshopRepeated);
    // The longest workshop value, and the section's total of 70 of them.
    EXPECT_NE(Find(pages.back(), NSTR(Value(69999999.3), 12)), nullptr);
    // The grand total is the last line of the last page.
    EXPECT_EQ(pages.back()[pages.back().size() - 2].text, "TOTALE VALORE AZIENDALE");
    EndJobs();
}

TEST_F(Valoreaz, ATitledBlockFromLine53OnStartsANewPageUnderTheHeader) {
    // Productions of one phase with a consumable and a worker: the blocks' titles fall on every line.
    for (int i = 1; i <= 12; ++i) {
        // Twelve one-phase productions dated 1 to 12 January 2024, each with one consumable and
        // one worker.
        Add("PRODUZIO", {{"CODICE", Code(i)}, {"DATA", Value(MakeDate(2024, 1, i))}, {"PRODUZIONE", Value("P" + std::to_string(i))},
                         {"TERRENO", Value(1)}, {"VENDITA", Value(100.0)}});
        Add("FASI", {{"CODICE", Code(100 + i)}, {"PRODUZIONE", Code(i)}, {"FASE", Value("F")}, {"DURATA", Value(1)}});
        Add("MATCONS", {{"FASE", Code(100 + i)}, {"MATERIALE", Value("C")}, {"QUANTITA", Value(1)}, {"PREZZO", Value(1.0)}});
        Add("MANOD", {{"FASE", Code(100 + i)}, {"OPERAIO", Value("O")}, {"PREZZO", Value(1.0)}});
    }
    Indexes();
    const auto pages = Pages({}, {});
    int underHeader = 0;
    for (size_t k = 0; k < pages.size(); ++k)
        for (const PageText& t : pages[k])
            if (t.text == "MATERIALI DI CONSUMO" || t.text == "MANODOPERA" || t.text.rfind("VALORE MAGAZZINO", 0) == 0) {
                const int line = LineOf(t);
                EXPECT_LE(line, 54) << t.text << " on page " << k + 1;  // checked before line 53
                if (line == 4) {  // the header only, a next line, then the block (a row check's block is on 5)
                    ++underHeader;
                    ASSERT_GE(pages[k].size(), 4u);
                    EXPECT_EQ(pages[k][0].text, "STAMPA VALORE AZIENDALE");
                    EXPECT_EQ(pages[k][3].text, t.text);
                }
            }
    // At least one block must have been moved to a new page.
    EXPECT_GE(underHeader, 1);
    EndJobs();
}

TEST_F(Valoreaz, AccentedNamesAndTheLongestNumbersDoNotOverlap) {
    // Thirty wide accented capitals in every name, every number at the most its field holds.
    std::string name;
    // Six bytes five times: 30 characters, the whole name field.
    for (int i = 0; i < 5; ++i) name += "\xC0\xC8\xC9\xCC\xD2\xD9";
    Add("PRODUZIO", {{"CODICE", Code(1)}, {"DATA", Value(MakeDate(2024, 3, 1))}, {"PRODUZIONE", Value(name)},
                     {"TERRENO", Value(99)}, {"VENDITA", Value(999999.99)}});
    Add("FASI", {{"CODICE", Code(11)}, {"PRODUZIONE", Code(1)}, {"FASE", Value(name)}, {"DURATA", Value(99)}});
    Add("MACCHINE", {{"FASE", Code(11)}, {"MACCHINA", Value(name)}});
    Add("MATCONS", {{"FASE", Code(11)}, {"MATERIALE", Value(name)}, {"QUANTITA", Value(9999)}, {"PREZZO", Value(999.99)}});
    Add("MATPRIM", {{"FASE", Code(11)}, {"MATERIALE", Value(name)}, {"QUANTITA", Value(999.99)}, {"PREZZO", Value(9999.99)}});
    Add("MANOD", {{"FASE", Code(11)}, {"OPERAIO", Value(name)}, {"PREZZO", Value(999.99)}});
    Add("GUASTI", {{"CODICE", Code(31)}, {"FASE", Code(11)}, {"GUASTO", Value(name)}, {"PREZZO", Value(99999.99)}});
    Add("MATGUAS", {{"GUASTO", Code(31)}, {"MATERIALE", Value(name)}, {"QUANTITA", Value(999)}, {"PREZZO", Value(999.99)}});
    Add("MAGCONS", {{"MATERIALE", Value(name)}, {"GIACENZA", Value(9999999)}, {"PREZZO", Value(999.99)}});
    Add("MAGPRIM", {{"MATERIALE", Value(name)}, {"GIACENZA", Value(9999999.99)}, {"PREZZO", Value(9999.99)}});
    Add("MAGMACC", {{"MACCHINA", Value(name)}, {"RESIDUO", Value(999999.99)}});
    Add("CONTRIB", {{"CONTRIBUTO", Value(name)}, {"IMPORTO", Value(999999.99)}});
    Add("OFFICINA", {{"MACCHINA", Value(name)}, {"VALORE", Value(999999.99)}});
    Add("RIPARAZ", {{"CODICE", Code(41)}, {"DATA", Value(MakeDate(2024, 2, 2))}, {"GUASTO", Value(name)}, {"PREZZO", Value(99999.99)}});
    Add("RIPGUAS", {{"RIPARAZ", Code(41)}, {"MATERIALE", Value(name)}, {"QUANTITA", Value(999)}, {"PREZZO", Value(999.99)}});
    Indexes();
    kolu::CompanyValue cv;
    const auto pages = Pages({}, {}, &cv);
    ASSERT_FALSE(pages.empty());
    // Widths measured with a 10-point Arial made on the last job's device context.
    std::unique_ptr<TFont> f(DeviceFont(keep.back()->hDC, "Arial", 10));
    int names = 0;
    for (const auto& page : pages) {
        // Each overlap found fails the test with both texts.
        for (const std::string& o : Overlaps(page, keep.back().get(), f.get())) ADD_FAILURE() << "overlap: " << o;
        // The bool adds 0 or 1: each piece holding the whole name counts once.
        for (const PageText& t : page) names += t.text.find(name) != std::string::npos;
    }
    EXPECT_EQ(names, 11);  // every name, whole: the production, phase, machine and the eight rows
    // The largest amounts print whole: the raw materials' stock value and the negative revenue.
    std::vector<PageText> p;
    for (const auto& page : pages) p.insert(p.end(), page.begin(), page.end());
    // 9999999.99 × 9999.99, the raw materials' stock value.
    EXPECT_NE(Find(p, NSTR(Value(9999999.99 * 9999.99), 12)), nullptr);
    // Costs far above the 999999.99 sale make the revenue negative.
    EXPECT_LT(cv.revenue, 0);
    EXPECT_EQ(AmountAfter(p, "TOTALE RICAVO"), NSTR(AsAmount(cv.revenue), 12));
    EXPECT_EQ(AmountAfter(p, "TOTALE VALORE AZIENDALE"), NSTR(AsAmount(cv.total), 12));
    EndJobs();
}

TEST_F(Valoreaz, ASecondCopyAppendingProductionsMeanwhile) {
    // 300 productions with a phase each, dated around today; the second copy appends productions of
    // no value dated today, so they land in the middle of the date order while the report walks it.
    const int base = 300, added = 400;
    for (int i = 1; i <= base; ++i) {
        // Dates run from 99 days before today to 200 after: julian - 100 + i for i from 1 to 300.
        Add("PRODUZIO", {{"CODICE", Code(i)}, {"DATA", Value(kolu::Date{DATE().julian - base / 3 + i})},
                         {"PRODUZIONE", Value("Coltura " + std::to_string(i))}, {"TERRENO", Value(3)}, {"VENDITA", Value(1000.0 + i)}});
        Add("FASI", {{"CODICE", Code(1000 + i)}, {"PRODUZIONE", Code(i)}, {"FASE", Value("Semina")}, {"DURATA", Value(2)}});
        Add("MANOD", {{"FASE", Code(1000 + i)}, {"OPERAIO", Value("Rossi")}, {"PREZZO", Value(10.25)}});
    }
    Indexes();
    // Read before the helper starts, for the revenue check.
    const kolu::CompanyValue before = kolu::CompanyValueSums({}, {});
    // The child replaces itself with records_helper, given the data folder, "addprod" and 400;
    // _exit(127) ends it if exec fails, so the child never runs the test on.
    const pid_t helper = ::fork();
    if (helper == 0) {
        const std::string bin = std::string(KOLU_BIN_DIR) + "/records_helper";
        ::execl(bin.c_str(), bin.c_str(), dir.c_str(), "addprod", std::to_string(added).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(helper, 0);
    kolu::CompanyValue cv;
    // The report runs while the helper appends.
    const auto pages = Pages({}, {}, &cv);
    int status = -1;
    ::waitpid(helper, &status, 0);
    // The helper must have ended normally with status 0.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Printed only for the log; how many were seen varies from run to run.
    std::printf("the report saw %d productions of the %d at the end\n", cv.productions, base + added);
    // At least the 300 that existed before, at most all 700.
    EXPECT_GE(cv.productions, base);
    EXPECT_LE(cv.productions, base + added);
    // The productions appended add no value, so the revenue is as before.
    EXPECT_EQ(cv.revenue, before.revenue);
    // A consistent page set: every page there in its place, each production once, the totals
    // those of what was printed.
    int printed = 0;
    std::vector<PageText> p;
    for (size_t k = 0; k < pages.size(); ++k) {
        if (k > 0) {
            // Each page after the first carries its own number.
            EXPECT_NE(Find(pages[k], "PAG. " + std::to_string(k + 1)), nullptr) << k + 1;
        }
        // One "PRODUZIONE" heading per production printed.
        for (const PageText& t : pages[k]) printed += t.text == "PRODUZIONE";
        p.insert(p.end(), pages[k].begin(), pages[k].end());
    }
    EXPECT_EQ(printed, cv.productions);
    EXPECT_EQ(AmountAfter(p, "TOTALE RICAVO"), NSTR(AsAmount(cv.revenue), 12));
    EXPECT_EQ(AmountAfter(p, "TOTALE VALORE AZIENDALE"), NSTR(AsAmount(cv.total), 12));
    // Once the helper has ended all 700 are in the table.
    EXPECT_EQ(kolu::CompanyValueSums({}, {}).productions, base + added);
    EndJobs();
}

// Sums of twelve digits print exactly, rounded once: 199.999.799.800,4997 is not ...801.
TEST_F(Valoreaz, TwelveDigitSumsPrintExactly) {
    // Each large pair gives 9999999.99 × 9999.99 = 99999899900.0001; with 0.495 and 0.0045 the sum
    // is 199999799800.4997, that is 1999997998004997 in ten-thousandths.
    const std::pair<double, double> items[] = {{9999999.99, 9999.99}, {9999999.99, 9999.99}, {0.99, 0.5}, {0.05, 0.09}};
    int n = 0;
    for (const auto& [stock, price] : items)
        Add("MAGPRIM", {{"MATERIALE", Value("M" + std::to_string(++n))}, {"GIACENZA", Value(stock)}, {"PREZZO", Value(price)}});
    Indexes();
    kolu::CompanyValue cv;
    const auto pages = Pages({}, {}, &cv);
    EXPECT_EQ(cv.rawMaterials, 1999997998004997);
    std::vector<PageText> p;
    for (const auto& page : pages) p.insert(p.end(), page.begin(), page.end());
    std::vector<std::string> totals;
    for (size_t i = 0; i + 1 < p.size(); ++i)
        if (p[i].text == "TOTALE VALORE") totals.push_back(p[i + 1].text);
    // The second "TOTALE VALORE" amount rounds that sum once to a whole: .4997 goes down.
    ASSERT_GE(totals.size(), 2u);
    EXPECT_EQ(totals[1], "199.999.799.800");
    EXPECT_EQ(AmountAfter(p, "TOTALE VALORE AZIENDALE"), "199.999.799.800");
    EndJobs();
}

// A whole amount as NSTR prints it ("." between groups).
long long Whole(const std::string& text) {
    // Keeps the minus sign and the digits, dropping the group separators: "-1.234" gives -1234;
    // text with no digit gives 0.
    std::string digits;
    for (char c : text)
        if (c == '-' || (c >= '0' && c <= '9')) digits += c;
    return digits.empty() ? 0 : std::stoll(digits);
}

// Another copy keeps changing the quantities of 3,000 consumable rows while the report runs: each
// production's printed revenue is its sale less the blocks printed under it, and the total
// revenue the sum of the printed revenues.
TEST_F(Valoreaz, ASecondCopyChangingRowsMeanwhile) {
    // 60 productions with 50 consumables each: 3,000 rows.
    const int productions = 60, rows = 50;
    for (int i = 1; i <= productions; ++i) {
        // Dates spread over 1 to 28 January 2024.
        Add("PRODUZIO", {{"CODICE", Code(i)}, {"DATA", Value(MakeDate(2024, 1, 1 + i % 28))},
                         {"PRODUZIONE", Value("Coltura " + std::to_string(i))}, {"TERRENO", Value(1)},
                         {"VENDITA", Value(100000.0)}});
        Add("FASI", {{"CODICE", Code(1000 + i)}, {"PRODUZIONE", Code(i)}, {"FASE", Value("Semina")}, {"DURATA", Value(1)}});
    }
    {
        // One open and one commit for all 3,000 appends.
        DBOPEN(false, "", "MATCONS", "", true, false);
        db::WorkArea& a = db::Current();
        for (int i = 1; i <= productions; ++i)
            for (int r = 0; r < rows; ++r) {
                DBAPP();
                a.fieldPut(a.fieldPos("FASE") - 1, Code(1000 + i));
                a.fieldPut(a.fieldPos("MATERIALE") - 1, Value("Gasolio " + std::to_string(r)));
                a.fieldPut(a.fieldPos("QUANTITA") - 1, Value(1));
                a.fieldPut(a.fieldPos("PREZZO") - 1, Value(1.0));
            }
        a.commit();
        a.unlockAll();
        DBCLOSE();
    }
    Indexes();
    // The helper gets the data folder, "churn", the table and the record range 1 to 3000.
    const pid_t helper = ::fork();
    if (helper == 0) {
        const std::string bin = std::string(KOLU_BIN_DIR) + "/records_helper";
        const std::string last = std::to_string(productions * rows);
        ::execl(bin.c_str(), bin.c_str(), dir.c_str(), "churn", "MATCONS", "1", last.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(helper, 0);
    kolu::CompanyValue cv;
    const auto pages = Pages({}, {}, &cv);
    // Writing stop.ready tells the helper to stop; the test then waits for it.
    std::ofstream(dir + "/stop.ready") << "stop";
    int status = -1;
    ::waitpid(helper, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<PageText> p;
    for (const auto& page : pages) p.insert(p.end(), page.begin(), page.end());
    // Each production's line (date, name, revenue) follows its "RICAVO" heading; the blocks
    // printed before the next heading are its own.
    int seen = 0;
    long long revenues = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i].text != "RICAVO") continue;
        // A production's line needs three pieces after the heading: date, name and revenue.
        ASSERT_LT(i + 3, p.size());
        const long long revenue = Whole(p[i + 3].text);
        long long blocks = 0;
        size_t j = i + 1;
        // Stops at the next production or at the revenue total; j + 1 < size keeps p[j + 1]
        // readable.
        for (; j + 1 < p.size() && p[j].text != "RICAVO" && p[j].text != "TOTALE RICAVO"; ++j)
            if (p[j].text == "TOTALE PREZZO") blocks += Whole(p[j + 1].text);
        // With a sale of 100000, a production whose printed blocks total 47 must print 99953.
        EXPECT_EQ(revenue, 100000 - blocks) << p[i + 2].text;
        revenues += revenue;
        ++seen;
        // j - 1 so the loop's increment lands on the next heading.
        i = j - 1;
    }
    EXPECT_EQ(seen, productions);
    EXPECT_EQ(Whole(AmountAfter(p, "TOTALE RICAVO")), revenues);
    // The returned revenue, in ten-thousandths, equals the printed whole revenues.
    EXPECT_EQ(cv.revenue, revenues * 10000);
    EndJobs();
}

TEST_F(Valoreaz, AMissingTableAbandonsTheWholeReport) {
    Add("PRODUZIO", {{"CODICE", Code(1)}, {"DATA", Value(MakeDate(2024, 3, 1))}, {"PRODUZIONE", Value("Mais")},
                     {"TERRENO", Value(2)}, {"VENDITA", Value(100.0)}});
    Add("FASI", {{"CODICE", Code(11)}, {"PRODUZIONE", Code(1)}, {"FASE", Value("Una")}, {"DURATA", Value(1)}});
    Indexes();
    // The labour table's file is removed after Indexes, so opening it fails during the report.
    reporttest::fs::remove(dir + "/MANOD.DBF");
    // An active main window, as in the page-file failure test, so its re-enabling can be checked.
    std::unique_ptr<TWindow> main(TWindow::New(TWindow::Options{}));
    ShowWindow(main->hWnd, SW_SHOW);
    SetActiveWindow(main->hWnd);
    SYSREFRESH();
    SETPROW(0);
    // The report's entry point, which shows the failure itself and returns.
    kolu::RunCompanyValue({}, {});
    ASSERT_FALSE(Boxes().empty());
    // The last message names the missing table.
    EXPECT_NE(Boxes().back().find("MANOD"), std::string::npos) << Boxes().back();
    EXPECT_TRUE(IsWindowEnabled(main->hWnd));
    // The grid row is back at 0.
    EXPECT_EQ(SETPROW(), 0);
    // No work area from 1 to 19 is left open.
    for (int slot = 1; slot < 20; ++slot) EXPECT_FALSE(db::Area(slot)->isOpen()) << slot;
    EXPECT_TRUE(reporttest::Shell("ls '" + dir + "/SESS'").empty());  // no page left behind
}

}  // namespace
