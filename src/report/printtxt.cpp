// The text page grid (see printtxt.h). Measures come from the printer object every time; the
// current row and the line feed are the printer's (printer.h).
#include "report/printtxt.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/expr.h"
#include "platform/kit/dc.h"
#include "platform/kit/font.h"
#include "report/printer.h"
#include "runtime/numtext.h"
#include "runtime/settings.h"
#include "runtime/xbase.h"

namespace {

// chr(127) marks a paragraph end in wrapped lines: PRINTTXT removes it before printing a justified
// line and leaves that line unstretched.
constexpr char kParagraphEnd = char(127);

// std::lround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
int Round(double v) { return int(std::lround(v)); }

std::string Trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

std::string RTrimmed(const std::string& s) {
    size_t b = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(0, b + 1);
}

// A Nil becomes an empty text, so its header item prints nothing; other non-text values go through
// TRANSFORM with an empty picture.
std::string AsText(const kolu::Value& v) {
    if (v.isText()) return v.text();
    if (v.isNil()) return "";
    return TRANSFORM(v, "");
}

}  // namespace

int kolu::GridLine(const TPrinter* oPrn) {
    const int vr = oPrn ? oPrn->nVertRes() : 0;
    return vr ? Round(SETPROW() * 66 / vr) : 0;
}

void PRINTTXT(const std::vector<std::string>& aText, const kolu::Value& nCol, bool lRight, const kolu::Value& nLen,
              bool lCenter, TPrinter* oPrn, TFont* oFont, const kolu::Value& nClip, bool lJustify,
              const kolu::Value& nClrText, const kolu::Value& nClrBack) {
    // nCol 0 sets lContinue: the text goes to Say without any position or alignment set here.
    const bool lContinue = !nCol.isNil() && nCol.num() == 0;
    // 1 and 2 are the GDI background modes TRANSPARENT and OPAQUE.
    const int nBkMode = nClrBack.isNil() ? 1 : 2;
    const int nMargin = kolu::GlobalSettings().printMargin;
    // Grid column including the margin: nCol 10 with margin 5 gives column 15, so x = 15 x hr /
    // 80.
    const double col = (nCol.isNil() ? 0 : nCol.num()) + nMargin;
    const double hr = oPrn->nHorzRes(), vr = oPrn->nVertRes();
    if (SETPROW() == 0) SETPROW(2 * vr / 66);
    // The feed comes before the empty check, so a call with no text still advances PFEED lines.
    if (nCol.isNil()) SETPROW(SETPROW() + PFEED() * vr / 66);
    if (aText.empty()) return;
    std::string text;
    // Pieces are joined with single spaces.
    for (size_t i = 0; i < aText.size(); ++i) text += (i ? " " : "") + aText[i];
    text = O2A(text);
    const HDC out = oPrn->hDCOut;
    const COLORREF clr = nClrText.isNil() ? 0 : COLORREF(nClrText.num());
    COLORREF oldBk = 0;
    // The old background colour is kept and restored on both return paths.
    if (!nClrBack.isNil()) oldBk = SetBkColor(out, COLORREF(nClrBack.num()));
    if (lContinue) {
        oPrn->Say({}, {}, text, oFont, {}, clr, nBkMode);
        if (!nClrBack.isNil()) SetBkColor(out, oldBk);
        return;
    }
    const int y = Round(SETPROW());
    if (lRight) {
        const double len = nLen.isNil() ? double(text.size()) : nLen.num();
        // The text ends at col + len: nCol 48, margin 5, a 12-character text and hr 4800 give x =
        // 65 x 4800 / 80 = 3900.
        MoveToEx(out, Round((col + len) * hr / 80), y);
        SetTextAlign(out, TA_RIGHT | TA_UPDATECP);
    } else if (lCenter) {
        // Without nLen the text is centred on the page; with nLen it is centred on the span from
        // col to col + nLen.
        MoveToEx(out, nLen.isNil() ? Round(hr / 2) : Round((col + nLen.num() / 2) * hr / 80), y);
        SetTextAlign(out, TA_CENTER | TA_UPDATECP);
    } else if (lJustify) {
        MoveToEx(out, Round(col * hr / 80), y);
        SetTextAlign(out, TA_LEFT | TA_UPDATECP);
        text = Trimmed(text);
        // Blanks are counted after trimming, so only inner spaces receive the extra width.
        const int blanks = SPACES(text);
        if (!text.empty()) {
            if (text.back() == kParagraphEnd) {
                text.pop_back();
            } else if (blanks > 0) {
                const int width = oPrn->GetTextWidth(text, oFont);
                // The gap left to fill: with hr 4800, margin 5 and nCol 0, it is 4800 - 600 -
                // width. With nClip it is the clip width minus the text width.
                const double extra = nClip.isNil() ? hr - (nMargin + col) * hr / 80 - width : nClip.num() * hr / 80 - width;
                SetTextJustification(out, Round(extra), blanks);
            }
        }
    } else {
        MoveToEx(out, Round(col * hr / 80), y);
        SetTextAlign(out, TA_LEFT | TA_UPDATECP);
    }
    if (nClip.isNil()) {
        oPrn->Say({}, {}, text, oFont, {}, clr, nBkMode);
    } else {
        oPrn->Say(kolu::Value(SETPROW()), kolu::Value(col * hr / 80), text, oFont, kolu::Value(nClip.num() * hr / 80), clr,
                  nBkMode);
    }
    // GDI keeps the justification on the DC until it is reset, so later text would otherwise stay
    // stretched.
    if (lJustify) SetTextJustification(out, 0, 0);
    if (!nClrBack.isNil()) SetBkColor(out, oldBk);
}

