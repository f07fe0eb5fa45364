// Mail through a given SMTP server (the aiosmtpd sink on loopback), the
// message layout, and the user's mail program reached through xdg-email
// (a recording mail program registered for mailto: in a desktop of the
// test's own).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "bridge/bridge_state.h"
#include "bridge/dispatcher.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "commands/network/mail/mail_commands.h"
#include "commands/network/mail/mail_message.h"
#include "commands/network/mail_peers.h"
#include "support/fake_player.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Each case pairs a text with its expected encoding: a literal "=" becomes =3D, every line end
// (LF, CR LF or a lone CR) becomes CR LF, a space before a line end and a dot at a line's start
// are escaped, and bytes above 0x7F become =XX.
TEST(MailMessage, QuotedPrintable) {
  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a=b", "a=3Db"},
      {"line\nnext\r\nlast\r", "line\r\nnext\r\nlast\r\n"},
      {"trailing \nblank", "trailing=20\r\nblank"},
      {".dot\n.", "=2Edot\r\n=2E"},
      {"caf\xc3\xa9", "caf=C3=A9"},
      {std::string(80, 'x'), std::string(75, 'x') + "=\r\n" + std::string(5, 'x')},
      {std::string(74, 'x') + "=", std::string(74, 'x') + "=\r\n=3D"},  // never split a =XX
  };
  // Worked wrap: 80 x's give 75 characters, a soft break "=\r\n", then the other 5. With 74 x's
  // and a final "=", the three-character =3D would end at column 77, so the whole escape moves to
  // the next line.
  for (const Case& c : cases) EXPECT_EQ(mail::quotedPrintable(c.text), c.encoded) << c.text;
}

TEST(MailMessage, AddressesAndLists) {
  // The second argument is a set of separator characters; items are trimmed and empty ones, as
  // between ";;", are dropped.
  EXPECT_EQ(mail::splitList(" a@x ;; b@y,c@z ", ";,"),
            (std::vector<std::string>{"a@x", "b@y", "c@z"}));
  EXPECT_EQ(mail::envelopeAddress(" Ann Example <ann@example.test> "), "ann@example.test");
  EXPECT_EQ(mail::envelopeAddress("bob@example.test"), "bob@example.test");
  // Each bad address must throw: empty, a space inside, a CR LF that would start another SMTP
  // command, an unclosed bracket and empty brackets.
  for (const char* bad : {"", "a b@x", "a@x\r\nRCPT TO:<c@y>", "<a@x", "Name <>"})
    EXPECT_THROW(mail::envelopeAddress(bad), CommandError) << bad;
  // Everything after the first "@" is kept, and a text without "@" comes back whole.
  EXPECT_EQ(mail::domainOf("a@b@c.test"), "b@c.test");
  EXPECT_EQ(mail::domainOf("example.test"), "example.test");
  // No text can add a header line.
  mail::MailMessage m;
  m.from = "a@x";
  m.to = {"b@y"};
  // The CR and the LF each become a space, so "hi\r\nBcc: c@z" stays inside the Subject line as
  // "hi  Bcc: c@z".
  m.subject = "hi\r\nBcc: c@z";
  const std::string text = mail::composeMessage(m);
  EXPECT_NE(text.find("\r\nSubject: hi  Bcc: c@z\r\n"), std::string::npos) << text;
  m.subject = "Grüße";
  // A subject with non-ASCII bytes is expected as one UTF-8 base64 encoded word.
  EXPECT_NE(mail::composeMessage(m).find("\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n"),
            std::string::npos);
}

