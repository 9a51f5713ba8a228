#pragma once
// Small text helpers shared by every layer.

#include <cstdarg>
#include <cstdint>
#include <optional>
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

// Appends the UTF-8 bytes of a code point; one that is no Unicode scalar value (a surrogate,
// above U+10FFFF) comes out as U+FFFD. U+0000 is written as the byte 0.
void AppendUtf8(std::string& out, uint32_t code);

// Numbers in text. Only ASCII digits count: no signs, blanks or locale.
constexpr bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);
// The decimal digits of text as a number no greater than max; nothing for anything else
// (an empty text, a character that is no digit, a larger value).
[[nodiscard]] std::optional<uint64_t> ParseDecimal(std::string_view text,
                                                   uint64_t max = UINT64_MAX);
// Two lower-case hexadecimal digits a byte ("\x01\xab" gives "01ab").
void AppendHexByte(std::string& out, unsigned char byte);
std::string HexText(std::string_view bytes);

} // namespace torvik
