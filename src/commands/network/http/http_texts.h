#pragma once
// The progress texts the download commands write into the movie, and the
// address the blocking client asks for.

#include <cstdint>
#include <string>

namespace vantorel::http {

// position ÷ total × 100 to the nearest integer (halves to even), "0" to "100".
std::string percentText(int64_t position, int64_t total);

// "<received>,<total>"
std::string slotText(int64_t received, int64_t total);

// Kilobytes (1000 bytes) a second: the shortest decimal text of
// bytes ÷ milliseconds, cut two characters after the decimal separator,
// then " kb/sec".
std::string speedText(int64_t bytes, int64_t milliseconds, char decimalSeparator = '.');

// What is left at that speed as a clock text in the user's long time
// format; "" when the total is unknown (0) or nothing has arrived yet.
std::string remainingText(int64_t total, int64_t received, int64_t milliseconds);

// The blocking client's address: `urlOrPath` as it is when it names a host,
// otherwise the path on `host`.
std::string addressOn(const std::string& host, const std::string& urlOrPath);

}  // namespace vantorel::http