// Wires the mail family's command rows into a dispatcher over a fake player, so each test sends
// commands through onFSCommand the way the movie does and reads failures back from the log file.
class MailCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes from sharing a folder; a leftover from an
    // earlier run is removed first.
    folder = fs::temp_directory_path() / ("vantorel-mail-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    setenv("VANTOREL_UNATTENDED", "1", 1);
    setenv("VANTOREL_LOG", "commands", 1);
    setenv("VANTOREL_LOG_FILE", (folder / "log.txt").c_str(), 1);
    log::reset();
    // Each object is built from the one before it; the dispatcher comes last, after addRows has
    // filled the table it is given.
    events = std::make_unique<MovieEvents>(player);
    context = std::make_unique<FamilyContext>(events.get());
    families = std::make_unique<FamilySet>(std::vector<const Family*>{&mailFamily()}, *context);
    families->addRows(table);
    dispatcher = std::make_unique<Dispatcher>(table, player, bridge);
    bridge.trapErrors = true;  // errors are read from the log
  }
  void TearDown() override {
    // Events are closed and the families stopped before the folder that holds the log is removed.
    events->close();
    families->stop();
    log::reset();
    fs::remove_all(folder);
  }
  // Values through variables "v1", "v2"...; "@name" is the field itself.
  void run(const std::string& command, const std::vector<std::string>& values) {
    // Example: values {"x", "@y"} set only variable v1 to "x" and send the arguments "v1,y".
    std::string args;
    for (size_t k = 0; k < values.size(); ++k) {
      std::string field = "v" + std::to_string(k + 1);
      if (!values[k].empty() && values[k][0] == '@')
        field = values[k].substr(1);
      else
        player.variables[field] = values[k];
      args += (k ? "," : "") + field;
    }
    dispatcher->onFSCommand(command, args);
  }
  std::string logText() {
    std::ifstream in(folder / "log.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The error lines the trap logged since the last call.
  std::vector<std::string> newErrors() {
    std::vector<std::string> errors;
    std::istringstream lines(logText());
    size_t n = 0;
    for (std::string line; std::getline(lines, line);)
      if (line.find("error ") != std::string::npos && n++ >= seenErrors) errors.push_back(line);
    seenErrors = n;
    return errors;
  }
  // The server argument the commands take is "host:port".
  std::string server(const testing::SmtpSink& sink) {
    return "127.0.0.1:" + std::to_string(sink.port());
  }

  fs::path folder;
  testing::FakePlayer player;
  std::unique_ptr<MovieEvents> events;
  std::unique_ptr<FamilyContext> context;
  std::unique_ptr<FamilySet> families;
  CommandTable table;
  BridgeState bridge;
  std::unique_ptr<Dispatcher> dispatcher;
  // How many error lines newErrors has already returned.
  size_t seenErrors = 0;
};

TEST_F(MailCommands, RecipientsBlindCopiesHtmlAndAttachments) {
  // The sink writes into a subfolder, so its message files stay apart from the log.
  testing::SmtpSink sink(folder / "sink", "127.0.0.1", testing::freeTcpPort());
  ASSERT_TRUE(sink.ok()) << "the aiosmtpd sink did not start (python3-aiosmtpd)";
  // Two recipients joined by ";", a blind copy, an HTML body; a user name
  // the server does not ask for.
  run("vantorel.sendmail_adv", {server(sink), "user", "secret-pw", "Ann <ann@example.test>",
                                "bob@example.test;Cy <cy@example.test>", "dee@example.test",
                                "Hello", "<p>Hi &amp; bye</p>", "html"});
  EXPECT_TRUE(newErrors().empty());
  fs::create_directories(folder / "files");
  // The length argument keeps the leading NUL; the bytes include 0xff, a CR LF and a dot so the
  // attachment must go through unchanged.
  const std::string binary("\0\x01\xff\r\n.", 6);
  std::ofstream(folder / "files" / "a.bin", std::ios::binary) << binary;
  std::ofstream(folder / "files" / "b.txt") << "text file";
  // Attachments, "\" accepted in paths; an empty item is skipped.
  run("vantorel.sendmail_adv_noauth",
      {server(sink), "ann@example.test", "bob@example.test", "", "Files", "see attached",
       (folder / "files" / "a.bin").string() + ";;" + (folder / "files").string() + "\\b.txt"});
  EXPECT_TRUE(newErrors().empty());
  const auto mails = sink.messages();
  // One message per successful send; the sink's file names sort in order of arrival.
  ASSERT_EQ(mails.size(), 2u);
  // rfind with position 0 is a starts-with test on the envelope lines the sink writes first;
  // "AUTH: -" shows that no login happened, even though a user name was given.
  EXPECT_EQ(mails[0].rfind("MAIL FROM: ann@example.test\r\nRCPT TO: bob@example.test\r\n"
                           "RCPT TO: cy@example.test\r\nRCPT TO: dee@example.test\r\nAUTH: -\r\n",
                           0),
            0u)
      << mails[0];
  // The two To addresses are folded onto a continuation line.
  EXPECT_NE(mails[0].find("To: bob@example.test,\r\n Cy <cy@example.test>\r\n"), std::string::npos);
  // "RCPT TO: " is 9 characters long, so equality means the first "dee@" in the text is the one on
  // the envelope line.
  EXPECT_EQ(mails[0].find("dee@"), mails[0].find("RCPT TO: dee@") + 9);  // in no header
  EXPECT_NE(mails[0].find("Content-Type: text/html; charset=UTF-8"), std::string::npos);
  EXPECT_NE(mails[0].find("<p>Hi &amp; bye</p>"), std::string::npos);
  EXPECT_NE(mails[1].find("Content-Type: multipart/mixed"), std::string::npos);
  // The attachment body must equal the library's own base64 lines of the original bytes.
  EXPECT_NE(mails[1].find("filename=\"a.bin\"\r\n\r\n" + mail::base64Lines(binary)),
            std::string::npos)
      << mails[1];
  // The expected text is the fixed base64 line for the contents of b.txt.
  EXPECT_NE(mails[1].find("filename=\"b.txt\"\r\n\r\ndGV4dCBmaWxl\r\n"), std::string::npos);
  EXPECT_NE(mails[1].find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);

  // "HTML" is not the html word: it names an attachment, which is missing.
  run("vantorel.sendmail_adv",
      {server(sink), "", "", "ann@example.test", "bob@example.test", "", "S", "T", "HTML"});
  // A send that fails leaves exactly one new error line and no message at the sink.
  const auto errors = newErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("The attachment HTML cannot be read"), std::string::npos) << errors[0];
  EXPECT_EQ(sink.messages().size(), 2u);
  // The password given for the first send must not appear anywhere in the log.
  EXPECT_EQ(logText().find("secret-pw"), std::string::npos);
}

