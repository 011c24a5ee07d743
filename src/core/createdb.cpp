// Table creation and upgrade: the catalogue check at start, the rebuild of a table whose declared
// fields changed, and the data-file guard.
#include "core/createdb.h"

#include "core/taso.h"
#include "core/win32api.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/os/file.h"
#include "runtime/error.h"
#include "runtime/numtext.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

namespace {

using kolu::FieldRow;
using kolu::Value;

std::function<void(bool)>& Maintenance() {
    static std::function<void(bool)> maintenance;
    return maintenance;
}

// The number written with the field's width and decimals (halves away from zero) and read back;
// 0 when it does not fit.
Value Fit(double n, const FieldRow& row) {
    std::string text = STR(Value(n), row.length, row.decimals);
    double v = text.find('*') != std::string::npos ? 0.0 : VAL(text);
    return Value::number(v, row.length, row.decimals);
}

bool IsText(char t) { return t == 'C' || t == 'M'; }

}  // namespace

void kolu::SetArchiveMaintenance(std::function<void(bool)> maintenance) { Maintenance() = std::move(maintenance); }

std::string kolu::UncountedRowsText(const std::string& cTable, const db::Uncounted& gone) {
    const std::string table = UPPER(cTable.substr(cTable.find_last_of("\\/:") + 1));
    const auto count = [](uint32_t n) { return ALLTRIM(NSTR(Value(double(n)))); };
    if (gone.notKept)
        return "Il file " + table + " termina con righe incomplete,;ma non è stato possibile conservarne i dati;" +
               "in un file .DBR: l'archivio è rimasto com'era.";
    std::string text;
    if (const uint32_t cut = gone.rows - gone.missing; cut > 0) {
        text = "Il file " + table + " terminava con " +
               (cut == 1 ? std::string("una riga incompleta,;tolta dall'archivio.")
                         : count(cut) + " righe incomplete,;tolte dall'archivio.");
        if (!gone.keptAside.empty())
            text += ";Quanto ne restava è conservato nel file " + gone.keptAside.substr(gone.keptAside.find_last_of("\\/:") + 1) + ".";
    }
    // Rows the table counted of which the disk never received a byte: nothing of them is left.
    if (gone.missing > 0)
        text += (text.empty() ? "" : ";") + std::string("Il file ") + table + " ha perso " +
                (gone.missing == 1 ? std::string("una riga mai scritta sul disco:;va inserita di nuovo.")
                                   : count(gone.missing) + " righe mai scritte sul disco:;vanno inserite di nuovo.");
    return text;
}

std::string ADJNUM(const std::string& text) {
    if (text.find(',') == std::string::npos) return text;
    return STRTRAN(STRTRAN(text, "."), ",", ".");
}

// The first matching line of the conversion table applies.
Value CONVDATO(const Value& value, const FieldRow& oldRow, const FieldRow& newRow) {
    const char from = oldRow.type, to = newRow.type;
    if (from == 'C' && to == 'M') return Value(RTRIM(value.text()));
    if (IsText(from) && to == 'D') {
        kolu::Date d = CTOD(value.text());
        if (d.empty()) d = STOD(LEFT(ALLTRIM(value.text()), 8));
        return Value(d);
    }
    if (IsText(from) && to == 'N') return Fit(VAL(ADJNUM(value.text())), newRow);
    if (IsText(from) && to == 'L')
        return Value(!(EMPTY(value) || LEFT(UPPER(value.text()), 3) == ".F."));
    if (from == 'D' && to == 'N')
        return Fit(value.date().empty() ? 0.0 : VAL(DTOS(value.date())), newRow);
    if ((from == 'D' || from == 'N') && to == 'L') return Value(!EMPTY(value));
    if (from == 'N' && to == 'N') return Fit(value.num(), newRow);
    if (from == 'M' && to == 'C') return Value(STRTRAN(value.text(), "\r\n", " "));
    if (from == 'D' && IsText(to)) return Value(value.date().empty() ? SPACE(8) : DTOC(value.date()));
    if (from == 'N' && IsText(to))
        return Value(value.num() == 0 ? std::string() : LTRIM(STR(value, oldRow.length, oldRow.decimals)));
    if (from == 'L' && IsText(to)) return Value(value.logical() ? ".T." : "");
    if (from == 'N' && to == 'D') return Value(STOD(LEFT(LTRIM(STR(value)), 8)));
    if (from == 'L' && to == 'D') return Value(kolu::Date{});
    if (from == 'L' && to == 'N') return Value::number(value.logical() ? 1 : 0, newRow.length, newRow.decimals);
    return value;
}

