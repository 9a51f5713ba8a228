/*
 * Turns the bytes of an FTP folder listing into FtpListEntry records, reading Unix "ls -l",
 * DOS-style, EPLF and MLSD lines. Feed accepts chunks cut at any point, keeps an unfinished line
 * in partial_ and hands whole lines to TakeLine, which lets ParseLine pick one of the four line
 * parsers. Finish has to follow the last chunk, because a last line without a newline is still
 * waiting in partial_. A line that no parser accepts is counted and skipped, while passing the
 * byte or entry limit sets status_ and ends the work for good. ParseFtpListing runs this whole
 * sequence over one buffer.
 */
#include "net/FtpListingParser.h"

#include "common/FileTime.h"
#include "common/Text.h"

#include <array>
#include <cstdint>

namespace torvik {
namespace {

// A blank-separated word of a line with its place, so that a name can be taken from the line
// itself (names keep their inner blanks).
struct Token {
    // A view into the tokenized line, so it is valid only as long as that line's bytes are. End is
    // one past the last character: in " ab" the word has Begin 1 and End 3.
    std::string_view Text;
    size_t Begin = 0;
    size_t End = 0;
};

// A listing line never needs more words than this to reach its name.
constexpr size_t kMaxTokens = 16;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Returns how many words were stored; array slots from that count on stay empty. Words past the
// sixteenth are not stored, which loses nothing of a long name, because names are cut from the
// line by offset and not joined from words.
size_t Tokenize(std::string_view line, std::array<Token, kMaxTokens>& tokens) {
    size_t count = 0;
    size_t i = 0;
    while (count < kMaxTokens) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i == line.size())
            break;
        const size_t begin = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        tokens[count++] = Token{line.substr(begin, i - begin), begin, i};
    }
    return count;
}

// Empty text is not a number here. UnixSizeField relies on that to reject "8," as a complete
// device pair.
bool AllDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!IsAsciiDigit(c))
            return false;
    return true;
}

// Decimal digits into 64 bits; false on anything else or on overflow.
// Sizes and times above the signed 64-bit range fit no file and no offset: they are unknown.
bool ParseU64(std::string_view text, uint64_t& value) {
    // On failure value keeps what it held before, so callers that want an unknown size must store
    // kFtpSizeUnknown themselves.
    const std::optional<uint64_t> parsed = ParseDecimal(text, static_cast<uint64_t>(INT64_MAX));
    if (!parsed)
        return false;
    value = *parsed;
    return true;
}

// A small decimal field of a date or time (at most 4 digits).
bool ParseSmall(std::string_view text, int& value) {
    // Four digits at most keep the sum below at 9999 or less, so the int cannot overflow.
    if (text.empty() || text.size() > 4 || !AllDigits(text))
        return false;
    int v = 0;
    for (char c : text)
        v = v * 10 + (c - '0');
    value = v;
    return true;
}

// Gregorian rule: 2000 is a leap year, 1900 and 2100 are not.
bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be 1 to 12, since it indexes the table unchecked.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year))
        return 29;
    return kDays[month - 1];
}

// The month range is tested before DaysInMonth is called, and the short-circuit keeps a bad month
// away from its table. The lower bound 1601 is the year in which the file time count used by
// DayNumber begins.
bool IsValidDate(int year, int month, int day) {
    return year >= 1601 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

bool IsValidClock(int hour, int minute, int second) {
    // Second 60 is let through so that a leap second does not make the whole time invalid.
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
}

// Days since 1601-01-01 for ordering dates; the fields are valid.
int64_t DayNumber(int year, int month, int day) {
    LocalFields fields;
    fields.Year = year;
    fields.Month = month;
    fields.Day = day;
    // Ticks per second times 86400 is one day in ticks, so the division leaves whole days.
    // GuessYear can then add 1 to mean "tomorrow" across month and year ends.
    return static_cast<int64_t>(FromLocalFields(fields) / (kFileTimeTicksPerSecond * 86400));
}

// Gives 1 to 12, or 0 when the word is no English three-letter month. ParseUnixLine tries many
// words that are not dates, so 0 is an ordinary result.
int MonthFromName(std::string_view text) {
    static constexpr std::string_view kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3)
        return 0;
    for (int i = 0; i < 12; ++i)
        if (EqualsIgnoreCase(text, kMonths[i]))
            return i + 1;
    return 0;
}

