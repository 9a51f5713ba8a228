/*
 * Turns the written forms of a whole-file checksum into Checksum values, and back into text. Each
 * parser picks out the text of a digest, decodes it as hex or base64 and passes the bytes through
 * MakeChecksum, which accepts only a digest of exactly the algorithm's length. Repr-Digest values
 * go through DictionaryReader, a single forward pass that fails as a whole on broken syntax, while
 * the other list parsers drop one bad entry and go on. ChecksumForFile then picks from the parsed
 * lines of a checksum file. Nothing here keeps state between calls.
 */
#include "net/DigestHeaders.h"

#include "common/Text.h"
#include "common/TextEncodings.h"

namespace torvik {

namespace {

// Algorithm names in the forms headers, checksum files and users write them.
DigestAlgorithm AlgorithmNamed(std::string_view name) {
    const std::string lower = ToLowerAscii(Trim(name));
    if (lower == "sha-256" || lower == "sha256")
        return DigestAlgorithm::Sha256;
    if (lower == "sha-512" || lower == "sha512")
        return DigestAlgorithm::Sha512;
    return DigestAlgorithm::None;
}

// The one place in this code that builds a Checksum from decoded bytes, so Digest has exactly
// DigestLength(Algorithm) bytes in each result. A failed decode can be passed straight in as an
// empty optional, and a digest cut short, say 31 bytes for SHA-256, is refused here.
std::optional<Checksum> MakeChecksum(DigestAlgorithm algorithm, std::optional<std::string> bytes) {
    if (algorithm == DigestAlgorithm::None || !bytes || bytes->size() != DigestLength(algorithm))
        return std::nullopt;
    return Checksum{algorithm, std::move(*bytes)};
}

std::optional<Checksum> ChecksumFromHex(std::string_view hex) {
    // Hex has two digits a byte, so 64 characters mean SHA-256 and 128 mean SHA-512. Any other
    // length leaves None, and MakeChecksum then gives nothing, whatever DecodeHex made of the
    // text.
    const DigestAlgorithm algorithm =
        hex.size() == 2 * DigestLength(DigestAlgorithm::Sha256)   ? DigestAlgorithm::Sha256
        : hex.size() == 2 * DigestLength(DigestAlgorithm::Sha512) ? DigestAlgorithm::Sha512
                                                                  : DigestAlgorithm::None;
    return MakeChecksum(algorithm, DecodeHex(hex));
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// A reader of one structured-field dictionary (RFC 8941, 4.2.2), just far enough to find the
// byte sequences of its members and to step over every other kind of value.
class DictionaryReader {
  public:
    explicit DictionaryReader(std::string_view text) : text_(text) {}

    // Every member whose value is a byte sequence, as (key, decoded bytes); none when the
    // text is not a dictionary.
    std::optional<std::vector<std::pair<std::string, std::string>>> ByteMembers() {
        std::vector<std::pair<std::string, std::string>> members;
        SkipBlanks();
        if (AtEnd())
            return members;
        // One member each round: key, optional value, parameters, then a comma or the end. For
        // example "a=:AQI=:;q=1, b=(1 2), c" gives the single pair of "a" and the bytes 01 02; b
        // and c are checked for syntax and stepped over.
        for (;;) {
            std::string key;
            if (!Key(key))
                return std::nullopt;
            if (Peek() == '=') {
                ++pos_;
                std::optional<std::string> bytes;
                if (Peek() == ':') {
                    bytes = ByteSequence();
                    if (!bytes)
                        return std::nullopt;
                } else if (!SkipItemOrInnerList()) {
                    return std::nullopt;
                }
                if (!SkipParameters())
                    return std::nullopt;
                if (bytes)
                    members.emplace_back(std::move(key), std::move(*bytes));
            } else if (!SkipParameters()) {
                return std::nullopt; // a member without a value is the boolean true
            }
            SkipBlanks();
            if (AtEnd())
                return members;
            if (Peek() != ',')
                return std::nullopt;
            ++pos_;
            SkipBlanks();
            if (AtEnd())
                return std::nullopt; // a trailing comma
        }
    }

  private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    // At the end this gives NUL, which equals none of the delimiters it is compared with, so
    // callers can test for '=', ':' or ';' without a bounds check.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    void SkipBlanks() {
        while (!AtEnd() && IsBlank(text_[pos_]))
            ++pos_;
    }

    bool Key(std::string& key) {
        const char first = Peek();
        if (!((first >= 'a' && first <= 'z') || first == '*'))
            return false;
        const size_t start = pos_;
        while (!AtEnd()) {
            const char c = text_[pos_];
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                  c == '.' || c == '*'))
                break;
            ++pos_;
        }
        key.assign(text_.substr(start, pos_ - start));
        return true;
    }

