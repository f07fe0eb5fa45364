/*
 * Registers the mysql command family over the MySQL C client library. MysqlState holds one client
 * handle, a connected flag, the last error text and one fully fetched result. Every command does
 * its work inside state.jobs.run. A connected client's socket is recorded so that the interrupt
 * set up in the constructor can shut it and end a statement that is waiting on the server. connect
 * replaces any earlier client, query replaces the result and stores all of its rows, fieldText and
 * delimited read those rows and move the current row, and mysqlclose frees the client but keeps
 * the result readable.
 */
#include "commands/data/mysql/mysql_commands.h"

#include <errmsg.h>
#include <mysql.h>
#include <sys/socket.h>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"

namespace vantorel {

// The parts of the state that jobs share with stop().
struct MysqlJobs {
  // Stores the descriptor the interrupt reads; socket_ is read with load(), so it is an atomic
  // shared with the interrupt.
  static void setSocket(MysqlState& state, int fd) { state.socket_ = fd; }
};

namespace {

constexpr const char* kFamily = "mysql";
constexpr const char* kNoClient =
    "There is no MySQL connection: vantorel.mysqlconnect opens one, vantorel.mysqlclose ends it";
constexpr const char* kNoResult =
    "There is no MySQL result: vantorel.mysqlquery makes one, a failed statement leaves none";
// How long a connection attempt may take before it counts as failed.
constexpr unsigned kConnectTimeoutSeconds = 30;

MysqlState::Result& needResult(MysqlState& state) {
  // Throws the family's explanatory message instead of returning null, so callers get a result
  // that exists.
  if (!state.result) throw CommandError(kNoResult);
  return *state.result;
}

st_mysql* needClient(MysqlState& state) {
  if (!state.client) throw CommandError(kNoClient);
  return state.client;
}

// The client's own error text after a call; a dropped connection is no
// longer connected.
void noteError(MysqlState& state) {
  state.lastError = mysql_error(state.client);
  const unsigned code = mysql_errno(state.client);
  // Only these two codes clear `connected`; other errors leave the client counted as connected.
  if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST) state.connected = false;
}

bool connect(MysqlState& state, const std::string& host, int64_t port, const std::string& compress,
             const std::string& user, const std::string& password, const std::string& database) {
  // A failed connect leaves a new client that is not connected, so needClient passes and
  // mysqlgetlasterror can still report the reason.
  state.closeClient();
  state.client = mysql_init(nullptr);
  if (!state.client) throw CommandError("Not enough memory for a MySQL client");
  // The protocol of the network: "localhost" too goes over TCP to the port.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(state.client, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(state.client, MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
  // A new client compresses when the server offers it; only "false" (or
  // nothing) says no.
  if (!compress.empty() && compress != "false")
    mysql_optionsv(state.client, MYSQL_OPT_COMPRESS, nullptr);
  // Checked after the client exists, so 70000 writes "false" with the reason in lastError instead
  // of throwing; port 0 lets the client library use its default port.
  if (port < 0 || port > 65535) {
    state.lastError = "The port " + std::to_string(port) + " is not between 0 and 65535";
    return false;
  }
  // An empty database name goes as null, so no default database is selected.
  if (!mysql_real_connect(state.client, host.c_str(), user.c_str(), password.c_str(),
                          database.empty() ? nullptr : database.c_str(), unsigned(port), nullptr,
                          0)) {
    state.lastError = mysql_error(state.client);
    return false;
  }
  state.connected = true;
  state.lastError.clear();
  // Recorded only after a successful connect, so while connecting the interrupt has no socket of
  // this client to shut.
  MysqlJobs::setSocket(state, int(mysql_get_socket(state.client)));
  return true;
}

bool query(MysqlState& state, const std::string& sql) {
  st_mysql* client = needClient(state);
  // Dropped before the statement runs, so a failed statement leaves no result and the readers
  // throw kNoResult.
  state.result.reset();
  if (mysql_real_query(client, sql.data(), sql.size()) != 0) {
    noteError(state);
    return false;
  }
  MYSQL_RES* stored = mysql_store_result(client);
  // A null store with field count zero is a statement that produces no result set, such as INSERT;
  // a nonzero count means fetching the rows failed.
  if (!stored) {
    // A statement without rows is a success with an empty result.
    if (mysql_field_count(client) != 0) {
      noteError(state);
      return false;
    }
    state.lastError.clear();
    state.result.emplace();
    return true;
  }
  MysqlState::Result result;
  const unsigned fields = mysql_num_fields(stored);
  while (MYSQL_ROW row = mysql_fetch_row(stored)) {
    // The lengths let values hold zero bytes; a null pointer in the row is SQL NULL and stays
    // nullopt.
    const unsigned long* lengths = mysql_fetch_lengths(stored);
    std::vector<std::optional<std::string>> values(fields);
    for (unsigned f = 0; f < fields; ++f)
      if (row[f]) values[f] = std::string(row[f], lengths[f]);
    result.rows.push_back(std::move(values));
  }
  mysql_free_result(stored);
  state.lastError.clear();
  state.result = std::move(result);
  return true;
}

std::string fieldText(MysqlState& state, int64_t rowNumber, int64_t fieldNumber) {
  MysqlState::Result& result = needResult(state);
  // With 3 rows, row 2 moves the current row to index 1; row 0 or 9 leaves it where it was, so the
  // last row chosen is read again.
  if (rowNumber - 1 >= 0 && rowNumber - 1 < int64_t(result.rows.size()))
    result.row = size_t(rowNumber - 1);
  // Guards an empty result, where the current index 0 has no row behind it.
  if (result.row >= result.rows.size()) return {};
  const auto& row = result.rows[result.row];
  if (fieldNumber < 1 || fieldNumber > int64_t(row.size())) return {};
  return row[size_t(fieldNumber - 1)].value_or(std::string());
}

std::string delimited(MysqlState& state, const std::string& fieldDelimiter,
                      const std::string& rowDelimiter) {
  MysqlState::Result& result = needResult(state);
  std::vector<std::string> rows;
  for (const auto& row : result.rows) {
    std::vector<std::string> fields;
    for (const auto& value : row) fields.push_back(value.value_or(std::string()));
    rows.push_back(separatedList(fields, fieldDelimiter));
  }
  // The walk ends on the last row.
  result.row = result.rows.empty() ? 0 : result.rows.size() - 1;
  return separatedList(rows, rowDelimiter);
}

}  // namespace

