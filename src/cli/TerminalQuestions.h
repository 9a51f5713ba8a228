#pragma once
// TerminalQuestions: how torvik-get answers a download's questions (its file exists, the size of
// the remote file changed) when the options say "ask". On a terminal the user is asked, with
// the choices and "Don't ask me again" of the desktop's dialogs in the words of the language
// file; without a terminal the answers are "rename" (the existing file stays untouched) and
// "restart" (the new file is fetched whole, so no mix of two versions is written).
//
// Owner: the program, for the whole run; it outlives every download. Thread contract: called on
// a download's threads; Console serialises the questions.

#include "engine/DownloadQuestions.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace torvik {

class Console;
class LanguageTable;

// Language strings of the questions.
namespace questiontext {
constexpr int kStop = 51; // "&Stop"
constexpr int kRewrite = 343;
constexpr int kRename = 344;
constexpr int kResume = 345;
constexpr int kRestart = 346;
constexpr int kAdjust = 347;
constexpr int kDontAskAgain = 566;
constexpr int kFileExists = 568; // carries the file's name
constexpr int kYes = 574;
constexpr int kNo = 575;
constexpr int kSizeChanged = 582; // carries the address
} // namespace questiontext

class TerminalQuestions final : public DownloadQuestions {
  public:
    TerminalQuestions(Console& console, const LanguageTable& language);

    AlreadyExistAnswer AskFileExists(const Download& download,
                                     const std::string& fileName) override;
    SizeChangeAnswer AskSizeChanged(const Download& download, const std::string& url) override;

  private:
    // Index (from 0) of the chosen item, or nothing when the user gave no answer.
    std::optional<size_t> Choose(const Download& download, const std::string& question,
                                 const std::vector<int>& choices);
    bool AskDontAskAgain(const Download& download);

    Console& console_;              // outlives this object
    const LanguageTable& language_; // outlives this object
};

} // namespace torvik
