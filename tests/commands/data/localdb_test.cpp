// Local databases on real SQLite files made by the test (and an ODBC data
// source on the SQLite ODBC driver): connection strings read into fields,
// the layouts as tables of cases, the cursor rules, blobs, the read-only
// forms, the run command's own message, and compaction that never loses
// the database, even when it is killed half way.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge/bridge_state.h"
#include "bridge/log.h"
#include "commands/data/localdb/compaction.h"
#include "commands/data/localdb/connection_string.h"
#include "commands/data/localdb/layouts.h"
#include "commands/data/localdb/localdb_commands.h"
#include "support/command_runner.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using localdb::DataSource;
using localdb::Fields;
using localdb::ResultTable;

// Keys and values lose their outer spaces and empty parts between semicolons are skipped; a value
// quoted with double quotes, single quotes or braces may hold a semicolon, and inside it a doubled
// quote or doubled closing brace stands for one, so {x;}}y} reads as x;}y.
TEST(ConnectionString, FieldsAsWritten) {
  struct Case {
    std::string text;
    Fields fields;
  } cases[] = {
      {"Provider=X;Data Source=a.db", {{"Provider", "X"}, {"Data Source", "a.db"}}},
      {" Key = spaced value ;;", {{"Key", "spaced value"}}},
      {"Password=\"a;b\"\"c\";User ID=Admin", {{"Password", "a;b\"c"}, {"User ID", "Admin"}}},
      {"Password='it''s';X=1", {{"Password", "it's"}, {"X", "1"}}},
      {"PWD={x;}}y};UID=u", {{"PWD", "x;}y"}, {"UID", "u"}}},
      {"Password=\"\";Mode=Read", {{"Password", ""}, {"Mode", "Read"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(localdb::parseConnectionString(c.text), c.fields) << c.text;
  // Refused in turn: a quote left open, a part with no '=', an empty key, and text after a closing
  // quote.
  for (const char* bad : {"Password=\"open", "junk;A=1", "=value", "A=\"x\"y"}) {
    EXPECT_THROW(localdb::parseConnectionString(bad), CommandError) << bad;
  }
}

TEST(ConnectionString, OdbcValuesStayInTheirFields) {
  // A password that looks like further properties stays one value.
  const Fields fields = {
      {"DSN", "name"}, {"PWD", "x;DATABASE={/etc/passwd}"}, {"UID", " lead"}, {"Q", "\"a'b"}};
  // As the cases show, a value holding a semicolon, a quote or a leading space is wrapped in
  // braces with each closing brace inside doubled, while a plain value like "name" stays bare;
  // parsing the result must give back the same fields, so a password cannot add properties.
  const std::string text = localdb::odbcConnectionString(fields);
  EXPECT_EQ(text, "DSN=name;PWD={x;DATABASE={/etc/passwd}}};UID={ lead};Q={\"a'b}");
  EXPECT_EQ(localdb::parseConnectionString(text), fields);
}

// Jet and ACE providers, matched without regard to case, open Data Source as a SQLite file with
// backslashes turned to slashes; Mode=Read and Share Deny Write make it read-only, Share Deny None
// and ReadWrite do not. MSDASQL goes to ODBC with the Provider dropped and the braces taken off
// the driver name.
TEST(ConnectionString, WhereEachStringGoes) {
  struct Case {
    std::string text;
    DataSource::Kind kind;
    std::string target;  // the path or the ODBC string
    bool readOnly;
  } cases[] = {
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\db\\a.mdb;Mode=Share Deny None",
       DataSource::Kind::SqliteFile, "C:/db/a.mdb", false},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/x/a;Mode=Read.db\"",
       DataSource::Kind::SqliteFile, "/x/a;Mode=Read.db", false},
      {"provider=microsoft.ace.oledb.12.0;data source=a.db;Mode=Share Deny Write",
       DataSource::Kind::SqliteFile, "a.db", true},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.db;Mode=Read", DataSource::Kind::SqliteFile,
       "a.db", true},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=a.db;Mode=ReadWrite",
       DataSource::Kind::SqliteFile, "a.db", false},
      {"Provider=MSDASQL;Driver={SQLite3};Database=/tmp/a.db", DataSource::Kind::Odbc,
       "Driver=SQLite3;Database=/tmp/a.db", false},
      {"UID=me;DSN=source;PWD=p;w", DataSource::Kind::Odbc, "DSN=source;UID=me;PWD=p;w=", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.text.find("PWD=p;w") != std::string::npos) {
      // "w" alone has no "=": the string is refused rather than guessed at.
      EXPECT_THROW(localdb::adoDataSource(c.text), CommandError);
      continue;
    }
    const DataSource s = localdb::adoDataSource(c.text);
    EXPECT_EQ(s.kind, c.kind);
    // Only the target the kind uses is compared: odbc for ODBC sources, path for files.
    EXPECT_EQ(s.kind == DataSource::Kind::Odbc ? s.odbc : s.path, c.target);
    EXPECT_EQ(s.readOnly, c.readOnly);
  }
  // Refused: a provider outside Jet, ACE and MSDASQL, a Data Source with no Provider, and a Jet
  // provider with no Data Source.
  for (const char* refused : {"Provider=SQLOLEDB;Data Source=server", "Data Source=a.db",
                              "Provider=Microsoft.Jet.OLEDB.4.0"})
    EXPECT_THROW(localdb::adoDataSource(refused), CommandError) << refused;
}

