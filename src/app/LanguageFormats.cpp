#include "app/LanguageFormats.h"

#include "app/LanguageTable.h"
#include "common/Text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace torvik {
namespace {

// Keep sorted by number; a test checks it.
constexpr std::array kFormattedStrings{
    FormattedString{178, "d"},  // pause before the next attempt: seconds
    FormattedString{226, "d"},  // dial-up line speed: bits per second
    FormattedString{289, "d"},  // number refused: the smallest allowed value
    FormattedString{418, "s"},  // scheduled task confirmation: the task's action
    FormattedString{419, "s"},  // scheduler log: the new traffic usage mode
    FormattedString{442, "dd"}, // low-speed trigger: bytes per second, minutes
    FormattedString{446, "s"},  // scheduler log: dial-up connected, entry name
    FormattedString{447, "s"},  // scheduler log: dial-up failed, entry name
    FormattedString{568, "s"},  // file exists question: file name
    FormattedString{579, "s"},  // login dialog title: URL
    FormattedString{582, "s"},  // size changed question: URL
    FormattedString{592, "ss"}, // update offer: version, build
    FormattedString{593, "ss"}, // full installer: version, size
    FormattedString{594, "s"},  // no incremental installer: version
    FormattedString{595, "ss"}, // incremental installer: version, size
};

struct Conversion {
    bool Ok = false;
    char Kind = 0;     // 'd', 's' or 'f'
    char Letter = 0;   // the conversion character
    std::string Spec;  // "%" flags width precision, without the letter
    size_t Length = 0; // characters of format consumed, "%" included
};

// Reads a run of digits; false when it holds a value above kMaxFieldWidth.
bool ReadNumber(std::string_view text, size_t& i) {
    int value = 0;
    while (i < text.size() && IsAsciiDigit(text[i])) {
        value = value * 10 + (text[i] - '0');
        if (value > kMaxFieldWidth)
            return false;
        ++i;
    }
    return true;
}

char KindOf(char letter) {
    switch (letter) {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        return 'd';
    case 's':
        return 's';
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        return 'f';
    default:
        return 0;
    }
}

// Parses the conversion that starts at format[start] == '%' (not "%%").
Conversion ParseConversion(std::string_view format, size_t start) {
    Conversion c;
    size_t i = start + 1;
    while (i < format.size() &&
           std::string_view("-+ #0'").find(format[i]) != std::string_view::npos)
        ++i;
    if (!ReadNumber(format, i))
        return c;
    if (i < format.size() && format[i] == '.') {
        ++i;
        if (!ReadNumber(format, i))
            return c;
    }
    if (i >= format.size())
        return c;
    const char letter = format[i];
    c.Kind = KindOf(letter);
    c.Letter = letter;
    c.Spec = std::string(format.substr(start, i - start));
    c.Length = i + 1 - start;
    c.Ok = c.Kind != 0;
    return c;
}

// Characters of a conversion that failed to parse: its flags, fields, positions, length
// modifiers and its letter, so that the rest of the text survives.
size_t SkipBadConversion(std::string_view format, size_t start) {
    size_t i = start + 1;
    while (i < format.size() &&
           std::string_view("-+ #0'123456789.*$").find(format[i]) != std::string_view::npos)
        ++i;
    while (i < format.size() &&
           std::string_view("hlLqjzt").find(format[i]) != std::string_view::npos)
        ++i;
    if (i < format.size()) {
        const char letter = format[i];
        if ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))
            ++i;
    }
    return i - start;
}

template <typename Value> std::string Print(const std::string& spec, Value value) {
    const int needed = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (needed < 0)
        return {};
    std::string out(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
    out.resize(static_cast<size_t>(needed));
    return out;
}

std::string FormatOne(const Conversion& c, const FormatArg& arg) {
    if (c.Kind == 's') {
        const std::string text(arg.Text());
        return Print(c.Spec + "s", text.c_str());
    }
    if (c.Kind == 'd') {
        const std::string spec = c.Spec + "ll" + c.Letter;
        if (c.Letter == 'd' || c.Letter == 'i')
            return Print(spec, static_cast<long long>(arg.Integer()));
        // A 32-bit value keeps its 32-bit reading (-1 stays 4294967295, as printf shows it).
        const unsigned long long value =
            arg.Is32Bit() ? static_cast<unsigned long long>(static_cast<uint32_t>(arg.Integer()))
                          : static_cast<unsigned long long>(arg.Integer());
        return Print(spec, value);
    }
    return Print(c.Spec + c.Letter, arg.Real());
}

} // namespace

std::span<const FormattedString> FormattedStrings() {
    return kFormattedStrings;
}

std::optional<std::string_view> DeclaredKinds(int number) {
    const auto it =
        std::lower_bound(kFormattedStrings.begin(), kFormattedStrings.end(), number,
                         [](const FormattedString& entry, int n) { return entry.Number < n; });
    if (it == kFormattedStrings.end() || it->Number != number)
        return std::nullopt;
    return it->Kinds;
}

ConversionScan ScanConversions(std::string_view text) {
    ConversionScan scan;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        const Conversion c = ParseConversion(text, i);
        if (!c.Ok)
            return scan;
        scan.Kinds.push_back(c.Kind);
        i += c.Length - 1;
    }
    scan.Ok = true;
    return scan;
}

bool HasDeclaredConversions(int number, std::string_view text) {
    const std::optional<std::string_view> declared = DeclaredKinds(number);
    if (!declared)
        return true;
    const ConversionScan scan = ScanConversions(text);
    return scan.Ok && scan.Kinds == *declared;
}

std::string FormatArg::Plain() const {
    switch (kind_) {
    case 'd':
        return std::to_string(integer_);
    case 'f': {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", real_);
        return buffer;
    }
    default:
        return std::string(text_);
    }
}

std::string FormatString(std::string_view format, std::initializer_list<FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 32);
    const FormatArg* next = args.begin();
    size_t i = 0;
    while (i < format.size()) {
        const size_t percent = format.find('%', i);
        if (percent == std::string_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, percent - i));
        if (percent + 1 < format.size() && format[percent + 1] == '%') {
            out.push_back('%');
            i = percent + 2;
            continue;
        }
        const Conversion c = ParseConversion(format, percent);
        if (!c.Ok) {
            i = percent + SkipBadConversion(format, percent);
            continue;
        }
        i = percent + c.Length;
        if (next == args.end())
            continue;
        const FormatArg& arg = *next++;
        out.append(arg.Kind() == c.Kind ? FormatOne(c, arg) : arg.Plain());
    }
    return out;
}

std::string FormatText(const LanguageTable& language, int number,
                       std::initializer_list<FormatArg> args) {
    return FormatString(language.Text(number), args);
}

} // namespace torvik
