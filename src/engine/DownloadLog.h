#pragma once
// The texts of a download's log: line types, the language strings the engine writes, the
// section line formats, and the tables that name an InternetResult or a system error.
//
// Every word comes from the loaded language file. Strings that carry a number ("pausing %d
// seconds") are filled by FillFormat, which substitutes its arguments itself and never hands a
// language file's text to printf, so a damaged language file cannot crash the program.
//
// Thread contract: free functions on values; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace torvik {

class LanguageTable;

// Type of a log line; the manager picks the line's colour and picture by it.
enum class LogType : uint32_t {
    Begin = 0,   // a step is beginning
    Success = 1, // a step succeeded
    Error = 2,
    Done = 3,      // a section or the whole download is done
    FileAction = 4 // something was done to the local file; connection-limit notices
};

// Language strings of the download log, by number.
namespace logtext {
constexpr int kResultGeneralFailure = 156;
constexpr int kResultAccessDenied = 157;
constexpr int kResultIncorrectPassword = 158;
constexpr int kFileReady = 159; // also the text of result Ok
constexpr int kResultCannotConnect = 160;
constexpr int kResultNotFound = 161;
constexpr int kResultConnectionReset = 162;
constexpr int kResultTimedOut = 163;
constexpr int kResultNameNotResolved = 164;
constexpr int kResultNoResume = 165;
constexpr int kResultProxyAuthRequired = 166;
constexpr int kResultServerMessage = 167;
constexpr int kResultBadRequest = 168;
constexpr int kResultServerError = 169;
constexpr int kResultConnectionAborted = 170;
constexpr int kResultBadUrl = 171;
constexpr int kResultDisconnected = 172;
constexpr int kResultHttpVersionNotSupported = 173;
constexpr int kUnknownError = 174;
constexpr int kPausing = 178; // carries the pause in seconds
constexpr int kSection = 179;
constexpr int kSectionStarted = 180;
constexpr int kSectionDone = 181;
constexpr int kDownloadComplete = 182;
constexpr int kConnecting = 183;
constexpr int kReconnected = 184;
constexpr int kRedirectFollowed = 185;
constexpr int kRedirectApplied = 186;
constexpr int kStartAttempt = 187;
constexpr int kStopped = 188; // also "all start attempts failed"
constexpr int kAddingSection = 189;
constexpr int kSectionRefused = 190;
constexpr int kStartingAgain = 191; // also "size change: restart"
constexpr int kPreparingFile = 192;
constexpr int kNoFileName = 193;
constexpr int kNewName = 194;
constexpr int kSavedAs = 195;
constexpr int kFileDisappeared = 196;
constexpr int kRewriting = 197;
constexpr int kResumingFile = 198;
constexpr int kFileExistsStop = 199; // also the text of EEXIST
constexpr int kCannotOpenForSizeChange = 200;
constexpr int kSizeChanged = 201;
constexpr int kAdjusting = 202;
constexpr int kCannotDeleteFinal = 203;
constexpr int kFallbackName = 204;
constexpr int kCannotRename = 205;
constexpr int kErrorFileNotFound = 265;
constexpr int kErrorPathNotFound = 266;
constexpr int kErrorBadFormat = 267;
constexpr int kErrorBusy = 268;
constexpr int kErrorAccessDenied = 269;
constexpr int kErrorDevice = 270;
constexpr int kErrorDiskFull = 271;
constexpr int kErrorInvalidName = 272;
constexpr int kWriteError = 567;
} // namespace logtext

// Texts of the log added after the numbered ones: the key of each in the language files'
// [Named] part and its English text (LanguageTable::Named).
struct NamedText {
    std::string_view Key;
    std::string_view English;
};
namespace lognamed {
constexpr NamedText kUserStopped{"engine.userStopped", "Stopped by the user"};
// Carries the old and the new size.
constexpr NamedText kSizeChangedFromTo{
    "engine.sizeChangedFromTo", "The file on the server changed its size from %s to %s bytes"};
constexpr NamedText kSizeChangeStops{
    "engine.sizeChangeStops",
    "The download was stopped so that old and new bytes are not mixed. To go on, let the "
    "download restart or adjust when the size changes (in its options), or start it anew"};
// Carries the number of connections the download uses from then on.
constexpr NamedText kFewerConnections{"engine.fewerConnections",
                                      "The server asked for fewer connections: using %d"};
// The checks of the file. A check's name is the algorithm "from" its source.
constexpr NamedText kChecksumFromSource{"engine.checksumFromSource", "%s from %s"};
constexpr NamedText kChecksumSourceTyped{"engine.checksumSourceTyped",
                                         "the checksum given for the download"};
constexpr NamedText kChecksumSourceReprDigest{"engine.checksumSourceReprDigest",
                                              "the server's Repr-Digest"};
constexpr NamedText kChecksumSourceDigest{"engine.checksumSourceDigest",
                                          "the server's Digest header"};
// Carries the checksum file's address.
constexpr NamedText kChecksumSourceFile{"engine.checksumSourceFile", "the checksum file %s"};
// These carry a check's name.
constexpr NamedText kChecksumChecking{"engine.checksumChecking", "Checking the file: %s"};
constexpr NamedText kChecksumMatches{"engine.checksumMatches", "%s matches"};
constexpr NamedText kChecksumMismatch{
    "engine.checksumMismatch",
    "%s does not match: the file is damaged or not the one expected. It keeps its temporary "
    "name"};
constexpr NamedText kChecksumUnreadable{"engine.checksumUnreadable",
                                        "The file cannot be read to check %s"};
// These carry the checksum file's address.
constexpr NamedText kChecksumFileUnavailable{
    "engine.checksumFileUnavailable",
    "The checksum file %s could not be fetched; the file is not checked"};
constexpr NamedText kChecksumFileNamesOther{
    "engine.checksumFileNamesOther",
    "The checksum file %s gives no checksum for this file; the file is not checked"};
// Carries the folder, the bytes still needed and the bytes free.
constexpr NamedText kNoRoom{"engine.noRoom",
                            "Not enough free space in %s: the download needs %s more, and %s "
                            "are free"};
} // namespace lognamed

// Language string that names an InternetResult code.
int ResultTextNumber(uint32_t result);
// Language string that names a system error number (errno).
int SystemErrorTextNumber(int errorNumber);

std::string ResultText(const LanguageTable& language, uint32_t result);
std::string SystemErrorText(const LanguageTable& language, int errorNumber);

// Fills the printf-style conversions of a language string in order: %s takes a text argument,
// %d/%i/%u (with l, ll, I64 or h length prefixes) a number; "%%" is one "%". A conversion
// without an argument of its kind, and any other conversion, is dropped.
using FormatArgument = std::variant<int64_t, std::string>;
std::string FillFormat(std::string_view format, const std::vector<FormatArgument>& arguments);

// "[<179> <index + 1>] - <message>".
std::string SectionLine(const LanguageTable& language, uint32_t sectionIndex,
                        std::string_view message);
// "[<179> <index + 1>] - <567> - <system error text>".
std::string WriteErrorLine(const LanguageTable& language, uint32_t sectionIndex, int errorNumber);
// Language string 178 filled with the pause in whole seconds.
std::string PauseText(const LanguageTable& language, uint32_t pauseMs);
// "<194> "<name>"".
std::string NewNameLine(const LanguageTable& language, std::string_view name);

// The lines of a server's text that end with "\r\n", without the line end, each cut to
// kMaxServerLineLength bytes.
constexpr size_t kMaxServerLineLength = 1000;
std::vector<std::string> ServerTextLines(std::string_view text);

} // namespace torvik
