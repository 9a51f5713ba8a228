/*
 * Puts the quoted URL between two language strings to form the question about deleting a
 * download's file.
 */
#include "manager/RemovalQuestions.h"

#include "app/LanguageTable.h"

namespace torvik {

std::string DeleteFileQuestionText(const LanguageTable& language, const std::string& displayUrl) {
    return language.Text(kDeleteFileQuestionString) + "\n \"" + displayUrl + "\"\n" +
           language.Text(kDeleteFileQuestionTailString);
}

} // namespace torvik
