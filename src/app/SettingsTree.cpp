/*
 * Turns the text of a settings file into a tree in memory and back, and answers lookups and
 * changes on that tree. The tree is a flat list of sections, each holding its full path and its
 * values, so a parent can exist merely because a deeper path names it. Parse feeds each readable
 * line through Set and counts the damaged ones instead of giving up; Serialize writes the same
 * syntax, so the escaping and unescaping helpers must change together. Public methods normalize
 * section paths first, and names match without regard to case. Nothing here locks or touches a
 * file, so callers must guard a shared tree themselves.
 */
#include "app/SettingsTree.h"

#include "common/Text.h"
#include "common/TextEncodings.h"

#include <algorithm>

namespace torvik {
namespace {

// Both the first character and the final newline matter: Parse skips the line because it starts
// with '#', and the blank line before the first section follows from Serialize adding its own
// newline.
constexpr std::string_view kFileHeader =
    "# Torvik settings. Each line is name:kind=value with kind int, str (quoted) or bin (hex).\n";

// Length of the well-formed UTF-8 sequence starting at text[i] (no overlongs, no surrogates,
// nothing above U+10FFFF), or 0 when the bytes there are not one.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    // The caller guarantees i < text.size(); the bytes after the lead are read only once the
    // length check below has passed.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    // Only the second byte's range depends on the lead byte; later bytes are 0x80 to 0xBF in every
    // case.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would encode something under U+0800, which fits in
        // two bytes.
        if (lead == 0xE0)
            low = 0xA0;
        // ED A0 80 would be U+D800, the first surrogate, so the second byte stops at 0x9F.
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After 0xF0 a second byte below 0x90 would encode something under U+10000, which fits in
        // three bytes.
        if (lead == 0xF0)
            low = 0x90;
        // F4 8F BF BF is U+10FFFF, the last code point, so a second byte above 0x8F is out of
        // range.
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

// C1 controls (U+0080..U+009F) are escaped like the C0 ones: they are invisible in an editor.
bool IsC1Control(std::string_view text, size_t i, size_t length) {
    // The length test comes first so that text[i + 1] is known to exist. C2 9F is still a control,
    // while C2 A0 (no-break space) is not and stays readable.
    return length == 2 && static_cast<unsigned char>(text[i]) == 0xC2 &&
           static_cast<unsigned char>(text[i + 1]) < 0xA0;
}

// Names and section levels: printable ASCII and well-formed UTF-8 stay, the rest is %HH.
std::string EscapeName(std::string_view name, std::string_view special) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // A blank at either end is written as %20, since Parse trims each line and would lose a
        // leading one. Blanks inside a name stay as they are.
        const bool edgeBlank = (c == ' ' || c == '\t') && (i == 0 || i + 1 == name.size());
        if (c >= 0x80) {
            const size_t length = Utf8SequenceLength(name, i);
            if (length > 0 && !IsC1Control(name, i, length)) {
                out.append(name.substr(i, length));
                i += length;
                continue;
            }
        } else if (c >= 0x20 && c != 0x7F && c != '%' && !edgeBlank &&
                   special.find(static_cast<char>(c)) == std::string_view::npos) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // One byte is escaped at a time. For a C1 control the second byte comes round again,
        // starts no valid sequence by itself and is escaped as well. Broken UTF-8 survives a write
        // and a read unchanged in the same way.
        out.push_back('%');
        AppendHexByte(out, c);
        ++i;
    }
    return out;
}

// Accepts exactly what EscapeName writes: raw control bytes or broken UTF-8 are damage.
std::optional<std::string> UnescapeName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both digits must lie inside the text, so "%2" at the end is refused.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // The decoded byte is not checked as UTF-8, because an escape is how bytes that are
            // not valid text are carried.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 3;
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            return std::nullopt;
        if (c >= 0x80) {
            const size_t length = Utf8SequenceLength(text, i);
            if (length == 0)
                return std::nullopt;
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
}

