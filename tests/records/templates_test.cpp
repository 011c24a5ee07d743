// The dialog templates of the record areas, as the executable carries them.
#include <gtest/gtest.h>

#include "platform/kit/dialog.h"

namespace {

using kolu::kit::DialogTemplate;
using kolu::kit::FindDialog;
using kolu::kit::TemplateControl;

// Returns the first control with the id, or null when the form has none.
const TemplateControl* Control(const DialogTemplate& d, int id) {
    for (const TemplateControl& c : d.controls)
        if (c.id == id) return &c;
    return nullptr;
}

// The sunken line: a static of height 1 across the whole form.
int LineTop(const DialogTemplate& d) {
    // Returns the top of the first matching line, or −1 when there is none, which fails every
    // check against a real top.
    for (const TemplateControl& c : d.controls)
        if (c.cls == "STATIC" && c.cy == 1 && c.x == 0 && c.cx == d.cx && (c.style & SS_SUNKEN)) return c.y;
    return -1;
}

// An ASSERT failure here returns only from this helper, so the caller goes on checking the other
// buttons. Every bottom button is 40×15, with its top 20 units above the form's bottom edge.
void ExpectButton(const DialogTemplate& d, int id, const char* text, int x) {
    const TemplateControl* b = Control(d, id);
    ASSERT_NE(b, nullptr) << d.name << " " << id;
    EXPECT_EQ(b->cls, "BUTTON");
    EXPECT_EQ(b->text, text);
    EXPECT_EQ(b->x, x);
    EXPECT_EQ(b->y, d.cy - 20);
    EXPECT_EQ(b->cx, 40);
    EXPECT_EQ(b->cy, 15);
}

// The style check masks the four bits, so a form may carry other style bits as well.
void ExpectForm(const DialogTemplate& d, int cx, int cy) {
    EXPECT_EQ(d.cx, cx) << d.name;
    EXPECT_EQ(d.cy, cy) << d.name;
    EXPECT_EQ(d.fontFace, "MS Sans Serif");
    EXPECT_EQ(d.fontSize, 8);
    EXPECT_EQ(d.style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
              DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME));
}

}  // namespace

// Every list form is 350 tall. The grid spans the width less 10 on each side (MACCHINE: 195 − 20 =
// 175), the line sits at 322, and the buttons stand 45 apart from x 10. Button 205 exists only on
// forms with a drill-down text.
TEST(RecordTemplates, ListFormsHaveTheGridTheLineAndTheButtons) {
    struct List {
        const char* name;
        int width;
        const char* caption;
        const char* drill;
    };
    const List lists[] = {
        {"PRODUZIONI", 285, "Produzioni", "&Fasi"},
        {"MAGMACC", 320, "Magazzino macchine", nullptr},
        {"MAGCONS", 285, "Magazzino materiali di consumo", nullptr},
        {"MAGPRIM", 285, "Magazzino materie prime", nullptr},
        {"MACCHINE", 195, "", nullptr},
        {"MANODOPERA", 220, "", nullptr},
        {"MATCONS", 245, "", nullptr},
        {"MATPRIM", 255, "", nullptr},
        {"MATGUAS", 245, "", nullptr},
        {"RIPGUAS", 245, "", nullptr},
        {"GUASTI", 240, "", "Ma&teriale"},
        {"CONTRIBUTI", 235, "Contributi statali", nullptr},
        {"OFFICINA", 235, "Macchinari officina", nullptr},
        {"RIPARAZIONI", 275, "Riparazioni", "Ma&teriale"},
    };
    for (const List& l : lists) {
        SCOPED_TRACE(l.name);
        const DialogTemplate* d = FindDialog(l.name);
        ASSERT_NE(d, nullptr);
        // All list forms share the same height; only the width varies.
        ExpectForm(*d, l.width, 350);
        EXPECT_EQ(d->caption, l.caption);
        const TemplateControl* grid = Control(*d, 101);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->cls, "TWBROWSE");
        EXPECT_EQ(grid->style & (WS_BORDER | WS_VSCROLL | WS_TABSTOP), DWORD(WS_BORDER | WS_VSCROLL | WS_TABSTOP));
        EXPECT_EQ((std::vector<int>{grid->x, grid->y, grid->cx, grid->cy}),
                  (std::vector<int>{10, 10, l.width - 20, 305}));
        EXPECT_EQ(LineTop(*d), 350 - 28);
        ExpectButton(*d, 201, "&Chiudi", 10);
        ExpectButton(*d, 202, "&Aggiungi", 55);
        ExpectButton(*d, 203, "&Modifica", 100);
        ExpectButton(*d, 204, "&Elimina", 145);
        if (l.drill)
            ExpectButton(*d, 205, l.drill, 190);
        else
            EXPECT_EQ(Control(*d, 205), nullptr);
    }
}

