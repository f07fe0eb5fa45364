/*
 * Registers the mail commands, which send a message in one of three ways. It can hand the message
 * to the desktop mail program through xdg-email, deliver it straight to each recipient domain's
 * mail exchangers, or pass it to one named SMTP server. The last two run through MailState's sends
 * member and share its stopping flag, which mail::deliver receives and MailState::pause watches
 * between retries. MailState::stop raises the flag, wakes any pause and then stops sends.
 * directSend reports only true or false, while the other two routes throw CommandError with the
 * reason.
 */
#include "commands/network/mail/mail_commands.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>

#include "bridge/call.h"
#include "bridge/convert.h"
#include "bridge/errors.h"
#include "bridge/fields.h"
#include "bridge/log.h"
#include "bridge/movie_events.h"
#include "bridge/nested_wait.h"
#include "commands/network/mail/mail_message.h"
#include "commands/network/mail/mx_lookup.h"
#include "commands/network/mail/smtp_send.h"

namespace vantorel {
namespace {

constexpr const char* kFamily = "mail";
// Attempts per exchanger, and the wait after each failed one.
constexpr int kAttemptsPerExchanger = 20;
// Each failed attempt that is not a permanent refusal is followed by this wait, so one exchanger
// can spend 20 × 4 = 80 seconds waiting before the next is tried.
constexpr std::chrono::seconds kRetryWait{4};

void note(const std::string& line) {
  // The line is only built when command logging is on.
  if (log::commandsEnabled()) log::command("mail: " + oneLine(line));
}

// Delivers to each recipient domain's exchangers in preference order;
// true when every domain took its recipients.
bool directSend(MailState& state, const std::string& from, const std::string& recipientText,
                const std::string& subject, const std::string& body, const std::string& result) {
  mail::MailMessage message;
  message.from = from;
  message.withSender = true;
  // Recipients are split at "," only here, unlike the ";," used by serverSend.
  message.to = mail::splitList(recipientText, ",");
  message.subject = subject;
  message.body = body;
  mail::SmtpDelivery delivery;
  delivery.from = mail::envelopeAddress(from);
  delivery.verifyCertificate = false;
  delivery.message = mail::composeMessage(message);
  // Recipients grouped by their domain, in the order first named.
  std::vector<std::pair<std::string, std::vector<std::string>>> domains;
  // For addresses in x.org, y.org, x.org order, x.org gets the first and third and comes first, so
  // each domain is delivered once with all of its addresses.
  for (const std::string& text : message.to) {
    const std::string address = mail::envelopeAddress(text);
    const std::string domain = mail::domainOf(address);
    auto it = std::find_if(domains.begin(), domains.end(),
                           [&](const auto& d) { return d.first == domain; });
    if (it == domains.end()) it = domains.insert(domains.end(), {domain, {}});
    it->second.push_back(address);
  }
  // With no recipients there is no lookup at all and the result is false.
  if (domains.empty()) {
    note("no recipient given");
    return false;
  }
  bool all = true;
  for (const auto& [domain, recipients] : domains) {
    std::vector<mail::Exchanger> exchangers;
    try {
      // A failed lookup is logged and treated like an empty answer: this domain counts as
      // undelivered and the remaining domains are still tried.
      exchangers = mail::lookupMx(domain);
    } catch (const CommandError& e) {
      note(e.what());
    }
    if (exchangers.empty()) {
      note("no mail exchanger found for " + domain);
      all = false;
      continue;
    }
    bool delivered = false, refused = false;
    // Exchangers are tried in the order lookupMx returns them; for this domain the loop ends at
    // the first delivery or at a permanent refusal, which also skips the remaining exchangers.
    for (size_t x = 0; x < exchangers.size() && !delivered && !refused; ++x) {
      delivery.host = exchangers[x].host;
      delivery.recipients = recipients;
      for (int attempt = 1; attempt <= kAttemptsPerExchanger; ++attempt) {
        const mail::SmtpOutcome outcome = mail::deliver(delivery, state.stopping);
        if (outcome.delivered) {
          note("delivered to " + domain + " through " + delivery.host);
          delivered = true;
          break;
        }
        note("attempt " + std::to_string(attempt) + " through " + delivery.host +
             " failed: " + outcome.reason);
        // The result variable becomes "false" at the first failed attempt, so the movie sees it
        // while retries go on; the command writes the final value when directSend returns.
        if (state.events && !result.empty()) state.events->setVariable(result, "false");
        // A refusal is final: asking again gets the same answer.
        if (outcome.permanent) {
          refused = true;
          break;
        }
        // pause returns false once MailState::stop has been called, which ends the whole send at
        // once with false instead of waiting out the retries.
        if (!state.pause(kRetryWait)) return false;
      }
    }
    // One undelivered domain makes the whole send false, though later domains are still delivered.
    all = all && delivered;
  }
  return all;
}

// Through the given server; throws CommandError with the reason when the
// mail did not leave.
void serverSend(MailState& state, const std::string& host, const std::string& user,
                const std::string& password, const std::string& from,
                const std::string& recipientText, const std::string& blindText,
                const std::string& subject, const std::string& body, bool html,
                const std::string& attachmentText) {
  mail::MailMessage message;
  message.from = from;
  message.to = mail::splitList(recipientText, ";,");
  message.subject = subject;
  message.body = body;
  message.html = html;
  // Attachment paths are split at ";" only, and each goes through slashPath before composing.
  for (const std::string& path : mail::splitList(attachmentText, ";"))
    message.attachments.push_back(slashPath(path));
  mail::SmtpDelivery delivery;
  delivery.host = host;
  delivery.user = user;
  delivery.password = password;
  delivery.from = mail::envelopeAddress(from);
  for (const std::string& to : message.to) delivery.recipients.push_back(mail::envelopeAddress(to));
  // Blind copies go only into the SMTP envelope and not into message, which is what composeMessage
  // turns into the mail text.
  for (const std::string& bcc : mail::splitList(blindText, ";,"))
    delivery.recipients.push_back(mail::envelopeAddress(bcc));
  // Checked before composing, so a mail whose lists are all empty fails without connecting.
  if (delivery.recipients.empty()) throw CommandError("The mail names no recipient");
  delivery.message = mail::composeMessage(message);
  // Unlike directSend, this makes a single attempt with no retry.
  const mail::SmtpOutcome outcome = mail::deliver(delivery, state.stopping);
  if (!outcome.delivered) {
    note("sending through " + host + " failed: " + outcome.reason);
    throw CommandError("The mail was not sent: " + outcome.reason);
  }
  note("sent through " + host);
}

// What xdg-email's exit codes mean.
std::string xdgEmailFailure(int code) {
  // Any other code, including the -1 that clientSideSend passes when the program did not exit
  // normally, is reported by number.
  switch (code) {
    case 1:
      return "error in command line syntax";
    case 2:
      return "one of the files passed on the command line did not exist";
    case 3:
      return "a required tool could not be found";
    case 4:
      return "the action failed";
    case 5:
      return "no permission to read one of the files passed on the command line";
    default:
      return "exit code " + std::to_string(code);
  }
}

void clientSideSend(const std::string& recipient, const std::string& subject,
                    const std::string& body, const std::string& attachmentText) {
  QStringList arguments{"--utf8", "--subject", QString::fromStdString(subject), "--body",
                        QString::fromStdString(body)};
  // Empty items are kept (and fail as missing files), except a trailing one.
  std::vector<std::string> attachments;
  if (!attachmentText.empty()) {
    size_t at = 0;
    for (;;) {
      const size_t end = attachmentText.find(';', at);
      // With no ";" left, npos as the length takes the rest of the text: "a;;b;" gives "a", "",
      // "b" and a trailing "" that the next check drops.
      attachments.push_back(attachmentText.substr(at, end == std::string::npos ? end : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (attachments.back().empty()) attachments.pop_back();
  }
  for (const std::string& path : attachments) {
    const std::string file = slashPath(path);
    // Every attachment is checked before the mail program starts, so one bad path means xdg-email
    // is never run.
    if (file.empty() || !QFileInfo::exists(QString::fromStdString(file)))
      throw CommandError("The attachment '" + path + "' does not exist");
    arguments << "--attach" << QString::fromStdString(file);
  }
  // An empty recipient is left out of the arguments rather than passed as an empty argument.
  if (!recipient.empty()) arguments << QString::fromStdString(recipient);
  QProcess process;
  // The error output of xdg-email reaches this program's stderr, and its standard output is
  // discarded.
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start("xdg-email", arguments);
  // Waits up to 10 seconds for the process to start.
  if (!process.waitForStarted(10000))
    throw CommandError("The mail program cannot be started (xdg-email): " +
                       process.errorString().toStdString());
  // The movie plays on while the mail program takes over.
  waitFor([&process] { return process.state() == QProcess::NotRunning; }, kWaitForever);
  // If waitFor returns while xdg-email is still running, that case is reported as the application
  // closing.
  if (process.state() != QProcess::NotRunning) throw CommandError("The application is closing");
  // A crash or any nonzero exit code fails the command.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    throw CommandError(
        "The mail program failed (xdg-email): " +
        xdgEmailFailure(process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1));
}

}  // namespace

bool MailState::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The predicate makes a stop that came before the wait return at once; otherwise the wait ends
  // at the timeout.
  wake_.wait_for(lock, duration, [this] { return stopping.load(); });
  return !stopping;
}

void MailState::stop() {
  {
    // Set under the mutex so that a pause between checking the predicate and going to sleep cannot
    // miss the notify.
    std::lock_guard lock(mutex_);
    stopping = true;
  }
  wake_.notify_all();
  sends.stop();
}

void addMailCommands(CommandTable& table, MailState& state) {
  using P = ParamSpec;
  table.add({"vantorel.sendmail_clientside",
             kFamily,
             {P{"recipient"}, P{"subject"}, P{"text"}, P{"attachments"}},
             "Opens the user's mail program (xdg-email) with the recipient, subject, text and "
             "attachments (paths separated by \";\") filled in; the user sends it.",
             [](Call& call) {
               const std::string recipient = call.value(1);
               const std::string subject = call.value(2);
               const std::string text = call.value(3);
               const std::string attachments = call.value(4);
               clientSideSend(recipient, subject, text, attachments);
             }});
  table.add({"vantorel.sendmail",
             kFamily,
             {P{"from"}, P{"recipient"}, P{"subject"}, P{"text"}, P{"result", ParamMode::Name}},
             "Delivers the mail to each recipient domain's mail exchangers (MX lookup, lowest "
             "preference first, up to 20 attempts each 4 seconds apart) and writes \"true\" "
             "or \"false\"; each failure goes to the command log.",
             [&state](Call& call) {
               const std::string from = call.value(1);
               const std::string recipient = call.value(2);
               const std::string subject = call.value(3);
               const std::string text = call.value(4);
               // The fifth parameter is taken as a variable name, not a value, and receives true
               // or false after the send.
               const std::string result = call.name(5);
               bool delivered = false;
               try {
                 // The strings are captured by value for the send, and a CommandError from running
                 // it is only logged while the result stays false.
                 delivered = state.sends.run([&state, from, recipient, subject, text, result] {
                   return directSend(state, from, recipient, subject, text, result);
                 });
               } catch (const CommandError& e) {
                 note(e.what());
               }
               call.writeBool(result, delivered);
             }});
  table.add(
      {"vantorel.sendmail_adv",
       kFamily,
       {P{"server"}, P{"user"}, P{"password", ParamMode::Value, true}, P{"from"}, P{"recipients"},
        P{"blind copies"}, P{"subject"}, P{"text"}, P{"\"html\" or attachments"}},
       "Sends the mail through the SMTP server (\"host\" or \"host:port\", 25 by default; "
       "the user name and password when the server offers authentication) to the "
       "recipients and blind copies (lists separated by \";\"); \"html\" sends an HTML "
       "body, anything else names attachments. A failure goes to the error trap.",
       [&state](Call& call) {
         const std::string server = call.value(1);
         const std::string user = call.value(2);
         const std::string password = call.value(3);
         const std::string from = call.value(4);
         const std::string to = call.value(5);
         const std::string bcc = call.value(6);
         const std::string subject = call.value(7);
         const std::string text = call.value(8);
         const std::string last = call.value(9);
         // Only the exact text "html" selects an HTML body, and then no attachments are sent; any
         // other text, the empty one included, is the attachment list.
         const bool html = last == "html";
         // There is no catch here, so a CommandError thrown through sends.run leaves the command.
         state.sends.run([=, &state] {
           serverSend(state, server, user, password, from, to, bcc, subject, text, html,
                      html ? std::string() : last);
         });
       }});
  table.add({"vantorel.sendmail_adv_noauth",
             kFamily,
             {P{"server"}, P{"from"}, P{"recipients"}, P{"blind copies"}, P{"subject"}, P{"text"},
              P{"attachments"}},
             "As vantorel.sendmail_adv without user name and password, with a plain-text body "
             "and the attachments.",
             [&state](Call& call) {
               const std::string server = call.value(1);
               const std::string from = call.value(2);
               const std::string to = call.value(3);
               const std::string bcc = call.value(4);
               const std::string subject = call.value(5);
               const std::string text = call.value(6);
               const std::string attachments = call.value(7);
               state.sends.run([=, &state] {
                 // Empty user and password are passed and html is false, so in this command the
                 // seventh parameter is always the attachment list.
                 serverSend(state, server, "", "", from, to, bcc, subject, text, false,
                            attachments);
               });
             }});
}

const Family& mailFamily() {
  // Built once on the first call; the state gets a null events pointer when the context has no
  // events, and directSend checks for that before writing its result variable.
  static const Family family = makeFamily<MailState>(
      "mail",
      [](FamilyContext& ctx) {
        return std::make_unique<MailState>(ctx.hasEvents() ? &ctx.events() : nullptr);
      },
      addMailCommands);
  return family;
}

}  // namespace vantorel