// ---- The catalogue check ---------------------------------------------------------------------

namespace {

namespace db = kolu::db;
namespace os = kolu::os;

const char* const kMarker = "C:\\TASO\\NET";
const char* const kUpdating = "Aggiornamento archivi in corso...";

std::string MemoExtension() { return UPPER(kolu::GlobalSettings().memoExtension); }

// The folder part of a table name, with its trailing separator ("" for a bare name).
std::string FolderPart(const std::string& name) {
    size_t at = name.find_last_of("\\/:");
    return at == std::string::npos ? std::string() : name.substr(0, at + 1);
}

// True when the table's DBF file begins with 0x83 (memo fields in the old DBT layout).
bool ISDBT(const std::string& name) {
    os::File f;
    if (!f.open(name + ".DBF", os::Access::Read, os::Share::DenyNone)) return false;
    unsigned char first = 0;
    return f.readAt(&first, 1, 0) == 1 && first == 0x83;
}

// True when a declared row has no field of that name, or one of another type, length or
// decimals. Undeclared fields and the field order do not count.
bool NEEDUPD(const std::string& name, const kolu::Structure& structure) {
    bool result = false;
    db::SlotGuard remembered;
    db::Select(0);
    kolu::RecoveryScope([&] {
        DBOPEN(false, "", name, "", true, false);
        const db::Table& table = db::Current().table();
        for (const kolu::FieldRow& row : structure) {
            // Found by name in any case; only the type, length and decimals must agree.
            int i = table.fieldIndex(row.name);
            const db::Field* field = i < 0 ? nullptr : &table.fields()[size_t(i)];
            if (!field || field->type != row.type || field->length != row.length || field->decimals != row.decimals) {
                result = true;
                break;
            }
        }
    });
    db::Current().close();
    return result;
}

// Replaces target with source: copied over it with the marker file, else renamed over it in one
// step, so that one complete table always exists under the name. The rename is refused while
// another copy holds the target open; the old file then stays as it was.
bool ReplaceFile(const std::string& source, const std::string& target, bool marker) {
    if (marker) {
        if (COPYFILE(source, target)) return true;
        POPMSG("Impossibile copiare il file " + source + " in " + target + ".", 1);
    } else {
        if (os::MoveFile(source, target, true) == 0) return true;
        POPMSG("Impossibile rinominare il file " + source + " in " + target + ".", 1);
    }
    return false;
}

void EraseIfPresent(const std::string& path) {
    if (os::FileExists(path)) os::DeleteFile(path);
}

// Rebuilds the table with the declared structure through the scratch table "TEMPDBF_" beside it,
// carrying every visible row over with CONVDATO. The index file is left to the maintenance.
bool MODITAB(const std::string& name, const kolu::Structure& structure) {
    bool result = false;
    const std::string scratch = FolderPart(name) + "TEMPDBF_";
    const std::string memo = MemoExtension();
    db::SlotGuard remembered;
    db::Select(0);
    kolu::RecoveryScope([&] {
        DBGEN(scratch, structure);
        DBOPEN(true, "", scratch, "NEW", false, false);
        db::WorkArea& fresh = db::Current();
        DBOPEN(true, "", name, "OLD", true, false);
        db::WorkArea& old = db::Current();
        const std::string password = SETPASSWORD();
        if (!password.empty()) {
            fresh.table().setPassword(password);
            old.table().setPassword(password);
        }

        std::vector<int> map;  // per declared row: the old field's index, -1 when none
        for (const kolu::FieldRow& row : structure) map.push_back(old.table().fieldIndex(row.name));

        old.goTop();
        while (!old.eof()) {
            db::Select(fresh.slot());
            DBAPP();
            for (size_t i = 0; i < structure.size(); ++i) {
                if (map[i] < 0) continue;
                const kolu::FieldRow& oldRow = old.table().fields()[size_t(map[i])];
                if (!fresh.fieldPut(int(i), CONVDATO(old.fieldGet(map[i]), oldRow, structure[i])))
                    throw kolu::Break{};
            }
            fresh.unlockAll();
            old.skip(1);
        }
        DBCLOSE("NEW");
        DBCLOSE("OLD");

        const bool marker = os::FileExists(kMarker);
        if (!ReplaceFile(scratch + ".DBF", name + ".DBF", marker)) throw kolu::Break{};
        if (os::FileExists(scratch + memo)) {
            if (!ReplaceFile(scratch + memo, name + memo, marker)) throw kolu::Break{};
        } else {
            EraseIfPresent(name + memo);  // the new structure has no memo
        }
        EraseIfPresent(scratch + ".DBF");
        EraseIfPresent(scratch + memo);
        result = true;
    });
    DBCLOSE("NEW");
    DBCLOSE("OLD");
    return result;
}

}  // namespace

