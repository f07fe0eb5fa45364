// MySQL commands against a private MariaDB server: connecting (lenient port,
// compression), statements and their results as tables of cases, the
// server's own error texts, one client at a time (a new connect closes the
// old one), and commands after close failing through the error trap.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "bridge/bridge_state.h"
#include "commands/data/mariadb_server.h"
#include "commands/data/mysql/mysql_commands.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

// Set by main before RUN_ALL_TESTS and left null only if main never sets it; every setup checks
// it, so a server that failed to start fails each test with its own error text.
testing::MariaDbServer* server = nullptr;
// Commas and quotes in the password: values reach the server as given.
const std::string kPassword = "pa;ss\"w,rd";

// Each test gets a fresh MysqlState and command table, while the database, the user and its grants
// are made once for the whole suite.
class MysqlCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(server && server->error().empty()) << (server ? server->error() : "no server");
    // IF NOT EXISTS keeps these harmless if the suite's setup runs against a data folder that
    // already has them.
    for (const char* statement :
         {"CREATE DATABASE IF NOT EXISTS vt",
          "CREATE USER IF NOT EXISTS 'movie'@'127.0.0.1' IDENTIFIED BY 'pa;ss\"w,rd'",
          "GRANT ALL ON vt.* TO 'movie'@'127.0.0.1'"}) {
      const std::string answer = server->sql(statement);
      // Checks the prefix only: `sql` answers "error: ..." on failure, and "" for statements that
      // return no rows.
      ASSERT_EQ(answer.rfind("error", 0), std::string::npos) << answer;
    }
  }
  void SetUp() override {
    ASSERT_TRUE(server && server->error().empty());
    // A new state per test, so a connection or result from an earlier test cannot leak into this
    // one.
    state = std::make_unique<MysqlState>();
    addMysqlCommands(table, *state);
  }
  void TearDown() override { state->stop(); }

  // As in the local database tests: values through variables "v1"...,
  // "@name" for a result variable. Answers the error text or "".
  std::string run(const std::string& command, const std::vector<std::string>& values = {}) {
    // For values {"x", "@out"} this sets player variable v1 = "x" and passes the arguments
    // "v1,out"; the "@" value names a variable without giving it a value.
    std::string args;
    for (size_t k = 0; k < values.size(); ++k) {
      std::string field = "v" + std::to_string(k + 1);
      if (!values[k].empty() && values[k][0] == '@')
        field = values[k].substr(1);
      else
        player.variables[field] = values[k];
      args += (k ? "," : "") + field;
    }
    return testing::runCommand(table, player, bridge, command, args);
  }
  // The command with "@out" as its last parameter: the value written, or the error.
  std::string read(const std::string& command, std::vector<std::string> values = {}) {
    // "out" is erased first, so a command that succeeds without writing shows as "(not written)"
    // rather than as a stale value.
    values.push_back("@out");
    player.variables.erase("out");
    const std::string error = run(command, values);
    if (!error.empty()) return "error: " + error;
    return player.variables.count("out") ? player.variables["out"] : "(not written)";
  }
  std::string connect(const std::string& port, const std::string& compression = "",
                      const std::string& password = kPassword, const std::string& database = "vt") {
    // Parameter order: host, port, compression, user, password, database.
    return read("vantorel.mysqlconnect",
                {"127.0.0.1", port, compression, "movie", password, database});
  }
  std::string port() const { return std::to_string(server->port()); }
  // The server-wide count also includes the root connection that `sql` opens for this query, so
  // tests only compare it against an earlier reading.
  std::string threads() const {
    return server->sql(
        "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
        "WHERE VARIABLE_NAME = 'THREADS_CONNECTED'");
  }

  testing::FakePlayer player;
  BridgeState bridge;
  CommandTable table;
  std::unique_ptr<MysqlState> state;
};

// Before any connect, every command that needs a client fails with the same text; close is run
// rather than read, so its answer lacks the 7-character "error: " prefix.
TEST_F(MysqlCommands, NothingBeforeConnect) {
  const std::string noClient =
      "error: There is no MySQL connection: vantorel.mysqlconnect opens one, vantorel.mysqlclose "
      "ends it";
  EXPECT_EQ(read("vantorel.mysqlquery", {"SELECT 1"}), noClient);
  EXPECT_EQ(read("vantorel.mysqlgetlasterror"), noClient);
  EXPECT_EQ(read("vantorel.mysqlgetstat"), noClient);
  EXPECT_EQ(read("vantorel.mysqlgetlastinsertedid"), noClient);
  EXPECT_EQ(run("vantorel.mysqlclose"), noClient.substr(7));
  // The row count reports a missing result, not a missing connection.
  EXPECT_EQ(read("vantorel.mysqlgetnumberofrows").rfind("error: There is no MySQL result", 0), 0u);
  EXPECT_EQ(read("vantorel.mysqlisconnected"), "false");
}

