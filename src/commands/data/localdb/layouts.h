#pragma once
// The three texts a result set is read out as: XML, an HTML table and
// delimited text. Values are copied as they are (nothing escaped), NULL is
// the empty text.

#include <optional>
#include <string>
#include <vector>

namespace vantorel::localdb {

struct ResultTable {
  std::vector<std::string> names;
  // Each record's values in field order; nullopt is NULL.
  std::vector<std::vector<std::optional<std::string>>> records;
};

// Lines end with a carriage return alone; the last line has no line end.
std::string xmlLayout(const ResultTable& table);
std::string htmlLayout(const ResultTable& table);
// The field delimiter between fields, the record delimiter between
// records; none after the last of either.
std::string delimitedLayout(const ResultTable& table, const std::string& fieldDelimiter,
                            const std::string& recordDelimiter);

}  // namespace vantorel::localdb
