/*
 * Finds language files in a folder, checks them and serves their strings by number or by key.
 * Discover records the name line and path of each usable file in files_, and Load takes an index
 * into that list, reads the file again and swaps a complete new Strings object into strings_. Both
 * send the raw bytes through ParseLanguageText, so they agree on what the name line is. Lookups
 * copy the shared pointer under mutex_ and then read the unchanging object without the lock, so a
 * Load at the same moment cannot alter a text halfway through a query.
 */
#include "app/LanguageTable.h"

#include "app/LanguageFormats.h"
#include "common/AtomicFile.h"
#include "common/Text.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace torvik {
namespace {

namespace fs = std::filesystem;

// Windows-1252 code points of the bytes 0x80 to 0x9F; 0 marks the five unassigned bytes.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Looks at the top two bits only, which are 10 for the bytes 0x80 to 0xBF.
bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        // The lead byte narrows the range of the second byte only; later bytes take the full 0x80
        // to 0xBF. After 0xE0 a second byte below 0xA0 would spell a value under U+0800, which
        // fits in two bytes, and after 0xED one above 0x9F would reach U+D800, the first
        // surrogate.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // 0xC0 and 0xC1 could only begin two-byte spellings of ASCII, so they fall through to the
        // last else, together with stray continuation bytes and everything from 0xF5 up.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c == 0xE0) {
            extra = 2;
            low = 0xA0;
        } else if (c == 0xED) {
            extra = 2;
            high = 0x9F;
        } else if (c >= 0xE1 && c <= 0xEF) {
            extra = 2;
        } else if (c == 0xF0) {
            extra = 3;
            low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            extra = 3;
        } else if (c == 0xF4) {
            extra = 3;
            high = 0x8F;
        } else {
            return false;
        }
        // n - i counts the lead byte too: a three-byte character (extra is 2) needs 3 bytes left,
        // and with 2 the text ends inside it. The reads below rely on this test to stay in range.
        if (n - i <= extra)
            return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if (!IsContinuation(static_cast<unsigned char>(bytes[i + k])))
                return false;
        i += extra + 1;
    }
    return true;
}

// The length test refuses a file called just ".lng", which has nothing before the extension.
bool IsLanguageFileName(const std::string& name) {
    return name.size() > 4 && EndsWithIgnoreCase(name, ".lng");
}

} // namespace

// Pairs are taken from the left: "&File" gives "File", "A && B" gives "A & B" and "&&&X" gives
// "&X". A single "&" at the very end is dropped.
std::string RemoveAmpersands(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        // "&&" is how a menu text writes one ampersand.
        if (i + 1 < text.size() && text[i + 1] == '&') {
            out.push_back('&');
            ++i;
        }
    }
    return out;
}

// Decides for the text as a whole: one invalid byte anywhere sends all bytes down the Windows-1252
// path. A lone 0xE9 at the end, for example, fails the UTF-8 test and is converted as U+00E9.
// Empty input is valid and stays empty.
std::string LanguageTable::ToUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
        // Left in place, the mark would become part of the first line and so of the language name,
        // which FindByName compares exactly.
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
            bytes.remove_prefix(3);
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else if (c < 0xA0) {
            const char32_t cp = kCp1252High[c - 0x80];
            AppendUtf8(out, cp != 0 ? cp : U'\uFFFD');
        } else {
            // From 0xA0 up the Windows-1252 byte value is the Unicode code point, so no table is
            // needed.
            AppendUtf8(out, c);
        }
    }
    return out;
}

namespace {
// Compared with the whole line, so other letter case or a trailing space makes it an ordinary
// string.
constexpr std::string_view kNamedSectionLine = "[Named]";
} // namespace

