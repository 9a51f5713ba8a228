#pragma once
// The texts of the user interface. Every menu item, label, message and log line is taken by
// number from a language file ("*.lng") chosen at run time; language string N is Text(N).
//
// A language file is UTF-8 text (a file that is not valid UTF-8 is read as Windows-1252). Lines
// end at LF, a CR before it is dropped; empty lines and lines starting with ";" are skipped. The
// first remaining line is the language's name, every later one is a string, numbered from 0.
// A line "[Named]" ends the numbered strings; every later line "key=text" is a named string,
// for texts the program added after the numbered table was fixed. A file without them loads, and
// Named then answers with the built-in English text.
// A file is accepted only when it holds exactly kStringCount strings and every string that the
// program formats has the printf conversions the program passes (LanguageFormats.h), so no
// language file can crash the program; a refused file leaves the loaded strings as they were.
//
// Owner: one process-wide table, created at start-up; modules that need texts receive a
// const LanguageTable&. Thread contract: Discover and Load on the user-interface thread; every
// query (Text above all) on any thread, also while a Load runs. Files are opened by absolute
// path; the process's current folder is never changed.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

// Why the last Load refused its file.
enum class LanguageLoadProblem {
    None,       // the last Load succeeded, or none ran yet
    NoSuchFile, // the index names no discovered file
    CannotRead, // the file cannot be opened or read, or is too large
    NoNameLine, // the file ends before its name line
    WrongCount, // not exactly kStringCount strings
    BadFormat   // a string's printf conversions differ from what the program passes
};

struct LanguageLoadReport {
    LanguageLoadProblem Problem = LanguageLoadProblem::None;
    int StringCount = 0;      // strings found in the file (after the name line)
    int BadStringNumber = -1; // the first string with wrong conversions (BadFormat)
    int ErrorNumber = 0;      // errno of a failed read (CannotRead)
};

// A language file as read from disk: its name line and its strings in number order.
struct LanguageText {
    bool HasName = false;
    std::string Name;
    std::vector<std::string> Strings;
    std::map<std::string, std::string, std::less<>> NamedStrings;
};

class LanguageTable {
  public:
    static constexpr int kStringCount = 617;
    // Larger files are not read (the shipped ones are well below 100 KiB).
    static constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;

    LanguageTable();
    ~LanguageTable();
    LanguageTable(const LanguageTable&) = delete;
    LanguageTable& operator=(const LanguageTable&) = delete;

    // Appends the "*.lng" files of the folder (extension in any letter case) that have a name
    // line, sorted by file name; files already listed are kept and not listed twice. True when
    // the table lists at least one file afterwards.
    bool Discover(const std::string& absoluteFolder);

    // Index of the first listed file whose language name equals name exactly, or -1.
    [[nodiscard]] int FindByName(std::string_view name) const;

    // Parses the index-th file into a new table and swaps it in only when it holds exactly
    // kStringCount strings with valid formats; otherwise nothing changes and the result is false.
    [[nodiscard]] bool Load(int index);

    [[nodiscard]] int StringCount() const;
    // A copy of language string number; "" outside 0 .. StringCount() - 1.
    [[nodiscard]] std::string Text(int number) const;
    // The string with its menu accelerator markers removed: "&" disappears, "&&" becomes "&".
    [[nodiscard]] std::string TextWithoutAmpersands(int number) const;
    // The named string key of the loaded file, or englishText when the file has none. A loaded
    // text whose printf conversions differ from englishText's is not used, so a named string
    // can never break a formatted message.
    [[nodiscard]] std::string Named(std::string_view key, std::string_view englishText) const;

    [[nodiscard]] int FileCount() const;
    [[nodiscard]] std::string NameAt(int index) const;     // language name; "" when no such file
    [[nodiscard]] std::string FileNameAt(int index) const; // file name without folder
    [[nodiscard]] std::string PathAt(int index) const;     // absolute path
    [[nodiscard]] int CurrentIndex() const;                // -1 until a Load succeeded

    [[nodiscard]] LanguageLoadReport LastLoadReport() const;

    // Whether text may stand as string number: a string that the program formats must carry
    // exactly the conversions the program passes; any other string may hold anything.
    [[nodiscard]] static bool IsFormatValid(int number, std::string_view text);

    // Splits file bytes into the name line and the strings (after the UTF-8 / Windows-1252
    // decision). Pure; used by Discover and Load.
    [[nodiscard]] static LanguageText ParseLanguageText(std::string_view bytes);

    // The bytes as UTF-8: unchanged when they are valid UTF-8 (a leading byte order mark is
    // dropped), otherwise converted from Windows-1252.
    [[nodiscard]] static std::string ToUtf8(std::string_view bytes);

  private:
    struct LanguageFile {
        std::string FileName; // without folder
        std::string Path;     // absolute
        std::string Name;     // the language name
    };
    struct Strings {
        std::vector<std::string> Numbered;
        std::map<std::string, std::string, std::less<>> Named;
    };

    [[nodiscard]] std::shared_ptr<const Strings> Snapshot() const;

    mutable std::mutex mutex_;
    std::vector<LanguageFile> files_;        // guarded by mutex_
    std::shared_ptr<const Strings> strings_; // guarded by mutex_; never null; replaced whole
    int current_ = -1;                       // guarded by mutex_
    LanguageLoadReport lastReport_;          // guarded by mutex_
};

// "&" removed, "&&" turned into "&".
[[nodiscard]] std::string RemoveAmpersands(std::string_view text);

} // namespace torvik