    std::optional<std::string> ByteSequence() {
        ++pos_; // the opening ':'
        const size_t end = text_.find(':', pos_);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view encoded = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return DecodeBase64Strict(encoded);
    }

    bool SkipString() {
        ++pos_; // the opening quote
        while (!AtEnd()) {
            const char c = text_[pos_++];
            // The character after a backslash is stepped over together with it, so an escaped
            // quote does not end the string. A backslash as the last character leaves the string
            // open and fails.
            if (c == '\\') {
                if (AtEnd())
                    return false;
                ++pos_;
            } else if (c == '"') {
                return true;
            } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                return false;
            }
        }
        return false;
    }

    // A token, number, boolean, string or byte sequence.
    bool SkipBareItem() {
        const char c = Peek();
        if (c == '"')
            return SkipString();
        if (c == ':')
            return ByteSequence().has_value();
        const size_t start = pos_;
        while (!AtEnd()) {
            const char d = text_[pos_];
            if (IsBlank(d) || d == ',' || d == ';' || d == '(' || d == ')' || d == '=' ||
                d == '"' || static_cast<unsigned char>(d) < 0x21 || d == 0x7F)
                break;
            ++pos_;
        }
        // An empty run is a failure: "a=,b" has no value after the equals sign. This also means
        // each successful call moves forward, which keeps the inner list loop from spinning.
        return pos_ > start;
    }

    bool SkipItemOrInnerList() {
        if (Peek() != '(')
            return SkipBareItem();
        ++pos_;
        for (;;) {
            SkipBlanks();
            if (AtEnd())
                return false;
            if (Peek() == ')') {
                ++pos_;
                return true;
            }
            if (!SkipBareItem() || !SkipParameters())
                return false;
            // Items of an inner list need a blank between them, so "(1 2)" passes and two strings
            // written back to back do not. At the end of the text the next round reports the
            // missing bracket.
            if (!AtEnd() && !IsBlank(Peek()) && Peek() != ')')
                return false;
        }
    }

    bool SkipParameters() {
        while (Peek() == ';') {
            ++pos_;
            SkipBlanks();
            std::string key;
            if (!Key(key))
                return false;
            if (Peek() == '=') {
                ++pos_;
                if (!SkipBareItem())
                    return false;
            }
        }
        return true;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// A file name as a checksum line gives it, without "*" (binary mode) or its folders.
std::string_view BareName(std::string_view name) {
    // The star stands before the whole path, so it goes first: "*out/disk.img" becomes
    // "out/disk.img" and then "disk.img".
    if (!name.empty() && name.front() == '*')
        name.remove_prefix(1);
    if (const size_t slash = name.find_last_of('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    return name;
}

std::optional<ChecksumFileLine> ParseChecksumLine(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() == '#')
        return std::nullopt;
    // "SHA256 (name) = HEX", as BSD tools write it.
    const size_t open = line.find(" (");
    const size_t close = line.rfind(") = ");
    // Taking the first " (" and the last ") = " keeps brackets inside the name: "SHA256 (disk
    // (1).img) = HEX" names "disk (1).img". The character after the blank at open is '(', so close
    // is at least open + 2 and the length taken below cannot wrap.
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        const DigestAlgorithm algorithm = AlgorithmNamed(line.substr(0, open));
        std::optional<Checksum> value = ChecksumFromHex(Trim(line.substr(close + 4)));
        // The written name and the length of the hex must agree, so a line that says SHA512 but
        // carries 64 hex digits is dropped.
        if (algorithm == DigestAlgorithm::None || !value || value->Algorithm != algorithm)
            return std::nullopt;
        return ChecksumFileLine{std::move(*value),
                                std::string(line.substr(open + 2, close - open - 2))};
    }
    // "HEX  name", "HEX *name" or "HEX"; a leading "\" marks a name with escapes.
    if (line.front() == '\\')
        line.remove_prefix(1);
    size_t end = 0;
    while (end < line.size() && !IsBlank(line[end]))
        ++end;
    std::optional<Checksum> value = ChecksumFromHex(line.substr(0, end));
    if (!value)
        return std::nullopt;
    return ChecksumFileLine{std::move(*value), std::string(Trim(line.substr(end)))};
}

} // namespace

// These lengths tie the code together: MakeChecksum checks against them, ChecksumFromHex doubles
// them to tell the algorithms apart, and StrongestChecksum ranks by them. A new algorithm with a
// length already in use could not be told apart by ChecksumFromHex. The return after the switch
// answers for a number that is none of the enumerators.
size_t DigestLength(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::None:
        return 0;
    case DigestAlgorithm::Sha256:
        return 32;
    case DigestAlgorithm::Sha512:
        return 64;
    }
    return 0;
}

