/*
 * Looks up a language string by its number and converts it from UTF-8 for Qt.
 */
#include "ui/UiText.h"

#include "app/LanguageTable.h"

namespace torvik {

QString UiText(const LanguageTable& language, int number) {
    return ToQString(language.Text(number));
}

QString PlainText(const LanguageTable& language, int number) {
    return ToQString(language.TextWithoutAmpersands(number));
}

} // namespace torvik
