// The list and record forms every record area is built from: the list form (register dialog or
// child list), the record dialog with its fields, the cells of the lists, and the forms of the
// material usage lists and of the warehouses.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/value.h"

class TDialog;
class TWBrowse;

namespace kolu::records {

struct MaterialUsage;

// A column of a list form: its header, its cell from the current row of the list's slot, its
// width in pixels and its alignment.
struct ListColumn {
    std::string cHeader;
    std::function<Value()> cell;
    int nWidth = 0;
    bool lRight = false;
};

// A list form: a register dialog over a whole table, or (with cParent) the child list of the
// parent's current row, scoped to its record code and captioned with its cCaption field.
struct ListForm {
    std::string cTable;
    std::string cTemplate;
    std::string cParent;   // the parent's alias; "" for a register dialog
    std::string cCaption;  // the parent's field shown as the caption of a child list
    std::vector<ListColumn> aColumns;
    bool lBare = false;                             // the one column alone: no widths, no filler, no alignments
    std::function<void(bool)> edit;                 // the record dialog (202 add, 203 modify)
    std::function<void()> remove;                   // 204
    std::function<void()> drill;                    // 205 and the double click; none: the double click modifies
    std::function<void(TDialog*, TWBrowse*)> more;  // further controls of the template
};

// Runs a list form modally; leaves the slots as they were (a register dialog leaves its slot
// current and empty). A child list of a parent at its end opens nothing.
void ListDialog(const ListForm& f);

// A field of a record dialog.
struct EditField {
    enum Kind { Get, Combo, Check };
    Kind kind = Get;
    int nId = 0;
    std::string cVarName{};
    std::string cPicture{};
    bool lRequired = true;                                  // the usual rule: not empty
    Value bRule{};                                          // another rule (a callback giving a logical) in place of it
    bool lMinus = false;                                    // a numeric field that accepts a minus sign
    std::vector<std::string> aItems{};                      // a combo box's items
    std::function<void(TDialog*, const Value&)> changed{};  // after a combo box's change
    std::function<void(TDialog*)> lostFocus{};              // after an entry field lost the focus
};

// Runs a record dialog over aValues (one per field, in field order) until it is cancelled or
// confirmed on a disk that passes the disk test (each failure shows its message and opens the form
// again with the values as typed). True when the caller must write.
bool RecordDialog(const std::string& cTemplate, bool lAdd, const std::vector<EditField>& aFields,
                  std::vector<Value>& aValues);

// The values of a record dialog loaded from the current row of the current slot.
std::vector<Value> Load(const std::vector<std::string>& aNames);

// Cells of the lists.
Value TextCell(const std::string& cField);    // the raw field
Value DateCell(const std::string& cField);    // dd/mm/yy, 8 blanks for an empty date
Value NumCell(const std::string& cField);     // NSTR
Value AmountCell(const std::string& cField);  // ENSTR
Value FlagCell(const std::string& cField);    // " x " when true, else ""

// How a material usage member's list and record dialog look.
struct MaterialLook {
    const char* cListForm;         // MATCONS ...
    const char* cEditForm;         // MATCONS2 ...
    const char* cCaption;          // the parent's field that captions the list
    const char* cQuantityHeader;   // "QTA" or "QUANT"
    int nQuantityWidth;            // pixels
    bool lQuantityAmount;          // the quantity shown with two decimals
    int nNameWidth, nPriceWidth;   // pixels
    const char* cQuantityPicture;  // "@E 9,999" ...
    const char* cPricePicture;     // "@E 999.99" ...
};

// The look of the materials of a breakdown or of a repair: the table is also the list's template.
constexpr MaterialLook RepairMaterialsLook(const char* cTable, const char* cEditForm) {
    return {
        .cListForm = cTable,
        .cEditForm = cEditForm,
        .cCaption = "GUASTO",
        .cQuantityHeader = "QTA",
        .nQuantityWidth = 41,
        .lQuantityAmount = false,
        .nNameWidth = 281,
        .nPriceWidth = 55,
        .cQuantityPicture = "@E 999",
        .cPricePicture = "@E 999.99",
    };
}

// A material usage member's list (child list of its parent) and its record dialog.
void MaterialList(const MaterialUsage& m, const MaterialLook& look);
void MaterialDialog(const MaterialUsage& m, const MaterialLook& look, bool lAdd);
// The price look-up of a material form: the warehouse's price into the field named "prez".
void PREZZO(TDialog* oDlg, const std::string& cWarehouse, const std::string& cName);


// ---- Warehouses -----------------------------------------------------------------------------------

// One field of a warehouse, named once: its table field, its entry field on the record form and
// its column on the list. The first field is the item's name.
struct WarehouseField {
    const char* cField;  // MATERIALE, GIACENZA, ...
    EditField edit;      // nId, cVarName, cPicture, lRequired, lMinus
    const char* cHeader;
    int nWidth;          // pixels
    enum Cell { Text, Num, Amount } cell;
};

// The typed values of a warehouse form, reached by field name.
class WarehouseValues {
public:
    WarehouseValues(const std::vector<WarehouseField>& aFields, std::vector<Value>& aValues)
        : fields_(aFields), values_(aValues) {}
    Value& operator[](const std::string& cField);

private:
    const std::vector<WarehouseField>& fields_;
    std::vector<Value>& values_;
};

// A warehouse area: its table (also the list's template), its record form, its fields, the field
// the stock movements change, the duplicate-name message, and the rules some fields add.
struct Warehouse {
    const char* cTable;     // MAGCONS, MAGPRIM, MAGMACC
    const char* cEditForm;  // MAGCONS2 ...
    std::vector<WarehouseField> aFields;
    const char* cStock;      // GIACENZA or RESIDUO
    const char* cDuplicate;  // "Materiale già presente." ...
    // The rule of one field in place of "not empty" (cField "" for none).
    const char* cRuleField = "";
    std::function<bool(WarehouseValues&)> rule{};
    // On add, after the entry field of cFollowField lost the focus (cFollowField "" for none).
    const char* cFollowField = "";
    std::function<void(WarehouseValues&)> follow{};
};

// The list of a warehouse (its register dialog).
void WarehouseList(const Warehouse& w);
// The record dialog of a warehouse, on the current row of the current slot. A duplicate name
// opens the form again with the values as typed, as a failed disk test does.
void WarehouseDialog(const Warehouse& w, bool lAdd);
// The unique-name save of the typed values (one per field, in field order): false when the typed
// name is taken (the message shown, nothing written, the form to open again); also true when the
// row was deleted by another copy that gave its name to a new item (the refusal shown, nothing
// written). The stock field is stored on modify only when lStockChanged.
bool WarehouseSave(const Warehouse& w, bool lAdd, const std::vector<Value>& aValues, bool lStockChanged);

}  // namespace kolu::records
