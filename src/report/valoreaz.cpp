// The company-value report. Layout on the text page grid (margin 5): "new line" prints at grid
// column 0 of the next line, "at c" on the current line, "right at c" ends at c + the text's
// length; amounts are NSTR with 12 digits, so an amount right at 48 ends at grid column 63, and
// are formatted from their exact ten-thousandths.
//
// Page checks: before every data row, line 58 or more starts a new page (55 in the workshop
// section), whose opening lines are the header, two next lines and, inside a titled block, the
// block's title lines again; before every titled block line 53 or more starts a new page with the
// header only.
//
// Sums are kept in ten-thousandths (Amount4), read from the fields' own digits: exact.
#include "report/valoreaz.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/taso.h"
#include "core/tasoform.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/dialog.h"
#include "platform/kit/font.h"
#include "report/printer.h"
#include "report/printtxt.h"
#include "runtime/error.h"
#include "runtime/numtext.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/tget.h"

namespace {

using kolu::Amount4;
using kolu::Value;
namespace db = kolu::db;

constexpr Amount4 kOne = 10000;

// A numeric field in ten-thousandths, from its stored digits (0 for no such field).
Amount4 Field4(const db::WorkArea& a, int i) {
    if (i < 0) return 0;
    const std::string_view s = a.fieldBytes(i);
    Amount4 whole = 0, frac = 0;
    int fracDigits = -1;
    bool neg = false;
    for (char c : s) {
        if (c == '-') neg = true;
        else if (c == '.') fracDigits = 0;
        else if (c >= '0' && c <= '9') {
            if (fracDigits < 0) {
                whole = whole * 10 + (c - '0');
            } else if (fracDigits < 4) {
                frac = frac * 10 + (c - '0');
                ++fracDigits;
            }
        }
    }
    for (int d = std::max(fracDigits, 0); d < 4; ++d) frac *= 10;
    const Amount4 v = whole * kOne + frac;
    return neg ? -v : v;
}

// A product of two amounts, exact while their decimals add up to four or fewer (in 64 bits where
// the product fits, the same quotient without the wide division).
Amount4 Mul(Amount4 a, Amount4 b) {
    Amount4 p;
    if (!__builtin_mul_overflow(a, b, &p)) return p / kOne;
    return Amount4((__int128(a) * b) / kOne);
}

// The row current in a work area as the report reads it: its fields by name, each name's position
// found once for each table opened there (the names are the report's own constants, known by
// their address), the texts taken from the stored bytes without a value made for them.
class Fields {
public:
    explicit Fields(db::WorkArea& a) : a_(&a) {}
    db::WorkArea& area() const { return *a_; }
    int Pos(const char* name) {
        if (a_->generation() != generation_) {
            known_.clear();
            generation_ = a_->generation();
        }
        for (const auto& [n, i] : known_)
            if (n == name) return i;
        known_.emplace_back(name, a_->fieldPos(name) - 1);
        return known_.back().second;
    }
    Amount4 Num(const char* name) { return Field4(*a_, Pos(name)); }
    Value Get(const char* name) { return a_->fieldGet(Pos(name)); }
    std::string Text(const char* name) {
        const int i = Pos(name);
        if (i >= 0 && a_->table().fields()[size_t(i)].type == 'C') return std::string(a_->fieldBytes(i));
        const Value v = a_->fieldGet(i);
        return v.isText() ? v.text() : std::string();
    }

private:
    db::WorkArea* a_;
    uint64_t generation_ = 0;
    std::vector<std::pair<const char*, int>> known_;
};

// The child tables the walks read, each opened shared once in a free work area and kept until the
// report ends (the walks of every phase read the same tables).
class Walks {
public:
    ~Walks() { Close(); }
    // Runs body over the rows of table whose key begins with code (all rows when code is empty),
    // in the order of the table's index; the previous work area is selected again afterwards.
    template <class Body>
    void Each(const char* table, const std::string& code, Body&& body) {
        db::SlotGuard back;
        Fields& f = Open(table);
        db::WorkArea& a = f.area();
        if (!code.empty()) {
            const Value scope(code);
            db::OrdScope(a, 0, scope);
            db::OrdScope(a, 1, scope);
        }
        for (a.goTop(); !a.eof(); a.skip()) body(f);
    }
    void Close() {
        db::SlotGuard back;
        for (const Walked& t : open_) {
            db::Select(t.slot);
            if (db::Current().isOpen()) DBCLOSE();
        }
        open_.clear();
    }

private:
    struct Walked {
        const char* table;
        int slot;
        std::unique_ptr<Fields> fields;
    };
    Fields& Open(const char* table) {
        // The report names its tables by constants: the address finds them, else the name.
        for (int byName = 0; byName < 2; ++byName)
            for (const Walked& t : open_)
                if (t.table == table || (byName && std::strcmp(t.table, table) == 0)) {
                    db::Select(t.slot);
                    return *t.fields;
                }
        DBOPEN(true, "", table, table, true, false);
        ORDADD(table);
        open_.push_back({table, db::CurrentSlot(), std::make_unique<Fields>(db::Current())});
        return *open_.back().fields;
    }
    std::vector<Walked> open_;
};

// A block of a phase's costs: the consumables and the raw materials (quantity = QUANTITA x the
// factor, cost = quantity x PREZZO) and the labour (cost = PREZZO x the factor).
struct CostBlock {
    const char* table;
    const char* title;
    const char* nameField;  // MATERIALE or OPERAIO
    bool lQuantity;         // the materials: a quantity column
};
const CostBlock kConsumables{"MATCONS", "MATERIALI DI CONSUMO", "MATERIALE", true};
const CostBlock kRawMaterials{"MATPRIM", "MATERIE PRIME", "MATERIALE", true};
const CostBlock kLabour{"MANOD", "MANODOPERA", "OPERAIO", false};

// One line of a cost block.
struct CostLine {
    std::string name;
    Amount4 qty, cost;
};

class Report;

// What one read of a production's rows holds: each phase with its machines and its three cost
// blocks, and the revenue they leave. The printed revenue, blocks and totals all come from it, so
// they agree even while other copies change the rows.
struct PhaseRows {
    std::string code, name;
    Value durata;
    std::vector<std::string> machines;
    std::vector<CostLine> consumables, rawMaterials, labour;
    Amount4 consumablesSum = 0, rawMaterialsSum = 0, labourSum = 0, breakdowns = 0;
};
struct ProductionRows {
    std::vector<PhaseRows> phases;
    Amount4 revenue = 0;
};

// The costs of a phase and of a breakdown or repair (the report's private walks).
struct Costs {
    Walks& w;
    // A cost block's sum, with its lines when given where to put them (the printed report).
    Amount4 Phase(const CostBlock& b, const std::string& phase, Amount4 factor, std::vector<CostLine>* lines);
    Amount4 MATGUAS(const std::string& guasto) {
        Amount4 s = 0;
        w.Each("MATGUAS", guasto, [&](Fields& f) { s += Mul(f.Num("QUANTITA"), f.Num("PREZZO")); });
        return s;
    }
    Amount4 GUASTI(const std::string& phase) {
        std::vector<std::pair<std::string, Amount4>> rows;
        w.Each("GUASTI", phase, [&](Fields& f) { rows.emplace_back(f.Text("CODICE"), f.Num("PREZZO")); });
        Amount4 s = 0;
        for (auto& [code, price] : rows) s += price + MATGUAS(code);
        return s;
    }
    Amount4 RIPGUAS(const std::string& repair) {
        Amount4 s = 0;
        w.Each("RIPGUAS", repair, [&](Fields& f) { s += Mul(f.Num("QUANTITA"), f.Num("PREZZO")); });
        return s;
    }
    Amount4 RIPARAZ() {
        std::vector<std::pair<std::string, Amount4>> rows;
        w.Each("RIPARAZ", "", [&](Fields& f) { rows.emplace_back(f.Text("CODICE"), f.Num("PREZZO")); });
        Amount4 s = 0;
        for (auto& [code, price] : rows) s += price + RIPGUAS(code);
        return s;
    }
    // The rows of the production current in area, read once; its revenue is its sale less its
    // phases' four costs. The names, machines and lines are read only for the printed report
    // (lPrint): the sums alone need none of them.
    ProductionRows Read(Fields& production, bool lPrint) {
        ProductionRows p;
        const std::string code = production.Text("CODICE");
        const Amount4 terreno = production.Num("TERRENO");
        p.revenue = production.Num("VENDITA");
        p.phases.reserve(8);
        w.Each("FASI", code, [&](Fields& f) {
            PhaseRows& ph = p.phases.emplace_back();
            ph.code = f.Text("CODICE");
            if (lPrint) ph.name = f.Text("FASE");
            ph.durata = f.Get("DURATA");
        });
        for (PhaseRows& ph : p.phases) {
            const Amount4 durata = Amount4(std::llround(ph.durata.num())) * kOne;
            if (lPrint) w.Each("MACCHINE", ph.code, [&](Fields& f) { ph.machines.push_back(f.Text("MACCHINA")); });
            ph.consumablesSum = Phase(kConsumables, ph.code, durata, lPrint ? &ph.consumables : nullptr);
            ph.rawMaterialsSum = Phase(kRawMaterials, ph.code, terreno, lPrint ? &ph.rawMaterials : nullptr);
            ph.labourSum = Phase(kLabour, ph.code, durata, lPrint ? &ph.labour : nullptr);
            ph.breakdowns = GUASTI(ph.code);
            p.revenue -= ph.consumablesSum + ph.rawMaterialsSum + ph.labourSum + ph.breakdowns;
        }
        return p;
    }
    Amount4 RICAVO(Fields& production) { return Read(production, false).revenue; }
};

// The printed report: the grid pieces over one job and one font.
class Report {
public:
    Report(TPrinter* p, TFont* f, Walks& w) : prn(p), font(f), costs{w} {}