// Gives a str value in quotes on a single line: newlines and other control characters become
// escapes, since Parse splits the file at each '\n' before it looks at quotes. UnquoteString
// reverses it.
std::string QuoteString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The continue statements go on with the for loop, so what follows the switch sees only
        // characters without a short escape.
        switch (c) {
        case '"':
            out += "\\\"";
            ++i;
            continue;
        case '\\':
            out += "\\\\";
            ++i;
            continue;
        case '\n':
            out += "\\n";
            ++i;
            continue;
        case '\r':
            out += "\\r";
            ++i;
            continue;
        case '\t':
            out += "\\t";
            ++i;
            continue;
        default:
            break;
        }
        if (c >= 0x80) {
            const size_t length = Utf8SequenceLength(text, i);
            if (length > 0 && !IsC1Control(text, i, length)) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
        } else if (c >= 0x20 && c != 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Exactly two digits are written and read, so a following character that looks like a
        // digit is not swallowed: byte 1 followed by '4' becomes \x014 and reads back as those two
        // bytes.
        out += "\\x";
        AppendHexByte(out, c);
        ++i;
    }
    out.push_back('"');
    return out;
}

// The text between the quotes of a str value; nothing but blanks may follow the closing quote.
std::optional<std::string> UnquoteString(std::string_view text) {
    // The quote must follow the '=' directly; a blank between them makes the line damaged.
    if (text.empty() || text.front() != '"')
        return std::nullopt;
    std::string out;
    size_t i = 1;
    for (;;) {
        if (i >= text.size())
            return std::nullopt; // no closing quote: the line was cut
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            ++i;
            break;
        }
        if (c == '\\') {
            if (i + 1 >= text.size())
                return std::nullopt;
            const char e = text[i + 1];
            // Moves past the backslash and the letter, so for \x the two digits are at i and i +
            // 1.
            i += 2;
            switch (e) {
            case '"':
                out.push_back('"');
                continue;
            case '\\':
                out.push_back('\\');
                continue;
            case 'n':
                out.push_back('\n');
                continue;
            case 'r':
                out.push_back('\r');
                continue;
            case 't':
                out.push_back('\t');
                continue;
            // QuoteString writes a zero byte as \x00; this shorter form is accepted only when
            // reading.
            case '0':
                out.push_back('\0');
                continue;
            case 'x': {
                if (i + 1 >= text.size())
                    return std::nullopt;
                const int high = HexDigitValue(text[i]);
                const int low = HexDigitValue(text[i + 1]);
                if (high < 0 || low < 0)
                    return std::nullopt;
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
            // An unknown escape refuses the whole value rather than keeping a guess at its text.
            default:
                return std::nullopt;
            }
        }
        // A literal tab is what a hand edit gives; other raw controls mean damage.
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return std::nullopt;
        if (c >= 0x80) {
            const size_t length = Utf8SequenceLength(text, i);
            if (length == 0)
                return std::nullopt;
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    if (!Trim(text.substr(i)).empty())
        return std::nullopt;
    return out;
}

// Decimal, signed (-2147483648..2147483647) or as the unsigned double word (up to 4294967295).
std::optional<int32_t> ParseInt(std::string_view text) {
    // Eleven characters are enough for "-2147483648", and the cap also keeps the sum below far
    // from overflowing 64 bits. A '+' or a blank is refused by the digit test.
    if (text.empty() || text.size() > 11)
        return std::nullopt;
    size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative)
        i = 1;
    if (i == text.size())
        return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX))
        return std::nullopt;
    // Going through uint32_t wraps the upper half onto the negative numbers: "4294967295" becomes
    // -1 and is written back as -1, while "-5" stays -5.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// [Settings\Network] -> "Settings\Network"; nullopt when the header cannot be read.
