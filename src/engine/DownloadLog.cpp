/*
 * Turns numeric results and errno values into language strings and builds the text of log lines
 * from them. Two switch tables choose a string number, and the text functions look that number up
 * in the caller's LanguageTable. Lines with a fixed layout go through StringPrintf with a literal
 * format and take language texts only as arguments, while a language text that itself holds
 * conversions goes through FillFormat. Nothing here keeps state or writes to a log; callers such
 * as Download::FailureTail log the returned string.
 */
#include "engine/DownloadLog.h"

#include "app/LanguageTable.h"
#include "common/Text.h"

#include <cerrno>

namespace torvik {

// The cases are InternetResult codes written as plain numbers, so the compiler cannot notice when
// the enum and this table drift apart. A code without a case gets the unknown-error text.
int ResultTextNumber(uint32_t result) {
    using namespace logtext;
    switch (result) {
    case 0:
        return kFileReady;
    case 3:
    case 9:
        return kResultGeneralFailure;
    case 5:
        return kResultAccessDenied;
    case 7:
        return kResultBadUrl;
    case 10:
        return kResultTimedOut;
    case 11:
        return kResultCannotConnect;
    case 12:
        return kResultNotFound;
    case 13:
        return kResultConnectionReset;
    case 14:
        return kResultNameNotResolved;
    case 15:
        return kResultNoResume;
    case 16:
        return kResultProxyAuthRequired;
    case 19:
        return kResultServerMessage;
    case 20:
        return kResultBadRequest;
    case 21:
        return kResultServerError;
    case 22:
        return kResultConnectionAborted;
    case 25:
        return kResultIncorrectPassword;
    case 28:
        return kResultDisconnected;
    case 29:
        return kResultHttpVersionNotSupported;
    default:
        return kUnknownError;
    }
}

int SystemErrorTextNumber(int errorNumber) {
    using namespace logtext;
    switch (errorNumber) {
    case ENOENT:
        return kErrorFileNotFound;
    case ENOTDIR:
        return kErrorPathNotFound;
    case EACCES:
    case EPERM:
        return kErrorAccessDenied;
    case ENOEXEC:
        return kErrorBadFormat;
    case EIO:
        return kErrorDevice;
    case EBUSY:
    case ETXTBSY:
        return kErrorBusy;
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    case ENAMETOOLONG:
    case EINVAL:
        return kErrorInvalidName;
    // Also reached without a failed system call: Download passes EEXIST itself when no free
    // numbered name is found.
    case EEXIST:
        return kFileExistsStop;
    default:
        return kUnknownError;
    }
}

std::string ResultText(const LanguageTable& language, uint32_t result) {
    return language.Text(ResultTextNumber(result));
}

std::string SystemErrorText(const LanguageTable& language, int errorNumber) {
    return language.Text(SystemErrorTextNumber(errorNumber));
}

// Walks the format once; next moves on only when an argument is really used. With "%-5ld%%" and 42
// the flag, width and prefix are skipped, giving "42%" without padding.
std::string FillFormat(std::string_view format, const std::vector<FormatArgument>& arguments) {
    std::string out;
    out.reserve(format.size() + 16);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // Must come before the conversion parsing, which would otherwise take the second '%' as an
        // unknown conversion and drop both.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // Flags, width and precision are read over and ignored.
        size_t j = i + 1;
        while (j < format.size() && (format[j] == '-' || format[j] == '+' || format[j] == ' ' ||
                                     format[j] == '#' || format[j] == '0'))
            ++j;
        while (j < format.size() && (IsAsciiDigit(format[j]) || format[j] == '.'))
            ++j;
        if (format.substr(j, 3) == "I64")
            j += 3;
        while (j < format.size() && (format[j] == 'l' || format[j] == 'h'))
            ++j;
        // The text ended inside a conversion, so the unfinished piece is left out.
        if (j >= format.size()) {
            i = format.size();
            break;
        }
        const char conversion = format[j];
        // Continues after the conversion letter whether or not it gets filled. A lone percent sign
        // therefore eats text: "100% sure" without arguments becomes "100ure", the space being
        // read as a flag and the 's' as the conversion.
        i = j;
        if (next >= arguments.size())
            continue;
        const FormatArgument& argument = arguments[next];
        // An argument of the wrong kind stays for the next conversion: "%d %s" with only the text
        // "a" gives " a".
        if (conversion == 's' && std::holds_alternative<std::string>(argument)) {
            out += std::get<std::string>(argument);
            ++next;
        } else if ((conversion == 'd' || conversion == 'i' || conversion == 'u') &&
                   std::holds_alternative<int64_t>(argument)) {
            out += std::to_string(std::get<int64_t>(argument));
            ++next;
        }
    }
    return out;
}

std::string SectionLine(const LanguageTable& language, uint32_t sectionIndex,
                        std::string_view message) {
    // Sections count from 0 in the code and from 1 in the log. The explicit length is needed
    // because a string_view need not end with a null character.
    return StringPrintf("[%s %u] - %.*s", language.Text(logtext::kSection).c_str(),
                        sectionIndex + 1, static_cast<int>(message.size()), message.data());
}

std::string WriteErrorLine(const LanguageTable& language, uint32_t sectionIndex, int errorNumber) {
    return StringPrintf("[%s %u] - %s - %s", language.Text(logtext::kSection).c_str(),
                        sectionIndex + 1, language.Text(logtext::kWriteError).c_str(),
                        SystemErrorText(language, errorNumber).c_str());
}

std::string PauseText(const LanguageTable& language, uint32_t pauseMs) {
    // The division rounds down: 2999 ms reads as 2, and anything below 1000 ms as 0.
    return FillFormat(language.Text(logtext::kPausing), {static_cast<int64_t>(pauseMs / 1000)});
}

// Download::UniqueName builds the same layout with its own format string, so a change here does
// not reach its line.
std::string NewNameLine(const LanguageTable& language, std::string_view name) {
    return StringPrintf("%s \"%.*s\"", language.Text(logtext::kNewName).c_str(),
                        static_cast<int>(name.size()), name.data());
}

// Text after the last "\r\n" is left out, while empty lines are kept: "a\r\n\r\nb" gives "a" and
// "". The lines are copies and may outlive the text.
std::vector<std::string> ServerTextLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos)
            break;
        lines.emplace_back(text.substr(start, std::min(end - start, kMaxServerLineLength)));
        // Steps past the whole line even when it was cut, so the excess is dropped and does not
        // appear as a further line.
        start = end + 2;
    }
    return lines;
}

} // namespace torvik
