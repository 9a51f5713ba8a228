#pragma once
// The About box (dialog 100, title language string 612): the version line, the maker's rights
// (language strings 613 and 614), language string 615, and two links in blue to the home page
// and to a mail to the support address.
// UI thread only.

#include <QDialog>

class QLabel;

namespace torvik {

class LanguageTable;

inline constexpr const char* kProgramVersion = "1.2 beta";
inline constexpr int kBuildNumber = 95;
inline constexpr const char* kHomePageUrl = "https://torvik.example/";
inline constexpr const char* kSupportAddress = "support@torvik.example";

// "Version 1.2 beta (build 95)".
[[nodiscard]] QString VersionLine();
// The mail link of "E-mail to support": "mailto:<support>?subject=Support [Torvik build 95]".
[[nodiscard]] QString SupportMailUrl();
// The mail link of "Recommend to friends": no recipient, the subject names the home page.
[[nodiscard]] QString RecommendMailUrl();

class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kVersionControl = 1101;
    static constexpr int kRightsControl = 1102;
    static constexpr int kThanksControl = 1103;
    static constexpr int kHomePageControl = 1104;
    static constexpr int kMailControl = 1105;

    AboutDialog(QWidget* owner, const LanguageTable& language);
};

} // namespace torvik
