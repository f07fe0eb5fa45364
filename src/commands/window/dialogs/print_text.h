#pragma once
// Printing a list of text lines, one after the other, page after page.

#include <string>
#include <vector>

class QPrinter;

namespace vantorel {

// Lines are split at CR, LF or CR LF; a break at the very end adds no line.
std::vector<std::string> splitLines(const std::string& text);

// Prints the lines on `printer`, wrapping lines wider than the page.
// Throws CommandError when the printer cannot be opened. Returns the
// number of pages printed.
int printLines(QPrinter& printer, const std::vector<std::string>& lines);

}  // namespace vantorel