// "hh:mm" or "hh:mm:ss".
bool ParseClock(std::string_view text, int& hour, int& minute, int& second) {
    // The hour may have one or two digits, while minutes and seconds need exactly two: "9:05"
    // passes and "9:5" does not. The outputs may be partly written when this returns false, so
    // callers must drop them then.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2)
        return false;
    std::string_view rest = text.substr(colon + 1);
    second = 0;
    const size_t colon2 = rest.find(':');
    if (colon2 != std::string_view::npos) {
        std::string_view seconds = rest.substr(colon2 + 1);
        // ls --full-time writes fractions of seconds.
        const size_t dot = seconds.find('.');
        if (dot != std::string_view::npos) {
            if (!AllDigits(seconds.substr(dot + 1)))
                return false;
            // The fraction is checked to be digits and then dropped: "12:34:56.789" gives second
            // 56.
            seconds = seconds.substr(0, dot);
        }
        if (seconds.size() != 2 || !ParseSmall(seconds, second))
            return false;
        rest = rest.substr(0, colon2);
    }
    if (rest.size() != 2)
        return false;
    return ParseSmall(text.substr(0, colon), hour) && ParseSmall(rest, minute) &&
           IsValidClock(hour, minute, second);
}

// The year of a "Mon dd hh:mm" line: the most recent such date that is not in the future.
// A date up to one day ahead still counts as this year, since the server's clock runs in its
// own time zone. Feb 29 goes back to the last leap year.
bool GuessYear(int month, int day, const FtpCalendarDate& now, int& year) {
    // Without a valid current date no year can be chosen. UnixClassicDate then leaves the year at
    // 0, which makes the time unknown but keeps the entry.
    if (!IsValidDate(now.Year, now.Month, now.Day))
        return false;
    // With now at 2024-03-10 the latest accepted day is March 11: "Mar 11" becomes 2024, while
    // "Mar 12" lies too far ahead and becomes 2023.
    const int64_t latest = DayNumber(now.Year, now.Month, now.Day) + 1;
    // The search starts one year ahead because on December 31 a line dated "Jan 01" may already
    // belong to the next year. Eight years back are enough for Feb 29 even across a century
    // without a leap day: early in 2104 the last one was in 2096.
    for (int candidate = now.Year + 1; candidate >= now.Year - 8; --candidate) {
        if (!IsValidDate(candidate, month, day))
            continue;
        if (DayNumber(candidate, month, day) <= latest) {
            year = candidate;
            return true;
        }
    }
    return false;
}

// Rejects the entries for the folder itself and its parent, which some servers list along with the
// real contents.
bool IsAcceptableName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // Such a name could never be sent back in a command.
    return name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// ---- Unix "ls -l" ----------------------------------------------------------------------------

bool IsUnixPermissions(std::string_view text) {
    // The length is settled first, so reading text[0] to text[9], and text[10] when there are
    // eleven characters, stays in range.
    if (text.size() < 10 || text.size() > 11)
        return false;
    if (std::string_view("-dlcbpsDn").find(text[0]) == std::string_view::npos)
        return false;
    for (size_t i = 1; i < 10; ++i)
        if (std::string_view("rwxsStTlL-").find(text[i]) == std::string_view::npos)
            return false;
    // An ACL or security-context mark may follow.
    return text.size() == 10 || text[10] == '+' || text[10] == '.' || text[10] == '@';
}

