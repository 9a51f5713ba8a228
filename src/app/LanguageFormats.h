#pragma once
// The language strings that the program fills in printf style, with the conversions it passes,
// and a formatter that never trusts a language file.
//
// A translator may reword "Pausing %d seconds" but must keep one integer conversion; a file whose
// formatted strings differ from this table in count, order or kind is refused when it is loaded
// (LanguageTable::Load). Strings that are never formatted are shown as they stand, so a "%" in
// them is harmless and allowed. "%%" is a literal percent sign everywhere.
//
// Accepted conversions: d i u o x X (an integer), s (a text), e E f F g G a A (a real number),
// with the flags "-+ #0'" and a width and precision of at most kMaxFieldWidth written as digits.
// Refused: "*" widths, "n$" positions, length modifiers, %n, %p, %c, %m and anything unknown.
//
// Thread contract: free functions on values; any thread.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace torvik {

class LanguageTable;

// One formatted string: its number and the kinds of its conversions in order, one letter each:
// 'd' an integer, 's' a text, 'f' a real number.
struct FormattedString {
    int Number;
    std::string_view Kinds;
};

// Every formatted language string, by increasing number.
[[nodiscard]] std::span<const FormattedString> FormattedStrings();

// The kinds the program passes to string number, or nothing when it never formats that string.
[[nodiscard]] std::optional<std::string_view> DeclaredKinds(int number);

constexpr int kMaxFieldWidth = 255;

struct ConversionScan {
    bool Ok = false;   // every "%" starts "%%" or an accepted conversion
    std::string Kinds; // the kinds of the conversions in order ('d', 's', 'f')
};

[[nodiscard]] ConversionScan ScanConversions(std::string_view text);

// True when text may stand as string number (see LanguageTable::IsFormatValid).
[[nodiscard]] bool HasDeclaredConversions(int number, std::string_view text);

// A value for FormatString. Texts are copied only as views: the argument must outlive the call.
class FormatArg {
  public:
    FormatArg(int value) : kind_('d'), integer_(value), is32_(true) {}
    FormatArg(unsigned value) : kind_('d'), integer_(value), is32_(true) {}
    FormatArg(long value) : kind_('d'), integer_(value) {}
    FormatArg(unsigned long value) : kind_('d'), integer_(static_cast<int64_t>(value)) {}
    FormatArg(long long value) : kind_('d'), integer_(value) {}
    FormatArg(unsigned long long value) : kind_('d'), integer_(static_cast<int64_t>(value)) {}
    FormatArg(double value) : kind_('f'), real_(value) {}
    FormatArg(const char* value) : kind_('s'), text_(value ? value : "") {}
    FormatArg(std::string_view value) : kind_('s'), text_(value) {}
    FormatArg(const std::string& value) : kind_('s'), text_(value) {}

    [[nodiscard]] char Kind() const { return kind_; }
    [[nodiscard]] int64_t Integer() const { return integer_; }
    [[nodiscard]] bool Is32Bit() const { return is32_; }
    [[nodiscard]] double Real() const { return real_; }
    [[nodiscard]] std::string_view Text() const { return text_; }
    // The value as plain text, for a conversion that does not fit it.
    [[nodiscard]] std::string Plain() const;

  private:
    char kind_;
    int64_t integer_ = 0;
    bool is32_ = false;
    double real_ = 0;
    std::string_view text_;
};

// Fills format with args. Each accepted conversion takes the next argument; when the argument's
// kind fits, it is formatted as printf would, otherwise its plain text stands there. A
// conversion without an argument, or one that is not accepted, is left out; surplus arguments
// are dropped. Never undefined behaviour, whatever format holds.
[[nodiscard]] std::string FormatString(std::string_view format,
                                       std::initializer_list<FormatArg> args);

// FormatString on language string number.
[[nodiscard]] std::string FormatText(const LanguageTable& language, int number,
                                     std::initializer_list<FormatArg> args);

} // namespace torvik