std::optional<std::string> ParseHeader(std::string_view line) {
    // The size test keeps a lone "[" from passing; "[]" is valid and yields the empty path, which
    // is the root.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']')
        return std::nullopt;
    const std::string_view inner = line.substr(1, line.size() - 2);
    std::string path;
    for (const std::string& level : Split(inner, '\\')) {
        std::optional<std::string> name = UnescapeName(level);
        if (!name)
            return std::nullopt;
        path.push_back('\\');
        path += *name;
    }
    // An escaped separator is still a separator: sections are addressed by their levels.
    path = SettingsTree::NormalizePath(path);
    // The limit applies to the whole path with its separators, not to each level.
    if (path.size() > SettingsTree::kMaxNameBytes)
        return std::nullopt;
    return path;
}

// Reads one name:kind=data line, already trimmed. The first ':' ends the name and the first '='
// after it ends the kind, so the data may contain both characters freely, while a name must have
// its ':' escaped. The kind must match exactly, so "int " with a blank is refused.
std::optional<SettingValue> ParseValueLine(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const size_t equals = line.find('=', colon);
    if (equals == std::string_view::npos)
        return std::nullopt;
    std::optional<std::string> name = UnescapeName(line.substr(0, colon));
    if (!name || name->size() > SettingsTree::kMaxNameBytes)
        return std::nullopt;
    const std::string_view kind = line.substr(colon + 1, equals - colon - 1);
    const std::string_view data = line.substr(equals + 1);
    SettingValue value;
    value.Name = std::move(*name);
    if (kind == "int") {
        const std::optional<int32_t> number = ParseInt(data);
        if (!number)
            return std::nullopt;
        value.Kind = ValueKind::Int;
        value.Int = *number;
        return value;
    }
    std::optional<std::string> bytes;
    if (kind == "str") {
        value.Kind = ValueKind::String;
        bytes = UnquoteString(data);
    } else if (kind == "bin") {
        value.Kind = ValueKind::Binary;
        bytes = DecodeHex(data);
    }
    // An unknown kind leaves bytes unset and ends here too, so a new kind needs a branch above as
    // well as a case in Serialize.
    if (!bytes || bytes->size() > SettingsTree::kMaxValueBytes)
        return std::nullopt;
    value.Bytes = std::move(*bytes);
    return value;
}

// Both paths must be normalized. An empty ancestor is the root and matches everything.
bool IsSameOrBelow(std::string_view path, std::string_view ancestor) {
    if (ancestor.empty())
        return true;
    if (path.size() < ancestor.size() ||
        !EqualsIgnoreCase(path.substr(0, ancestor.size()), ancestor))
        return false;
    // The separator test keeps siblings with a common prefix apart: "Settings\Viewer" is not below
    // "Settings\View", but "Settings\View\Windows" is.
    return path.size() == ancestor.size() || path[ancestor.size()] == '\\';
}

} // namespace

// Drops empty levels, so "\Settings\\View\" becomes "Settings\View". Letter case is kept, because
// the comparisons ignore it and the file should show the original spelling.
std::string SettingsTree::NormalizePath(std::string_view section) {
    std::string path;
    for (const std::string& level : Split(section, '\\')) {
        if (level.empty())
            continue;
        if (!path.empty())
            path.push_back('\\');
        path += level;
    }
    return path;
}