// The size field before the date: a number, or "major, minor" / "major,minor" of a device.
// Returns how many tokens before the date it spans (0: not a size field).
size_t UnixSizeField(const std::array<Token, kMaxTokens>& tokens, size_t dateIndex,
                     uint64_t& size) {
    // The caller must pass a dateIndex of at least 1. ParseUnixLine starts at 2, so the
    // permissions word is never taken for a size.
    const std::string_view last = tokens[dateIndex - 1].Text;
    if (AllDigits(last)) {
        // A device written "8, 1" arrives as two words, "8," and "1". Without this look back the
        // minor number 1 would be reported as a size of one byte. At dateIndex 2 the word before
        // would be the permissions, hence the bound of 3.
        if (dateIndex >= 3) {
            const std::string_view major = tokens[dateIndex - 2].Text;
            if (major.size() >= 2 && major.back() == ',' &&
                AllDigits(major.substr(0, major.size() - 1))) {
                size = kFtpSizeUnknown;
                return 2;
            }
        }
        // A number too large for ParseU64 is still a size field. The line stays usable and only
        // its size is unknown.
        if (!ParseU64(last, size))
            size = kFtpSizeUnknown;
        return 1;
    }
    // Handles "8,1" in one word. A lone "8," has no digits after the comma and fails, so the scan
    // moves on to the minor number.
    const size_t comma = last.find(',');
    if (comma != std::string_view::npos && AllDigits(last.substr(0, comma)) &&
        AllDigits(last.substr(comma + 1))) {
        size = kFtpSizeUnknown;
        return 1;
    }
    return 0;
}

// Checks the shape only, as in "+0200"; the hours and minutes of the offset are not range-checked.
bool IsTimeZoneOffset(std::string_view text) {
    return text.size() == 5 && (text[0] == '+' || text[0] == '-') && AllDigits(text.substr(1));
}

// "Mon dd hh:mm" or "Mon dd yyyy"; on success nameStart is where the name begins.
bool UnixClassicDate(const std::array<Token, kMaxTokens>& tokens, size_t count, size_t i,
                     const FtpCalendarDate& now, FtpListTime& time, size_t& nameStart) {
    // Three words from i on must exist: month, day, and year or time.
    if (i + 2 >= count)
        return false;
    const int month = MonthFromName(tokens[i].Text);
    int day = 0;
    if (month == 0 || tokens[i + 1].Text.size() > 2 || !ParseSmall(tokens[i + 1].Text, day) ||
        day < 1 || day > 31)
        return false;
    const std::string_view yearOrTime = tokens[i + 2].Text;
    FtpListTime t;
    // Four digits without a colon are a year, and HasTime is then not set. Anything else has to be
    // a clock time, whose year is worked out from the current date.
    if (yearOrTime.size() == 4 && AllDigits(yearOrTime)) {
        int year = 0;
        if (!ParseSmall(yearOrTime, year))
            return false;
        t.Year = year;
    } else if (ParseClock(yearOrTime, t.Hour, t.Minute, t.Second)) {
        t.HasTime = true;
        if (!GuessYear(month, day, now, t.Year))
            t.Year = 0;
    } else {
        return false;
    }
    t.Month = month;
    t.Day = day;
    // An impossible date such as "Feb 30 2023", or a year left at 0, clears the whole time but
    // still returns true. The columns were recognised, so the name can be located and the entry is
    // kept with an unknown time.
    t.Known = IsValidDate(t.Year, t.Month, t.Day);
    if (!t.Known)
        t = FtpListTime{};
    time = t;
    // Exactly one blank separates the date from the name, so further blanks belong to the name:
    // after "12:30" followed by two blanks and "a", the name is " a".
    nameStart = tokens[i + 2].End + 1;
    return true;
}

