// The process-wide settings every layer runs under. They start with the values the start-up
// procedure applies (so code and tests that run without it behave as the running system), and
// the start-up procedure sets them again explicitly; other layers read them here.
#pragma once

#include <string>

namespace kolu {

struct Settings {
    std::string tableDriver = "DBFCDX";  // DBF tables with CDX compound indexes
    int lockScheme = 4;                  // the byte offsets of the shared-table locks
    std::string memoExtension = ".DBT";  // memo files keep the CDX driver's format under this name
    bool confirm = true;                 // leaving a full entry field needs an explicit key
    bool deletedInvisible = true;        // records marked deleted are skipped by every table operation
    bool upperFileNames = true;          // file names are upper-cased when a file is opened or created
    int printMargin = 5;                 // columns, for the text page grid
    // The zip archives' password, applied only when a caller asks for one (none does).
    std::string archivePassword = "Brun Velocity";
};

Settings& GlobalSettings();

// The date format is a text such as "dd/mm/yy": "dd", "mm", "yy" or "yyyy" (any case) stand for
// the day, the month and the year, every other character is written as it stands.
const std::string& DateFormat();
void SetDateFormat(std::string format);

// Four-digit years: switching them rewrites the year of the date format ("yy" <-> "yyyy").
bool Century();
void SetCentury(bool on);

// Two-digit years read as the first year at or after the epoch that ends in those digits:
// with 1980, 80-99 are 19xx and 00-79 are 20xx.
int Epoch();
void SetEpoch(int year);

}  // namespace kolu
