/*
 * Answers both questions at once from the stored settings, without waiting for anyone. Each method
 * starts from the answer's default and replaces it only when the stored number is a concrete
 * choice.
 */
#include "engine/DownloadQuestions.h"

#include "app/SettingsStore.h"

namespace torvik {

AlreadyExistAnswer DefaultDownloadQuestions::AskFileExists(const Download&, const std::string&) {
    AlreadyExistAnswer answer;
    const int stored = settings_ ? settings_->OnAlreadyExist() : 0;
    // The range check precedes the cast, so an out-of-range number never becomes a choice.
    if (stored >= static_cast<int>(AlreadyExistChoice::Rewrite) &&
        stored <= static_cast<int>(AlreadyExistChoice::Stop))
        answer.Choice = static_cast<AlreadyExistChoice>(stored);
    return answer;
}

SizeChangeAnswer DefaultDownloadQuestions::AskSizeChanged(const Download&, const std::string&) {
    SizeChangeAnswer answer;
    const int stored = settings_ ? settings_->OnSizeChange() : 0;
    if (stored >= static_cast<int>(SizeChangeChoice::Restart) &&
        stored <= static_cast<int>(SizeChangeChoice::Stop))
        answer.Choice = static_cast<SizeChangeChoice>(stored);
    return answer;
}

} // namespace torvik