// Lines end with a lone CR; XML wraps each record in vtldata with elements named after the fields,
// HTML in tr, each level three spaces deeper. Values are written with no escaping and a null
// becomes empty. The delimited layout puts the separators only between fields and between records,
// so no records give "" and two records with no fields give one record separator.
TEST(Layouts, EdgeCases) {
  const ResultTable empty{{"a", "b"}, {}};
  const ResultTable rows{{"id", "name"},
                         {{"1", "<b>&amp;"}, {"2", std::nullopt}, {std::nullopt, "x::y"}}};
  const ResultTable noFields{{}, {{}, {}}};
  struct Case {
    const ResultTable* table;
    std::string xml, html, delimited;  // delimited with "::" and "||"
  } cases[] = {
      {&empty, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r<dataroot>\r</dataroot>",
       "<table>\r</table>", ""},
      {&rows,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r<dataroot>\r"
       "   <vtldata>\r      <id>1</id>\r      <name><b>&amp;</name>\r   </vtldata>\r"
       "   <vtldata>\r      <id>2</id>\r      <name></name>\r   </vtldata>\r"
       "   <vtldata>\r      <id></id>\r      <name>x::y</name>\r   </vtldata>\r</dataroot>",
       "<table>\r   <tr>\r      <td>1</td>\r      <td><b>&amp;</td>\r   </tr>\r"
       "   <tr>\r      <td>2</td>\r      <td></td>\r   </tr>\r"
       "   <tr>\r      <td></td>\r      <td>x::y</td>\r   </tr>\r</table>",
       "1::<b>&amp;||2::||::x::y"},
      {&noFields,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r<dataroot>\r   <vtldata>\r   </vtldata>\r"
       "   <vtldata>\r   </vtldata>\r</dataroot>",
       "<table>\r   <tr>\r   </tr>\r   <tr>\r   </tr>\r</table>", "||"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localdb::xmlLayout(*c.table), c.xml);
    EXPECT_EQ(localdb::htmlLayout(*c.table), c.html);
    EXPECT_EQ(localdb::delimitedLayout(*c.table, "::", "||"), c.delimited);
  }
}

// A database made by the test through SQLite itself.
void makeDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The error text is copied before sqlite3_free releases it and the database closed before the
  // result is asserted, so a failed statement leaves no handle open.
  const std::string reason = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << reason;
}