TEST_F(MysqlCommands, ConnectOutcomes) {
  struct Case {
    std::string port, password, database, written, error;  // the start of the last error
  } cases[] = {
      {port(), kPassword, "vt", "true", ""},
      {" port " + port() + "!", kPassword, "vt", "true", ""},  // read leniently
      {port(), "wrong", "vt", "false", "Access denied for user 'movie'@'127.0.0.1'"},
      {port(), kPassword, "nodb", "false",
       "Access denied for user 'movie'@'127.0.0.1' to database 'nodb'"},
      {"1,234", kPassword, "vt", "false", "Can't connect to server on '127.0.0.1'"},  // port 1
      {"70000", kPassword, "vt", "false", "The port 70000 is not between 0 and 65535"},
  };
  // An empty expected error matches any last error, since rfind("", 0) is 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port + " " + c.database);
    // The value written by connect, the connected flag and the last error must agree for each
    // case; a later case's connect replaces the earlier client.
    EXPECT_EQ(connect(c.port, "", c.password, c.database), c.written);
    EXPECT_EQ(read("vantorel.mysqlisconnected"), c.written);
    EXPECT_EQ(read("vantorel.mysqlgetlasterror").rfind(c.error, 0), 0u)
        << read("vantorel.mysqlgetlasterror");
  }
}

// Compression is on for "true", "TRUE" and "yes", and off for "false" or empty text.
TEST_F(MysqlCommands, CompressionUnlessFalse) {
  struct Case {
    std::string text, status;
  } cases[] = {{"true", "ON"}, {"TRUE", "ON"}, {"yes", "ON"}, {"false", "OFF"}, {"", "OFF"}};
  for (const Case& c : cases) {
    ASSERT_EQ(connect(port(), c.text), "true");
    ASSERT_EQ(read("vantorel.mysqlquery", {"SHOW SESSION STATUS LIKE 'Compression'"}), "true");
    // Row 1, field 2 of SHOW STATUS is the Value column.
    EXPECT_EQ(read("vantorel.mysqlgetfield", {"1", "2"}), c.status) << c.text;
  }
}

