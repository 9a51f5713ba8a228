#pragma once
// The main window's client area: the views bar and the view host side by side with a splitter
// between them. The bar keeps its width when the window is resized; its size is stored as the
// pane "SWBar", and whether it shows as the setting "SWBar".
// Owned by the main window; UI thread only.

#include <QWidget>

class QSplitter;

namespace torvik {

class SettingsStore;
class ViewHost;
class ViewsBar;

class CChildView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kBarPaneName = "SWBar";
    static constexpr int kDefaultBarWidth = 88;

    explicit CChildView(QWidget* parent = nullptr);

    [[nodiscard]] ViewsBar* Bar() const { return bar_; }
    [[nodiscard]] ViewHost* Host() const { return host_; }

    void SetBarVisible(bool visible);
    [[nodiscard]] bool IsBarVisible() const;
    // Makes the bar at least this wide (the names of another language may need more).
    void WidenBarTo(int width);

    void RestoreBarSize(const SettingsStore& settings);
    void StoreBarSize(SettingsStore& settings) const;

  private:
    QSplitter* splitter_;
    ViewsBar* bar_;
    ViewHost* host_;
    int barWidth_ = kDefaultBarWidth;
};

} // namespace torvik