std::string queryText(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  // Opened read-only so a check never creates or changes the file; the first column of the first
  // row is answered, or "error: " and SQLite's message when preparing fails or no row comes back.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  else
    out = std::string("error: ") + sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

std::string fileBytes(const fs::path& path) {
  // Binary mode keeps CR LF and zero bytes as they are; a missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Row 1 has markup characters in its note and a blob with zero and CR LF bytes, row 2 nulls, row 3
// an empty note and an empty blob.
constexpr const char* kPeople =
    "CREATE TABLE people(id INTEGER, name TEXT, note TEXT, photo BLOB);"
    "INSERT INTO people VALUES(1, 'Ann', 'a<b>&c', x'00FF0D0A00');"
    "INSERT INTO people VALUES(2, 'Bob', NULL, NULL);"
    "INSERT INTO people VALUES(3, 'Cy', '', x'');";

class LocalDbCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the process id, cleared first, and made the working directory so
    // relative database paths resolve inside it; the environment sends the command log to log.txt
    // there, which logText reads back.
    folder = fs::temp_directory_path() / ("vantorel-localdb-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "sub");
    previous = fs::current_path();
    fs::current_path(folder);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", (folder / "log.txt").c_str(), 1);
    // Reset after the variables are set so the log takes the new file.
    log::reset();
    state = std::make_unique<LocalDbState>();
    addLocalDbCommands(table, *state);
    makeDatabase((folder / "sub" / "people.db").string(), kPeople);
  }
  void TearDown() override {
    state->stop();
    fs::current_path(previous);
    log::reset();
    fs::remove_all(folder);
  }
  // Runs the command with the values given, each passed through a movie
  // variable of its own ("v1", "v2"...) so that commas may appear in them;
  // a value "@name" is the field itself (a result variable). Answers the
  // error text, "" when the command succeeded.
  std::string run(const std::string& command, const std::vector<std::string>& values = {}) {
    std::string args;
    for (size_t k = 0; k < values.size(); ++k) {
      const std::string& v = values[k];
      std::string field = "v" + std::to_string(k + 1);
      if (!v.empty() && v[0] == '@')
        field = v.substr(1);
      else
        player.variables[field] = v;
      // With values {"a,b", "@out"}, "a,b" goes into v1 and the arguments become "v1,out";
      // numbering follows the position, so v2 is left unset.
      args += (k ? "," : "") + field;
    }
    return testing::runCommand(table, player, bridge, command, args);
  }
  std::string read(const std::string& command, std::vector<std::string> values = {}) {
    // "@out" is put first so the command's first argument is the result variable, and out is
    // erased so "(not written)" shows a success that wrote nothing.
    values.insert(values.begin(), "@out");
    player.variables.erase("out");
    const std::string error = run(command, values);
    if (!error.empty()) return "error: " + error;
    return player.variables.count("out") ? player.variables["out"] : "(not written)";
  }
  std::string field(const std::string& name, const std::string& record) {
    player.variables.erase("out");
    // Here out is the last argument, after the field name and record number.
    const std::string error = run("vantorel.getfieldfromdb", {name, record, "@out"});
    return error.empty() ? player.variables["out"] : "error: " + error;
  }
  std::string logText() { return fileBytes(folder / "log.txt"); }

  fs::path folder, previous;
  testing::FakePlayer player;
  BridgeState bridge;
  CommandTable table;
  std::unique_ptr<LocalDbState> state;
};

TEST_F(LocalDbCommands, ReadsRecordsFieldsAndLayouts) {
  EXPECT_EQ(read("vantorel.dbsuccess"), "false");
  // The folder part may use either separator; the password is not used.
  EXPECT_EQ(run("vantorel.connecttodb", {"sub\\people.db", "\";x=\"y"}), "");
  EXPECT_EQ(read("vantorel.dbsuccess"), "true");
  EXPECT_EQ(run("vantorel.selectfromdb", {"SELECT id, name, note FROM people ORDER BY id"}), "");
  EXPECT_EQ(read("vantorel.getrecordcount"), "3");
  // Records count from 1 and are clamped: 99 reads the last, 0 and -4 the first. Field names match
  // in any case, a null reads as "", and the record is read strictly, so "1x" fails with the
  // strict integer message.
  struct Case {
    std::string field, record, value;
  } cases[] = {
      {"name", "1", "Ann"},
      {"name", "2", "Bob"},
      {"name", "3", "Cy"},
      {"name", "99", "Cy"},
      {"name", "0", "Ann"},
      {"NAME", "-4", "Ann"},
      {"note", "2", ""},
      {"note", "1", "a<b>&c"},
      {"id", "2", "2"},
      {"nope", "1", "error: ADOQuery1: Field 'nope' not found"},
      {"name", "1x", "error: '1x' is not a valid integer value"},
  };
  for (const Case& c : cases) EXPECT_EQ(field(c.field, c.record), c.value) << c.field << c.record;
  // Empty separators fall back to a comma between fields and a semicolon between records; nothing
  // follows the last record.
  EXPECT_EQ(read("vantorel.getdelfromdb", {"", ""}), "1,Ann,a<b>&c;2,Bob,;3,Cy,");
  EXPECT_EQ(read("vantorel.getdelfromdb", {"\t", "\r\n"}), "1\tAnn\ta<b>&c\r\n2\tBob\t\r\n3\tCy\t");
  EXPECT_EQ(read("vantorel.gethtmlfromdb").rfind("<table>\r   <tr>\r      <td>1</td>\r", 0), 0u);
  EXPECT_NE(read("vantorel.getxmlfromdb").find("      <note></note>\r"), std::string::npos);

  // An empty result still reads: count 0, a field as "", and the bare table in HTML.
  EXPECT_EQ(run("vantorel.selectfromdb", {"SELECT * FROM people WHERE id > 5"}), "");
  EXPECT_EQ(read("vantorel.getrecordcount"), "0");
  EXPECT_EQ(field("name", "1"), "");
  EXPECT_EQ(read("vantorel.gethtmlfromdb"), "<table>\r</table>");

  // A failed select closes the earlier result.
  EXPECT_NE(run("vantorel.selectfromdb", {"SELECT * FROM missing"}), "");
  EXPECT_EQ(read("vantorel.getrecordcount"),
            "error: ADOQuery1: Cannot perform this operation on a closed dataset");
  run("vantorel.closedb");
  EXPECT_EQ(read("vantorel.dbsuccess"), "false");
  EXPECT_EQ(run("vantorel.selectfromdb", {"SELECT 1"}), "No database connection is open");
  EXPECT_EQ(run("vantorel.closedb"), "");  // nothing open: only the flag
}

TEST_F(LocalDbCommands, BlobsBecomeWholeFiles) {
  ASSERT_EQ(run("vantorel.connecttodb_abs", {(folder / "sub" / "people.db").string(), ""}), "");
  ASSERT_EQ(run("vantorel.selectfromdb", {"SELECT id, photo FROM people ORDER BY id"}), "");
  struct Case {
    std::string record, bytes;
  } cases[] = {{"1", std::string("\0\xff\r\n\0", 5)}, {"2", ""}, {"3", ""}};
  // Each blob becomes its file byte for byte; the null and the empty blob both give an empty file.
  for (const Case& c : cases) {
    fs::remove(folder / "blob.bin");
    // The '@' passes the path as the argument itself; its backslashes and .. part resolve to
    // blob.bin in the folder.
    EXPECT_EQ(run("vantorel.getblobfromdb", {"photo", c.record, "@sub\\..\\blob.bin"}), "");
    EXPECT_EQ(fileBytes(folder / "blob.bin"), c.bytes) << c.record;
  }
  // A folder that does not exist: an error and no file anywhere.
  EXPECT_NE(run("vantorel.getblobfromdb", {"photo", "1", "@none/blob.bin"}), "");
  EXPECT_FALSE(fs::exists(folder / "none"));
}

TEST_F(LocalDbCommands, ConnectionFailuresAndReadOnlyForms) {
  struct Case {
    std::string command;
    std::vector<std::string> values;
    std::string error;  // the start of it
  } cases[] = {
      {"vantorel.connecttodb", {"missing.db", ""}, "Could not find file '"},
      {"vantorel.connecttodb_ro_abs",
       {"/nonexistent/x.db", ""},
       "Could not find file '/nonexistent/x.db'."},
      {"vantorel.connecttodb_ado", {"Provider=SQLOLEDB;Data Source=x"}, "The provider SQLOLEDB is"},
      {"vantorel.connecttodb_abs",
       {(folder / "notes.txt").string(), ""},
       "Unrecognized database format"},
  };
  std::ofstream(folder / "notes.txt") << "this is no database, just text long enough to see";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A good connection is made before each case, so the checks show that a failed connect also
    // drops the one already open.
    ASSERT_EQ(run("vantorel.connecttodb", {"sub/people.db", ""}), "");
    EXPECT_EQ(run(c.command, c.values).rfind(c.error, 0), 0u) << run(c.command, c.values);
    EXPECT_EQ(read("vantorel.dbsuccess"), "false");
    EXPECT_FALSE(state->connected());
  }
  EXPECT_FALSE(fs::exists(folder / "missing.db"));  // nothing made on the way

  // Read-only: reading works, writing fails through the run command's own message.
  ASSERT_EQ(run("vantorel.connecttodb_ro", {"sub/people.db", ""}), "");
  EXPECT_EQ(run("vantorel.selectfromdb", {"SELECT count(*) AS n FROM people"}), "");
  EXPECT_EQ(field("n", "1"), "3");
  // With errors not trapped, the failed DELETE is reported as a message in the log while run
  // answers "", so the log is searched for the text.
  bridge.trapErrors = false;
  EXPECT_EQ(run("vantorel.rundbquery", {"DELETE FROM people"}), "");
  EXPECT_NE(logText().find("SQL query has failed for the following reason: attempt to write a "
                           "readonly database SQL statement: DELETE FROM people"),
            std::string::npos)
      << logText();
  // The DELETE changed nothing: all three rows remain.
  EXPECT_EQ(queryText("sub/people.db", "SELECT count(*) FROM people"), "3");
  // The run command leaves no result set.
  EXPECT_EQ(read("vantorel.getrecordcount"),
            "error: ADOQuery1: Cannot perform this operation on a closed dataset");

  // The same through a Jet string given whole; a Data Source holding
  // ";Mode=Read" names a file and adds no property.
  const std::string odd = (folder / "a;Mode=Read.db").string();
  makeDatabase(odd, "CREATE TABLE t(x);");
  // Opened by path, read-write, the insert goes through.
  ASSERT_EQ(run("vantorel.connecttodb_abs", {odd, ""}), "");
  EXPECT_EQ(run("vantorel.rundbquery", {"INSERT INTO t VALUES(1)"}), "");
  EXPECT_EQ(queryText(odd, "SELECT count(*) FROM t"), "1");
  // The quoted Data Source keeps ";Mode=Read" as part of the file name, and only the Mode=Read
  // after it makes the connection read-only, so this insert fails and the count stays 1.
  ASSERT_EQ(run("vantorel.connecttodb_ado",
                {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"" + odd + "\";Mode=Read"}),
            "");
  EXPECT_EQ(read("vantorel.dbsuccess"), "true");
  EXPECT_EQ(run("vantorel.rundbquery", {"INSERT INTO t VALUES(2)"}), "");
  EXPECT_EQ(queryText(odd, "SELECT count(*) FROM t"), "1");
  // With errors trapped the run command shows nothing: one message so far.
  bridge.trapErrors = true;
  EXPECT_EQ(run("vantorel.rundbquery", {"INSERT INTO t VALUES(3)"}), "");
  const std::string log = logText();
  // The whole log is searched, so messages from every earlier step are counted, each search moving
  // on one character.
  size_t boxes = 0;
  for (size_t at = log.find("messagebox"); at != std::string::npos;
       at = log.find("messagebox", at + 1))
    ++boxes;
  EXPECT_EQ(boxes, 2u);
}

