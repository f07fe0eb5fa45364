/*
 * Registers the localdb command family and keeps its one connection and one fetched result in
 * LocalDbState. The connect commands build a DataSource from a Jet file path or an ADO string.
 * LocalDbState::open replaces any earlier Qt SQL connection held under the state's own connection
 * name, and successFlag records whether the state ended up connected. selectfromdb fetches every
 * row into a ResultTable, which the reading commands index by record number or render through the
 * layout functions. A run or a failed select leaves no result, so the readers then throw the
 * closed-dataset error. compactdb refuses the file that is currently open.
 */
#include "commands/data/localdb/localdb_commands.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "bridge/bridge_state.h"
#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "bridge/message_box.h"
#include "commands/data/localdb/compaction.h"
#include "platform/files/atomic_file.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using localdb::DataSource;
using localdb::ResultTable;

constexpr const char* kFamily = "localdb";
// What the reading commands say when no select has left records to read.
constexpr const char* kClosedDataset =
    "ADOQuery1: Cannot perform this operation on a closed dataset";

// Prefers the driver's own message; when the driver gives none, Qt's combined text is used.
std::string errorText(const QSqlError& error) {
  const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
  return text.toStdString();
}

// Byte arrays are copied byte for byte so getblobfromdb can save binary data; NULL stays nullopt
// so callers can tell it apart from the empty text.
std::optional<std::string> fieldText(const QVariant& value) {
  if (value.isNull()) return std::nullopt;
  if (value.metaType().id() == QMetaType::QByteArray) return value.toByteArray().toStdString();
  return value.toString().toStdString();
}

// When the current folder cannot be read, the path is returned as given; otherwise "a/../b.db" in
// /x becomes /x/b.db.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Qt's ODBC layer puts "DSN=" before a name that names no driver or server
// itself, and takes a text holding ".dsn" for a file DSN.
std::string qtOdbcName(const std::string& odbc) {
  std::string lower = odbc;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find(".dsn") != std::string::npos)
    throw CommandError("ODBC connection strings holding \".dsn\" cannot be opened");
  // A string naming a driver or server goes to Qt whole. Otherwise a leading "DSN=" is cut off, so
  // "DSN=Sales;UID=x" becomes "Sales;UID=x". adoDataSource puts DSN first so that this prefix test
  // finds it.
  if (lower.find("driver=") != std::string::npos || lower.find("server=") != std::string::npos)
    return odbc;
  return lower.rfind("dsn=", 0) == 0 ? odbc.substr(4) : odbc;
}

// The record a command reads: the first moved forward by n - 1, the move
// stopping at either end.
size_t recordIndex(const ResultTable& table, int64_t n) {
  // With 3 records, n = 0 or 1 reads index 0, n = 2 reads index 1, and n = 7 stops at index 2; an
  // empty table gives 0, which callers must not index.
  if (table.records.empty() || n <= 1) return 0;
  return size_t(std::min<int64_t>(n - 1, int64_t(table.records.size()) - 1));
}

// Matches ignore case through QString and the first matching name wins; an unknown name throws
// even when the result has no records.
size_t fieldIndex(const ResultTable& table, const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  for (size_t f = 0; f < table.names.size(); ++f)
    if (QString::fromStdString(table.names[f]).compare(wanted, Qt::CaseInsensitive) == 0) return f;
  throw CommandError("ADOQuery1: Field '" + name + "' not found");
}

// The value of a named field in record n; NULL and an empty result give nothing.
std::optional<std::string> fieldValue(const ResultTable& table, const std::string& name,
                                      int64_t n) {
  const size_t f = fieldIndex(table, name);
  if (table.records.empty()) return std::nullopt;
  return table.records[recordIndex(table, n)][f];
}

std::string jetPath(const std::string& file, bool relative) {
  const std::string path = slashPath(file);
  // A relative name gets the current folder and "/" put in front of its converted form.
  if (!relative) return path;
  std::error_code ec;
  const std::string folder = fs::current_path(ec).string();
  return folder + "/" + path;
}

void connectJet(Call& call, LocalDbState& state, bool relative, bool readOnly) {
  const std::string file = call.value(1);
  call.value(2);  // The database password: SQLite files carry none.
  // Cleared before open so that a throwing open leaves it false; it is set from connected() only
  // when open returns.
  state.successFlag = false;
  DataSource source;
  source.path = jetPath(file, relative);
  source.readOnly = readOnly;
  state.open(source);
  state.successFlag = state.connected();
}

}  // namespace

