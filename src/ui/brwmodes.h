// The list grid's array and record-set modes: the skippers that move the current element or row
// for the grid's bSkip. (The grid's SetArray and SetADO plug them in.)
#pragma once

#include "platform/kit/recordset.h"
#include "runtime/value.h"

// Moves the index (from 1) of an array by n, kept within 1 .. the array's length (1 for an empty
// array); returns how far it really moved.
int ARRAYSKIPPER(const kolu::Value& aArray, int& nIndex, int n);

// Moves the record set by n rows; an error that the move raises is swallowed, and a set that fell
// off either end is put back on its last or first row. Returns how far it really moved.
long ADOSKIPPER(kolu::kit::RecordSet& oRs, long n);