std::string_view DigestAlgorithmName(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::None:
        return "";
    case DigestAlgorithm::Sha256:
        return "SHA-256";
    case DigestAlgorithm::Sha512:
        return "SHA-512";
    }
    return "";
}

std::string_view ChecksumFileExtension(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::None:
        return "";
    case DigestAlgorithm::Sha256:
        return ".sha256";
    case DigestAlgorithm::Sha512:
        return ".sha512";
    }
    return "";
}

std::vector<Checksum> ParseReprDigest(std::string_view value) {
    std::vector<Checksum> out;
    DictionaryReader reader(value);
    const auto members = reader.ByteMembers();
    if (!members)
        return out;
    for (const auto& [key, bytes] : *members) {
        // The registry's keys are exactly "sha-256" and "sha-512" (dictionary keys are lower
        // case by their syntax).
        const DigestAlgorithm algorithm = key == "sha-256"   ? DigestAlgorithm::Sha256
                                          : key == "sha-512" ? DigestAlgorithm::Sha512
                                                             : DigestAlgorithm::None;
        if (std::optional<Checksum> checksum = MakeChecksum(algorithm, bytes))
            out.push_back(std::move(*checksum));
    }
    return out;
}

std::vector<Checksum> ParseLegacyDigest(std::string_view value) {
    std::vector<Checksum> out;
    for (const std::string& piece : Split(value, ',')) {
        const std::string_view entry = Trim(piece);
        // The first equals sign parts name and value; later ones are base64 padding and stay in
        // the value.
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos)
            continue;
        const DigestAlgorithm algorithm = AlgorithmNamed(entry.substr(0, equals));
        // "sha256" is no name of that registry; only the hyphenated names count here.
        if (entry.substr(0, equals).find('-') == std::string_view::npos)
            continue;
        if (std::optional<Checksum> checksum =
                MakeChecksum(algorithm, DecodeBase64Strict(Trim(entry.substr(equals + 1)))))
            out.push_back(std::move(*checksum));
    }
    return out;
}

std::optional<Checksum> StrongestChecksum(const std::vector<Checksum>& checksums) {
    std::optional<Checksum> best;
    // Strictly longer wins, so among checksums of the same algorithm the first listed stays.
    for (const Checksum& checksum : checksums)
        if (!best || DigestLength(checksum.Algorithm) > DigestLength(best->Algorithm))
            best = checksum;
    return best;
}

std::vector<ChecksumFileLine> ParseChecksumFile(std::string_view body) {
    std::vector<ChecksumFileLine> lines;
    for (const std::string& line : Split(body, '\n'))
        if (std::optional<ChecksumFileLine> parsed = ParseChecksumLine(line))
            lines.push_back(std::move(*parsed));
    return lines;
}

std::optional<Checksum> ChecksumForFile(const std::vector<ChecksumFileLine>& lines,
                                        DigestAlgorithm algorithm,
                                        const std::vector<std::string>& names) {
    // only points at the last line of the algorithm seen, so it means the sole one just when count
    // is 1.
    const ChecksumFileLine* only = nullptr;
    size_t count = 0;
    for (const ChecksumFileLine& line : lines) {
        if (line.Value.Algorithm != algorithm)
            continue;
        ++count;
        only = &line;
        const std::string_view bare = BareName(line.Name);
        // The order of the lines decides, not the order of names: the first line that matches one
        // of the names wins. Empty names are passed over so that a line without a name cannot
        // match one by accident.
        for (const std::string& name : names)
            if (!name.empty() && bare == name)
                return line.Value;
    }
    // With no match, a lone digest without a name is taken as the file's own. A lone line that
    // names some other file is not, and neither is one of several nameless lines.
    if (count == 1 && only->Name.empty())
        return only->Value;
    return std::nullopt;
}

std::optional<Checksum> ParseChecksumText(std::string_view text) {
    text = Trim(text);
    const size_t separator = text.find_first_of("=:");
    if (separator == std::string_view::npos)
        return std::nullopt;
    const DigestAlgorithm algorithm = AlgorithmNamed(text.substr(0, separator));
    std::optional<Checksum> value = ChecksumFromHex(Trim(text.substr(separator + 1)));
    // The hex length alone picks value's algorithm, which is never None, so an unknown name fails
    // this comparison just as a wrong length for a known name does.
    if (!value || value->Algorithm != algorithm)
        return std::nullopt;
    return value;
}

std::string ChecksumText(const Checksum& checksum) {
    switch (checksum.Algorithm) {
    case DigestAlgorithm::None:
        return {};
    case DigestAlgorithm::Sha256:
        return "sha256=" + HexText(checksum.Digest);
    case DigestAlgorithm::Sha512:
        return "sha512=" + HexText(checksum.Digest);
    }
    return {};
}

} // namespace torvik