    void NewLine(const std::string& t) { PRINTTXT({t}, {}, false, {}, false, prn, font); }
    void NextLine() { PRINTTXT({}, {}, false, {}, false, prn, font); }
    void At(const std::string& t, int c) { PRINTTXT({t}, Value(double(c)), false, {}, false, prn, font); }
    void RightAt(const std::string& t, int c) { PRINTTXT({t}, Value(double(c)), true, {}, false, prn, font); }
    static std::string Amount(Amount4 v) { return NSTR(kolu::Decimal{v, 4}, 12); }
    void Rule() {
        const double hr = prn->nHorzRes(), vr = prn->nVertRes();
        const int margin = kolu::GlobalSettings().printMargin;
        const int y = int(std::lround(SETPROW() + vr / 66 + 2));
        prn->Line(y, int(std::lround(margin * hr / 80)), y, int(std::lround(hr - margin * hr / 80)));
    }
    void Header() { prn->SayHeader("STAMPA VALORE AZIENDALE", prn, font); }
    int LineNo() const { return kolu::GridLine(prn); }
    void Break() {
        prn->EndPage();
        SETPROW(0);
        prn->StartPage();
    }
    void RowCheck(int limit, const std::function<void()>& titleBlock = {}) {
        if (LineNo() >= limit) Break();
        if (LineNo() == 0) {
            Header();
            NextLine();
            NextLine();
            if (titleBlock) titleBlock();
        }
    }
    void SectionCheck() {
        if (LineNo() >= 53) Break();
        if (LineNo() == 0) Header();
    }