TEST_F(MailCommands, AuthenticationAndFailuresAreReported) {
  // The password holds ";", "," and a quote, so it must pass intact through both argument handling
  // and the login.
  testing::SmtpSink sink(folder / "sink", "127.0.0.1", testing::freeTcpPort(), "mover", "p;a,s\"s");
  ASSERT_TRUE(sink.ok()) << "the aiosmtpd sink did not start (python3-aiosmtpd)";
  run("vantorel.sendmail_adv", {server(sink), "mover", "p;a,s\"s", "ann@example.test",
                                "bob@example.test", "", "Authenticated", "body", ""});
  EXPECT_TRUE(newErrors().empty());
  ASSERT_EQ(sink.messages().size(), 1u);
  // The sink records the user name that logged in.
  EXPECT_NE(sink.messages()[0].find("AUTH: mover\r\n"), std::string::npos);

  struct Case {
    std::vector<std::string> values;
    std::string error;  // part of the error line
  } cases[] = {
      {{server(sink), "mover", "wrong-pw", "ann@example.test", "bob@example.test", "", "S", "T",
        ""},
       "The mail was not sent: "},
      {{"127.0.0.1:" + std::to_string(testing::freeTcpPort()), "", "", "ann@example.test",
        "bob@example.test", "", "S", "T", ""},
       "The mail was not sent: smtp://127.0.0.1:"},
      {{server(sink), "mover", "p;a,s\"s", "ann@example.test", "reject-me@example.test", "", "S",
        "T", ""},
       "(reply 550)"},
      {{server(sink), "", "", "ann@example.test", "", "", "S", "T", ""},
       "The mail names no recipient"},
  };
  for (const Case& c : cases) {
    run("vantorel.sendmail_adv", c.values);
    const auto errors = newErrors();
    // Each failing case must add exactly one error line.
    ASSERT_EQ(errors.size(), 1u) << c.error;
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
  }
  // Only the first, authenticated send reached the sink.
  EXPECT_EQ(sink.messages().size(), 1u);
  // Why each send failed is in the command log; no password is.
  EXPECT_NE(logText().find("mail: sending through 127.0.0.1:"), std::string::npos);
  for (const char* secret : {"wrong-pw", "p;a,s\"s"})
    EXPECT_EQ(logText().find(secret), std::string::npos) << secret;
}