// Goes through the lines in three stages: name line, numbered strings, named strings. The lines ";
// note", "English", "Open", "[Named]", "a.b=Hi" give the name "English", string 0 "Open" and the
// named string "a.b" with text "Hi". Nothing is reported as an error here; without a usable line
// HasName stays false, and the callers test that.
LanguageText LanguageTable::ParseLanguageText(std::string_view bytes) {
    const std::string text = ToUtf8(bytes);
    LanguageText result;
    bool inNamed = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = next;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string clean;
        clean.reserve(line.size());
        // A NUL would cut the text short wherever it is used as a C string.
        for (const char ch : line)
            if (ch != '\0')
                clean.push_back(ch);
        // Tested after the NULs are gone, so a line made only of NULs counts as empty. A skipped
        // line takes no number: a string left blank moves all later ones down by one, and the
        // count check in Load then refuses the file.
        if (clean.empty() || clean.front() == ';')
            continue;
        if (inNamed) {
            // Splits at the first "=", so the text may contain more of them: "a=b=c" is key "a"
            // with text "b=c". A line without "=" or without a key is ignored, and a repeated key
            // keeps its last text.
            const size_t equals = clean.find('=');
            if (equals != std::string::npos && equals > 0)
                result.NamedStrings[clean.substr(0, equals)] = clean.substr(equals + 1);
            continue;
        }
        if (result.HasName && clean == kNamedSectionLine) {
            inNamed = true;
            continue;
        }
        if (!result.HasName) {
            result.HasName = true;
            result.Name = std::move(clean);
        } else {
            result.Strings.push_back(std::move(clean));
        }
    }
    return result;
}

bool LanguageTable::IsFormatValid(int number, std::string_view text) {
    return HasDeclaredConversions(number, text);
}

// Starts with an empty table rather than a null pointer, so queries work before the first Load:
// Text gives "" and Named the English text.
LanguageTable::LanguageTable() : strings_(std::make_shared<const Strings>()) {}

LanguageTable::~LanguageTable() = default;

bool LanguageTable::Discover(const std::string& absoluteFolder) {
    std::error_code ec;
    fs::path folder = fs::absolute(fs::path(absoluteFolder), ec);
    if (ec)
        folder = fs::path(absoluteFolder);
    // Works on the path text alone. "/a/./b" and "/a/b" become the same folder, so the comparison
    // of paths below recognises a file that is already listed.
    folder = folder.lexically_normal();

    std::vector<LanguageFile> found;
    fs::directory_iterator it(folder, ec);
    const fs::directory_iterator end;
    // A folder that cannot be opened sets ec and the loop does not start. An error while stepping
    // ends it, and the files found so far are still listed.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string fileName = it->path().filename().string();
        if (!IsLanguageFileName(fileName))
            continue;
        // Separate from ec, so an entry whose type cannot be determined is skipped without ending
        // the loop.
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::string path = (folder / fileName).string();
        const FileReadResult read = ReadWholeFile(path, kMaxFileBytes);
        if (!read.Ok)
            continue;
        // Only the name line counts here. The number of strings and their conversions are checked
        // by Load, so a listed file can still be refused there.
        LanguageText parsed = ParseLanguageText(read.Data);
        if (!parsed.HasName)
            continue;
        found.push_back(LanguageFile{fileName, path, std::move(parsed.Name)});
    }
    std::sort(found.begin(), found.end(),
              [](const LanguageFile& a, const LanguageFile& b) { return a.FileName < b.FileName; });

    // Taken after the disk work. Entries are only appended, so an index handed out earlier keeps
    // naming the same file; the sorting covers the new files of this call, not the whole list.
    std::lock_guard lock(mutex_);
    for (LanguageFile& file : found) {
        const bool listed = std::any_of(files_.begin(), files_.end(),
                                        [&](const LanguageFile& f) { return f.Path == file.Path; });
        if (!listed)
            files_.push_back(std::move(file));
    }
    return !files_.empty();
}

int LanguageTable::FindByName(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].Name == name)
            return static_cast<int>(i);
    return -1;
}

