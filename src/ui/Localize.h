#pragma once
// Language texts for dialogs. Each control of a dialog carries its control id (a property set
// with SetControlId); LocalizeDialog puts the language string of each (control id, string
// number) pair into its control, and WhatsThisHelp answers "What's This?" for the controls of a
// help table with their language strings, fetched at the moment of the request, so a language
// switch shows at once.
// UI thread only.

#include "app/ContextHelp.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <span>
#include <vector>

class QWidget;

namespace torvik {

class LanguageTable;

struct ControlText {
    int ControlId;
    int StringNumber;
};

// The dynamic property that holds a control's id.
inline constexpr const char* kControlIdProperty = "torvikControlId";

void SetControlId(QWidget* control, int controlId);
// 0 when the widget carries no id.
[[nodiscard]] int ControlIdOf(const QWidget* control);
// The first widget below root (or root itself) with that id; null when there is none.
[[nodiscard]] QWidget* FindControl(QWidget* root, int controlId);

// Sets a control's text the way its kind shows text: buttons and labels their text, group
// boxes their title, line edits their contents.
void SetControlText(QWidget* control, const QString& text);
// Makes a window at least wide enough for its whole title beside the frame's buttons (the
// window manager cuts a title longer than the frame).
void KeepTitleWhole(QWidget* window);
// The width KeepTitleWhole asks for.
[[nodiscard]] int WholeTitleWidth(const QWidget& window);

// Each pair's control gets its language string, then the dialog's title becomes language
// string titleString unless it is 0. Pairs whose control is missing are skipped.
void LocalizeDialog(QWidget* dialog, const LanguageTable& language,
                    std::span<const ControlText> pairs, int titleString = 0);

// "What's This?" for the controls of a dialog. Owned by the dialog (a child object); installs
// itself as an event filter on the dialog and on the controls of its table.
class WhatsThisHelp : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* kMenuText = "What's This?";

    WhatsThisHelp(QWidget* dialog, const LanguageTable& language, std::vector<HelpTopic> table);

    // A context-menu request at a global point: finds the visible control of the table under
    // it. True when there is one; its text is then ready for ShowStoredTopic.
    bool Request(const QPoint& globalPoint);
    // Shows the text found by the last Request as a pop-up at its point.
    void ShowStoredTopic();
    [[nodiscard]] QString StoredText() const;
    [[nodiscard]] int StoredControlId() const { return help_.ControlId(); }

    // The text of a control of the table from the strings loaded now; empty when it has none.
    [[nodiscard]] QString TextFor(int controlId) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void AttachToControls();

    QWidget* dialog_;
    const LanguageTable& language_; // outlives every dialog
    std::vector<HelpTopic> table_;
    ContextHelp help_;
};

} // namespace torvik
