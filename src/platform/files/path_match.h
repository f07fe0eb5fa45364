#pragma once
// File-name masks as the Windows directory search reads them: "*" any run,
// "?" one character, letters compared without case.

#include <string>
#include <string_view>
#include <utility>

namespace vantorel::files {

bool hasWildcards(std::string_view text);

// True when `name` matches `mask`. "*.*" matches every name, dotted or not.
// A-Z compare without case; other characters (UTF-8) compare exactly, and
// "?" takes one whole UTF-8 character.
bool matchesMask(std::string_view name, std::string_view mask);

// Splits a path at its last "/" into the folder part (with the "/") and the
// last part: "a/b/*.txt" -> {"a/b/", "*.txt"}; "x" -> {"", "x"}.
std::pair<std::string, std::string> splitLastPart(std::string_view path);

// The folder as a prefix for names: "" stays "", else a "/" is added when missing.
std::string folderPrefix(std::string_view folder);

}  // namespace vantorel::files