bool LanguageTable::Load(int index) {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        if (index < 0 || static_cast<size_t>(index) >= files_.size()) {
            lastReport_ = LanguageLoadReport{LanguageLoadProblem::NoSuchFile};
            return false;
        }
        path = files_[static_cast<size_t>(index)].Path;
    }

    // The file is read and checked without the lock, so lookups go on meanwhile.
    LanguageLoadReport report;
    const FileReadResult read = ReadWholeFile(path, kMaxFileBytes);
    // Stays null unless every check passes; the last block takes null as a refusal.
    std::shared_ptr<Strings> strings;
    if (!read.Ok) {
        report.Problem = LanguageLoadProblem::CannotRead;
        report.ErrorNumber = read.ErrorNumber;
    } else {
        LanguageText parsed = ParseLanguageText(read.Data);
        report.StringCount = static_cast<int>(parsed.Strings.size());
        if (!parsed.HasName) {
            report.Problem = LanguageLoadProblem::NoNameLine;
        } else if (parsed.Strings.size() != static_cast<size_t>(kStringCount)) {
            report.Problem = LanguageLoadProblem::WrongCount;
        } else {
            // Reached only with the right count, so each n is a valid index. The first bad string
            // ends the search, and its number goes into the report.
            for (int n = 0; n < kStringCount; ++n) {
                if (!IsFormatValid(n, parsed.Strings[static_cast<size_t>(n)])) {
                    report.Problem = LanguageLoadProblem::BadFormat;
                    report.BadStringNumber = n;
                    break;
                }
            }
            if (report.Problem == LanguageLoadProblem::None)
                strings = std::make_shared<Strings>(
                    Strings{std::move(parsed.Strings), std::move(parsed.NamedStrings)});
        }
    }

    std::shared_ptr<const Strings> old;
    {
        std::lock_guard lock(mutex_);
        // The report is stored for a refused file as well. strings_ and current_ change together
        // under one lock and only on success.
        lastReport_ = report;
        if (!strings)
            return false;
        old = std::move(strings_);
        strings_ = std::move(strings);
        current_ = index;
    }
    // old is released here, outside the lock; readers holding it keep their copy alive.
    return true;
}

// A query takes one snapshot and uses it to the end, so its range test and its access see the same
// table.
std::shared_ptr<const LanguageTable::Strings> LanguageTable::Snapshot() const {
    std::lock_guard lock(mutex_);
    return strings_;
}

int LanguageTable::StringCount() const {
    return static_cast<int>(Snapshot()->Numbered.size());
}

std::string LanguageTable::Text(int number) const {
    const std::shared_ptr<const Strings> strings = Snapshot();
    if (number < 0 || static_cast<size_t>(number) >= strings->Numbered.size())
        return {};
    return strings->Numbered[static_cast<size_t>(number)];
}

std::string LanguageTable::Named(std::string_view key, std::string_view englishText) const {
    const std::shared_ptr<const Strings> strings = Snapshot();
    const auto found = strings->Named.find(key);
    if (found == strings->Named.end())
        return std::string(englishText);
    // A named string has no number to check its format by, so the English text is the measure. A
    // translation that lost the "%s" of the English text is passed over for the English one.
    const ConversionScan expected = ScanConversions(englishText);
    const ConversionScan loaded = ScanConversions(found->second);
    if (!loaded.Ok || loaded.Kinds != expected.Kinds)
        return std::string(englishText);
    return found->second;
}

std::string LanguageTable::TextWithoutAmpersands(int number) const {
    return RemoveAmpersands(Text(number));
}

int LanguageTable::FileCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(files_.size());
}

std::string LanguageTable::NameAt(int index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= files_.size())
        return {};
    return files_[static_cast<size_t>(index)].Name;
}

std::string LanguageTable::FileNameAt(int index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= files_.size())
        return {};
    return files_[static_cast<size_t>(index)].FileName;
}

std::string LanguageTable::PathAt(int index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= files_.size())
        return {};
    return files_[static_cast<size_t>(index)].Path;
}

int LanguageTable::CurrentIndex() const {
    std::lock_guard lock(mutex_);
    return current_;
}

LanguageLoadReport LanguageTable::LastLoadReport() const {
    std::lock_guard lock(mutex_);
    return lastReport_;
}

} // namespace torvik