    // The details of a production's phases, in phase-name order, as read for its revenue.
    void FASI(const ProductionRows& p) {
        for (const PhaseRows& ph : p.phases) {
            RowCheck(58);
            NextLine();
            NewLine("FASE: " + ph.name);
            At("DURATA ORE: " + NSTR(ph.durata), 37);
            MACCHINE(ph.machines);
            if (!ph.consumables.empty()) Block(kConsumables, ph.consumables, ph.consumablesSum);
            if (!ph.rawMaterials.empty()) Block(kRawMaterials, ph.rawMaterials, ph.rawMaterialsSum);
            if (!ph.labour.empty()) Block(kLabour, ph.labour, ph.labourSum);
        }
    }
    void MACCHINE(const std::vector<std::string>& rows) {
        if (rows.empty()) return;
        NextLine();
        NewLine("MACCHINE");
        Rule();
        NextLine();
        for (const std::string& m : rows) {
            RowCheck(58);
            NewLine(m);
        }
    }
    // A cost block: its title and headings (again at the top of each new page), its lines, its total.
    void Block(const CostBlock& b, const std::vector<CostLine>& lines, Amount4 sum) {
        auto block = [&] {
            NewLine(b.title);
            NextLine();
            NewLine(b.nameField);
            if (b.lQuantity) At("QUANTITA'", 45);
            At("PREZZO", 57);
            Rule();
            NextLine();
        };
        SectionCheck();
        NextLine();
        block();
        for (const CostLine& l : lines) {
            RowCheck(58, block);
            NewLine(l.name);
            if (b.lQuantity) RightAt(Amount(l.qty), 36);
            RightAt(Amount(l.cost), 48);
        }
        Totals("TOTALE PREZZO", sum);
    }
    void Totals(const char* label, Amount4 sum) {
        NextLine();
        NextLine();
        At(label, 30);
        RightAt(Amount(sum), 48);
        NextLine();
    }

