#pragma once
// The session manager of the machine: turning it off, restarting it and ending the user's
// session, through systemd-logind on the system bus. Behind an interface so that the
// scheduler's shut-down action is tested against a mocked logind and other fakes.
//
// force: other programs' shut-down inhibitors are not consulted (logind still applies its own
// policy). Without force, a "block" inhibitor held for "shutdown" refuses the request, naming
// the program that holds it.
//
// Thread contract: any thread; each call opens its own bus connection.

#include <string>

namespace torvik {

enum class SessionRequest { PowerOff, Reboot, LogOff };

struct SessionResult {
    bool Ok = false;
    std::string Error; // why it was refused, for a log line
};

class SessionControl {
  public:
    virtual ~SessionControl() = default;
    [[nodiscard]] virtual SessionResult Request(SessionRequest request, bool force) = 0;
};

class LogindSession final : public SessionControl {
  public:
    [[nodiscard]] SessionResult Request(SessionRequest request, bool force) override;
};

} // namespace torvik
