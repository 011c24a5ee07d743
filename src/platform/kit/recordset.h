// Record sets: the rows of a query with one current row, as the list grid's record-set mode moves
// through them (the members it uses: RecordCount, MoveFirst, MoveLast, Move, EOF, BOF,
// AbsolutePosition). Positions count from 1; before the first row the set is at BOF, after the
// last at EOF (an empty set is at both). Moving further out than BOF or EOF raises an error object
// with GenCode 1001 (EG_OLEEXCEPTION) and leaves the set where it was.
//
// EOF and BOF are C library macros, so the members are Eof() and Bof().
#pragma once

#include <memory>
#include <string>

#include "runtime/value.h"

namespace kolu::kit {

class RecordSet {
public:
    virtual ~RecordSet() = default;
    virtual long RecordCount() = 0;
    virtual void MoveFirst() = 0;
    virtual void MoveLast() = 0;
    virtual void Move(long n) = 0;
    virtual bool Eof() = 0;
    virtual bool Bof() = 0;
    // 1 .. RecordCount on a row; -2 at BOF, -3 at EOF (the automation values), -1 when empty.
    virtual long AbsolutePosition() = 0;
    // The current row's column (from 0): texts in Windows-1252, numbers, dates; Nil off a row.
    virtual Value Field(int n) = 0;
};

// The record set of an SQL query on an SQLite database file (a Windows path), read-only. A query
// that cannot be run raises the 1001 error object with the database's message and gives nullptr.
std::unique_ptr<RecordSet> OpenSqliteQuery(const std::string& cDatabase, const std::string& cQuery);

}  // namespace kolu::kit
