#pragma once
// The views bar on the left of the main window: one item per view, its 32x32 picture centred
// 5 pixels below the item's top and its name centred 41 pixels below it, on a background of
// RGB(170, 170, 150); the active view's name is white, the others RGB(235, 235, 235). The
// picture under the mouse gets a raised frame, pressing draws it sunken and one pixel lower and
// to the right, and releasing over it makes that view active. The arrow keys move between the
// views as well.
// UI thread only.

#include <QIcon>
#include <QWidget>
#include <vector>

namespace torvik {

class ViewsBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kItemHeight = 64;
    static constexpr int kImageSize = 32;
    static constexpr int kImageTop = 5;
    static constexpr int kNameTop = 41;
    static constexpr int kFrameMargin = 3;

    explicit ViewsBar(QWidget* parent = nullptr);

    void SetItems(std::vector<QIcon> images, std::vector<QString> names);
    void SetNames(std::vector<QString> names);
    void SetActive(int index);
    [[nodiscard]] int Active() const { return active_; }
    [[nodiscard]] int ItemCount() const { return static_cast<int>(names_.size()); }
    // The rectangle of item index's picture.
    [[nodiscard]] QRect ImageRect(int index) const;

    // The width item index's name needs, and the name as drawn (cut with "..." where the bar is
    // narrower; its tool tip then shows it whole).
    [[nodiscard]] int NameWidth(int index) const;
    [[nodiscard]] QString ShownName(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void ViewChosen(int index);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    [[nodiscard]] int ImageAt(const QPoint& point) const;
    [[nodiscard]] QFont NameFont() const;

    std::vector<QIcon> images_;
    std::vector<QString> names_;
    int active_ = -1;
    int hot_ = -1;     // the picture under the mouse
    int pressed_ = -1; // the picture the left button went down on
};

} // namespace torvik
