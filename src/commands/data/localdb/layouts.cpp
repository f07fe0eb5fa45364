/*
 * Turns a fetched ResultTable into XML, an HTML table or delimited text by plain concatenation,
 * with NULL values read through text() as the empty string.
 */
#include "commands/data/localdb/layouts.h"

namespace vantorel::localdb {
namespace {

// A function-local static gives NULL a lasting empty string to refer to, with no temporary.
const std::string& text(const std::optional<std::string>& value) {
  static const std::string empty;
  return value ? *value : empty;
}

}  // namespace

std::string xmlLayout(const ResultTable& table) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r<dataroot>\r";
  for (const auto& record : table.records) {
    out += "   <vtldata>\r";
    // Element names come from table.names, so each record needs at least as many values as there
    // are names.
    for (size_t f = 0; f < table.names.size(); ++f)
      out += "      <" + table.names[f] + ">" + text(record[f]) + "</" + table.names[f] + ">\r";
    out += "   </vtldata>\r";
  }
  return out + "</dataroot>";
}

std::string htmlLayout(const ResultTable& table) {
  std::string out = "<table>\r";
  for (const auto& record : table.records) {
    out += "   <tr>\r";
    for (const auto& value : record) out += "      <td>" + text(value) + "</td>\r";
    out += "   </tr>\r";
  }
  return out + "</table>";
}

std::string delimitedLayout(const ResultTable& table, const std::string& fieldDelimiter,
                            const std::string& recordDelimiter) {
  std::string out;
  for (size_t r = 0; r < table.records.size(); ++r) {
    if (r > 0) out += recordDelimiter;
    const auto& record = table.records[r];
    // Delimiters go only between items: the records (a,b) and (c,NULL) with "," and ";" give
    // "a,b;c,".
    for (size_t f = 0; f < record.size(); ++f) {
      if (f > 0) out += fieldDelimiter;
      out += text(record[f]);
    }
  }
  return out;
}

}  // namespace vantorel::localdb