    TPrinter* prn;
    TFont* font;
    Costs costs;
};

Amount4 Costs::Phase(const CostBlock& b, const std::string& phase, Amount4 factor, std::vector<CostLine>* lines) {
    Amount4 sum = 0;
    w.Each(b.table, phase, [&](Fields& f) {
        const Amount4 price = f.Num("PREZZO");
        const Amount4 qty = b.lQuantity ? Mul(f.Num("QUANTITA"), factor) : 0;
        const Amount4 cost = b.lQuantity ? Mul(qty, price) : Mul(price, factor);
        sum += cost;
        if (lines) lines->push_back({f.Text(b.nameField), qty, cost});
    });
    return sum;
}

// The five sections: title, headings, the row's line and its value.
struct SectionDef {
    const char* table;
    const char* title;
    int limit;
    std::function<void(Report&)> headings;
    std::function<Amount4(Report*, Fields&)> row;  // prints the row when given a report
};

// A warehouse of materials: name, stock (printed by stockText, ending at stockRight), price
// (ending at priceRight) and value = stock x price.
SectionDef MaterialsSection(const char* table, const char* title, std::string (*stockText)(const Value&), int stockRight,
                            int priceRight) {
    return {table, title, 58,
            [](Report& r) {
                r.NewLine("MATERIALE");
                r.At("GIAC", 40);
                r.At("PREZZO", 45);
                r.At("VALORE", 57);
            },
            [=](Report* r, Fields& f) {
                const Amount4 v = Mul(f.Num("GIACENZA"), f.Num("PREZZO"));
                if (r) {
                    r->NewLine(f.Text("MATERIALE"));
                    r->RightAt(stockText(f.Get("GIACENZA")), stockRight);
                    r->RightAt(ENSTR(f.Get("PREZZO")), priceRight);
                    r->RightAt(Report::Amount(v), 48);
                }
                return v;
            }};
}

// A register whose value is one field: the name under nameField's heading, the value under its own.
SectionDef ValueSection(const char* table, const char* title, int limit, const char* nameField, const char* valueField) {
    return {table, title, limit,
            [=](Report& r) {
                r.NewLine(nameField);
                r.At(valueField, 57);
            },
            [=](Report* r, Fields& f) {
                const Amount4 v = f.Num(valueField);
                if (r) {
                    r->NewLine(f.Text(nameField));
                    r->RightAt(Report::Amount(v), 48);
                }
                return v;
            }};
}

std::string StockAsNumber(const Value& v) { return NSTR(v); }
std::string StockAsAmount(const Value& v) { return ENSTR(v); }

const std::vector<SectionDef>& Sections() {
    static const std::vector<SectionDef> s = {
        MaterialsSection("MAGCONS", "VALORE MAGAZZINO MATERIALI DI CONSUMO", StockAsNumber, 34, 45),
        MaterialsSection("MAGPRIM", "VALORE MAGAZZINO MATERIE PRIME", StockAsAmount, 31, 43),
        ValueSection("MAGMACC", "VALORE MAGAZZINO MACCHINE", 58, "MACCHINA", "RESIDUO"),
        ValueSection("CONTRIB", "CONTRIBUTI STATALI", 58, "CONTRIBUTO", "IMPORTO"),
        ValueSection("OFFICINA", "MACCHINARI OFFICINA", 55, "MACCHINA", "VALORE"),
    };
    return s;
}

Amount4* SectionTotal(kolu::CompanyValue& cv, size_t i) {
    Amount4* t[] = {&cv.consumables, &cv.rawMaterials, &cv.machines, &cv.contributions, &cv.workshop};
    return t[i];
}

// The productions of the period, in date order, in the report's own work area: body gets each.
void EachProduction(kolu::Date dFrom, kolu::Date dTo, const std::function<void(Fields&)>& body) {
    DBOPEN(false, "", "PRODUZIO", "", true, false);
    ORDADD("PRODUZIO");
    db::WorkArea& a = db::Current();
    Fields f(a);
    a.goTop();
    if (!dFrom.empty()) db::Seek(a, Value(dFrom), true);
    const int iData = a.fieldPos("DATA") - 1;
    while (!a.eof()) {
        const Value d = a.fieldGet(iData);
        if (!dTo.empty() && d.isDate() && d.date().julian > dTo.julian) break;
        body(f);
        a.skip();
    }
}

// A section's rows in the report's work area (its table replaces the one open there).
void EachRow(const char* table, const std::function<void(Fields&)>& body) {
    DBOPEN(false, "", table, "", true, false);
    ORDADD(table);
    db::WorkArea& a = db::Current();
    Fields f(a);
    for (a.goTop(); !a.eof(); a.skip()) body(f);
}

}  // namespace