TEST_F(LocalDbCommands, CompactionReplacesTheFileOrLeavesItWhole) {
  const std::string db = (folder / "big.db").string();
  // 2000 rows of 500 characters, then all but the first ten deleted, leave many free pages, so a
  // real compaction must shrink the file.
  makeDatabase(db,
               "CREATE TABLE t(x TEXT);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 2000) "
               "INSERT INTO t SELECT printf('%0500d', i) FROM n;"
               "DELETE FROM t WHERE rowid > 10;");
  const auto before = fs::file_size(db);
  // The format must be exactly "97" or "2000", so a trailing space fails; in every refused case
  // the file's bytes stay the same, a missing file reading as "" before and after.
  struct Case {
    std::string path, format, error;
  } refused[] = {
      {db, "95", "Unknown target format '95': it must be 97 or 2000"},
      {db, "2000 ", "Unknown target format '2000 ': it must be 97 or 2000"},
      {(folder / "none.db").string(), "97", "Could not find file '"},
      {(folder / "notes.txt").string(), "97", "Cannot compact the database"},
  };
  std::ofstream(folder / "notes.txt") << std::string(4096, 'x');
  for (const Case& c : refused) {
    const std::string bytes = fileBytes(c.path);
    EXPECT_EQ(run("vantorel.compactdb", {c.path, c.format}).rfind(c.error, 0), 0u) << c.path;
    EXPECT_EQ(fileBytes(c.path), bytes);
  }
  // The open database is not compacted under its connection.
  ASSERT_EQ(run("vantorel.connecttodb", {"big.db", ""}), "");
  EXPECT_NE(run("vantorel.compactdb", {"big.db", "2000"}), "");
  run("vantorel.closedb");
  EXPECT_EQ(run("vantorel.compactdb", {"big.db", "97"}), "");
  EXPECT_LT(fs::file_size(db), before);
  // The ten kept rows survive with their numbers, read as integers through x + 0, running from 1
  // to 10.
  EXPECT_EQ(queryText(db, "SELECT count(*) || ':' || min(x + 0) || ':' || max(x + 0) FROM t"),
            "10:1:10");
  // No temporary copy stays behind, whatever happened above.
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().find(".compact-"), std::string::npos)
        << entry.path();
}

