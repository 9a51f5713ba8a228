#pragma once
// The view host beside the views bar: a caption band 25 pixels high across its top (background
// RGB(170, 170, 150), the active view's title in white bold, 10 pixels from the left, and a
// one-pixel line in the button-shadow colour along its bottom row), and below it the active
// view's window.
// UI thread only.

#include <QWidget>

class QStackedWidget;

namespace torvik {

class ViewCaption : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kHeight = 25;
    static constexpr int kTextLeft = 10;

    explicit ViewCaption(QWidget* parent = nullptr);
    void SetTitle(const QString& title);
    [[nodiscard]] const QString& Title() const { return title_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString title_;
};

class ViewHost : public QWidget {
    Q_OBJECT
  public:
    explicit ViewHost(QWidget* parent = nullptr);

    // The host takes ownership of the window.
    void AddViewWindow(QWidget* window);
    void ShowViewWindow(QWidget* window, const QString& title);
    void SetTitle(const QString& title);
    [[nodiscard]] QString Title() const;
    [[nodiscard]] QWidget* CurrentWindow() const;
    // The parent a view creates its window in.
    [[nodiscard]] QWidget* WindowParent() const;

  private:
    ViewCaption* caption_;
    QStackedWidget* stack_;
};

} // namespace torvik
