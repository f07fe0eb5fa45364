/*
 * Reads an ADO-style connection string into ordered key/value fields, then decides from those
 * fields where a connection goes. parseConnectionString splits the text on ";" and "=", honours
 * quoted and braced values, and rejects unnamed or unclosed parts. findField looks keys up without
 * case. adoDataSource sends Driver or DSN strings to ODBC, rebuilt through odbcConnectionString so
 * each value is quoted again, and sends Jet or ACE provider strings to an SQLite file path, read
 * only when Mode asks for it.
 */
#include "commands/data/localdb/connection_string.h"

#include <algorithm>

#include "bridge/convert.h"
#include "bridge/errors.h"

namespace vantorel::localdb {
namespace {

// Only space, tab, CR and LF count as blanks; any other whitespace stays part of a key or value.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Lengths must match first, then bytes compare after tolower, so "dsn" matches "DSN" but "DSN "
// does not.
bool sameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Fields parseConnectionString(std::string_view text) {
  Fields fields;
  size_t i = 0;
  while (i < text.size()) {
    // The first "=" or ";" decides the piece: "=" starts a field, while ";" or the end with no "="
    // marks a piece that must be blank. For example "a=1;;b=2" skips the empty middle, but
    // "a=1;x;b=2" throws on "x".
    const size_t equals = text.find_first_of("=;", i);
    if (equals == std::string_view::npos || text[equals] == ';') {
      // A piece without "=" names nothing; blanks between ";;" are allowed.
      const std::string rest = trimmed(
          text.substr(i, equals == std::string_view::npos ? std::string_view::npos : equals - i));
      if (!rest.empty())
        throw CommandError("The connection string has a part without \"=\": " + rest);
      i = equals == std::string_view::npos ? text.size() : equals + 1;
      continue;
    }
    std::string key = trimmed(text.substr(i, equals - i));
    size_t j = equals + 1;
    while (j < text.size() && blank(text[j])) ++j;
    std::string value;
    // A value opening with a quote or "{" runs to its closing mark, and a doubled closing mark
    // stands for one: {a}}b} gives a}b, and 'it''s' gives it's.
    if (j < text.size() && (text[j] == '"' || text[j] == '\'' || text[j] == '{')) {
      const char close = text[j] == '{' ? '}' : text[j];
      ++j;
      bool closed = false;
      while (j < text.size()) {
        if (text[j] == close) {
          if (j + 1 < text.size() && text[j + 1] == close) {
            value += close;
            j += 2;
            continue;
          }
          ++j;
          closed = true;
          break;
        }
        value += text[j++];
      }
      if (!closed)
        throw CommandError("The value of " + key + " in the connection string is never closed");
      while (j < text.size() && blank(text[j])) ++j;
      if (j < text.size() && text[j] != ';')
        throw CommandError("The connection string has text after the quoted value of " + key);
    } else {
      // An unquoted value runs to the next ";" and is trimmed, so it can hold ";" only when
      // quoted.
      const size_t end = text.find(';', j);
      value =
          trimmed(text.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j));
      j = end == std::string_view::npos ? text.size() : end;
    }
    // Checked after the value is read, so "=x" and " =x" both throw here.
    if (key.empty()) throw CommandError("The connection string has a value without a name");
    fields.emplace_back(std::move(key), std::move(value));
    // Steps over the ending ";"; at the end of the text j equals the size and the loop stops.
    i = j < text.size() ? j + 1 : j;
  }
  return fields;
}

// Every field is scanned and the last match kept, so "DSN=a;DSN=b" gives b. The pointer refers
// into `fields`.
const std::string* findField(const Fields& fields, std::string_view key) {
  const std::string* found = nullptr;
  for (const auto& [k, v] : fields)
    if (sameKey(k, key)) found = &v;
  return found;
}

std::string odbcConnectionString(const Fields& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += ';';
    out += key;
    out += '=';
    // Braces also for a leading quote, which the OLE DB reading would take
    // for a quoted value.
    const bool quote = value.find_first_of(";{}=") != std::string::npos ||
                       (!value.empty() && (blank(value.front()) || blank(value.back()) ||
                                           value.front() == '"' || value.front() == '\''));
    if (!quote) {
      out += value;
      continue;
    }
    out += '{';
    for (char c : value) {
      out += c;
      if (c == '}') out += '}';
    }
    out += '}';
  }
  return out;
}

DataSource adoDataSource(std::string_view connectionString) {
  const Fields fields = parseConnectionString(connectionString);
  DataSource source;
  const std::string* driver = findField(fields, "Driver");
  const std::string* dsn = findField(fields, "DSN");
  // Any Driver or DSN field sends the string to ODBC, even when a Jet provider is named as well.
  if (driver || dsn) {
    // The data source name first: the ODBC layer below may need it there.
    Fields odbc;
    if (dsn) odbc.emplace_back("DSN", *dsn);
    // Provider is dropped and DSN appears once, at the front; with several DSN fields only the
    // last value survives.
    for (const auto& field : fields)
      if (!sameKey(field.first, "Provider") && !sameKey(field.first, "DSN")) odbc.push_back(field);
    source.kind = DataSource::Kind::Odbc;
    source.odbc = odbcConnectionString(odbc);
    return source;
  }
  const std::string* provider = findField(fields, "Provider");
  const std::string name = provider ? lower(*provider) : std::string();
  // A prefix test on the lower-cased name, so any provider beginning with microsoft.jet.oledb or
  // microsoft.ace.oledb, in any case, passes; a missing Provider gives the empty name and fails.
  if (name.rfind("microsoft.jet.oledb", 0) != 0 && name.rfind("microsoft.ace.oledb", 0) != 0)
    throw CommandError(provider ? "The provider " + *provider +
                                      " is not available here: connection strings with Driver= "
                                      "or DSN= go to ODBC, Jet strings open a database file"
                                : "The connection string names no provider, driver or DSN");
  const std::string* file = findField(fields, "Data Source");
  if (!file || file->empty()) throw CommandError("The connection string names no Data Source");
  source.path = slashPath(*file);
  if (const std::string* mode = findField(fields, "Mode")) {
    // "Read" alone, or denying others to write, keeps this connection from
    // writing too.
    size_t at = 0;
    // Mode is a list separated by "|", each part trimmed and lower-cased: "Read | Share Deny None"
    // turns read-only through "read", while "ReadWrite" matches no part. A trailing "|" makes `at`
    // equal the size and yields one empty part.
    while (at <= mode->size()) {
      const size_t bar = mode->find('|', at);
      const std::string part = lower(trimmed(std::string_view(*mode).substr(
          at, bar == std::string::npos ? std::string::npos : bar - at)));
      if (part == "read" || part == "share deny write") source.readOnly = true;
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
  }
  return source;
}

}  // namespace vantorel::localdb
