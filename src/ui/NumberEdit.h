#pragma once
// A text box for a whole number with an up/down range: the arrow keys and the mouse wheel step
// the number inside the range, while typing is free (digits only), so the page that owns the
// box can refuse what was typed with its own message instead of the box silently changing it.
// UI thread.

#include <QLineEdit>

namespace torvik {

class NumberEdit : public QLineEdit {
    Q_OBJECT
  public:
    NumberEdit(int minimum, int maximum, QWidget* parent = nullptr);

    void SetRange(int minimum, int maximum);
    [[nodiscard]] int Minimum() const { return minimum_; }
    [[nodiscard]] int Maximum() const { return maximum_; }
    // One step up (+1) or down (-1), kept inside the range.
    void Step(int steps);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    int minimum_;
    int maximum_;
};

} // namespace torvik