// Never fails as a whole: damaged lines are counted, the first one is remembered by its number
// from 1, and the rest is kept. Values ahead of any header go to the root. A repeated section is
// merged with the earlier one, and for a repeated name the last value wins.
SettingsParseResult SettingsTree::Parse(std::string_view text) {
    SettingsParseResult result;
    std::string section;
    bool skippingSection = false; // after a damaged header, its values have no home
    int lineNumber = 0;
    size_t pos = 0;
    const auto damaged = [&result](int line) {
        if (result.FirstDamagedLine == 0)
            result.FirstDamagedLine = line;
        ++result.DamagedLines;
    };
    while (pos < text.size()) {
        ++lineNumber;
        const size_t end = text.find('\n', pos);
        const bool terminated = end != std::string_view::npos;
        const size_t lineEnd = terminated ? end : text.size();
        const std::string_view raw = text.substr(pos, lineEnd - pos);
        pos = terminated ? end + 1 : text.size();

        // Every line the program writes ends with a newline; a last line without one was cut.
        if (!terminated || raw.size() > kMaxLineBytes) {
            damaged(lineNumber);
            continue;
        }
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        // Either bracket alone marks a header, so one that lost its other bracket is caught as a
        // damaged header. Taken for a bad value line, it would let the values after it land in the
        // previous section.
        if (line.front() == '[' || line.back() == ']') {
            std::optional<std::string> header = ParseHeader(line);
            if (!header) {
                damaged(lineNumber);
                skippingSection = true;
                continue;
            }
            section = std::move(*header);
            skippingSection = false;
            // Done even before any value is seen, so an empty section survives a write and a read.
            result.Tree.CreateSection(section);
            continue;
        }
        std::optional<SettingValue> value = ParseValueLine(line);
        if (!value) {
            damaged(lineNumber);
            continue;
        }
        // Values under a damaged header are still parsed, so malformed ones are counted, but the
        // good ones are dropped without being counted.
        if (!skippingSection)
            result.Tree.Set(section, *value);
    }
    return result;
}

// Writes sections and values in the order they were added. Each header carries the full path, so
// sections do not depend on their order in the file, and a parent without an entry of its own gets
// no header.
std::string SettingsTree::Serialize() const {
    std::string out(kFileHeader);
    for (const Section& section : sections_) {
        out += "\n[";
        bool first = true;
        for (const std::string& level : Split(section.Path, '\\')) {
            if (!first)
                out.push_back('\\');
            first = false;
            // Split has already removed the separators, so a backslash needs no escape here.
            out += EscapeName(level, "[]");
        }
        out += "]\n";
        for (const SettingValue& value : section.Values) {
            // An unescaped ':' would end the name early, and a leading '[', '#' or ';' would turn
            // the line into a header or a comment.
            out += EscapeName(value.Name, ":=[]#;\"");
            switch (value.Kind) {
            case ValueKind::Int:
                out += ":int=";
                out += std::to_string(value.Int);
                break;
            case ValueKind::String:
                out += ":str=";
                out += QuoteString(value.Bytes);
                break;
            case ValueKind::Binary:
                out += ":bin=";
                for (const char c : value.Bytes)
                    AppendHexByte(out, static_cast<unsigned char>(c));
                break;
            }
            out.push_back('\n');
        }
    }
    return out;
}

// Expects a path from NormalizePath; any other spelling of the separators would miss. Finds only
// sections with an entry of their own, unlike HasSection, which also counts parents implied by
// deeper paths.
SettingsTree::Section* SettingsTree::FindSection(std::string_view normalized) {
    for (Section& section : sections_)
        if (EqualsIgnoreCase(section.Path, normalized))
            return &section;
    return nullptr;
}

const SettingsTree::Section* SettingsTree::FindSection(std::string_view normalized) const {
    for (const Section& section : sections_)
        if (EqualsIgnoreCase(section.Path, normalized))
            return &section;
    return nullptr;
}

// Adds the section at the end when it is missing, which fixes its place in the file and in
// SubsectionNames. Parents are not added.
SettingsTree::Section& SettingsTree::SectionFor(std::string_view normalized) {
    if (Section* found = FindSection(normalized))
        return *found;
    sections_.push_back(Section{std::string(normalized), {}});
    return sections_.back();
}

// The result points into the tree, so it must not be kept across a change to the tree. It is null
// when either the section or the value is missing.
const SettingValue* SettingsTree::Find(std::string_view section, std::string_view name) const {
    const Section* found = FindSection(NormalizePath(section));
    if (found == nullptr)
        return nullptr;
    for (const SettingValue& value : found->Values)
        if (EqualsIgnoreCase(value.Name, name))
            return &value;
    return nullptr;
}

