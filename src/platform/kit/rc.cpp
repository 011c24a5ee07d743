// Reading DIALOG statements of a resource script, the published syntax:
//
//   name DIALOG[EX] [options] x, y, cx, cy
//   STYLE expr | CAPTION "text" | FONT size, "face" [, ...] | EXSTYLE expr | CLASS | MENU ...
//   BEGIN (or {)
//     LTEXT|RTEXT|CTEXT|PUSHBUTTON|DEFPUSHBUTTON|CHECKBOX|AUTOCHECKBOX|RADIOBUTTON|AUTORADIOBUTTON|
//     GROUPBOX  "text", id, x, y, cx, cy [, style [, exstyle]]
//     EDITTEXT|COMBOBOX|LISTBOX|SCROLLBAR  id, x, y, cx, cy [, style [, exstyle]]
//     ICON "name", id, x, y [, cx, cy [, style]]
//     CONTROL "text", id, "class"|CLASSWORD, style, x, y, cx, cy [, exstyle]
//   END (or })
//
// A style expression combines names and numbers with "|" and removes with "NOT". The rest of a
// script (other resources, preprocessor lines, comments) is skipped. Scripts are UTF-8 on disk;
// texts become Windows-1252.
#include <cstring>
#include <map>
#include <stdexcept>

#include "platform/kit/dialog.h"
#include "platform/kit/resources.h"
#include "runtime/cp1252.h"