bool CREATEDB(const std::vector<std::string>& names, const std::vector<kolu::Structure>& structures,
              const std::vector<std::vector<std::string>>& bags, bool force,
              const std::vector<std::vector<db::OrderDefinition>>& orders) {
    bool result = false;
    POPMSG(SPACE(300));
    POPMSG("Verifica archivi in corso...", {}, {}, true);
    // What the farmer is told of rows taken off a table, once the wait box is closed.
    std::vector<std::string> told;
    const auto tell = [&told] {
        POPMSG();
        for (const std::string& text : told) POPMSG(text, 1);
        told.clear();
    };
    kolu::RecoveryScope([&] {
        bool maintenance = false;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            if (name.empty()) continue;
            const kolu::Structure& structure = i < structures.size() ? structures[i] : kolu::Structure{};
            if (!os::FileExists(name + ".DBF")) {
                POPMSG(kUpdating, {}, {}, true);
                DBGEN(name, structure);
                maintenance = true;
            }
            if (NETUSED(name + ".DBF")) continue;
            // What a cut-off write left at the table's end is settled before anything opens it:
            // rows it counts without having them would make every open fail, the maintenance's
            // too. Torn rows are looked for only where its bag shows an interrupted write.
            bool torn = false;
            if (i < bags.size())
                for (const std::string& bag : bags[i]) torn = db::InterruptedWriteShown(bag + ".NTX") || torn;
            db::Uncounted gone;
            if (db::Table::Settle(os::FullPathName(name + ".DBF"), torn, &gone) && gone.rows > 0) {
                told.push_back(kolu::UncountedRowsText(name + ".DBF", gone));
                maintenance = true;  // the bag names rows that are gone
            } else if (gone.notKept) {
                told.push_back(kolu::UncountedRowsText(name + ".DBF", gone));
            }
            if (ISDBT(name) || (!structure.empty() && NEEDUPD(name, structure))) {
                POPMSG(kUpdating, {}, {}, true);
                if (!MODITAB(name, structure)) throw kolu::Break{};
                maintenance = true;
            }
        }
        // A bag is derived data: one that is missing, or that cannot be trusted for its table (it
        // does not open, lacks its order or holds it with other texts or flags than the program
        // builds, a copy that died left it in a state that does not settle, a page of it is
        // damaged, or its entries name rows wrongly), is built again from the table by the
        // maintenance.
        // A damaged table is left to the error its first open raises.
        for (size_t i = 0; i < bags.size(); ++i)
            for (const std::string& bag : bags[i]) {
                if (!os::FileExists(bag + ".NTX")) {
                    maintenance = true;
                } else if (i < names.size() && !names[i].empty() && !maintenance) {
                    const std::string tag = UPPER(bag.substr(bag.find_last_of("\\/:") + 1));
                    db::OrderDefinition wanted{tag};
                    if (i < orders.size())
                        for (const db::OrderDefinition& d : orders[i])
                            if (UPPER(d.name) == tag) wanted = d;
                    if (db::CheckBag(names[i] + ".DBF", bag + ".NTX", {wanted}) == db::BagHealth::Untrusted) maintenance = true;
                }
            }
        tell();
        if ((maintenance || force) && Maintenance()) Maintenance()(false);
        result = true;
    });
    tell();
    return result;
}

