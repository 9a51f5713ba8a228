#pragma once
// Two panes side by side (a vertical bar) or one above the other (a horizontal bar) with a bar
// of 5 pixels between them. The bar's place is a position between 0 and 1 of the splitter's
// size and is kept when the splitter is resized; dragging the bar stops where a pane would get
// smaller than its minimum (at least 3 pixels). The owner stores the position under the
// splitter's name ("Downloads_DL_LOG", "HFE_FL_L", "Scheduler_T_L") and restores it, 0.5 when
// nothing is stored.
// UI thread.

#include <QSplitter>
#include <string>

namespace torvik {

class SettingsStore;

class Splitter : public QSplitter {
    Q_OBJECT
  public:
    static constexpr int kBarThickness = 5;
    static constexpr int kMinimumPaneSize = 3;
    static constexpr float kDefaultPosition = 0.5f;

    // Qt::Horizontal puts the panes side by side (a vertical bar).
    Splitter(Qt::Orientation orientation, std::string name, QWidget* parent = nullptr);

    // Adds the first or the second pane.
    void AddPane(QWidget* pane);

    [[nodiscard]] float Position() const { return position_; }
    // Clamped to 0 .. 1; the panes follow at once.
    void SetPosition(float position);
    [[nodiscard]] const std::string& Name() const { return name_; }

    void Restore(const SettingsStore& settings);
    void Store(SettingsStore& settings) const;

    // The first pane's size for a splitter size: trunc(size * position + 0.5) - bar / 2.
    [[nodiscard]] static int FirstPaneSize(int splitterSize, float position);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void ApplyPosition();
    void OnBarMoved();
    [[nodiscard]] int SplitterSize() const;

    std::string name_;
    float position_ = kDefaultPosition;
    bool applying_ = false;
};

} // namespace torvik
