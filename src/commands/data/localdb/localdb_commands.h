#pragma once
// Local databases: one connection at a time to an SQLite database file (the
// Jet connection forms) or to an ODBC data source (ADO strings naming a
// driver or DSN); one query whose rows are read by record number or as
// XML, HTML or delimited text; blobs saved to files; compaction in place.

#include <optional>
#include <string>

#include <QString>

#include "bridge/command_table.h"
#include "bridge/family.h"
#include "commands/data/localdb/connection_string.h"
#include "commands/data/localdb/layouts.h"

namespace vantorel {

class LocalDbState : public FamilyState {
 public:
  LocalDbState();
  ~LocalDbState() override;
  LocalDbState(const LocalDbState&) = delete;
  LocalDbState& operator=(const LocalDbState&) = delete;

  // Closes what is open, then opens the data source; throws CommandError
  // with the driver's reason (the connection is then closed).
  void open(const localdb::DataSource& source);
  // Closes the connection and its query; harmless when nothing is open.
  void close();
  bool connected() const;
  // The absolute path of the open SQLite file; empty for none or ODBC.
  const std::string& openFile() const { return openFile_; }

  // Replaces the query by `sql` and fetches all its records; throws
  // CommandError with the database's reason.
  void select(const std::string& sql);
  // Runs a statement that returns no records; leaves no result set.
  void run(const std::string& sql);
  // The result set of the last select; throws when none is open.
  const localdb::ResultTable& result() const;

  // What "vantorel.dbsuccess" answers: set by the connect commands only.
  bool successFlag = false;

  void stop() override { close(); }

 private:
  QString connection_;
  bool added_ = false;  // the connection name was ever given to Qt SQL
  std::string openFile_;
  std::optional<localdb::ResultTable> result_;
};

void addLocalDbCommands(CommandTable& table, LocalDbState& state);
const Family& localdbFamily();

}  // namespace vantorel
