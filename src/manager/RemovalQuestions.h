#pragma once
// RemovalQuestions: what the download manager asks the user while it removes downloads — whether
// the local file of an unfinished download goes too (the "Ask user" dialog with Yes, No, Cancel
// and "Don't ask me again") — and what it reports afterwards (a file that could not be
// deleted). The desktop answers with its dialogs; without an implementation the files stay.
//
// Thread contract: AskDeleteFile runs on the thread that called RemoveEntries (the
// user-interface thread) with no manager lock held, and waits for the answer.
// ReportDeleteFailed runs on a short-lived removal thread; the desktop posts its message box.

#include "app/CommonStrings.h"

#include <string>

namespace torvik {

class LanguageTable;

// The "Ask user" dialog of the question, and its texts by language string number.
constexpr int kAskUserDialog = 178;
constexpr int kDeleteFileQuestionString = 576;
constexpr int kDeleteFileQuestionTailString = 577;
// "The file could not be deleted", titled kErrorTitleString with the error icon.
constexpr int kDeleteFileFailedString = 175;

enum class DeleteFileAnswer { Yes, No, Cancel };

struct DeleteFileReply {
    DeleteFileAnswer Answer = DeleteFileAnswer::No;
    bool DontAskAgain = false;
};

// Language string 576, a new line, a blank and the URL in double quotes, a new line and
// language string 577.
[[nodiscard]] std::string DeleteFileQuestionText(const LanguageTable& language,
                                                 const std::string& displayUrl);

class RemovalQuestions {
  public:
    virtual ~RemovalQuestions() = default;
    // text: the whole question (DeleteFileQuestionText); displayUrl: the download's address
    // without its login. Yes deletes the file, No keeps it, Cancel ends the removal there.
    [[nodiscard]] virtual DeleteFileReply AskDeleteFile(const std::string& text,
                                                        const std::string& displayUrl) = 0;
    // The file of a removed download could not be deleted.
    virtual void ReportDeleteFailed(const std::string& fileName) = 0;
};

} // namespace torvik
