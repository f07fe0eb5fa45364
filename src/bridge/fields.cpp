/*
 * Implements the parameter grammar the command handlers read through. field picks one entry of a
 * comma list, and expressionValue joins quoted literals and movie variables around "&".
 * readVariable and writeVariable wrap the player's variable access with the command log. Every
 * resolved value passes checkSize, so nothing beyond kMaxParameterBytes is built, and oneLine
 * keeps logged values on one line.
 */
#include "bridge/fields.h"

#include <cctype>

#include "bridge/command_table.h"
#include "bridge/log.h"

namespace vantorel {

// Counts separators up to the k-th: field("a,b,c", ',', 2) is "b", k 5 runs off the end and gives
// "c", and k of 0 or less gives the empty text.
std::string field(std::string_view list, char separator, int k) {
  int count = 0;
  size_t start = 0;
  size_t i = 0;
  for (; i < list.size(); ++i) {
    if (list[i] != separator) continue;
    ++count;
    if (count >= k) break;
    start = i + 1;
  }
  if (k <= 0) return {};
  return std::string(list.substr(start, i - start));
}

namespace {

std::string trimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string replaceAmpMarker(std::string text) {
  static constexpr std::string_view kMarker = "@amp@";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool match = i + kMarker.size() <= text.size();
    for (size_t j = 0; match && j < kMarker.size(); ++j)
      match = std::tolower(static_cast<unsigned char>(text[i + j])) == kMarker[j];
    if (match) {
      out.push_back('&');
      i += kMarker.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

}  // namespace

namespace {

void checkSize(size_t bytes) {
  if (bytes > kMaxParameterBytes)
    throw CommandError("The parameter's value is longer than " +
                       std::to_string(kMaxParameterBytes / (1024 * 1024)) + " MB");
}

}  // namespace

std::string expressionValue(Player& player, std::string_view f, bool secret) {
  std::string result;
  if (f.find('&') == std::string_view::npos) {
    // One quoted literal: its first and last characters go, whatever they are.
    if (f.size() >= 2) result = std::string(f.substr(1, f.size() - 2));
  } else {
    size_t start = 0;
    while (true) {
      const size_t amp = f.find('&', start);
      const std::string_view piece =
          f.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
      // A piece is a literal only when its first and last characters are double quotes; for
      // example "Hi "&name gives Hi followed by a space and the value of name.
      if (!piece.empty() && piece.front() == '"' && piece.back() == '"') {
        if (piece.size() >= 2) {
          checkSize(result.size() + piece.size() - 2);
          result += piece.substr(1, piece.size() - 2);
        }
      } else {
        const std::string name = trimBlanks(piece);
        // An empty piece (two "&" in a row, or one at an end) adds nothing.
        if (!name.empty()) {
          try {
            const std::string value = readVariable(player, name, secret);
            checkSize(result.size() + value.size());
            result += value;
          } catch (const MissingVariableError&) {
            throw;
          } catch (const CommandError& e) {
            // The player's unspecified error means the variable is missing; it is rethrown
            // carrying the piece's name, so the trap names that piece rather than the whole field.
            if (std::string_view(e.what()) == kUnspecifiedError) throw MissingVariableError(name);
            throw;
          }
        }
      }
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  // The marker is replaced after joining, so it also becomes "&" inside variable values.
  return replaceAmpMarker(std::move(result));
}

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string readVariable(Player& player, const std::string& name, bool secret) {
  try {
    std::string value = player.getVariable(name);
    // A value that is too long throws here, before any success line is logged.
    checkSize(value.size());
    if (log::commandsEnabled())
      log::command("get " + oneLine(name) + " = " + (secret ? kSecretMask : oneLine(value)));
    return value;
  } catch (const std::exception& e) {
    if (log::commandsEnabled()) log::command("get " + oneLine(name) + " failed: " + e.what());
    // The failure is logged, then rethrown unchanged for the caller.
    throw;
  }
}

void writeVariable(Player& player, const std::string& name, const std::string& value) {
  if (log::commandsEnabled()) log::command("set " + oneLine(name) + " = " + oneLine(value));
  player.setVariable(name, value);
}

}  // namespace vantorel
