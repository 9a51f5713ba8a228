#pragma once
// Language strings as Qt texts. The language table holds UTF-8; every widget text of the
// program goes through these helpers.
// UI thread (the table itself may be read from any thread).

#include <QString>
#include <string>
#include <string_view>

namespace torvik {

class LanguageTable;

// Language string number, with its "&" accelerator markers (for menus, buttons and labels).
[[nodiscard]] QString UiText(const LanguageTable& language, int number);
// Language string number without "&" markers (for tool tips, list headers and titles).
[[nodiscard]] QString PlainText(const LanguageTable& language, int number);

[[nodiscard]] inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
[[nodiscard]] inline std::string ToStdString(const QString& text) {
    return text.toUtf8().toStdString();
}

} // namespace torvik