kolu::CompanyValue kolu::CompanyValueSums(Date dFrom, Date dTo) {
    CompanyValue cv;
    Walks walks;
    Costs costs{walks};
    try {
        EachProduction(dFrom, dTo, [&](Fields& f) {
            ++cv.productions;
            cv.revenue += costs.RICAVO(f);
        });
        for (size_t i = 0; i < Sections().size(); ++i)
            EachRow(Sections()[i].table, [&](Fields& f) { *SectionTotal(cv, i) += Sections()[i].row(nullptr, f); });
        cv.repairs = costs.RIPARAZ();
    } catch (...) {
        walks.Close();
        DBCLOSE();
        throw;
    }
    walks.Close();
    DBCLOSE();
    cv.total = cv.revenue + cv.consumables + cv.rawMaterials + cv.machines + cv.contributions + cv.workshop + cv.repairs;
    return cv;
}

kolu::CompanyValue kolu::CompanyValueReport(Date dFrom, Date dTo, TPrinter* oPrn) {
    CompanyValue cv;
    Walks walks;
    std::unique_ptr<TFont> oFont(DeviceFont(oPrn->hDC, "Arial", 10));
    Report r(oPrn, oFont.get(), walks);
    try {
        SETPROW(0);
        oPrn->StartPage();
        // 1. Productions.
        EachProduction(dFrom, dTo, [&](Fields& f) {
            r.RowCheck(58);
            const ProductionRows rows = r.costs.Read(f, true);
            const Amount4 revenue = rows.revenue;
            r.NextLine();
            r.At("DATA", 1);
            r.At("PRODUZIONE", 10);
            r.At("RICAVO", 57);
            r.Rule();
            r.NextLine();
            const Value d = f.Get("DATA");
            r.NewLine(d.isDate() && !d.date().empty() ? DTOC(d.date()) : std::string(8, ' '));
            r.At(f.Text("PRODUZIONE"), 10);
            r.RightAt(Report::Amount(revenue), 48);
            cv.revenue += revenue;
            ++cv.productions;
            r.FASI(rows);
            r.NextLine();
        });
        r.Rule();
        r.NextLine();
        r.NextLine();
        r.At("TOTALE RICAVO", 30);
        r.RightAt(Report::Amount(cv.revenue), 48);
        r.NextLine();
        // 7. The warehouses and registers.
        for (size_t i = 0; i < Sections().size(); ++i) {
            const SectionDef& s = Sections()[i];
            auto block = [&] {
                r.NewLine(s.title);
                r.NextLine();
                s.headings(r);
                r.Rule();
                r.NextLine();
            };
            r.SectionCheck();
            r.NextLine();
            block();
            Amount4 total = 0;
            EachRow(s.table, [&](Fields& f) {
                r.RowCheck(s.limit, block);
                total += s.row(&r, f);
            });
            r.Totals("TOTALE VALORE", total);
            *SectionTotal(cv, i) = total;
        }
        // 8. Repairs, 9. the grand total.
        cv.repairs = r.costs.RIPARAZ();
        r.NextLine();
        r.NewLine("TOTALE SPESE PER RIPARAZIONI");
        r.RightAt(Report::Amount(cv.repairs), 48);
        r.NextLine();
        cv.total = cv.revenue + cv.consumables + cv.rawMaterials + cv.machines + cv.contributions + cv.workshop + cv.repairs;
        r.Rule();
        r.NextLine();
        r.NextLine();
        r.At("TOTALE VALORE AZIENDALE", 30);
        r.RightAt(Report::Amount(cv.total), 48);
        oPrn->EndPage();
        SETPROW(0);
    } catch (...) {
        // Abandoned anywhere: the job ends, its pages go, every table it opened closes and the
        // grid starts from a fresh page again, so the program is as before the report.
        oPrn->Abandon();
        walks.Close();
        DBCLOSE();
        SETPROW(0);
        throw;
    }
    walks.Close();
    return cv;
}