TEST_F(MailCommands, SendAskedForDuringASendWaitsItsTurn) {
  testing::SmtpSink sink(folder / "sink", "127.0.0.1", testing::freeTcpPort());
  ASSERT_TRUE(sink.ok()) << "the aiosmtpd sink did not start (python3-aiosmtpd)";
  // The second send is asked for from the movie while the first waits on
  // the (slow) server: it is queued behind it, not dropped.
  QTimer::singleShot(50, [&] {
    run("vantorel.sendmail_adv_noauth",
        {server(sink), "ann@example.test", "bob@example.test", "", "second", "text", ""});
  });
  run("vantorel.sendmail_adv_noauth",
      {server(sink), "ann@example.test", "bob@example.test", "", "first", "slow-please", ""});
  EXPECT_TRUE(newErrors().empty());
  const auto mails = sink.messages();
  // Arrival order shows the second send waited until the first had finished.
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[0].find("Subject: first"), std::string::npos);
  EXPECT_NE(mails[1].find("Subject: second"), std::string::npos);
}

TEST_F(MailCommands, ClientSideThroughTheUsersMailProgram) {
  // A desktop of the test's own whose mail program records what it is given.
  const fs::path data = folder / "data", config = folder / "config";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  const fs::path recorder = folder / "mailer.sh", record = folder / "mailto.txt";
  // The recording mail program writes its first argument, the mailto URL, into the record file.
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string() << "'\n";
  // owner_all sets the execute bit, so the desktop entry can start the script.
  fs::permissions(recorder, fs::perms::owner_all);
  std::ofstream(data / "applications" / "vtmail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Mail\nExec=" << recorder.string()
      << " %u\nMimeType=x-scheme-handler/mailto;\n";
  std::ofstream(config / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=vtmail.desktop\n";
  // All three XDG paths point at the test's folders, so the mailto handler lookup finds only
  // vtmail.desktop.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_DATA_DIRS", data.c_str(), 1);
  for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                        "GNOME_DESKTOP_SESSION_ID", "BROWSER"})
    unsetenv(v);
  // xdg-open asks the desktop's default application only in a graphical
  // session; the recording mail program itself needs no X server.
  if (!std::getenv("DISPLAY")) setenv("DISPLAY", ":987", 1);
  std::ofstream(folder / "att.txt") << "x";
  run("vantorel.sendmail_clientside",
      {"bob@example.test", "Hi there", "Line", (folder / "att.txt").string() + ";"});
  EXPECT_TRUE(newErrors().empty());
  std::ifstream in(record);
  std::string url;
  std::getline(in, url);
  // rfind with position 0 checks that the URL starts with the recipient.
  EXPECT_EQ(url.rfind("mailto:bob@example.test?", 0), 0u) << url;
  EXPECT_NE(url.find("subject=Hi%20there"), std::string::npos) << url;
  EXPECT_NE(url.find("body=Line"), std::string::npos) << url;
  EXPECT_NE(url.find("att.txt"), std::string::npos) << url;

  // A missing attachment is an error before the mail program starts.
  fs::remove(record);
  // The first attachment item names a file that does not exist.
  run("vantorel.sendmail_clientside", {"bob@example.test", "S", "T", "nope.txt;x"});
  const auto errors = newErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("The attachment 'nope.txt' does not exist"), std::string::npos);
  // No record file means the mail program never ran.
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  // QTimer callbacks and nested waits need a Qt application object to exist before the tests run.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
