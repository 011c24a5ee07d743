// The farm program's main module.
#include "records/kolu.h"


namespace kolu {

const TableCatalogue& FarmCatalogue() {
    static const TableCatalogue catalogue = [] {
        TableCatalogue c;
        auto table = [&c](const char* name, Structure fields) {
            c.names.emplace_back(name);
            c.structures.push_back(std::move(fields));
            c.bags.push_back({name});
        };
        table("PRODUZIO", {{"CODICE", 'C', 10, 0}, {"DATA", 'D', 8, 0}, {"PRODUZIONE", 'C', 30, 0},
                           {"TERRENO", 'N', 2, 0}, {"VENDITA", 'N', 9, 2}});
        table("FASI", {{"CODICE", 'C', 10, 0}, {"PRODUZIONE", 'C', 10, 0}, {"FASE", 'C', 30, 0},
                       {"DURATA", 'N', 2, 0}});
        table("MACCHINE", {{"FASE", 'C', 10, 0}, {"MACCHINA", 'C', 30, 0}});
        table("MATCONS", {{"FASE", 'C', 10, 0}, {"MATERIALE", 'C', 30, 0}, {"QUANTITA", 'N', 4, 0},
                          {"PREZZO", 'N', 6, 2}});
        table("MATPRIM", {{"FASE", 'C', 10, 0}, {"MATERIALE", 'C', 30, 0}, {"QUANTITA", 'N', 6, 2},
                          {"PREZZO", 'N', 7, 2}});
        table("MANOD", {{"FASE", 'C', 10, 0}, {"OPERAIO", 'C', 30, 0}, {"PREZZO", 'N', 6, 2}});
        table("GUASTI", {{"CODICE", 'C', 10, 0}, {"FASE", 'C', 10, 0}, {"GUASTO", 'C', 30, 0},
                         {"PREZZO", 'N', 8, 2}, {"ESTERNO", 'L', 1, 0}});
        table("MATGUAS", {{"GUASTO", 'C', 10, 0}, {"MATERIALE", 'C', 30, 0}, {"QUANTITA", 'N', 3, 0},
                          {"PREZZO", 'N', 6, 2}});
        table("CONTRIB", {{"CONTRIBUTO", 'C', 30, 0}, {"IMPORTO", 'N', 9, 2}});
        table("OFFICINA", {{"MACCHINA", 'C', 30, 0}, {"VALORE", 'N', 9, 2}});
        table("RIPARAZ", {{"CODICE", 'C', 10, 0}, {"DATA", 'D', 8, 0}, {"GUASTO", 'C', 30, 0},
                          {"PREZZO", 'N', 8, 2}, {"ESTERNO", 'L', 1, 0}});
        table("RIPGUAS", {{"RIPARAZ", 'C', 10, 0}, {"MATERIALE", 'C', 30, 0}, {"QUANTITA", 'N', 3, 0},
                          {"PREZZO", 'N', 6, 2}});
        table("MAGMACC", {{"MACCHINA", 'C', 30, 0}, {"COSTO", 'N', 7, 2}, {"VALORE", 'N', 9, 2},
                          {"RESIDUO", 'N', 9, 2}});
        table("MAGCONS", {{"MATERIALE", 'C', 30, 0}, {"GIACENZA", 'N', 7, 0}, {"PREZZO", 'N', 6, 2},
                          {"SCORTA", 'N', 4, 0}});
        table("MAGPRIM", {{"MATERIALE", 'C', 30, 0}, {"GIACENZA", 'N', 10, 2}, {"PREZZO", 'N', 7, 2},
                          {"SCORTA", 'N', 6, 2}});
        return c;
    }();
    return catalogue;
}

}  // namespace kolu
