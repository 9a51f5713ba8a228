#pragma once
// ClipboardWatcher: the clipboard monitor. While enabled it judges every text that a program
// puts on the clipboard with the UrlMonitor's catch rule and offers a catchable URL in "Create
// download". Qt's change notice stands for the system's viewer chain (X11 and Wayland alike),
// so joining and leaving the chain are connecting to and disconnecting from that notice; the
// ALT key's state is the keyboard's at the moment of the notice.
//
// Owner: the monitor hub of the Downloads view. UI thread only.

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <string>

namespace torvik {

class UrlMonitor;

class ClipboardWatcher : public QObject {
    Q_OBJECT
  public:
    // altDown answers whether ALT is held now; the default asks the window system.
    explicit ClipboardWatcher(QObject* parent = nullptr);
    ~ClipboardWatcher() override;

    void SetMonitor(UrlMonitor* monitor) { monitor_ = monitor; }
    void SetAltState(std::function<bool()> altDown) { altDown_ = std::move(altDown); }

    // Joins or leaves; nothing when already in the requested state.
    void Enable(bool on);
    [[nodiscard]] bool IsInChain() const { return inChain_; }
    // How often the watcher joined (tests: switching on twice joins once).
    [[nodiscard]] int JoinCount() const { return joins_; }

    // The clipboard's text, or nothing when it holds none (the last copy stays).
    [[nodiscard]] bool ReadClipboardText(std::string& text);
    const std::string& LastText() const { return lastText_; }

    // The content changed (also called by tests).
    void OnClipboardChanged();

  private:
    UrlMonitor* monitor_ = nullptr;
    std::function<bool()> altDown_;
    QMetaObject::Connection connection_;
    bool inChain_ = false;
    int joins_ = 0;
    std::string lastText_;
};

} // namespace torvik
