/*
 * Reduces settings reports to the problems the user has not been told yet, using the set told_,
 * and words each one from the loaded language or in English.
 */
#include "app/SettingsProblemNotice.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"

namespace torvik {
namespace {

std::string Named(const LanguageTable* language, std::string_view key, std::string_view english) {
    return language != nullptr ? language->Named(key, english) : std::string(english);
}

} // namespace

std::vector<SettingsProblem> SettingsProblemNotice::Take(const SettingsReport& report) {
    std::vector<SettingsProblem> problems;
    std::lock_guard lock(mutex_);
    // Cleared before the inserts below, so a report of a successful write that also carries a
    // password problem tells that problem again and remembers it for the next round.
    if (report.Written)
        told_.clear();
    // The two kinds never share a text: the store words them differently.
    if (!report.WriteProblem.empty() && told_.insert(report.WriteProblem).second)
        problems.push_back({SettingsProblemKind::Write, report.WriteProblem});
    // insert says whether the text was new, so one call both tests and records it.
    if (!report.SecretProblem.empty() && told_.insert(report.SecretProblem).second)
        problems.push_back({SettingsProblemKind::Secret, report.SecretProblem});
    return problems;
}

std::string SettingsProblemText(const LanguageTable* language, const SettingsProblem& problem) {
    switch (problem.Kind) {
    case SettingsProblemKind::Write:
        // Named returns a translation only if its conversions match the English text, so the
        // single argument fits either one.
        return FormatString(Named(language, "settings.writeFailed",
                                  "Torvik could not save your settings. %s Torvik tries again "
                                  "with the next change."),
                            {problem.Detail});
    case SettingsProblemKind::Secret:
        return FormatString(Named(language, "settings.passwordFailed",
                                  "A saved password could not be protected or read. %s"),
                            {problem.Detail});
    }
    // Reached only when Kind holds neither enumerator; the bare reason is still shown.
    return problem.Detail;
}

std::string SettingsProblemTitle(const LanguageTable* language) {
    return Named(language, "settings.problemTitle", "Settings");
}

} // namespace torvik