namespace kolu::kit {

namespace {

// Style names are looked up after Upper, so a script may write them in any case; a name missing
// here is accepted only when it starts with a digit or '-' (a number), otherwise StyleExpr fails
// with "unknown style". WS_OVERLAPPED and SBS_HORZ add no bits, and BS_RIGHTBUTTON shares
// BS_LEFTTEXT's bit.
const std::map<std::string, DWORD>& Names() {
    // Built once, on the first lookup, and kept for the process's life.
    static const std::map<std::string, DWORD> names = {
        {"WS_OVERLAPPED", 0}, {"WS_POPUP", WS_POPUP}, {"WS_CHILD", WS_CHILD}, {"WS_MINIMIZE", WS_MINIMIZE},
        {"WS_VISIBLE", WS_VISIBLE}, {"WS_DISABLED", WS_DISABLED}, {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
        {"WS_CLIPCHILDREN", WS_CLIPCHILDREN}, {"WS_MAXIMIZE", WS_MAXIMIZE}, {"WS_CAPTION", WS_CAPTION},
        {"WS_BORDER", WS_BORDER}, {"WS_DLGFRAME", WS_DLGFRAME}, {"WS_VSCROLL", WS_VSCROLL}, {"WS_HSCROLL", WS_HSCROLL},
        {"WS_SYSMENU", WS_SYSMENU}, {"WS_THICKFRAME", WS_THICKFRAME}, {"WS_GROUP", WS_GROUP}, {"WS_TABSTOP", WS_TABSTOP},
        {"WS_MINIMIZEBOX", WS_MINIMIZEBOX}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX}, {"WS_OVERLAPPEDWINDOW", WS_OVERLAPPEDWINDOW},
        {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE}, {"WS_EX_STATICEDGE", 0x20000}, {"WS_EX_TRANSPARENT", 0x20},
        {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_SETFONT", DS_SETFONT}, {"DS_CENTER", DS_CENTER}, {"DS_3DLOOK", 4},
        {"DS_FIXEDSYS", 8}, {"DS_SHELLFONT", 0x48}, {"DS_CONTEXTHELP", 0x2000},
        {"ES_LEFT", ES_LEFT}, {"ES_CENTER", ES_CENTER}, {"ES_RIGHT", ES_RIGHT}, {"ES_MULTILINE", ES_MULTILINE},
        {"ES_UPPERCASE", ES_UPPERCASE}, {"ES_LOWERCASE", ES_LOWERCASE}, {"ES_PASSWORD", ES_PASSWORD},
        {"ES_AUTOVSCROLL", ES_AUTOVSCROLL}, {"ES_AUTOHSCROLL", ES_AUTOHSCROLL}, {"ES_NOHIDESEL", ES_NOHIDESEL},
        {"ES_READONLY", ES_READONLY}, {"ES_WANTRETURN", ES_WANTRETURN}, {"ES_NUMBER", ES_NUMBER},
        {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON}, {"BS_CHECKBOX", BS_CHECKBOX},
        {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"BS_RADIOBUTTON", BS_RADIOBUTTON}, {"BS_3STATE", BS_3STATE},
        {"BS_AUTO3STATE", BS_AUTO3STATE}, {"BS_GROUPBOX", BS_GROUPBOX}, {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
        {"BS_OWNERDRAW", BS_OWNERDRAW}, {"BS_LEFTTEXT", BS_LEFTTEXT}, {"BS_RIGHTBUTTON", BS_LEFTTEXT},
        {"BS_BITMAP", 0x80}, {"BS_FLAT", 0x8000}, {"BS_CENTER", 0x300}, {"BS_LEFT", 0x100}, {"BS_RIGHT", 0x200},
        {"SS_LEFT", SS_LEFT}, {"SS_CENTER", SS_CENTER}, {"SS_RIGHT", SS_RIGHT}, {"SS_ICON", SS_ICON},
        {"SS_BLACKRECT", SS_BLACKRECT}, {"SS_GRAYRECT", SS_GRAYRECT}, {"SS_BLACKFRAME", SS_BLACKFRAME},
        {"SS_GRAYFRAME", SS_GRAYFRAME}, {"SS_NOPREFIX", SS_NOPREFIX}, {"SS_BITMAP", SS_BITMAP},
        {"SS_ETCHEDHORZ", SS_ETCHEDHORZ}, {"SS_SUNKEN", SS_SUNKEN}, {"SS_CENTERIMAGE", 0x200}, {"SS_NOTIFY", 0x100},
        {"SS_LEFTNOWORDWRAP", 0xC}, {"SS_WHITERECT", 6}, {"SS_ETCHEDFRAME", 0x12},
        {"CBS_SIMPLE", CBS_SIMPLE}, {"CBS_DROPDOWN", CBS_DROPDOWN}, {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
        {"CBS_AUTOHSCROLL", CBS_AUTOHSCROLL}, {"CBS_SORT", CBS_SORT}, {"CBS_HASSTRINGS", 0x200},
        {"CBS_NOINTEGRALHEIGHT", 0x400}, {"CBS_DISABLENOSCROLL", 0x800}, {"CBS_OWNERDRAWFIXED", 0x10},
        {"SBS_HORZ", 0}, {"SBS_VERT", 1}, {"LBS_NOTIFY", 1}, {"LBS_SORT", 2}, {"LBS_STANDARD", 0xA00003},
        {"PBS_SMOOTH", 1}, {"PBS_VERTICAL", 4},
    };
    return names;
}

// Splits a script into tokens on demand, counting lines for Fail's messages and recording #define
// lines it skips over so that Number can resolve names.
class Lexer {
public:
    // Holds only a view, so the script's text must outlive the lexer.
    explicit Lexer(std::string_view s) : s_(s) {}
    // 1-based; raised for each newline crossed by Skip, inside a block comment or inside a string.
    int line = 1;

    // Skips blanks, comments and preprocessor lines.
    void Skip() {
        // Loops because blanks, comments and # lines can follow one another in any order.
        for (;;) {
            while (pos_ < s_.size() && std::isspace((unsigned char)s_[pos_])) {
                if (s_[pos_] == '\n') ++line;
                ++pos_;
            }
            // A line comment and a # line both end before their newline, which the blank loop then
            // counts; both go to Define, which acts only on text starting with "#define".
            if (Starts("//") || AtLineStart('#')) {
                size_t start = pos_;
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
                Define(s_.substr(start, pos_ - start));
                continue;
            }
            if (Starts("/*")) {
                size_t end = s_.find("*/", pos_ + 2);
                for (size_t i = pos_; i < std::min(end, s_.size()); ++i)
                    if (s_[i] == '\n') ++line;
                pos_ = end == std::string_view::npos ? s_.size() : end + 2;
                continue;
            }
            return;
        }
    }
    bool AtEnd() {
        // Skipping first means trailing comments or # lines count as the end, not as content.
        Skip();
        return pos_ >= s_.size();
    }
    // The next token: a word, a number, a string (quotes removed, "" and \" unescaped) or a
    // punctuation character.
    std::string Next(bool* isString = nullptr) {
        Skip();
        if (isString) *isString = false;
        // At the end of the input every later Next returns "", which Number reports as "number
        // expected".
        if (pos_ >= s_.size()) return "";
        char c = s_[pos_];
        if (c == '"') {
            if (isString) *isString = true;
            std::string out;
            ++pos_;
            while (pos_ < s_.size()) {
                char d = s_[pos_++];
                if (d == '"') {
                    // A doubled quote inside a string gives one quote character, e.g. "a""b" reads
                    // as a"b.
                    if (pos_ < s_.size() && s_[pos_] == '"') {
                        out += '"';
                        ++pos_;
                        continue;
                    }
                    break;
                }
                if (d == '\\' && pos_ < s_.size()) {
                    char e = s_[pos_++];
                    out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                    continue;
                }
                if (d == '\n') ++line;
                out += d;
            }
            return out;
        }
        // A token may start with '-' or '+' but not continue with them, so "-1" and "0x10L" are
        // single tokens while '.' may appear inside (1.5); a lone "+" is returned as a
        // one-character word.
        if (std::isalnum((unsigned char)c) || c == '_' || c == '-' || c == '+') {
            size_t start = pos_++;
            while (pos_ < s_.size() && (std::isalnum((unsigned char)s_[pos_]) || s_[pos_] == '_' || s_[pos_] == '.')) ++pos_;
            return std::string(s_.substr(start, pos_ - start));
        }
        // Anything else, such as ',', '|', '(' or '{', is a one-character token.
        ++pos_;
        return std::string(1, c);
    }
    // Restores position and line so the token can be read again; a #define met while skipping is
    // still recorded, which repeats harmlessly on the real read.
    std::string Peek() {
        size_t save = pos_;
        int saveLine = line;
        std::string t = Next();
        pos_ = save;
        line = saveLine;
        return t;
    }
    // "#define NAME value": the name stands for the value in later numbers.
    void Define(std::string_view line) {
        // substr clamps, so a short line simply fails the comparison.
        if (line.substr(0, 7) != "#define") return;
        std::string rest(line.substr(7));
        size_t a = rest.find_first_not_of(" \t");
        if (a == std::string::npos) return;
        size_t b = rest.find_first_of(" \t", a);
        // A #define with a name but no value, or with neither, is ignored.
        if (b == std::string::npos) return;
        size_t c = rest.find_first_not_of(" \t", b);
        if (c == std::string::npos) return;
        // The value stops at a blank, tab, CR or '/', so "#define IDC_OK 101 // ok" maps IDC_OK to
        // "101".
        size_t d = rest.find_first_of(" \t\r/", c);
        defines[rest.substr(a, b - a)] = rest.substr(c, d == std::string::npos ? std::string::npos : d - c);
    }
    // A later #define of the same name overwrites the earlier one; values are stored as raw text
    // and resolved by Number one level deep.
    std::map<std::string, std::string> defines;
    // The rest of the current line (for statements that are skipped).
    void SkipLine() {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
    }

private:
    bool Starts(const char* p) const { return s_.substr(pos_, std::strlen(p)) == p; }
    // '#' starts a preprocessor line only when nothing but spaces or tabs stand before it on its
    // line; elsewhere it is an ordinary punctuation token.
    bool AtLineStart(char c) const {
        if (pos_ >= s_.size() || s_[pos_] != c) return false;
        size_t i = pos_;
        while (i > 0 && (s_[i - 1] == ' ' || s_[i - 1] == '\t')) --i;
        return i == 0 || s_[i - 1] == '\n';
    }
    std::string_view s_;
    size_t pos_ = 0;
};

// Per byte through toupper, so ASCII letters change as in the C locale.
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper((unsigned char)c));
    return s;
}

// The exception leaves ParseDialogs at once, so a bad script yields no dialogs at all, not a
// partial list.
[[noreturn]] void Fail(const Lexer& lx, const std::string& what) {
    throw std::runtime_error("resource script line " + std::to_string(lx.line) + ": " + what);
}

// Base 0 lets stol read 0x hex and leading-zero octal ("010" is 8); anything after the digits must
// begin with L, so "10L" gives 10.
long Number(const Lexer& lx, const std::string& tIn) {
    std::string t = tIn;
    // One level of substitution: a define whose value is another define's name fails as a bad
    // number.
    if (auto it = lx.defines.find(t); it != lx.defines.end()) t = it->second;
    if (t.empty()) Fail(lx, "number expected");
    try {
        size_t used = 0;
        long v = std::stol(t, &used, 0);
        if (used < t.size() && std::toupper((unsigned char)t[used]) != 'L') Fail(lx, "bad number " + t);
        return v;
    } catch (const std::logic_error&) {
        Fail(lx, "bad number " + t);
    }
}

// An expression of names and numbers joined by "|" (and "+"), with NOT removing bits; stops
// before a "," or a line that starts the next statement.
void StyleExpr(Lexer& lx, DWORD& add, DWORD& remove) {
    bool negate = false;
    for (;;) {
        std::string t = lx.Next();
        // A parenthesis read where a term is expected is skipped, so it does not group terms.
        if (t == "(" || t == ")") continue;
        // NOT applies to the single term that follows it; negate is reset after that term.
        if (Upper(t) == "NOT") {
            negate = true;
            continue;
        }
        DWORD v = 0;
        auto it = Names().find(Upper(t));
        if (it != Names().end()) v = it->second;
        else if (!t.empty() && (std::isdigit((unsigned char)t[0]) || t[0] == '-')) v = DWORD(Number(lx, t));
        else Fail(lx, "unknown style " + t);
        if (negate) remove |= v;
        else add |= v;
        negate = false;
        // The expression ends at the first token that is not "|" or "+", which is left unread for
        // the caller.
        std::string p = lx.Peek();
        if (p == "|" || p == "+") {
            lx.Next();
            continue;
        }
        return;
    }
}

// The comma is optional, so arguments separated only by blanks parse the same way.
void Comma(Lexer& lx) {
    if (lx.Peek() == ",") lx.Next();
}

int Int(Lexer& lx) {
    Comma(lx);
    std::string t = lx.Next();
    return int(Number(lx, t));
}

std::string Text(Lexer& lx) {
    Comma(lx);
    bool str = false;
    std::string t = lx.Next(&str);
    // A bare word or number in place of the text is returned unconverted.
    if (!str) {
        // An ordinal or an id in place of the text (ICON 1, ...).
        return t;
    }
    return Utf8ToCp1252(t);
}

// Without a leading comma nothing is read and both masks stay as they were.
bool OptionalStyle(Lexer& lx, DWORD& add, DWORD& remove) {
    if (lx.Peek() != ",") return false;
    lx.Next();
    StyleExpr(lx, add, remove);
    return true;
}

TemplateControl Control(Lexer& lx, const std::string& kw) {
    TemplateControl c;
    // Every control starts as a visible child; the script's NOT terms apply to these base bits and
    // to the keyword's defaults alike, so NOT WS_VISIBLE or NOT WS_TABSTOP removes them.
    DWORD base = WS_CHILD | WS_VISIBLE, add = 0, remove = 0;
    auto common = [&](const char* cls, DWORD def, bool hasText) {
        c.cls = cls;
        if (hasText) c.text = Text(lx);
        c.id = Int(lx);
        c.x = Int(lx);
        c.y = Int(lx);
        c.cx = Int(lx);
        c.cy = Int(lx);
        OptionalStyle(lx, add, remove);
        DWORD ex = 0, exr = 0;
        OptionalStyle(lx, ex, exr);
        // Of the extended style only WS_EX_CLIENTEDGE is kept, as WS_BORDER, and it is added after
        // removal: EDITTEXT 101, 5, 5, 50, 12, NOT WS_BORDER, WS_EX_CLIENTEDGE still gets
        // WS_BORDER.
        c.style = ((base | def | add) & ~remove) | (ex & WS_EX_CLIENTEDGE ? WS_BORDER : 0);
    };
    // Each statement maps to a class and its default bits; for LISTBOX the 1 is the bit Names
    // gives LBS_NOTIFY.
    if (kw == "LTEXT") common("STATIC", SS_LEFT | WS_GROUP, true);
    else if (kw == "RTEXT") common("STATIC", SS_RIGHT | WS_GROUP, true);
    else if (kw == "CTEXT") common("STATIC", SS_CENTER | WS_GROUP, true);
    else if (kw == "PUSHBUTTON") common("BUTTON", BS_PUSHBUTTON | WS_TABSTOP, true);
    else if (kw == "DEFPUSHBUTTON") common("BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, true);
    else if (kw == "CHECKBOX") common("BUTTON", BS_CHECKBOX | WS_TABSTOP, true);
    else if (kw == "AUTOCHECKBOX") common("BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, true);
    else if (kw == "RADIOBUTTON") common("BUTTON", BS_RADIOBUTTON, true);
    else if (kw == "AUTORADIOBUTTON") common("BUTTON", BS_AUTORADIOBUTTON, true);
    else if (kw == "STATE3" || kw == "AUTO3STATE") common("BUTTON", (kw == "STATE3" ? BS_3STATE : BS_AUTO3STATE) | WS_TABSTOP, true);
    else if (kw == "GROUPBOX") common("BUTTON", BS_GROUPBOX, true);
    else if (kw == "EDITTEXT") common("EDIT", ES_LEFT | WS_BORDER | WS_TABSTOP, false);
    else if (kw == "COMBOBOX") common("COMBOBOX", CBS_SIMPLE | WS_TABSTOP, false);
    else if (kw == "LISTBOX") common("LISTBOX", 1 | WS_BORDER, false);
    else if (kw == "SCROLLBAR") common("SCROLLBAR", 0, false);
    else if (kw == "ICON") {
        c.cls = "STATIC";
        c.text = Text(lx);
        c.id = Int(lx);
        c.x = Int(lx);
        c.y = Int(lx);
        // Width and height are optional; a style can follow only when they are present, and ICON
        // takes no extended style.
        if (lx.Peek() == ",") {
            c.cx = Int(lx);
            c.cy = Int(lx);
            OptionalStyle(lx, add, remove);
        }
        c.style = (base | SS_ICON | add) & ~remove;
    } else if (kw == "CONTROL") {
        c.text = Text(lx);
        c.id = Int(lx);
        Comma(lx);
        bool str = false;
        std::string cls = lx.Next(&str);
        static const std::map<std::string, std::string> words = {{"BUTTON", "BUTTON"}, {"EDIT", "EDIT"}, {"STATIC", "STATIC"},
                                                                  {"LISTBOX", "LISTBOX"}, {"SCROLLBAR", "SCROLLBAR"}, {"COMBOBOX", "COMBOBOX"}};
        // A quoted class is taken as written (any name, then upper-cased); a bare class must be
        // one of the six words.
        if (!str) {
            auto it = words.find(Upper(cls));
            if (it == words.end()) Fail(lx, "unknown control class " + cls);
            cls = it->second;
        }
        c.cls = Upper(Utf8ToCp1252(cls));
        Comma(lx);
        StyleExpr(lx, add, remove);
        c.x = Int(lx);
        c.y = Int(lx);
        c.cx = Int(lx);
        c.cy = Int(lx);
        DWORD ex = 0, exr = 0;
        OptionalStyle(lx, ex, exr);
        c.style = ((base | add) & ~remove) | (ex & WS_EX_CLIENTEDGE ? WS_BORDER : 0);
    } else {
        Fail(lx, "unknown control statement " + kw);
    }
    // 0xFFFF and -1 both end up as id -1.
    if (c.id == 0xFFFF) c.id = -1;
    return c;
}

}  // namespace

// Reads the script token by token, skipping everything until a non-string token followed by DIALOG
// or DIALOGEX; blocks of other resources are walked through as ordinary tokens.
std::vector<DialogTemplate> ParseDialogs(std::string_view script) {
    std::vector<DialogTemplate> out;
    Lexer lx(script);
    std::string prev;
    while (!lx.AtEnd()) {
        bool str = false;
        std::string t = lx.Next(&str);
        std::string kw = Upper(lx.Peek());
        // A quoted name is not taken as a dialog name; the loop only consumes the one token.
        if (str || (kw != "DIALOG" && kw != "DIALOGEX")) {
            continue;
        }
        lx.Next();
        DialogTemplate d;
        // Names are kept upper-case so FindDialog's lookup ignores case.
        d.name = Upper(Utf8ToCp1252(t));
        // Memory options before the coordinates.
        while (!lx.AtEnd()) {
            std::string p = Upper(lx.Peek());
            if (p == "DISCARDABLE" || p == "MOVEABLE" || p == "PURE" || p == "PRELOAD" || p == "LOADONCALL" ||
                p == "FIXED" || p == "IMPURE")
                lx.Next();
            else
                break;
        }
        d.x = Int(lx);
        d.y = Int(lx);
        d.cx = Int(lx);
        d.cy = Int(lx);
        // The fifth number is read and dropped whether the statement is DIALOG or DIALOGEX.
        if (lx.Peek() == ",") Int(lx);  // DIALOGEX help id
        for (;;) {
            if (lx.AtEnd()) Fail(lx, "dialog " + d.name + " has no BEGIN");
            std::string s = Upper(lx.Next());
            if (s == "BEGIN" || s == "{") break;
            if (s == "STYLE") {
                DWORD a = 0, r = 0;
                StyleExpr(lx, a, r);
                // The last STYLE statement wins; NOT cancels bits only within its own expression,
                // since it starts from zero.
                d.style = a & ~r;
            } else if (s == "EXSTYLE") {
                DWORD a = 0, r = 0;
                // Parsed only to consume it; the result is discarded.
                StyleExpr(lx, a, r);
            } else if (s == "CAPTION") {
                d.caption = Text(lx);
            } else if (s == "FONT") {
                d.fontSize = Int(lx);
                d.fontFace = Text(lx);
                // Weight, italic and charset after the face are skipped with the rest of the line.
                lx.SkipLine();
            } else if (s == "MENU" || s == "CLASS" || s == "LANGUAGE" || s == "CHARACTERISTICS" || s == "VERSION") {
                lx.SkipLine();
            } else {
                // Any other keyword before BEGIN stops the whole parse.
                Fail(lx, "unexpected " + s + " in dialog " + d.name);
            }
        }
        for (;;) {
            if (lx.AtEnd()) Fail(lx, "dialog " + d.name + " has no END");
            std::string s = Upper(lx.Next());
            if (s == "END" || s == "}") break;
            // Each line up to END must be a control statement, so Control rejects anything else, a
            // nested BEGIN included.
            d.controls.push_back(Control(lx, s));
        }
        out.push_back(std::move(d));
    }
    return out;
}

// Keeps all dialogs read so far in a static list; seen counts the resources already read, and
// entries before it are not looked at again.
const DialogTemplate* FindDialog(const std::string& cName) {
    static std::vector<DialogTemplate> all;
    static size_t seen = 0;
    // Scripts registered since the last look are read once.
    const std::vector<Resource>& res = AllResources();
    // seen advances only after a script parses, so a script that throws is read again, and throws
    // again, at the next call.
    for (; seen < res.size(); ++seen) {
        if (res[seen].ext != "RC" && res[seen].ext != "DLG") continue;
        std::vector<DialogTemplate> d = ParseDialogs(res[seen].data);
        all.insert(all.end(), d.begin(), d.end());
    }
    std::string u = Upper(cName);
    // Searching from the back makes a later dialog of the same name, in the same or a later
    // script, win.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->name == u) return &*it;
    return nullptr;
}

// MulDiv(units, base, 4) and MulDiv(units, base, 8), rounded as MulDiv rounds.
int DluToPixelX(int units, int baseX) { return int((long(units) * baseX * 2 + 4) / 8); }
// Both divide with half rounded up for non-negative units: X units 5, base 7 gives (70 + 4) / 8 =
// 9 (35/4 = 8.75); Y units 9, base 13 gives (234 + 8) / 16 = 15 (117/8 = 14.625).
int DluToPixelY(int units, int baseY) { return int((long(units) * baseY * 2 + 8) / 16); }

}  // namespace kolu::kit
