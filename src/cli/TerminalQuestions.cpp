/*
 * Turns a download's question into a numbered console menu and the typed reply into an answer
 * value. Both public methods start from a default, return it at once when the console cannot ask,
 * and otherwise hand Choose a list of text ids whose index also selects the meaning. Only a real
 * choice leads on to the "don't ask again" question.
 */
#include "cli/TerminalQuestions.h"

#include "app/LanguageTable.h"
#include "cli/Console.h"
#include "common/Text.h"
#include "engine/Download.h"
#include "engine/DownloadLog.h"

namespace torvik {

namespace {

// A question that is answered with nonsense this often gets no answer.
constexpr int kMaxTries = 5;

} // namespace

TerminalQuestions::TerminalQuestions(Console& console, const LanguageTable& language)
    : console_(console), language_(language) {}

std::optional<size_t> TerminalQuestions::Choose(const Download& download,
                                                const std::string& question,
                                                const std::vector<int>& choices) {
    std::string menu = question + "\n ";
    for (size_t i = 0; i < choices.size(); ++i)
        menu +=
            StringPrintf("  %zu %s", i + 1, language_.TextWithoutAmpersands(choices[i]).c_str());
    menu += "\n> ";
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        // The callback lets the wait for input follow the download's stop request.
        const std::optional<std::string> answer =
            console_.Ask(menu, [&download] { return download.IsStopRequested(); });
        // No answer ends the question at once; only unusable replies use up the tries.
        if (!answer)
            return std::nullopt;
        const std::string_view typed = Trim(*answer);
        // With four choices "3" gives index 2, while "5" fails the range test and goes on to the
        // word match. One digit is enough because the lists passed here have at most four items.
        if (typed.size() == 1 && typed[0] >= '1' &&
            static_cast<size_t>(typed[0] - '1') < choices.size())
            return static_cast<size_t>(typed[0] - '1');
        // The beginning of a choice's word does as well ("ren" for "Rename").
        if (!typed.empty()) {
            std::optional<size_t> match;
            int matches = 0;
            for (size_t i = 0; i < choices.size(); ++i) {
                if (StartsWithIgnoreCase(language_.TextWithoutAmpersands(choices[i]), typed)) {
                    match = i;
                    ++matches;
                }
            }
            // An ambiguous beginning is not guessed at: if the texts read Rewrite, Rename and
            // Resume, "re" counts three matches and the menu is shown again.
            if (matches == 1)
                return match;
        }
    }
    return std::nullopt;
}

bool TerminalQuestions::AskDontAskAgain(const Download& download) {
    const std::optional<size_t> choice =
        Choose(download, language_.Text(questiontext::kDontAskAgain),
               {questiontext::kYes, questiontext::kNo});
    // Index 0 is Yes, so no answer counts as No.
    return choice && *choice == 0;
}

AlreadyExistAnswer TerminalQuestions::AskFileExists(const Download& download,
                                                    const std::string& fileName) {
    AlreadyExistAnswer answer;
    answer.Choice = AlreadyExistChoice::Rename;
    if (!console_.CanAsk())
        return answer;
    static const std::vector<int> choices = {questiontext::kRewrite, questiontext::kRename,
                                             questiontext::kResume, questiontext::kStop};
    // Must keep the order of choices above: typing 3 gives index 2, which is Resume in both.
    static const AlreadyExistChoice meanings[] = {
        AlreadyExistChoice::Rewrite, AlreadyExistChoice::Rename, AlreadyExistChoice::Resume,
        AlreadyExistChoice::Stop};
    const std::string question =
        FillFormat(language_.Text(questiontext::kFileExists), {FormatArgument(fileName)});
    const std::optional<size_t> choice = Choose(download, question, choices);
    if (!choice) {
        // No answer can come from a stop request or from the user; a download being stopped must
        // not go on to rename and continue.
        answer.Choice =
            download.IsStopRequested() ? AlreadyExistChoice::Stop : AlreadyExistChoice::Rename;
        return answer;
    }
    answer.Choice = meanings[*choice];
    // Asked last, so leaving it unanswered still keeps the choice just made, for this one time.
    answer.DontAskAgain = AskDontAskAgain(download);
    return answer;
}

SizeChangeAnswer TerminalQuestions::AskSizeChanged(const Download& download,
                                                   const std::string& url) {
    SizeChangeAnswer answer;
    answer.Choice = SizeChangeChoice::Restart;
    if (!console_.CanAsk())
        return answer;
    static const std::vector<int> choices = {questiontext::kRestart, questiontext::kAdjust,
                                             questiontext::kStop};
    // Parallel to choices: index 1 is Adjust in both, so an item added to one needs its partner in
    // the other.
    static const SizeChangeChoice meanings[] = {SizeChangeChoice::Restart, SizeChangeChoice::Adjust,
                                                SizeChangeChoice::Stop};
    const std::string question =
        FillFormat(language_.Text(questiontext::kSizeChanged), {FormatArgument(url)});
    const std::optional<size_t> choice = Choose(download, question, choices);
    if (!choice) {
        // Checked only now because the stop may have been requested while the question was open.
        answer.Choice =
            download.IsStopRequested() ? SizeChangeChoice::Stop : SizeChangeChoice::Restart;
        return answer;
    }
    answer.Choice = meanings[*choice];
    answer.DontAskAgain = AskDontAskAgain(download);
    return answer;
}

} // namespace torvik
