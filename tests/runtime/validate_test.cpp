/*
 * Checks the validators for Italian fiscal codes, VAT numbers, IBANs, e-mail addresses and file
 * names against tables of inputs and expected verdicts. Trailing blanks are ignored by each
 * validator shown here. Some cases mark where a validator is looser than its name suggests.
 */
#include <gtest/gtest.h>

#include "runtime/validate.h"

// ISCOD upper-cases the text, drops trailing blanks and checks the final check letter and the
// letter expected at the twelfth place. An 11-character input is judged as a VAT number instead.
TEST(Validators, FiscalCodeAndVatNumber) {
    struct Case { const char* text; bool expected; } cases[] = {
        {"RSSMRA85T10A562S", true},
        {"rssmra85t10a562s", true},          // upper-cased first
        {"RSSMRA85T10A562S   ", true},       // trailing blanks do not count
        {"RSSMRA85T10A562T", false},         // wrong check letter
        {"RSSMRA85T105562S", false},         // twelfth character a digit
        {"RSSMRA85T10A56-S", false},
        {"12345678903", true},               // eleven characters: a VAT number
        {"12345678904", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ISCOD(c.text), c.expected) << c.text;

    // ISIVA needs exactly 11 digits after trimming trailing blanks, the last being a check digit.
    // All zeros is rejected even though its check digit would match.
    struct Vat { const char* text; bool expected; } vats[] = {
        {"12345678903", true}, {"12345678903  ", true}, {"00000000000", false},  // check digit 0 would fit
        {"12345678904", false}, {"1234567890", false}, {"123456789031", false}, {"1234567890A", false},
        {"1234 678903", false},
    };
    for (const Vat& c : vats) EXPECT_EQ(ISIVA(c.text), c.expected) << c.text;
}

// Blanks around the code are trimmed, but lower case and inner blanks fail. Only the Italian
// length passes, so a German IBAN with a correct checksum is rejected. The check catches a single
// changed digit and a swap of two digits.
TEST(Validators, Iban) {
    struct Case { const char* text; bool expected; } cases[] = {
        {"IT60X0542811101000000123456", true},
        {"   IT60X0542811101000000123456  ", true},
        {"IT60X0542811101000000123457", false},   // one digit changed
        {"IT60X0542811101000000123465", false},   // two digits swapped
        {"DE89370400440532013000", false},        // valid, but another country's length
        {"it60x0542811101000000123456", false},
        {"IT60 X054 2811 1010 0000 0123", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ISIBAN(c.text), c.expected) << c.text;
}

// The address may end in blanks but not start with one or hold one inside. "+" and non-ASCII
// letters fail, while '\'', '_', '-' and '.' pass.
TEST(Validators, EmailAndFileName) {
    struct Case { const char* text; bool expected; } mails[] = {
        {"mario.rossi@example.it", true}, {"mario.rossi@example.it   ", true}, {"o'neil_x-y@a.b", true},
        {"mario@example.", false}, {"mario rossi@example.it", false}, {" mario@example.it", false},
        {"mario@example", false}, {"mario.example.it", false}, {"mariò@example.it", false},
        {"a.b@c@d", true},  // the number and order of "@" and "." are not checked
        {"ma+rio@example.it", false},
    };
    for (const Case& c : mails) EXPECT_EQ(ISEMAIL(c.text), c.expected) << c.text;

    struct Name { const char* text; bool expected; } names[] = {
        {"RELAZIONE 2024.TXT", true}, {"  dati  ", true}, {"", false}, {"   ", false}, {"aux", false},
        {"AUX", false}, {"CON.TXT", true}, {"LPT4", true}, {"a:b", false}, {"a*b", false}, {"a/b", false},
        {"a\\b", false}, {"a\"b", false}, {"a<b", false}, {"a>b", false}, {"a?b", false}, {"a|b", false},
    };
    for (const Name& c : names) EXPECT_EQ(LFNFNAME(c.text), c.expected) << c.text;
}