// "yyyy-mm-dd hh:mm[:ss[.frac]] [+zzzz]" of ls --time-style=long-iso / --full-time.
bool UnixIsoDate(const std::array<Token, kMaxTokens>& tokens, size_t count, size_t i,
                 FtpListTime& time, size_t& nameStart) {
    if (i + 1 >= count)
        return false;
    const std::string_view date = tokens[i].Text;
    FtpListTime t;
    // The length test comes first so that the fixed positions 4, 5, 7 and 8 exist. Unlike the
    // classic form, an invalid date here means no match, and ParseUnixLine goes on looking.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' ||
        !ParseSmall(date.substr(0, 4), t.Year) || !ParseSmall(date.substr(5, 2), t.Month) ||
        !ParseSmall(date.substr(8, 2), t.Day) || !IsValidDate(t.Year, t.Month, t.Day))
        return false;
    if (!ParseClock(tokens[i + 1].Text, t.Hour, t.Minute, t.Second))
        return false;
    // last is the final word of the date. An offset after the clock is stepped over so that it
    // does not become part of the name; it is not applied to the hour.
    size_t last = i + 1;
    if (last + 1 < count && IsTimeZoneOffset(tokens[last + 1].Text))
        ++last;
    t.Known = true;
    t.HasTime = true;
    time = t;
    nameStart = tokens[last].End + 1;
    return true;
}

// Returns true and writes entry only for a line with permissions, a size field, a date and an
// acceptable name. A heading such as "total 12" has too few words and is refused, so the parser
// counts it as skipped.
bool ParseUnixLine(std::string_view line, const FtpListingOptions& options, FtpListEntry& entry) {
    std::array<Token, kMaxTokens> tokens;
    const size_t count = Tokenize(line, tokens);
    if (count < 4 || !IsUnixPermissions(tokens[0].Text))
        return false;
    // The fields between the permissions and the date vary (link count, owner, group, each may
    // be missing); the date is the first place where a size field is followed by a date.
    for (size_t i = 2; i < count; ++i) {
        // For "-rw-r--r-- 1 ftp ftp 1234 Mar 05 12:30 a b.txt", i = 2 finds the number "1" before
        // it, but "ftp" starts no date. At i = 5 the word before is "1234" and "Mar 05 12:30"
        // matches, so the size is 1234 and the name "a b.txt".
        uint64_t size = kFtpSizeUnknown;
        if (UnixSizeField(tokens, i, size) == 0)
            continue;
        FtpListTime time;
        size_t nameStart = 0;
        if (!UnixClassicDate(tokens, count, i, options.Now, time, nameStart) &&
            !UnixIsoDate(tokens, count, i, time, nameStart))
            continue;
        // Once a size and a date have matched, that place is final. A missing or unacceptable name
        // rejects the line and does not resume the scan, which could otherwise find a false date
        // inside the name.
        if (nameStart >= line.size())
            return false;
        std::string_view name = line.substr(nameStart);
        const char type = tokens[0].Text[0];
        std::string_view target;
        if (type == 'l') {
            // Only links are split, so an ordinary file may have " -> " in its name. The cut is at
            // the first arrow: "a -> b" gives the name "a" and the target "b".
            const size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) {
                target = name.substr(arrow + 4);
                name = name.substr(0, arrow);
            }
        }
        if (!IsAcceptableName(name))
            return false;
        entry = FtpListEntry{};
        entry.Name.assign(name);
        entry.IsFolder = type == 'd';
        entry.IsLink = type == 'l';
        entry.LinkTarget.assign(target);
        // Folders and devices get an unknown size even when the column held a plain number; links
        // keep the listed one.
        entry.Size = entry.IsFolder || type == 'c' || type == 'b' ? kFtpSizeUnknown : size;
        entry.Modified = time;
        return true;
    }
    return false;
}

// ---- MS-DOS / IIS ----------------------------------------------------------------------------

// "mm-dd-yy", "mm-dd-yyyy" (also with "/"), or "yyyy-mm-dd".
bool ParseDosDate(std::string_view text, FtpListTime& t) {
    // The year-first form also has ten characters, so it is tested before the month-first form.
    // Ranges are not checked here; ParseDosLine does that with IsValidDate.
    if (text.size() == 10 && text[4] == '-' && text[7] == '-')
        return ParseSmall(text.substr(0, 4), t.Year) && ParseSmall(text.substr(5, 2), t.Month) &&
               ParseSmall(text.substr(8, 2), t.Day);
    if (text.size() != 8 && text.size() != 10)
        return false;
    const char separator = text[2];
    if ((separator != '-' && separator != '/') || text[5] != separator)
        return false;
    if (!ParseSmall(text.substr(0, 2), t.Month) || !ParseSmall(text.substr(3, 2), t.Day) ||
        !ParseSmall(text.substr(6), t.Year))
        return false;
    // Two-digit years turn at 70: "69" becomes 2069 and "70" becomes 1970. Four-digit years are
    // taken as written.
    if (text.size() == 8)
        t.Year += t.Year < 70 ? 2000 : 1900;
    return true;
}