// ---- The data-file guard ---------------------------------------------------------------------

namespace {

struct GuardEntry {
    std::string alias, file;
};
std::vector<GuardEntry> guardTables;
std::vector<std::string> guardBags;

// The memo file beside a guarded table: its extension replaced by ".DBT".
std::string GuardMemo(const std::string& file) {
    size_t dot = file.find_last_of('.');
    size_t sep = file.find_last_of("\\/:");
    std::string base = dot != std::string::npos && (sep == std::string::npos || dot > sep) ? file.substr(0, dot) : file;
    return base + ".DBT";
}

}  // namespace

bool LOCKDBF(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& bags,
             const std::vector<std::string>& exclude, const std::vector<std::string>& folders, bool open) {
    if (guardTables.empty()) {
        auto excluded = [&](const std::string& name) {
            for (const std::string& e : exclude)
                if (e.compare(0, name.size(), name) == 0) return true;
            return false;
        };
        auto add = [](const std::string& file) {
            guardTables.push_back({"TASOLOCK" + PADL(std::to_string(guardTables.size() + 1), 3, '0'), file});
        };
        for (const std::string& name : names)
            if (!name.empty() && !excluded(name)) add(name + ".DBF");
        for (const auto& list : bags)
            for (const std::string& bag : list) guardBags.push_back(bag + ".NTX");
        for (std::string folder : folders) {
            if (folder.empty() || folder.back() != '\\') folder += '\\';
            OWIN32FINDDATA data;
            long h = FINDFIRSTFILE(folder + "*.DBF", data);
            if (h == -1) continue;
            do {
                if (!excluded(folder + data.cFileName())) add(folder + data.cFileName());
            } while (FINDNEXTFILE(h, data));
            FINDCLOSE(h);
        }
    }
    if (!open) return false;

    bool result = false;
    POPMSG("Preparazione archivi in corso...");
    {
        db::SlotGuard remembered;
        kolu::RecoveryScope([&] {
            const bool marker = os::FileExists(kMarker);
            for (const GuardEntry& e : guardTables) {
                if (db::SlotOfAlias(e.alias) != 0) continue;
                DBOPEN(true, "", e.file, e.alias, true, false);
                if (!marker) {
                    SETHIDDEN(e.file);
                    if (os::FileExists(GuardMemo(e.file))) SETHIDDEN(GuardMemo(e.file));
                }
            }
            if (!marker)
                for (const std::string& bag : guardBags) SETHIDDEN(bag);
            result = true;
        });
    }
    POPMSG();
    return result;
}

bool UNLOCKDBF() {
    return kolu::RecoveryScope([] {
        const bool marker = os::FileExists(kMarker);
        for (const GuardEntry& e : guardTables) {
            DBCLOSE(e.alias);
            if (!marker) {
                CLEARHIDDEN(e.file);
                if (os::FileExists(GuardMemo(e.file))) CLEARHIDDEN(GuardMemo(e.file));
            }
        }
        if (!marker)
            for (const std::string& bag : guardBags) CLEARHIDDEN(bag);
    });
}