MysqlState::MysqlState() {
  // Runs while a job may be blocked, so it only reads the atomic socket and shuts it down, leaving
  // the client alone.
  jobs.interrupt = [this] {
    // A statement waiting on the server ends when its socket is shut.
    const int fd = socket_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  };
}

MysqlState::~MysqlState() {
  stop();
}

void MysqlState::closeClient() {
  if (!client) return;
  // Forgotten before mysql_close, so the interrupt never shuts a descriptor the close has released
  // and the system may reuse.
  socket_ = -1;
  mysql_close(client);
  client = nullptr;
  connected = false;
}

void MysqlState::stop() {
  jobs.stop();
  closeClient();
}

void addMysqlCommands(CommandTable& table, MysqlState& state) {
  using P = ParamSpec;
  const P result{"result", ParamMode::Name};
  table.add({"vantorel.mysqlconnect",
             kFamily,
             {P{"host"}, P{"port"}, P{"compression"}, P{"user"},
              P{"password", ParamMode::Value, true}, P{"database"}, result},
             "Closes the current client, then connects a new one over TCP (empty port: 3306, "
             "read leniently; compression unless \"false\", used when the server offers it) and "
             "writes \"true\" or \"false\".",
             [&state](Call& call) {
               const std::string host = call.value(1);
               const std::string portText = call.value(2);
               const std::string compress = call.value(3);
               const std::string user = call.value(4);
               const std::string password = call.value(5);
               const std::string database = call.value(6);
               const std::string target = call.name(7);
               const Separators s = localeSeparators();
               // An empty port means 3306; any other text is read with the locale's decimal and
               // thousands separators.
               const int64_t port =
                   portText.empty() ? 3306 : lenientInteger(portText, s.decimal, s.thousands);
               const bool ok =
                   state.jobs.run([&state, host, port, compress, user, password, database] {
                     return connect(state, host, port, compress, user, password, database);
                   });
               call.writeBool(target, ok);
             }});
  table.add({"vantorel.mysqlquery",
             kFamily,
             {P{"sql"}, result},
             "Runs one statement and keeps its rows as the current result; writes \"true\" or "
             "\"false\" (the reason through vantorel.mysqlgetlasterror).",
             [&state](Call& call) {
               const std::string sql = call.value(1);
               const std::string target = call.name(2);
               call.writeBool(target, state.jobs.run([&state, sql] { return query(state, sql); }));
             }});
  table.add({"vantorel.mysqlgetresults",
             kFamily,
             {P{"field delimiter"}, P{"row delimiter"}, result},
             "Writes the current result's rows as delimited text (empty delimiters mean \",\" "
             "and \";\"; NULL adds nothing).",
             [&state](Call& call) {
               std::string fieldDelimiter = call.value(1);
               std::string rowDelimiter = call.value(2);
               const std::string target = call.name(3);
               if (fieldDelimiter.empty()) fieldDelimiter = ",";
               if (rowDelimiter.empty()) rowDelimiter = ";";
               call.write(target, state.jobs.run([&state, fieldDelimiter, rowDelimiter] {
                 return delimited(state, fieldDelimiter, rowDelimiter);
               }));
             }});
  table.add({"vantorel.mysqlgetfield",
             kFamily,
             {P{"row"}, P{"field"}, result},
             "Writes field m of row n (both 1-based, read leniently); a row out of range reads "
             "the current row, a field out of range or NULL gives the empty text.",
             [&state](Call& call) {
               const double row = call.number(1);
               const double field = call.number(2);
               const std::string target = call.name(3);
               // Both numbers are truncated toward zero, so 2.9 reads row 2.
               const int64_t n = int64_t(row), m = int64_t(field);
               call.write(target,
                          state.jobs.run([&state, n, m] { return fieldText(state, n, m); }));
             }});
  table.add({"vantorel.mysqlgetnumberofrows",
             kFamily,
             {result},
             "Writes the number of rows of the current result.",
             [&state](Call& call) {
               const std::string target = call.name(1);
               call.writeNumber(target, state.jobs.run([&state] {
                 // Throws kNoResult when there is no result, instead of writing 0.
                 return int64_t(needResult(state).rows.size());
               }));
             }});
  table.add({"vantorel.mysqlisconnected",
             kFamily,
             {result},
             "Writes \"true\" while the current client is connected, else \"false\".",
             [&state](Call& call) {
               const std::string target = call.name(1);
               call.writeBool(target, state.jobs.run([&state] { return state.connected; }));
             }});
  table.add({"vantorel.mysqlgetstat",
             kFamily,
             {result},
             "Writes the server's status line (the empty text when the request fails).",
             [&state](Call& call) {
               const std::string target = call.name(1);
               call.write(target, state.jobs.run([&state] {
                 // On a null line the reason goes to lastError and the command writes the empty
                 // text.
                 const char* line = mysql_stat(needClient(state));
                 if (!line) {
                   noteError(state);
                   return std::string();
                 }
                 return std::string(line);
               }));
             }});
  table.add({"vantorel.mysqlgetlasterror",
             kFamily,
             {result},
             "Writes the current client's last error message, as the server or client gave it.",
             [&state](Call& call) {
               const std::string target = call.name(1);
               call.write(target, state.jobs.run([&state] {
                 // Called only for its throw: without a client the command fails, even though
                 // lastError still holds text.
                 needClient(state);
                 return state.lastError;
               }));
             }});
  table.add({"vantorel.mysqlgetlastinsertedid",
             kFamily,
             {result},
             "Writes the id the server gave the last inserted row.",
             [&state](Call& call) {
               const std::string target = call.name(1);
               call.write(target, state.jobs.run([&state] {
                 // The value is whatever the client reports for the connection's last statement,
                 // written as decimal text.
                 return std::to_string(mysql_insert_id(needClient(state)));
               }));
             }});
  table.add({"vantorel.mysqlclose",
             kFamily,
             {},
             "Closes and frees the current client; the current result keeps its rows. Commands "
             "that need a client fail until the next connect.",
             [&state](Call&) {
               state.jobs.run([&state] {
                 // Throws kNoClient when nothing is open; the current result is left untouched.
                 needClient(state);
                 state.closeClient();
               });
             }});
}

const Family& mysqlFamily() {
  // Built once on first use; the factory makes a new MysqlState, and addMysqlCommands binds the
  // commands to it.
  static const Family family = makeFamily<MysqlState>(
      "mysql", [](FamilyContext&) { return std::make_unique<MysqlState>(); }, addMysqlCommands);
  return family;
}

}  // namespace vantorel