// "hh:mmAM", "hh:mmPM" or 24-hour "hh:mm"; the AM/PM mark may be a word of its own.
bool ParseDosTime(std::string_view text, std::string_view next, bool& usedNext, FtpListTime& t) {
    // Tells the caller whether the AM/PM mark took up the next word, which moves the size and name
    // columns one word to the right.
    usedNext = false;
    std::string_view mark;
    if (text.size() > 2 && (EndsWithIgnoreCase(text, "AM") || EndsWithIgnoreCase(text, "PM"))) {
        mark = text.substr(text.size() - 2);
        text = text.substr(0, text.size() - 2);
    } else if (EqualsIgnoreCase(next, "AM") || EqualsIgnoreCase(next, "PM")) {
        mark = next;
        usedNext = true;
    }
    if (!ParseClock(text, t.Hour, t.Minute, t.Second))
        return false;
    if (!mark.empty()) {
        // With a mark the hour must be 1 to 12, so "13:00PM" is refused. The remainder handles
        // twelve: 12:30AM becomes 0:30, 12:30PM stays 12:30, and 1:30PM becomes 13:30.
        if (t.Hour < 1 || t.Hour > 12)
            return false;
        const bool pm = EqualsIgnoreCase(mark, "PM");
        t.Hour = t.Hour % 12 + (pm ? 12 : 0);
    }
    return true;
}

// Sizes may be written with thousands separators ("1,234,567").
bool ParseDosSize(std::string_view text, uint64_t& size) {
    std::string digits;
    for (char c : text) {
        if (c == ',')
            continue;
        // The cap of 20 digits bounds the copy. A number of up to 20 digits that ParseU64 cannot
        // hold gives an unknown size, while a longer one rejects the line.
        if (!IsAsciiDigit(c) || digits.size() >= 20)
            return false;
        digits.push_back(c);
    }
    if (digits.empty())
        return false;
    if (!ParseU64(digits, size))
        size = kFtpSizeUnknown;
    return true;
}

// Expects date, time, size or "<DIR>", then the name, as in "03-05-24 01:30PM 1,234 a b.txt",
// which gives 13:30, size 1234 and the name "a b.txt". entry is written only when all of them are
// accepted.
bool ParseDosLine(std::string_view line, FtpListEntry& entry) {
    std::array<Token, kMaxTokens> tokens;
    const size_t count = Tokenize(line, tokens);
    if (count < 4)
        return false;
    FtpListTime t;
    if (!ParseDosDate(tokens[0].Text, t) || !IsValidDate(t.Year, t.Month, t.Day))
        return false;
    bool usedNext = false;
    if (!ParseDosTime(tokens[1].Text, tokens[2].Text, usedNext, t))
        return false;
    const size_t sizeIndex = usedNext ? 3 : 2;
    // At least one word must follow the size, or tokens[sizeIndex + 1] below would not be part of
    // this line.
    if (sizeIndex + 1 >= count)
        return false;
    const std::string_view sizeText = tokens[sizeIndex].Text;
    bool isFolder = false;
    // A folder keeps this unknown size, since "<DIR>" carries no number.
    uint64_t size = kFtpSizeUnknown;
    if (EqualsIgnoreCase(sizeText, "<DIR>"))
        isFolder = true;
    else if (!ParseDosSize(sizeText, size))
        return false;
    // The name column starts after the padding blanks; trailing blanks belong to the name.
    const std::string_view name = line.substr(tokens[sizeIndex + 1].Begin);
    if (!IsAcceptableName(name))
        return false;
    t.Known = true;
    t.HasTime = true;
    entry = FtpListEntry{};
    entry.Name.assign(name);
    entry.IsFolder = isFolder;
    entry.Size = size;
    entry.Modified = t;
    return true;
}

