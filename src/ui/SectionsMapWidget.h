#pragma once
// The sections map of the Downloads view's lower pane: the sections of the selected download
// as a grid of small cells, blue where the bytes are on disk and white where they are still to
// come, on the system's window colour. A download of unknown or zero size draws nothing.
// UI thread only.

#include "engine/Section.h"

#include <QWidget>
#include <vector>

namespace torvik {

class SectionsMapWidget : public QWidget {
    Q_OBJECT
  public:
    explicit SectionsMapWidget(QWidget* parent = nullptr);

    // What to draw; repaints when it differs from what is shown.
    void SetSections(int64_t totalSize, std::vector<SectionRecord> sections);
    void Clear();
    [[nodiscard]] int64_t TotalSize() const { return totalSize_; }
    [[nodiscard]] const std::vector<SectionRecord>& Sections() const { return sections_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int64_t totalSize_ = kUnknownSize;
    std::vector<SectionRecord> sections_;
};

} // namespace torvik
