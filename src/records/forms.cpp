// The list and record forms of the farm records.
#include "records/forms.h"

#include <stdexcept>

#include "core/taso.h"
#include "core/tasoform.h"
#include "core/trace.h"
#include "engine/orders.h"
#include "engine/workarea.h"
#include "platform/kit/controls.h"
#include "platform/kit/dialog.h"
#include "records/lib.h"
#include "runtime/error.h"
#include "runtime/numtext.h"
#include "runtime/xbase.h"
#include "ui/bind.h"
#include "ui/combobox.h"
#include "ui/tget.h"
#include "ui/wbrowse.h"

namespace db = kolu::db;
using kolu::Value;

namespace kolu::records {

namespace {

// Wraps a plain action as a callback Value for the controls: the callback ignores its arguments,
// runs the action and gives back a nil Value.
Value Fn(std::function<void()> f) {
    return Value::callback([f = std::move(f)](const std::vector<Value>&) {
        f();
        return Value();
    });
}

// Reads the end flag through the slot's own area with no Select, so the current slot is left as it
// is.
bool AtEnd(int nSlot) {
    return db::Area(nSlot)->eof();
}

}  // namespace

Value TextCell(const std::string& cField) {
    return Field(cField);
}

Value DateCell(const std::string& cField) {
    const kolu::Date d = Field(cField).date();
    return Value(d.empty() ? SPACE(8) : DTOC(d));
}

Value NumCell(const std::string& cField) {
    return Value(NSTR(Field(cField)));
}
Value AmountCell(const std::string& cField) {
    return Value(ENSTR(Field(cField)));
}
Value FlagCell(const std::string& cField) {
    return Value(Field(cField).logical() ? " x " : "");
}

// One value per name, in the order given, read from the current row of the current slot; the order
// must match the dialog's fields.
std::vector<Value> Load(const std::vector<std::string>& aNames) {
    std::vector<Value> aValues;
    for (const std::string& cName : aNames) aValues.push_back(Field(cName));
    return aValues;
}

// The list's table stays open in its slot for the life of the form; a break inside (a disk or
// file error already shown) abandons the form, and the slot is closed and given back all the same.
void ListDialog(const ListForm& f) {
    KOLU_FUNCTION();
    const bool lChild = !f.cParent.empty();
    const int nBack = db::CurrentSlot();
    if (lChild) {
        const int nParent = db::SlotOfAlias(f.cParent);
        // With no slot for the parent's alias (0) or a parent past its last row there is no code
        // to scope by, so the function returns before any slot changes.
        if (nParent == 0 || AtEnd(nParent)) return;
        // A child list opens its table in the slot Select(0) makes current, leaving the parent's
        // slot and its row in place; a register dialog opens in the current slot.
        db::Select(0);
    }
    const int nSlot = db::CurrentSlot();
    kolu::RecoveryScope([&] {
        KOLU_LINE();
        DBOPEN(false, "", f.cTable, "", true, false);
        ORDADD(f.cTable);
        db::WorkArea& a = db::Current();
        std::string cCaption;
        if (lChild) {
            const Value cCode = AliasField(f.cParent, "CODICE");
            // Top and bottom scope are both set to the parent's code, so only rows with that code
            // show; goTop then moves to the first of them.
            db::OrdScope(a, 0, cCode);
            db::OrdScope(a, 1, cCode);
            a.goTop();
            cCaption = ALLTRIM(AliasField(f.cParent, f.cCaption).text());
        }
        std::unique_ptr<TDialog> oDlg(TDialog::New(cCaption, f.cTemplate, nullptr, "oDlg"));
        oDlg->lModify = false;
        oDlg->lHelpIcon = false;

        std::vector<std::string> aHeaders;
        std::vector<int> aSizes;
        std::vector<Value> aJustify;
        for (const ListColumn& c : f.aColumns) {
            aHeaders.push_back(c.cHeader);
            aSizes.push_back(c.nWidth);
            aJustify.push_back(Value(c.lRight));
        }
        // A bare list passes no widths. Otherwise an empty trailing column (width 0, left) is
        // added, and bLine adds the matching "" cell: two columns give three headers, three sizes,
        // three alignments and three cells.
        if (f.lBare) {
            aSizes.clear();
        } else {
            aHeaders.push_back("");
            aSizes.push_back(0);
            aJustify.push_back(Value(false));
        }
        const std::vector<ListColumn> aColumns = f.aColumns;
        const bool lBare = f.lBare;
        Value bLine = Value::callback([aColumns, lBare, nSlot](const std::vector<Value>&) {
            // The cells read Field from the current slot, so the list's slot is selected before
            // they run.
            db::SlotGuard back;
            db::Select(nSlot);
            kolu::Array aCells;
            for (const ListColumn& c : aColumns) aCells.push_back(c.cell());
            if (!lBare) aCells.push_back(Value(""));
            return Value::array(std::move(aCells));
        });
        TWBrowse* oBrw = nullptr;
        // oBrw is captured by reference and only set by ReDefine below; act wraps each button's
        // action so the grid is stabilised after it runs.
        auto resync = [&oBrw] { oBrw->Stabilize(); };
        auto act = [&](const std::function<void()>& action) {
            return Fn([&, action] {
                action();
                resync();
            });
        };
        std::function<void()> drill = f.drill;
        if (!drill) drill = [&f] { f.edit(false); };
        oBrw = TWBrowse::ReDefine(101, bLine, oDlg.get(), aHeaders, aSizes, {}, act(drill));
        KEYSEARCH();
        if (!lBare) oBrw->aJustify = aJustify;

        // Gives true only while the list's slot has a current row; passed to the modify, delete
        // and drill buttons.
        const Value bRow = Value::callback([nSlot](const std::vector<Value>&) { return Value(!AtEnd(nSlot)); });
        TDialog* d = oDlg.get();
        TButton::ReDefine(201, Fn([d] {
                              d->Cargo = Value(1);
                              d->End(1);
                          }),
                          d);
        TButton::ReDefine(202, act([&] { f.edit(true); }), d);
        TButton::ReDefine(203, act([&] { f.edit(false); }), d, 0, "", false, bRow);
        TButton::ReDefine(204, act(f.remove), d, 0, "", false, bRow);
        if (f.drill) TButton::ReDefine(205, act(f.drill), d, 0, "", false, bRow);
        if (f.more) f.more(d, oBrw);
        KOLU_LINE();
        d->Activate(kolu::FormActivation(d, false));
    });
    // Selected by number before the close, so DBCLOSE acts on the list's table whatever slot the
    // form left current.
    db::Select(nSlot);
    DBCLOSE();
    if (lChild) db::Select(nBack);
}

// Each pass builds a new dialog bound to the same aValues, so a failed disk test reopens it with
// what was typed. aValues needs one value per field, since it is indexed without a bounds check.
bool RecordDialog(const std::string& cTemplate, bool lAdd, const std::vector<EditField>& aFields,
                  std::vector<Value>& aValues) {
    KOLU_FUNCTION();
    for (;;) {
        std::unique_ptr<TDialog> oDlg(TDialog::New(lAdd ? "Aggiungi" : "Modifica", cTemplate, nullptr, "oDlg"));
        TDialog* d = oDlg.get();
        d->lModify = false;
        d->lHelpIcon = false;
        const Value changed = kolu::SetModify(d);
        for (size_t i = 0; i < aFields.size(); ++i) {
            const EditField& e = aFields[i];
            Value& var = aValues[i];
            TControl* c = nullptr;
            if (e.kind == EditField::Get) {
                TGet* g = TGet::ReDefine(e.nId, kolu::Bind(var), d, 0, e.cPicture, {}, {}, {}, nullptr, nullptr, "",
                                         false, {}, changed);
                if (e.lMinus) g->bGotFocus = Fn([] { TGet::lMinus = true; });
                if (e.lostFocus) g->bLostFocus = Fn([d, lost = e.lostFocus] { lost(d); });
                c = g;
            } else if (e.kind == EditField::Combo) {
                kolu::Array aItems;
                for (const std::string& cItem : e.aItems) aItems.push_back(Value(cItem));
                const auto after = e.changed;
                c = TComboBox::ReDefine(e.nId, kolu::Bind(var), Value::array(std::move(aItems)), d, 0, {},
                                        Value::callback([d, after](const std::vector<Value>& a) {
                                            d->lModify = true;
                                            // The new item is the callback's second argument when
                                            // it has one; otherwise the after-change gets a nil
                                            // Value.
                                            if (after) after(d, a.size() > 1 ? a[1] : Value());
                                            return Value();
                                        }));
            } else {
                c = TCheckBox::ReDefine(e.nId, kolu::Bind(var), d, 0, changed);
            }
            c->cVarName = e.cVarName;
            // An explicit rule wins over lRequired; with neither, the control's Cargo is left as
            // it was.
            if (!e.bRule.isNil())
                c->Cargo = e.bRule;
            else if (e.lRequired)
                c->Cargo = kolu::NotEmpty(var);
        }
        kolu::FormButtons(d);
        KOLU_LINE();
        const int nResult = d->Activate(kolu::FormActivation(d, true));
        // Results 0 and 2 count as a cancel; any other result is a confirm, written only once
        // DiskTest passes, else the loop opens the form again.
        if (nResult == 0 || nResult == 2) return false;
        if (DiskTest()) return true;
    }
}

void MaterialDialog(const MaterialUsage& m, const MaterialLook& look, bool lAdd) {
    KOLU_FUNCTION();
    if (!lAdd && db::Current().eof()) return;
    // An add starts from an empty name, zero quantity and zero price, in the order MATERIALE,
    // QUANTITA, PREZZO of the fields below.
    std::vector<Value> aValues =
        lAdd ? std::vector<Value>{Value(""), Value(0), Value(0)} : Load({"MATERIALE", "QUANTITA", "PREZZO"});
    EditField material{.kind = EditField::Combo, .nId = 101, .cVarName = "mate"};
    material.aItems = ItemNames(m.cWarehouse);
    const std::string cWarehouse = m.cWarehouse;
    // Choosing an item fills the price field from that warehouse's price; the warehouse name is
    // copied into the callback.
    material.changed = [cWarehouse](TDialog* d, const Value& cName) { PREZZO(d, cWarehouse, cName.text()); };
    const std::vector<EditField> aFields = {
        material,
        {.nId = 102, .cVarName = "quan", .cPicture = look.cQuantityPicture},
        {.nId = 103, .cVarName = "prez", .cPicture = look.cPricePicture},
    };
    if (!RecordDialog(look.cEditForm, lAdd, aFields, aValues)) return;
    SaveMaterial(m, lAdd, aValues[0].text(), aValues[1], aValues[2]);
}

void MaterialList(const MaterialUsage& m, const MaterialLook& look) {
    ListForm f;
    f.cTable = m.cTable;
    f.cTemplate = look.cListForm;
    f.cParent = m.cParentAlias;
    f.cCaption = look.cCaption;
    const bool lAmount = look.lQuantityAmount;
    f.aColumns = {
        {"MATERIALE", [] { return TextCell("MATERIALE"); }, look.nNameWidth, false},
        {look.cQuantityHeader, [lAmount] { return lAmount ? AmountCell("QUANTITA") : NumCell("QUANTITA"); },
         look.nQuantityWidth, true},
        {"PREZZO", [] { return AmountCell("PREZZO"); }, look.nPriceWidth, true},
    };
    // m and look are captured by reference: ListDialog is modal and returns before this function
    // does.
    f.edit = [&m, &look](bool lAdd) { MaterialDialog(m, look, lAdd); };
    f.remove = [&m] { DeleteMaterial(m); };
    ListDialog(f);
}

void PREZZO(TDialog* oDlg, const std::string& cWarehouse, const std::string& cName) {
    // An empty name or an item with no price leaves the price field as typed.
    if (EMPTY(Value(cName))) return;
    const std::optional<double> nPrice = ItemPrice(cWarehouse, cName);
    if (!nPrice) return;
    if (TGet* g = dynamic_cast<TGet*>(CTL(oDlg, "prez"))) {
        g->SetValue(Value(*nPrice));
        g->Refresh();
    }
}

// Linear search of the field names; the value at the same position is returned by reference, so
// writing through it changes the form's values. An unknown name throws out_of_range.
Value& WarehouseValues::operator[](const std::string& cField) {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (cField == fields_[i].cField) return values_.at(i);
    throw std::out_of_range("no warehouse field " + cField);
}

namespace {

size_t FieldIndex(const Warehouse& w, const std::string& cField) {
    for (size_t i = 0; i < w.aFields.size(); ++i)
        if (cField == w.aFields[i].cField) return i;
    throw std::out_of_range("no warehouse field " + cField);
}

}  // namespace

// Pairs each field with the value at its position; fewer values than fields throws from at().
bool WarehouseSave(const Warehouse& w, bool lAdd, const std::vector<Value>& aValues, bool lStockChanged) {
    Stores aStores;
    for (size_t i = 0; i < w.aFields.size(); ++i) aStores.emplace_back(w.aFields[i].cField, aValues.at(i));
    return SaveUnique(lAdd, aStores, w.cStock, lStockChanged, w.cDuplicate);
}

void WarehouseDialog(const Warehouse& w, bool lAdd) {
    KOLU_FUNCTION();
    if (!lAdd && db::Current().eof()) return;
    std::vector<Value> aValues;
    if (lAdd) {
        // A new row starts all zeros with a 30-blank name in the first field: three fields give
        // {30 blanks, 0, 0}.
        aValues.assign(w.aFields.size(), Value(0));
        aValues[0] = Value(SPACE(30));
    } else {
        std::vector<std::string> aNames;
        for (const WarehouseField& f : w.aFields) aNames.push_back(f.cField);
        aValues = Load(aNames);
    }
    // The stock as loaded, kept to compare against each confirmed value: loaded 10 and typed 12
    // gives lStockChanged true; typed 10 again gives false.
    const size_t nStock = FieldIndex(w, w.cStock);
    const Value nLoaded = aValues[nStock];
    std::vector<EditField> aFields;
    for (const WarehouseField& f : w.aFields) aFields.push_back(f.edit);
    if (w.rule) {
        const auto rule = w.rule;
        // The rule's callback holds a pointer to w's fields and a reference to the local aValues,
        // so it is valid only while this function runs the dialog; it checks the values as
        // currently typed.
        const std::vector<WarehouseField>* fields = &w.aFields;
        aFields[FieldIndex(w, w.cRuleField)].bRule =
            Value::callback([rule, fields, &aValues](const std::vector<Value>&) {
                WarehouseValues v(*fields, aValues);
                return Value(rule(v));
            });
    }
    if (lAdd && w.follow) {
        const auto follow = w.follow;
        const std::vector<WarehouseField>* fields = &w.aFields;
        aFields[FieldIndex(w, w.cFollowField)].lostFocus = [follow, fields, &aValues](TDialog* oDlg) {
            WarehouseValues v(*fields, aValues);
            follow(v);
            REFRESHALL(oDlg);
        };
    }
    // Cancel ends the loop; a confirm whose save returns false opens the form again with the typed
    // values.
    while (RecordDialog(w.cEditForm, lAdd, aFields, aValues))
        if (WarehouseSave(w, lAdd, aValues, aValues[nStock].num() != nLoaded.num())) return;
}

void WarehouseList(const Warehouse& w) {
    KOLU_FUNCTION();
    ListForm f;
    f.cTable = w.cTable;
    f.cTemplate = w.cTable;
    for (const WarehouseField& c : w.aFields) {
        const std::string cField = c.cField;
        std::function<Value()> cell;
        switch (c.cell) {
        case WarehouseField::Text: cell = [cField] { return TextCell(cField); }; break;
        case WarehouseField::Num: cell = [cField] { return NumCell(cField); }; break;
        case WarehouseField::Amount: cell = [cField] { return AmountCell(cField); }; break;
        }
        f.aColumns.push_back({c.cHeader, cell, c.nWidth, c.cell != WarehouseField::Text});
    }
    f.edit = [&w](bool lAdd) { WarehouseDialog(w, lAdd); };
    f.remove = [] { DELREC(); };
    ListDialog(f);
}

}  // namespace kolu::records