// ---- EPLF and MLSD ---------------------------------------------------------------------------

// Seconds since 1970 (UTC) into calendar fields; false outside years 1601..9999.
bool UtcFromUnixSeconds(uint64_t seconds, FtpListTime& t) {
    constexpr uint64_t kLastSecond = 253402300799ull; // 9999-12-31 23:59:59
    // The bound is tested before the conversion, because a huge count multiplied into ticks would
    // wrap and come out as a plausible but false date.
    if (seconds > kLastSecond)
        return false;
    const LocalFields f =
        ToLocalFields((seconds + kSecondsFrom1601To1970) * kFileTimeTicksPerSecond);
    t.Year = f.Year;
    t.Month = f.Month;
    t.Day = f.Day;
    t.Hour = f.Hour;
    t.Minute = f.Minute;
    t.Second = f.Second;
    t.Known = true;
    t.IsUtc = true;
    t.HasTime = true;
    return true;
}

// "+fact,fact,...,\tname" (facts: "r" a file, "/" a folder, "s<size>", "m<seconds since 1970>").
bool ParseEplfLine(std::string_view line, FtpListEntry& entry) {
    // The name is all that follows the first tab, blanks and further tabs included. Since line[0]
    // is '+', a tab found is at position 1 or later, so tab - 1 below cannot wrap.
    const size_t tab = line.find('\t');
    if (line.size() < 2 || line[0] != '+' || tab == std::string_view::npos)
        return false;
    const std::string_view name = line.substr(tab + 1);
    if (!IsAcceptableName(name))
        return false;
    FtpListEntry e;
    bool retrievable = false;
    bool folder = false;
    for (const std::string& fact : Split(line.substr(1, tab - 1), ',')) {
        // The comma before the tab leaves an empty last fact. Skipping it also makes fact[0] and
        // substr(1) valid.
        if (fact.empty())
            continue;
        const std::string_view value = std::string_view(fact).substr(1);
        switch (fact[0]) {
        case 'r':
            retrievable = true;
            break;
        case '/':
            folder = true;
            break;
        case 's':
            if (!ParseU64(value, e.Size))
                e.Size = kFtpSizeUnknown;
            break;
        case 'm': {
            uint64_t seconds = 0;
            // A value that is not a number leaves the time as it was; a number beyond year 9999
            // clears it. Neither rejects the entry.
            if (ParseU64(value, seconds) && !UtcFromUnixSeconds(seconds, e.Modified))
                e.Modified = FtpListTime{};
            break;
        }
        default:
            break;
        }
    }
    // An entry that can neither be fetched nor opened is of no use to anyone.
    if (!retrievable && !folder)
        return false;
    e.Name.assign(name);
    e.IsFolder = folder;
    // Done after the loop because the facts may come in any order, so "s" may precede or follow
    // "/".
    if (folder)
        e.Size = kFtpSizeUnknown;
    entry = std::move(e);
    return true;
}

} // namespace

// Reads "yyyymmddhhmmss" with an optional fraction, which is checked for digits and dropped:
// "20240229120000.5" is noon on Feb 29, 2024. The result is marked as UTC, and t is written only
// on success.
bool ParseFtpTimeValue(std::string_view text, FtpListTime& t) {
    const size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        if (!AllDigits(text.substr(dot + 1)))
            return false;
        text = text.substr(0, dot);
    }
    if (text.size() != 14 || !AllDigits(text))
        return false;
    FtpListTime r;
    if (!ParseSmall(text.substr(0, 4), r.Year) || !ParseSmall(text.substr(4, 2), r.Month) ||
        !ParseSmall(text.substr(6, 2), r.Day) || !ParseSmall(text.substr(8, 2), r.Hour) ||
        !ParseSmall(text.substr(10, 2), r.Minute) || !ParseSmall(text.substr(12, 2), r.Second))
        return false;
    if (!IsValidDate(r.Year, r.Month, r.Day) || !IsValidClock(r.Hour, r.Minute, r.Second))
        return false;
    r.Known = true;
    r.IsUtc = true;
    r.HasTime = true;
    t = r;
    return true;
}

