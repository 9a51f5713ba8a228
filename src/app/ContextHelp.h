#pragma once
// "What's This?" help of dialog controls, without the window toolkit: each dialog that offers
// it has a table of (control id, language string number) pairs. On a context-menu request at a
// screen point the dialog hands the table over; the help finds the first entry whose control is
// visible and contains the point, with its text taken from the strings loaded at that moment.
// The dialog then offers the one-item menu "What's This?" (command kWhatsThisCommand) and, when
// it is chosen, shows Text() as a pop-up at the stored point.
//
// Owner: the dialog. Thread contract: the dialog's (user-interface) thread.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace torvik {

class LanguageTable;

struct HelpTopic {
    int ControlId;
    int StringNumber;
};

struct HelpText {
    int ControlId;
    std::string Text;
};

// A control's rectangle in screen coordinates; Right and Bottom lie just outside it.
struct ScreenRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    [[nodiscard]] bool Contains(int x, int y) const {
        return x >= Left && x < Right && y >= Top && y < Bottom;
    }
};

class ContextHelp {
  public:
    static constexpr int kWhatsThisMenu = 197;
    static constexpr int kWhatsThisCommand = 32842;

    // The rectangle of a control, or nothing when the control is hidden or does not exist.
    using ControlGeometry = std::function<std::optional<ScreenRect>(int controlId)>;

    // The table with each number turned into its text, in table order.
    [[nodiscard]] static std::vector<HelpText> Resolve(const LanguageTable& language,
                                                       std::span<const HelpTopic> table);

    // Handles a context-menu request at (x, y). True when a control of the table is under the
    // point; the dialog then shows the "What's This?" menu.
    bool Request(const LanguageTable& language, std::span<const HelpTopic> table, int x, int y,
                 const ControlGeometry& geometry);

    [[nodiscard]] bool HasTopic() const { return topic_.has_value(); }
    [[nodiscard]] int ControlId() const { return topic_ ? topic_->ControlId : 0; }
    [[nodiscard]] std::string Text() const { return topic_ ? topic_->Text : std::string(); }
    [[nodiscard]] int X() const { return x_; }
    [[nodiscard]] int Y() const { return y_; }

  private:
    std::optional<HelpText> topic_;
    int x_ = 0;
    int y_ = 0;
};

} // namespace torvik