// The five image buttons are 18×18 at x 10, 30, 50, 70 and 90. That pushes the grid down to y 25
// with height 290, and the line sits one unit lower than on the list forms.
TEST(RecordTemplates, ThePhasesFormHasItsImageButtonsAboveTheGrid) {
    const DialogTemplate* d = FindDialog("FASI");
    ASSERT_NE(d, nullptr);
    ExpectForm(*d, 220, 350);
    for (int i = 0; i < 5; ++i) {
        const TemplateControl* b = Control(*d, 301 + i);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->cls, "TBTNBMP");
        EXPECT_EQ((std::vector<int>{b->x, b->y, b->cx, b->cy}), (std::vector<int>{10 + 20 * i, 5, 18, 18}));
    }
    const TemplateControl* grid = Control(*d, 101);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ((std::vector<int>{grid->x, grid->y, grid->cx, grid->cy}), (std::vector<int>{10, 25, 200, 290}));
    EXPECT_EQ(LineTop(*d), 350 - 27);
    ExpectButton(*d, 204, "&Elimina", 145);
    EXPECT_EQ(Control(*d, 205), nullptr);
}

// Each edit form: its size, its labels and fields (rows 20 units apart from 10, the label one unit
// lower), the line 27 units above the bottom and the two buttons.
TEST(RecordTemplates, EditFormsHaveTheirRowsTheLineAndTheButtons) {
    // An empty label places the control on the previous field's row, so the row counter does not
    // advance for it.
    struct Field {
        int id;
        const char* label;  // "" for a field on the row of the one before
        const char* cls;
        int x, width;
        bool right;
    };
    struct Edit {
        const char* name;
        int cx, cy;
        std::vector<Field> fields;
    };
    const Edit edits[] = {
        {"PRODUZIONE",
         225,
         120,
         {{101, "Data:", "EDIT", 55, 35, false},
          {102, "Produzione:", "EDIT", 55, 160, false},
          {103, "Terreno:", "EDIT", 55, 15, true},
          {104, "Vendita:", "EDIT", 55, 45, true}}},
        {"FASE", 210, 85, {{101, "Fase:", "EDIT", 40, 160, false}, {102, "Durata:", "EDIT", 40, 15, true}}},
        {"MAGMACC2",
         220,
         120,
         {{101, "Macchina:", "EDIT", 50, 160, false},
          {102, "Costo:", "EDIT", 50, 50, true},
          {103, "Valore:", "EDIT", 50, 50, true},
          {104, "Residuo:", "EDIT", 50, 50, true}}},
        {"MAGCONS2",
         220,
         120,
         {{101, "Materiale:", "EDIT", 50, 160, false},
          {102, "Giacenza:", "EDIT", 50, 35, true},
          {103, "Prezzo:", "EDIT", 50, 35, true},
          {104, "Scorta:", "EDIT", 50, 35, true}}},
        {"MAGPRIM2",
         220,
         120,
         {{101, "Materiale:", "EDIT", 50, 160, false},
          {102, "Giacenza:", "EDIT", 50, 40, true},
          {103, "Prezzo:", "EDIT", 50, 40, true},
          {104, "Scorta:", "EDIT", 50, 40, true}}},
        {"MACCHINA", 230, 70, {{101, "Macchina:", "COMBOBOX", 50, 170, false}}},
        {"MANOD", 215, 85, {{101, "Operaio:", "EDIT", 45, 160, false}, {102, "Prezzo:", "EDIT", 45, 35, true}}},
        {"MATCONS2",
         230,
         100,
         {{101, "Materiale:", "COMBOBOX", 50, 170, false},
          {102, "Quantità:", "EDIT", 50, 35, true},
          {103, "Prezzo:", "EDIT", 50, 35, true}}},
        {"MATPRIM2",
         230,
         100,
         {{101, "Materiale:", "COMBOBOX", 50, 170, false},
          {102, "Quantità:", "EDIT", 50, 40, true},
          {103, "Prezzo:", "EDIT", 50, 40, true}}},
        {"MATGUAS2",
         230,
         100,
         {{101, "Materiale:", "COMBOBOX", 50, 170, false},
          {102, "Quantità:", "EDIT", 50, 35, true},
          {103, "Prezzo:", "EDIT", 50, 35, true}}},
        {"RIPGUAS2",
         230,
         100,
         {{101, "Materiale:", "COMBOBOX", 50, 170, false},
          {102, "Quantità:", "EDIT", 50, 35, true},
          {103, "Prezzo:", "EDIT", 50, 35, true}}},
        {"GUASTO",
         220,
         85,
         {{101, "Intervento:", "EDIT", 50, 160, false},
          {102, "Prezzo:", "EDIT", 50, 45, true},
          {103, "", "BUTTON", 105, 40, false}}},
        {"CONTRIBUTO",
         220,
         85,
         {{101, "Contributo:", "EDIT", 50, 160, false}, {102, "Importo:", "EDIT", 50, 50, true}}},
        {"OFFICINA2", 220, 85, {{101, "Macchina:", "EDIT", 50, 160, false}, {102, "Valore:", "EDIT", 50, 50, true}}},
        {"RIPARAZ2",
         220,
         100,
         {{101, "Data:", "EDIT", 50, 35, false},
          {102, "Intervento:", "EDIT", 50, 160, false},
          {103, "Prezzo:", "EDIT", 50, 45, true},
          {104, "", "BUTTON", 105, 40, false}}},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        const DialogTemplate* d = FindDialog(e.name);
        ASSERT_NE(d, nullptr);
        ExpectForm(*d, e.cx, e.cy);
        EXPECT_EQ(d->caption, "");
        // Starts at −1 so that the first labelled field falls on row 0, at y 10. The fourth field
        // of PRODUZIONE, for example, lands on row 3, at y 70.
        int row = -1;
        for (const Field& f : e.fields) {
            if (*f.label) ++row;
            const TemplateControl* c = Control(*d, f.id);
            ASSERT_NE(c, nullptr) << f.id;
            EXPECT_EQ(c->cls, f.cls);
            EXPECT_EQ(c->x, f.x);
            EXPECT_EQ(c->cx, f.width);
            // The checkbox sits on the row of the field before it. Its y and label are not
            // checked, only its text, its left-text auto-checkbox style and its height of 12.
            if (std::string(f.cls) == "BUTTON") {
                EXPECT_EQ(c->text, "Esterno:");
                EXPECT_EQ(c->style & BS_TYPEMASK, DWORD(BS_AUTOCHECKBOX));
                EXPECT_TRUE(c->style & BS_LEFTTEXT);
                EXPECT_EQ(c->cy, 12);
                continue;
            }
            EXPECT_EQ(c->y, 10 + 20 * row);
            if (std::string(f.cls) == "COMBOBOX") {
                // A combo box's height includes its drop-down list, hence 60 rather than 13.
                EXPECT_EQ(c->cy, 60);
                // The low two style bits hold the combo box type, and CBS_DROPDOWNLIST sets both.
                EXPECT_EQ(c->style & 3, DWORD(CBS_DROPDOWNLIST));
                EXPECT_TRUE(c->style & WS_VSCROLL);
            } else {
                EXPECT_EQ(c->cy, 13);
                EXPECT_EQ(bool(c->style & ES_RIGHT), f.right);
            }
            bool labelled = false;
            for (const TemplateControl& l : d->controls)
                labelled |= l.cls == "STATIC" && l.text == f.label && l.x == 10 && l.y == c->y + 1 && l.cy == 10;
            EXPECT_TRUE(labelled) << f.label;
        }
        // The line sits 27 units above the bottom, so PRODUZIONE, which is 120 tall, has it at 93.
        EXPECT_EQ(LineTop(*d), e.cy - 27);
        ExpectButton(*d, 201, "&Conferma", 10);
        ExpectButton(*d, 202, "&Annulla", 55);
    }
}