LocalDbState::LocalDbState() {
  // The counter is shared by every state, so each state gets a distinct Qt SQL connection name and
  // no state removes another's connection.
  static std::atomic<int> next{0};
  connection_ = QStringLiteral("vantorel-localdb-%1").arg(next++);
}

LocalDbState::~LocalDbState() {
  close();
}

bool LocalDbState::connected() const {
  // added_ is tested first so that a state that never registered its name makes no Qt SQL call;
  // passing false looks the connection up without opening it.
  return added_ && QSqlDatabase::contains(connection_) &&
         QSqlDatabase::database(connection_, false).isOpen();
}

void LocalDbState::close() {
  result_.reset();
  openFile_.clear();
  // Nothing to ask Qt SQL about when nothing was opened (the reference table
  // is destroyed after Qt's own connection list).
  if (!added_ || !QSqlDatabase::contains(connection_)) return;
  {
    // The handle lives in its own scope so it is destroyed before removeDatabase; Qt SQL warns
    // when a connection is removed while a handle to it is still alive.
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(connection_);
  added_ = false;
}

void LocalDbState::open(const DataSource& source) {
  // The earlier connection and result go first, so a failed open leaves the state closed rather
  // than on the old source.
  close();
  std::string file;
  {
    QSqlDatabase db;
    if (source.kind == DataSource::Kind::SqliteFile) {
      file = absolutePath(source.path);
      // An SQLite driver would make an empty database; a missing file is an error.
      std::error_code ec;
      if (!fs::is_regular_file(file, ec)) throw CommandError("Could not find file '" + file + "'.");
      if (!QSqlDatabase::isDriverAvailable("QSQLITE"))
        throw CommandError("The SQLite driver of Qt SQL is not installed");
      // Set just before addDatabase so that close() removes the name even if the open below fails.
      added_ = true;
      db = QSqlDatabase::addDatabase("QSQLITE", connection_);
      db.setDatabaseName(QString::fromStdString(file));
      if (source.readOnly) db.setConnectOptions("QSQLITE_OPEN_READONLY");
    } else {
      if (!QSqlDatabase::isDriverAvailable("QODBC"))
        throw CommandError("The ODBC driver of Qt SQL is not installed");
      const std::string name = qtOdbcName(source.odbc);
      added_ = true;
      db = QSqlDatabase::addDatabase("QODBC", connection_);
      db.setDatabaseName(QString::fromStdString(name));
      // The ODBC login timeout, in seconds.
      db.setConnectOptions("SQL_ATTR_LOGIN_TIMEOUT=30");
    }
    std::string failure;
    if (!db.open()) {
      failure = errorText(db.lastError());
    } else if (source.kind == DataSource::Kind::SqliteFile) {
      // SQLite reads the file only when asked; a file that is no database
      // fails here, as opening it should.
      QSqlQuery probe(db);
      if (!probe.exec("SELECT count(*) FROM sqlite_master"))
        failure = "Unrecognized database format '" + file + "': " + errorText(probe.lastError());
    }
    if (!failure.empty()) {
      // The local handle is released before close() so that no handle is alive when the name is
      // removed.
      db = QSqlDatabase();
      close();
      throw CommandError(failure.empty() ? "Cannot open the database" : failure);
    }
  }
  // Set only after a successful open; for ODBC `file` stays empty, so compactdb's open-file test
  // never matches.
  openFile_ = file;
}

void LocalDbState::select(const std::string& sql) {
  result_.reset();
  if (!connected()) throw CommandError("No database connection is open");
  QSqlQuery query(QSqlDatabase::database(connection_, false));
  // The rows are read forward once, each converted by fieldText, and the field names are taken
  // from the executed query's record.
  query.setForwardOnly(true);
  if (!query.exec(QString::fromStdString(sql))) throw CommandError(errorText(query.lastError()));
  ResultTable table;
  const QSqlRecord record = query.record();
  for (int f = 0; f < record.count(); ++f) table.names.push_back(record.fieldName(f).toStdString());
  while (query.next()) {
    std::vector<std::optional<std::string>> values;
    values.reserve(table.names.size());
    for (int f = 0; f < record.count(); ++f) values.push_back(fieldText(query.value(f)));
    table.records.push_back(std::move(values));
  }
  // An error reported while stepping through the rows throws as well; result_ was reset first, so
  // no partial result remains.
  if (query.lastError().isValid()) throw CommandError(errorText(query.lastError()));
  result_ = std::move(table);
}

void LocalDbState::run(const std::string& sql) {
  // Reset whether the statement succeeds or fails, so the reading commands then throw
  // kClosedDataset.
  result_.reset();
  if (!connected()) throw CommandError("No database connection is open");
  QSqlQuery query(QSqlDatabase::database(connection_, false));
  if (!query.exec(QString::fromStdString(sql))) throw CommandError(errorText(query.lastError()));
}

const ResultTable& LocalDbState::result() const {
  if (!result_) throw CommandError(kClosedDataset);
  return *result_;
}

void addLocalDbCommands(CommandTable& table, LocalDbState& state) {
  using P = ParamSpec;
  const P password{"password", ParamMode::Value, true};
  table.add({"vantorel.connecttodb",
             kFamily,
             {P{"file"}, password},
             "Opens the database file named relative to the current folder (an SQLite file; "
             "\"\\\" or \"/\" between folders). The password is not used: SQLite files have none.",
             [&state](Call& call) { connectJet(call, state, true, false); }});
  table.add({"vantorel.connecttodb_abs",
             kFamily,
             {P{"path"}, password},
             "Opens the database file at the path as given.",
             [&state](Call& call) { connectJet(call, state, false, false); }});
  table.add({"vantorel.connecttodb_ro",
             kFamily,
             {P{"file"}, password},
             "Opens the database file named relative to the current folder, read-only.",
             [&state](Call& call) { connectJet(call, state, true, true); }});
  table.add({"vantorel.connecttodb_ro_abs",
             kFamily,
             {P{"path"}, password},
             "Opens the database file at the path as given, read-only.",
             [&state](Call& call) { connectJet(call, state, false, true); }});
  table.add({"vantorel.connecttodb_ado",
             kFamily,
             {P{"connection string", ParamMode::Value, true}},
             "Opens the data source of an ADO connection string: Driver= or DSN= through ODBC, a "
             "Jet provider's Data Source as an SQLite file (read-only for Mode=Read or \"Share "
             "Deny Write\"). The string is read into its fields and never passed on as written.",
             [&state](Call& call) {
               // adoDataSource runs after close(), so a string that fails to parse still drops the
               // old connection and leaves successFlag false.
               const std::string text = call.value(1);
               state.successFlag = false;
               state.close();
               state.open(localdb::adoDataSource(text));
               state.successFlag = state.connected();
             }});
  table.add({"vantorel.dbsuccess",
             kFamily,
             {P{"result", ParamMode::Name}},
             "Writes \"true\" when the last connect command opened its connection, else "
             "\"false\".",
             [&state](Call& call) { call.writeBool(call.name(1), state.successFlag); }});
  table.add({"vantorel.selectfromdb",
             kFamily,
             {P{"sql"}},
             "Runs the query and fetches its records for the reading commands.",
             [&state](Call& call) { state.select(call.value(1)); }});
  table.add({"vantorel.rundbquery",
             kFamily,
             {P{"sql"}},
             "Runs a statement that returns no records. A failure shows its own message (none "
             "while errors are trapped) and never reaches the error box.",
             [&state](Call& call) {
               const std::string sql = call.value(1);
               // Failures are handled here and not rethrown, so the command itself succeeds; when
               // errors are trapped, only the log line (if enabled) records them.
               try {
                 state.run(sql);
               } catch (const std::exception& e) {
                 const std::string text =
                     "SQL query has failed for the following reason: " + std::string(e.what()) +
                     " SQL statement: " + sql;
                 if (log::commandsEnabled()) log::command("localdb: " + oneLine(text));
                 if (call.state().trapErrors) return;
                 MessageBoxRequest box;
                 box.text = text;
                 box.caption = applicationTitle();
                 showMessageBox(box);
               }
             }});
  table.add({"vantorel.getfieldfromdb",
             kFamily,
             {P{"field"}, P{"record"}, P{"result", ParamMode::Name}},
             "Writes the named field of the record (1-based; the move stops at the first and "
             "the last record); NULL gives the empty text.",
             [&state](Call& call) {
               const std::string field = call.value(1);
               const int64_t record = call.integer(2);
               const std::string result = call.name(3);
               // An unknown field throws; a NULL value and an empty result both write the empty
               // text.
               call.write(result, fieldValue(state.result(), field, record).value_or(""));
             }});
  table.add({"vantorel.getrecordcount",
             kFamily,
             {P{"result", ParamMode::Name}},
             "Writes the number of records of the last query.",
             [&state](Call& call) {
               const std::string result = call.name(1);
               // Throws kClosedDataset when no select result is held, rather than writing 0.
               call.writeNumber(result, int64_t(state.result().records.size()));
             }});
  table.add({"vantorel.getxmlfromdb",
             kFamily,
             {P{"result", ParamMode::Name}},
             "Writes the records as XML (<dataroot>, one <vtldata> per record, one element per "
             "field; lines end with CR; nothing escaped).",
             [&state](Call& call) {
               const std::string result = call.name(1);
               call.write(result, localdb::xmlLayout(state.result()));
             }});
  table.add({"vantorel.gethtmlfromdb",
             kFamily,
             {P{"result", ParamMode::Name}},
             "Writes the records as an HTML table without a header row (lines end with CR; "
             "nothing escaped).",
             [&state](Call& call) {
               const std::string result = call.name(1);
               call.write(result, localdb::htmlLayout(state.result()));
             }});
  table.add({"vantorel.getdelfromdb",
             kFamily,
             {P{"result", ParamMode::Name}, P{"field delimiter"}, P{"record delimiter"}},
             "Writes the records as delimited text (empty delimiters mean \",\" and \";\").",
             [&state](Call& call) {
               const std::string result = call.name(1);
               std::string fieldDelimiter = call.value(2);
               std::string recordDelimiter = call.value(3);
               if (fieldDelimiter.empty()) fieldDelimiter = ",";
               if (recordDelimiter.empty()) recordDelimiter = ";";
               call.write(result, localdb::delimitedLayout(state.result(), fieldDelimiter,
                                                           recordDelimiter));
             }});
  table.add({"vantorel.getblobfromdb",
             kFamily,
             {P{"field"}, P{"record"}, P{"file", ParamMode::Name}},
             "Saves the bytes of the named field of the record to the file, replacing it; the "
             "file appears whole or not at all.",
             [&state](Call& call) {
               const std::string field = call.value(1);
               const int64_t record = call.integer(2);
               // The file is named by the third parameter; nothing replaces it before commit(),
               // and runtime errors from AtomicFile become CommandError.
               const std::string path = slashPath(call.name(3));
               const std::string bytes =
                   fieldValue(state.result(), field, record).value_or(std::string());
               try {
                 files::AtomicFile file(path);
                 file.write(bytes);
                 file.commit();
               } catch (const std::runtime_error& e) {
                 throw CommandError(e.what());
               }
             }});
  table.add(
      {"vantorel.closedb", kFamily, {}, "Closes the connection and its query.", [&state](Call&) {
         state.close();
         state.successFlag = false;
       }});
  table.add(
      {"vantorel.compactdb",
       kFamily,
       {P{"path"}, P{"format"}},
       "Compacts the SQLite database file (format \"97\" or \"2000\", both the same here) "
       "into a copy beside it that replaces it in one rename; a failure leaves it whole.",
       [&state](Call& call) {
         // Both paths are absolute, so fs::equivalent catches the open file under another
         // spelling. When equivalent fails, ec is set and it returns false, so compaction goes
         // ahead.
         const std::string path = absolutePath(call.path(1));
         const std::string format = call.value(2);
         // Both accepted formats do the same; anything else throws before the file is touched.
         if (format != "97" && format != "2000")
           throw CommandError("Unknown target format '" + format + "': it must be 97 or 2000");
         std::error_code ec;
         if (!state.openFile().empty() && fs::equivalent(state.openFile(), path, ec))
           throw CommandError("The database " + path + " is open; close it before compacting it");
         localdb::compactDatabase(path);
       }});
}

const Family& localdbFamily() {
  // Built once on first use; the factory makes a new LocalDbState, and addLocalDbCommands binds
  // the commands to it.
  static const Family family = makeFamily<LocalDbState>(
      "localdb", [](FamilyContext&) { return std::make_unique<LocalDbState>(); },
      addLocalDbCommands);
  return family;
}

}  // namespace vantorel