// Gives the longest prefix that fits nWidth grid columns. It shrinks the text ten characters at a
// time until it fits. It then grows the prefix from the untrimmed cText one character at a time
// while the width still fits.
std::string PLEFT(const std::string& cText, double nWidth, TPrinter* oPrn, TFont* oFont) {
    const int max = Round(nWidth * oPrn->nHorzRes() / 80);
    std::string t = RTrimmed(cText);
    // The CRLF is kept in the piece so that AMEMOLINE can see the paragraph break.
    if (size_t crlf = t.find("\r\n"); crlf != std::string::npos) t = t.substr(0, crlf + 2);
    if (oPrn->GetTextWidth(t, oFont) <= max) return t;
    while (!t.empty() && oPrn->GetTextWidth(t, oFont) > max) t = t.substr(0, t.size() > 10 ? t.size() - 10 : 0);
    size_t n = t.size();
    while (n < cText.size() && oPrn->GetTextWidth(cText.substr(0, n + 1), oFont) <= max) ++n;
    return cText.substr(0, n);
}

std::vector<std::string> AMEMOLINE(const std::string& cText, const kolu::Value& nWidth, TPrinter* oPrn, TFont* oFont) {
    // With margin 5 the default width is 70 columns.
    const double width = nWidth.isNil() ? 80 - 2 * kolu::GlobalSettings().printMargin : nWidth.num();
    const std::string text = O2A(cText);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        std::string piece = PLEFT(text.substr(pos), width, oPrn, oFont);
        // A width narrower than one character would never move on: take the character.
        if (piece.empty()) piece = text.substr(pos, 1);
        // The line up to the CRLF ends a paragraph, and both of its characters are skipped.
        if (size_t crlf = piece.find("\r\n"); crlf != std::string::npos) {
            lines.push_back(piece.substr(0, crlf) + kParagraphEnd);
            pos += crlf + 2;
            continue;
        }
        pos += piece.size();
        // The piece ends at a word boundary, and the space that follows it is skipped.
        if (pos >= text.size() || text[pos] == ' ') {
            lines.push_back(piece);
            if (pos < text.size()) ++pos;
        } else if (size_t blank = piece.rfind(' '); blank != std::string::npos) {
            lines.push_back(piece.substr(0, blank));
            // The cut word goes back to the next line. For example, piece "abc de" followed by
            // 'f': the blank is at 3, the line is "abc" and pos moves back 2 to "de".
            pos -= piece.size() - (blank + 1);
        } else {
            // With no blank, the word is cut at the width.
            lines.push_back(piece);
        }
    }
    // The last line always closes a paragraph.
    if (!lines.empty() && (lines.back().empty() || lines.back().back() != kParagraphEnd)) lines.back() += kParagraphEnd;
    return lines;
}

