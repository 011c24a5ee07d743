/*
 * Keeps the date format and the epoch in file-local variables and the settings object in a
 * function-local static created on first use. Century and SetCentury both work on the first run of
 * year letters in whatever format SetDateFormat last stored, so changing the format can change the
 * century setting.
 */
#include "runtime/settings.h"

#include <cctype>

namespace kolu {

namespace {
std::string dateFormat = "dd/mm/yyyy";
int epoch = 1980;

// Position and length of the run of 'y' in the date format; length 0 when none.
void YearRun(const std::string& f, size_t& at, size_t& len) {
    at = len = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(f[i])) != 'y') continue;
        at = i;
        while (i < f.size() && std::tolower(static_cast<unsigned char>(f[i])) == 'y') ++i;
        len = i - at;
        return;
    }
}
}  // namespace

Settings& GlobalSettings() {
    static Settings settings;
    return settings;
}

const std::string& DateFormat() { return dateFormat; }
void SetDateFormat(std::string format) { dateFormat = std::move(format); }

bool Century() {
    size_t at, len;
    YearRun(dateFormat, at, len);
    return len >= 4;
}

void SetCentury(bool on) {
    size_t at, len;
    YearRun(dateFormat, at, len);
    if (len == 0) return;
    char y = dateFormat[at];
    // Keeps the run's first letter and its case, so "dd/mm/YY" becomes "dd/mm/YYYY" when switched
    // on. A run of three letters becomes four or two.
    dateFormat.replace(at, len, on ? 4 : 2, y);
}

int Epoch() { return epoch; }
void SetEpoch(int year) { epoch = year; }

}  // namespace kolu
