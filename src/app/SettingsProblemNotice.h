#pragma once
// When the user hears that the settings could not be saved: the rule behind the message for the
// settings store's write and password problems. Each problem is told once; the same problem
// again (every later change fails alike while the disk is full) stays quiet until a write
// succeeds, and a failure after that is told again. A different problem is told at once.
//
// Owner: the Application, which feeds it the store's reports. Any thread (its own lock).

#include "app/SettingsStore.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace torvik {

class LanguageTable;

enum class SettingsProblemKind {
    Write,  // changes are not on disk
    Secret, // a password could not be protected or read
};

struct SettingsProblem {
    SettingsProblemKind Kind = SettingsProblemKind::Write;
    std::string Detail; // the store's English reason

    bool operator==(const SettingsProblem&) const = default;
};

class SettingsProblemNotice {
  public:
    // The problems of report to tell the user now, write problem first.
    [[nodiscard]] std::vector<SettingsProblem> Take(const SettingsReport& report);

  private:
    std::mutex mutex_;
    std::set<std::string> told_; // since the last good write; guarded by mutex_
};

// The message for the user (named strings of language; English without one) and its title.
[[nodiscard]] std::string SettingsProblemText(const LanguageTable* language,
                                              const SettingsProblem& problem);
[[nodiscard]] std::string SettingsProblemTitle(const LanguageTable* language);

} // namespace torvik