// Puts the mark before each CR of a CRLF, keeping the CRLF, and also at the end: "a\r\nb" becomes
// "a", 127, "\r\nb", 127.
std::string MEMOADJ(const std::string& cText) {
    std::string out;
    for (size_t i = 0; i < cText.size(); ++i) {
        if (cText.compare(i, 2, "\r\n") == 0) out += kParagraphEnd;
        out += cText[i];
    }
    if (out.empty() || out.back() != kParagraphEnd) out += kParagraphEnd;
    return out;
}

int SPACES(const std::string& cText) { return int(std::count(cText.begin(), cText.end(), ' ')); }

void MEMOPRT(const std::string& cText, const std::string& cTitle, const std::vector<std::string>& aHeader, bool lFooter,
             bool lPreview) {
    std::unique_ptr<TPrinter> oPrn(TPrinter::New(cTitle, lPreview));
    std::unique_ptr<TFont> oFont(DeviceFont(oPrn->hDC, "Courier New", 10));
    try {
        oPrn->StartPage();
        // 254 columns is wider than the page's 80, so a line breaks only at a CRLF or at 254 x hr
        // / 80 device units.
        for (const std::string& line : AMEMOLINE(cText, kolu::Value(254.0), oPrn.get(), oFont.get())) {
            if (kolu::GridLine(oPrn.get()) >= 60) {
                if (lFooter) oPrn->SayFooter(oPrn.get(), oFont.get());
                oPrn->EndPage();
                SETPROW(0);
                oPrn->StartPage();
            }
            if (kolu::GridLine(oPrn.get()) == 0) {
                for (const std::string& h : aHeader) {
                    std::vector<std::string> items;
                    if (!h.empty()) {
                        // Header texts come from the caller's data: never more than the sandbox allows.
                        if (auto e = kolu::db::Compile(h, kolu::db::EvalMode::Sandboxed))
                            for (const kolu::Value& v : e->evaluateList()) items.push_back(AsText(v));
                    }
                    // An empty or uncompiled header still feeds a line, because nCol is Nil.
                    PRINTTXT(items, {}, false, {}, false, oPrn.get(), oFont.get());
                }
            }
            PRINTTXT({line}, {}, false, {}, false, oPrn.get(), oFont.get());
        }
        if (lFooter) oPrn->SayFooter(oPrn.get(), oFont.get());
        oPrn->EndPage();
        SETPROW(0);
        if (lPreview) oPrn->Preview();
        else oPrn->End();
    } catch (...) {
        // The row is reset so that the next job starts on a fresh page; the exception then
        // propagates.
        oPrn->Abandon();
        SETPROW(0);
        throw;
    }
}

// ---- the printer object's page header and footer, drawn on the text grid ----

void TPrinter::SayHeader(const std::string& cTitle, TPrinter* oPrn, TFont* oFont, bool lPageOnly) {
    if (!hDC || lCancel) return;
    const int nMargin = kolu::GlobalSettings().printMargin;
    const double nRow = SETPROW();
    // Margin and row are saved, and the margin is forced to 1 while the header is drawn; both are
    // restored at the end.
    kolu::GlobalSettings().printMargin = 1;
    if (!lPageOnly) {
        SETPROW(0.01);
        PRINTTXT({cTitle}, {}, false, {}, false, oPrn, oFont);
        const kolu::Date today = DATE();
        SETPROW(0.01);
        PRINTTXT({today.empty() ? std::string(8, ' ') : DTOC(today)}, {}, false, {}, true, oPrn, oFont);
    }
    SETPROW(0.01);
    // The page number is right-aligned to end at grid column 79 (78 + margin 1).
    PRINTTXT({"PAG. " + std::to_string(nPage)}, {}, true, kolu::Value(78.0), false, oPrn, oFont);
    kolu::GlobalSettings().printMargin = nMargin;
    SETPROW(nRow);
}

void TPrinter::SayFooter(TPrinter* oPrn, TFont* oFont) {
    if (!hDC || lCancel) return;
    const double nRow = SETPROW();
    SETPROW(63.0 * oPrn->nVertRes() / 66);
    PRINTTXT({"- " + std::to_string(nPage) + " -"}, {}, false, {}, true, oPrn, oFont);
    SETPROW(nRow);
}