void kolu::RunCompanyValue(Date dFrom, Date dTo) {
    std::unique_ptr<TPrinter> oPrn;
    kolu::RecoveryScope([&] {
        oPrn.reset(TPrinter::New("Stampa valore aziendale", true, false));
        CompanyValueReport(dFrom, dTo, oPrn.get());
        oPrn->Preview();
        DBCLOSE();
    });
}

void VALOREAZ() {
    Value dDataDal{kolu::Date{}}, dDataAl{kolu::Date{}};
    std::unique_ptr<TDialog> oDlg(TDialog::New("Stampa valore aziendale", "PERIODO", nullptr, "oDlg"));
    oDlg->lModify = false;
    oDlg->lHelpIcon = false;
    TGet* g1 = TGet::ReDefine(101, kolu::Bind(dDataDal), oDlg.get());
    g1->cVarName = "dDataDal";
    TGet* g2 = TGet::ReDefine(102, kolu::Bind(dDataAl), oDlg.get());
    g2->cVarName = "dDataAl";
    kolu::FormButtons(oDlg.get());
    const int nRes = oDlg->Activate(kolu::FormActivation(oDlg.get(), false));
    oDlg.reset();
    if (nRes == 0 || nRes == 2) return;
    kolu::RunCompanyValue(dDataDal.isDate() ? dDataDal.date() : kolu::Date{}, dDataAl.isDate() ? dDataAl.date() : kolu::Date{});
}