TEST_F(MysqlCommands, StatementsAndResults) {
  ASSERT_EQ(connect("" + port()), "true");
  // The table is dropped first, so the ids below start at 1 on every run.
  EXPECT_EQ(read("vantorel.mysqlquery", {"DROP TABLE IF EXISTS t"}), "true");
  EXPECT_EQ(read("vantorel.mysqlquery",
                 {"CREATE TABLE t(id INT AUTO_INCREMENT PRIMARY KEY, name TEXT, note TEXT)"}),
            "true");
  EXPECT_EQ(read("vantorel.mysqlquery",
                 {"INSERT INTO t(name, note) VALUES('a,b', NULL), ('', 'x;y'), ('c', 'd')"}),
            "true");
  EXPECT_EQ(read("vantorel.mysqlgetlastinsertedid"), "1");  // the first row of the statement
  EXPECT_EQ(read("vantorel.mysqlquery", {"INSERT INTO t(name) VALUES('e')"}), "true");
  // Three rows were inserted before, with ids 1 to 3, so the single new row gets 4.
  EXPECT_EQ(read("vantorel.mysqlgetlastinsertedid"), "4");
  // An INSERT leaves no result set, so the row count is 0 rather than the number of rows inserted.
  EXPECT_EQ(read("vantorel.mysqlgetnumberofrows"), "0");

  EXPECT_EQ(read("vantorel.mysqlquery", {"SELECT id, name, note FROM t ORDER BY id"}), "true");
  EXPECT_EQ(read("vantorel.mysqlgetnumberofrows"), "4");
  // With empty separators, fields are joined by "," and rows by ";", with none after the last row;
  // NULL becomes empty and values are not escaped, so 'a,b' looks like two fields.
  struct Layout {
    std::string field, row, text;
  } layouts[] = {
      {"", "", "1,a,b,;2,,x;y;3,c,d;4,e,"},
      {"<|>", "\r\n", "1<|>a,b<|>\r\n2<|><|>x;y\r\n3<|>c<|>d\r\n4<|>e<|>"},
  };
  for (const Layout& l : layouts)
    EXPECT_EQ(read("vantorel.mysqlgetresults", {l.field, l.row}), l.text);
  // Rows and fields count from 1. The cases run in order because an out-of-range row falls back to
  // the current row: row 9 gives row 1 from the case before it, and row 0 gives row 3 after
  // "3","2". "4.7" reads as row 4.
  struct Field {
    std::string row, field, value;
  } fields[] = {
      {"2", "3", "x;y"}, {"1", "3", ""},  // NULL
      {"1", "0", ""},    {"1", "4", ""},  // out of range
      {"9", "2", "a,b"},                  // row out of range: the current row (1)
      {"3", "2", "c"},   {"0", "1", "3"}, {"4.7", "2", "e"},
  };
  for (const Field& f : fields)
    EXPECT_EQ(read("vantorel.mysqlgetfield", {f.row, f.field}), f.value) << f.row << "," << f.field;

  EXPECT_EQ(read("vantorel.mysqlquery", {"SELECT * FROM t WHERE id > 99"}), "true");
  EXPECT_EQ(read("vantorel.mysqlgetresults", {"", ""}), "");
  EXPECT_EQ(read("vantorel.mysqlgetnumberofrows"), "0");

  // A failed statement writes "false", keeps the server's own message as the last error, and
  // leaves no result to read.
  EXPECT_EQ(read("vantorel.mysqlquery", {"SELEC nonsense"}), "false");
  EXPECT_EQ(read("vantorel.mysqlgetlasterror").rfind("You have an error in your SQL syntax", 0),
            0u);
  EXPECT_EQ(read("vantorel.mysqlgetresults", {"", ""}).rfind("error: There is no MySQL result", 0),
            0u);
  EXPECT_EQ(read("vantorel.mysqlgetstat").rfind("Uptime: ", 0), 0u);
}

TEST_F(MysqlCommands, OneClientAtATimeAndNothingAfterClose) {
  // Counted before connecting, so the checks below hold whatever else is connected to the server.
  const std::string before = threads();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(connect(port()), "true");
  // The earlier clients were closed: one more connection than before.
  EXPECT_EQ(std::stoi(threads()), std::stoi(before) + 1);
  ASSERT_EQ(read("vantorel.mysqlquery", {"SELECT 'kept'"}), "true");
  // A successful close answers "", and the server's thread count drops back to its earlier value.
  EXPECT_EQ(run("vantorel.mysqlclose"), "");
  EXPECT_EQ(std::stoi(threads()), std::stoi(before));
  EXPECT_EQ(read("vantorel.mysqlisconnected"), "false");
  for (const char* command :
       {"vantorel.mysqlgetlasterror", "vantorel.mysqlgetstat", "vantorel.mysqlgetlastinsertedid"})
    EXPECT_EQ(read(command).rfind("error: There is no MySQL connection", 0), 0u) << command;
  EXPECT_EQ(read("vantorel.mysqlquery", {"SELECT 1"}).rfind("error: There is no MySQL", 0), 0u);
  // A second close has no client to end, so it fails.
  EXPECT_NE(run("vantorel.mysqlclose"), "");
  // The result read before the close keeps its rows.
  EXPECT_EQ(read("vantorel.mysqlgetresults", {"", ""}), "kept");
}

TEST_F(MysqlCommands, DroppedConnectionIsNoLongerConnected) {
  ASSERT_EQ(connect(port()), "true");
  // The client's own session id, so the root connection can kill exactly this session.
  ASSERT_EQ(read("vantorel.mysqlquery", {"SELECT CONNECTION_ID()"}), "true");
  const std::string id = read("vantorel.mysqlgetfield", {"1", "1"});
  server->sql("KILL " + id);
  // The query fails once the server has ended the session, and the connected flag then reports
  // false instead of trusting the stored client.
  EXPECT_EQ(read("vantorel.mysqlquery", {"SELECT 1"}), "false");
  EXPECT_EQ(read("vantorel.mysqlisconnected"), "false");
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // Made once, after gtest has taken its arguments and before any test runs; it is stopped and its
  // folder removed when main returns.
  vantorel::testing::MariaDbServer mariadb;
  vantorel::server = &mariadb;
  return RUN_ALL_TESTS();
}
