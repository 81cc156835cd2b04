// Generated tables of people for benchmarks, examples and tests: Cyrillic
// names (given as 1251, stored in 866), all five field types, optionally a
// memo field and deleted records.
#pragma once

#include <cstdint>
#include <string>

#include "dbf/dbf.h"

namespace bench {

struct PeopleOptions {
  long records = 1000;
  bool memo = false;     // a NOTE memo field with a text on every third record
  int deletedEvery = 0;  // every n-th record marked deleted (0: none)
  // The flag byte of every record, and byte 31 of the header and descriptors.
  std::uint8_t flagByte = dbf::kDefaultRowStartByte;
};

// The flag byte other DBF readers take for a record that is not deleted.
constexpr std::uint8_t kStandardFlagByte = 32;

// ID N 9, SURNAME C 30, NAME C 20, PATRON C 25, BORN D, TOWN C 30,
// STREET C 30, SALARY N 12.2, ACTIVE L, REGDATE D (and NOTE M).
dbf::TDBF_Fields PeopleFields(bool memo);
void MakePeopleTable(const std::string& path, const PeopleOptions& options);
// The same people with their notes as a FoxPro 2.x table: version 0xF5, the
// notes in a ".fpt" of 64-byte blocks, as FoxPro writes them; no ".dbt".
void MakeFoxProPeopleTable(const std::string& path, const PeopleOptions& options);

}  // namespace bench