namespace {

// "fact=value;fact=value; name" — the facts end at the first blank, the name follows it.
bool ParseMlsdLine(std::string_view line, FtpListEntry& entry) {
    // Splitting at the first blank keeps every later blank in the name, leading ones included.
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos)
        return false;
    const std::string_view name = line.substr(blank + 1);
    if (!IsAcceptableName(name))
        return false;
    FtpListEntry e;
    for (const std::string& fact : Split(line.substr(0, blank), ';')) {
        const size_t equals = fact.find('=');
        // A fact without "=" is ignored, as are keys not handled below, so additional facts from a
        // server do no harm.
        if (equals == std::string::npos)
            continue;
        const std::string_view key = std::string_view(fact).substr(0, equals);
        const std::string_view value = std::string_view(fact).substr(equals + 1);
        if (EqualsIgnoreCase(key, "type")) {
            // These types stand for the listed folder itself and its parent, not for contents.
            // They are refused by type because their names need not be "." or "..".
            if (EqualsIgnoreCase(value, "cdir") || EqualsIgnoreCase(value, "pdir"))
                return false;
            e.IsFolder = EqualsIgnoreCase(value, "dir");
            // The key ended at the first "=", so "type=OS.unix=slink:/pub/a" has the value
            // "OS.unix=slink:/pub/a". The text after its first colon, "/pub/a", is the link
            // target.
            e.IsLink = StartsWithIgnoreCase(value, "OS.unix=slink");
            if (e.IsLink) {
                const size_t colon = value.find(':');
                if (colon != std::string_view::npos)
                    e.LinkTarget.assign(value.substr(colon + 1));
            }
        } else if (EqualsIgnoreCase(key, "size")) {
            if (!ParseU64(value, e.Size))
                e.Size = kFtpSizeUnknown;
        } else if (EqualsIgnoreCase(key, "modify")) {
            // An unreadable time costs only the time; the entry itself is kept.
            if (!ParseFtpTimeValue(value, e.Modified))
                e.Modified = FtpListTime{};
        }
    }
    e.Name.assign(name);
    // Applied after all facts are read, so a "size" that comes before or after "type=dir" is
    // dropped alike.
    if (e.IsFolder)
        e.Size = kFtpSizeUnknown;
    entry = std::move(e);
    return true;
}

} // namespace

// Returns string literals, so the caller never frees the text. The return after the switch covers
// a value outside the enumerators.
const char* FtpListingStatusText(FtpListingStatus status) {
    switch (status) {
    case FtpListingStatus::Ok:
        return "";
    case FtpListingStatus::TooLarge:
        return "The folder listing is too large";
    case FtpListingStatus::TooManyEntries:
        return "The folder listing has too many entries";
    }
    return "";
}

bool FtpListingParser::ParseLine(std::string_view line, const FtpListingOptions& options,
                                 FtpListEntry& entry) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty())
        return false;
    // The configured syntax is tested before the first character, because MLSD lines would
    // otherwise be sorted by a character that says nothing about them.
    if (options.Syntax == FtpListingSyntax::Mlsd)
        return ParseMlsdLine(line, entry);
    if (line[0] == '+')
        return ParseEplfLine(line, entry);
    // A Unix line starts with its file type, a letter or "-", so a leading digit can only mean the
    // date of a DOS-style line.
    if (IsAsciiDigit(line[0]))
        return ParseDosLine(line, entry);
    return ParseUnixLine(line, options, entry);
}

FtpListingParser::FtpListingParser(const FtpListingOptions& options) : options_(options) {}

