#pragma once
// Small text helpers shared by every layer.

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

// printf into a std::string (GCC 12 has no std::format).
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringPrintfV(const char* format, va_list args);

char ToLowerAscii(char c);
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix);
std::string_view Trim(std::string_view text);
// Splits at runs of blanks; no empty pieces.
std::vector<std::string> SplitWords(std::string_view text);
std::vector<std::string> Split(std::string_view text, char separator);

} // namespace torvik