// Returns whether the tree changed, creating the section if needed. Setting the same kind and
// contents again returns false.
bool SettingsTree::Set(std::string_view section, const SettingValue& value) {
    // Copies only the field that belongs to the kind, so leftovers in the other one can neither be
    // stored nor make two equal values compare as different.
    SettingValue clean;
    clean.Name = value.Name;
    clean.Kind = value.Kind;
    if (value.Kind == ValueKind::Int)
        clean.Int = value.Int;
    else
        clean.Bytes = value.Bytes;

    const std::string path = NormalizePath(section);
    const bool created = FindSection(path) == nullptr;
    Section& target = SectionFor(path);
    for (SettingValue& existing : target.Values) {
        if (!EqualsIgnoreCase(existing.Name, clean.Name))
            continue;
        if (existing.Kind == clean.Kind && existing.Int == clean.Int &&
            existing.Bytes == clean.Bytes)
            return created;
        // The first spelling of a name stays: setting "TIMEOUT" over an existing "Timeout" changes
        // the value and its kind, not the name or its position.
        clean.Name = existing.Name;
        existing = std::move(clean);
        return true;
    }
    target.Values.push_back(std::move(clean));
    return true;
}

// Returns false when there was nothing to remove. The section stays even when its last value goes,
// and is still written as an empty one.
bool SettingsTree::Delete(std::string_view section, std::string_view name) {
    Section* found = FindSection(NormalizePath(section));
    if (found == nullptr)
        return false;
    const auto it =
        std::find_if(found->Values.begin(), found->Values.end(),
                     [&](const SettingValue& v) { return EqualsIgnoreCase(v.Name, name); });
    if (it == found->Values.end())
        return false;
    found->Values.erase(it);
    return true;
}

// Removes the section and everything below it; an empty path matches every section and so empties
// the tree. A parent that existed only through the removed paths disappears with them.
bool SettingsTree::DeleteSection(std::string_view section) {
    const std::string path = NormalizePath(section);
    const size_t before = sections_.size();
    std::erase_if(sections_, [&](const Section& s) { return IsSameOrBelow(s.Path, path); });
    return sections_.size() != before;
}

// Returns false and adds nothing when the section exists already, including when only a deeper
// path implies it.
bool SettingsTree::CreateSection(std::string_view section) {
    const std::string path = NormalizePath(section);
    if (HasSection(path))
        return false;
    SectionFor(path);
    return true;
}

// With just "Settings\View" stored, "Settings" exists as well. The root counts as existing once
// there is at least one section.
bool SettingsTree::HasSection(std::string_view section) const {
    const std::string path = NormalizePath(section);
    return std::any_of(sections_.begin(), sections_.end(),
                       [&](const Section& s) { return IsSameOrBelow(s.Path, path); });
}

// Lists direct children in the order they first appear, including those known only from deeper
// paths; a missing section gives an empty list.
std::vector<std::string> SettingsTree::SubsectionNames(std::string_view section) const {
    const std::string path = NormalizePath(section);
    std::vector<std::string> names;
    for (const Section& s : sections_) {
        // A path of equal length is either the section itself or unrelated to it, so neither can
        // be a child.
        if (s.Path.size() == path.size() || !IsSameOrBelow(s.Path, path))
            continue;
        // For "Settings" and "Settings\View\Windows", start is 9, just past the separator, and the
        // next one is at 13, which leaves "View".
        const size_t start = path.empty() ? 0 : path.size() + 1;
        const size_t end = s.Path.find('\\', start);
        std::string child =
            s.Path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // "Settings\View" and "Settings\View\Windows" both yield "View", so later matches are
        // skipped and the first spelling is kept.
        const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return EqualsIgnoreCase(n, child);
        });
        if (!known)
            names.push_back(std::move(child));
    }
    return names;
}

std::vector<std::string> SettingsTree::ValueNames(std::string_view section) const {
    std::vector<std::string> names;
    const Section* found = FindSection(NormalizePath(section));
    if (found == nullptr)
        return names;
    for (const SettingValue& value : found->Values)
        names.push_back(value.Name);
    return names;
}

} // namespace torvik