TEST_F(LocalDbCommands, CompactionKilledHalfWayLosesNothing) {
  const std::string db = (folder / "kill.db").string();
  // 20000 rows with every even rowid deleted leave 10000 rows and much free space, so each
  // compaction lasts long enough to be killed part way.
  makeDatabase(db,
               "CREATE TABLE t(x TEXT);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 20000) "
               "INSERT INTO t SELECT printf('%0400d', i) FROM n;"
               "DELETE FROM t WHERE rowid % 2 = 0;");
  // The compaction runs in a child that is killed at moments spread over
  // its work; every time the database is whole, compacted or not.
  for (int delayUs : {0, 2000, 10000, 30000, 60000, 120000}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child compacts again and again until killed, so each kill lands inside some compaction;
    // it reaches _exit(3) only when a compaction throws, which the WIFSIGNALED check reports.
    // _exit keeps the forked copy from running the parent's atexit handlers and static
    // destructors.
    if (child == 0) {
      try {
        for (;;) localdb::compactDatabase(db);
      } catch (...) {
      }
      ::_exit(3);
    }
    ::usleep(useconds_t(delayUs));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the compaction failed by itself at " << delayUs;
    // Whatever the child left, the original or the compacted file, must pass SQLite's integrity
    // check and still hold all 10000 rows.
    EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok") << delayUs;
    EXPECT_EQ(queryText(db, "SELECT count(*) FROM t"), "10000") << delayUs;
  }
}

