#include "runtime/validate.h"

#include <string>

#include "runtime/xbase.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLetter(char c) { return IsUpperLetter(c) || (c >= 'a' && c <= 'z'); }

}  // namespace

// The check character of the fiscal code: characters in even positions count their value, those in
// odd positions the ministerial table's value (a digit counts as the letter of the same value).
bool ISCOD(std::string_view text) {
    static const int odd[26] = {1,  0,  5,  7,  9,  13, 15, 17, 19, 21, 2,  4,  18,
                                20, 11, 3,  6,  8,  12, 14, 16, 10, 22, 25, 24, 23};
    std::string code = RTRIM(UPPER(text));
    if (code.size() != 16) return ISIVA(text);
    if (!IsUpperLetter(code[11]) || !IsUpperLetter(code[15])) return false;
    int sum = 0;
    for (int pos = 1; pos <= 15; ++pos) {
        char c = code[pos - 1];
        int v;
        if (IsUpperLetter(c)) v = c - 'A';
        else if (IsDigit(c)) v = c - '0';
        else return false;
        sum += pos % 2 == 0 ? v : odd[v];
    }
    return sum % 26 == code[15] - 'A';
}

// Only digits take part: the check is defined on them alone.
bool ISIVA(std::string_view text) {
    std::string vat = RTRIM(text);
    if (vat.size() != 11 || vat == "00000000000") return false;
    int sum = 0;
    for (int pos = 1; pos <= 11; ++pos)
        if (!IsDigit(vat[pos - 1])) return false;
    for (int pos = 1; pos <= 10; ++pos) {
        int v = vat[pos - 1] - '0';
        sum += pos % 2 == 1 ? v : (2 * v < 10 ? 2 * v : 2 * v - 9);
    }
    return (10 - sum % 10) % 10 == vat[10] - '0';
}

// ISO 7064 MOD 97-10 over the rearranged text, taken in pieces so the number never overflows.
// Only digits and upper-case letters take part: the check is defined on them alone.
bool ISIBAN(std::string_view text) {
    std::string iban = ALLTRIM(text);
    if (iban.size() != 27) return false;
    iban = iban.substr(4) + iban.substr(0, 4);
    std::string digits;
    for (char c : iban) {
        if (IsDigit(c)) digits += c;
        else if (IsUpperLetter(c)) digits += std::to_string(c - 55);
        else return false;
    }
    long remainder = 0;
    for (size_t i = 0; i < digits.size(); i += 8) {
        std::string piece = std::to_string(remainder) + digits.substr(i, 8);
        remainder = std::stol(piece) % 97;
    }
    return remainder == 1;
}

bool ISEMAIL(std::string_view text) {
    std::string mail = RTRIM(text);
    if (mail.find(' ') != std::string::npos) return false;
    if (!mail.empty() && mail.back() == '.') return false;
    if (text.find('.') == std::string_view::npos || text.find('@') == std::string_view::npos) return false;
    for (char c : mail) {
        if (c == '.' || c == '@' || c == '_' || c == '-' || c == '\'') continue;
        if (!IsLetter(c) && !IsDigit(c)) return false;
    }
    return true;
}

bool LFNFNAME(std::string_view text) {
    std::string name = UPPER(ALLTRIM(text));
    if (name.empty()) return false;
    if (name.find_first_of("\"*/:<>?\\|") != std::string::npos) return false;
    static const char* const reserved[] = {"NUL", "CON", "PRN", "AUX", "LPT1", "LPT2",
                                           "LPT3", "COM1", "COM2", "COM3", "COM4"};
    for (const char* r : reserved)
        if (name == r) return false;
    return true;
}
