#pragma once
// SIGTERM, SIGINT and SIGHUP as a Qt signal on the UI thread, so that a system shut-down, a
// `kill` or a closed terminal end the program through its close sequence (everything saved)
// instead of dropping it. The handler only writes one byte to a socket pair; a socket notifier
// on the UI thread reads it and emits Received.
// One per process, made on the UI thread before the window.

#include <QObject>

class QSocketNotifier;

namespace torvik {

class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the signals could not be caught (they keep their default action).
    [[nodiscard]] bool IsInstalled() const { return installed_; }

  signals:
    void Received(int signalNumber);

  private:
    void OnReadable();

    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

} // namespace torvik