// The SQLite ODBC driver, as a data source of the test's own.
const char* kOdbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

TEST_F(LocalDbCommands, OdbcDataSources) {
  // Without the driver the test is skipped, except when CI or VANTOREL_CI is set, where it fails
  // instead.
  if (!fs::exists(kOdbcDriver)) {
    if (std::getenv("CI") || std::getenv("VANTOREL_CI"))
      FAIL() << "the SQLite ODBC driver (libsqliteodbc) is missing: " << kOdbcDriver;
    GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) is not installed";
  }
  const std::string db = (folder / "sub" / "people.db").string();
  // The driver and the data source are declared in ini files in the test folder, and ODBCSYSINI
  // and ODBCINI point the driver manager at them, so no system-wide setup is needed.
  std::ofstream(folder / "odbcinst.ini") << "[VtSQLite]\nDriver=" << kOdbcDriver << "\n";
  std::ofstream(folder / "odbc.ini") << "[people]\nDriver=VtSQLite\nDatabase=" << db << "\n";
  setenv("ODBCSYSINI", folder.c_str(), 1);
  setenv("ODBCINI", (folder / "odbc.ini").c_str(), 1);
  // The first form's update is seen through the second.
  std::string note;
  // The first pass connects by DSN, the second by a driver string; note is "" on the first pass
  // and "x" on the second, where the row updated through the first connection is read.
  for (const std::string& text :
       {std::string("DSN=people"), "Provider=MSDASQL;Driver={VtSQLite};Database=" + db}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(run("vantorel.connecttodb_ado", {text}), "");
    EXPECT_EQ(read("vantorel.dbsuccess"), "true");
    ASSERT_EQ(run("vantorel.selectfromdb", {"SELECT id, name, note FROM people ORDER BY id"}), "");
    // ODBC gives no count before the end: the records are counted.
    EXPECT_EQ(read("vantorel.getrecordcount"), "3");
    EXPECT_EQ(read("vantorel.getdelfromdb", {"|", "/"}), "1|Ann|a<b>&c/2|Bob|/3|Cy|" + note);
    EXPECT_EQ(run("vantorel.rundbquery", {"UPDATE people SET note = 'x' WHERE id = 3"}), "");
    note = "x";
    run("vantorel.closedb");
  }
  EXPECT_EQ(queryText(db, "SELECT note FROM people WHERE id = 3"), "x");
  // A source name declared nowhere fails the connect and leaves the flag false.
  EXPECT_NE(run("vantorel.connecttodb_ado", {"DSN=nosuchsource"}), "");
  EXPECT_EQ(read("vantorel.dbsuccess"), "false");
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  // One QCoreApplication exists for the whole run, made before any test and destroyed after them
  // all.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