void FtpListingParser::TakeLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Blank lines are dropped before ParseLine sees them, since its false result would count them
    // as skipped.
    if (line.empty())
        return;
    FtpListEntry entry;
    if (!ParseLine(line, options_, entry)) {
        ++skippedLines_;
        return;
    }
    // Tested only after a line has parsed, so unreadable lines never use up the limit. Exactly
    // MaxEntries entries are allowed; the next good one sets the status, and those already stored
    // remain.
    if (entries_.size() >= options_.Limits.MaxEntries) {
        status_ = FtpListingStatus::TooManyEntries;
        return;
    }
    entries_.push_back(std::move(entry));
}

bool FtpListingParser::Feed(std::string_view bytes) {
    // A failure is permanent: once a limit is passed, each later call returns false without
    // looking at its bytes.
    if (status_ != FtpListingStatus::Ok)
        return false;
    // bytesSeen_ never exceeds the cap, so the subtraction cannot wrap.
    if (bytes.size() > options_.Limits.MaxTotalBytes - bytesSeen_) {
        status_ = FtpListingStatus::TooLarge;
        return false;
    }
    bytesSeen_ += bytes.size();
    const size_t maxLine = options_.Limits.MaxLineBytes;
    // Each round takes one line off the front. With the chunks "ab" and "c\nde", the first is
    // stored in partial_, the second completes "abc" for TakeLine and leaves "de" waiting.
    while (!bytes.empty()) {
        const size_t newline = bytes.find('\n');
        if (newline == std::string_view::npos) {
            // The bytes still belong to an overlong line that has been counted already, so they
            // are dropped without being stored.
            if (discarding_)
                return true;
            // Testing before the append keeps partial_ from ever growing beyond maxLine, however
            // long a line the server sends.
            if (partial_.size() + bytes.size() > maxLine) {
                // Counted once now; the rest of the line is dropped as it arrives.
                partial_.clear();
                discarding_ = true;
                ++skippedLines_;
                return true;
            }
            partial_.append(bytes);
            return true;
        }
        const std::string_view piece = bytes.substr(0, newline);
        bytes.remove_prefix(newline + 1);
        if (discarding_) {
            // This newline ends the overlong line, so normal parsing resumes with the next one.
            discarding_ = false;
            continue;
        }
        // A carriage return at the end counts toward the limit, because TakeLine removes it only
        // later. A line of exactly maxLine bytes is accepted.
        if (partial_.size() + piece.size() > maxLine) {
            partial_.clear();
            ++skippedLines_;
            continue;
        }
        if (partial_.empty()) {
            // A line that lies whole within the chunk is parsed in place, without a copy into
            // partial_.
            TakeLine(piece);
        } else {
            partial_.append(piece);
            TakeLine(partial_);
            partial_.clear();
        }
        if (status_ != FtpListingStatus::Ok)
            return false;
    }
    return true;
}

bool FtpListingParser::Finish() {
    if (status_ != FtpListingStatus::Ok)
        return false;
    // An overlong last line was counted when discarding began, so it is not handled again here.
    if (!discarding_ && !partial_.empty()) {
        // The text moves into a local that outlives the call, and partial_ is cleared because a
        // moved-from string has no specified content. A second Finish therefore cannot add the
        // same entry twice.
        const std::string last = std::move(partial_);
        partial_.clear();
        TakeLine(last);
    }
    discarding_ = false;
    // Read again because the last line may itself have passed the entry limit.
    return status_ == FtpListingStatus::Ok;
}

FtpListing ParseFtpListing(std::string_view bytes, const FtpListingOptions& options) {
    FtpListingParser parser(options);
    // The results of Feed and Finish are not needed, since the status is read from the parser
    // below. Entries parsed before a limit was passed are returned too, so callers must check
    // Status to know whether the list is complete.
    if (parser.Feed(bytes))
        (void)parser.Finish();
    FtpListing listing;
    listing.Status = parser.Status();
    listing.SkippedLines = parser.SkippedLines();
    listing.Entries = parser.TakeEntries();
    return listing;
}

} // namespace torvik
