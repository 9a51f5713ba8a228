#include "platform/LogindSession.h"

#include "platform/LogindBus.h"

#include <cstdlib>

namespace torvik {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// The first "block" inhibitor of shutdown held by some program: "who (why)", or empty.
std::string ShutdownBlocker(sd_bus* bus) {
    buswire::Error error;
    buswire::Message reply;
    if (sd_bus_call_method(bus, kService, kPath, kManager, "ListInhibitors", error.Get(),
                           reply.Out(), "") < 0)
        return {}; // a logind that cannot list them has none to respect
    if (sd_bus_message_enter_container(reply.Get(), 'a', "(ssssuu)") < 0)
        return {};
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    uint32_t uid = 0;
    uint32_t pid = 0;
    while (sd_bus_message_read(reply.Get(), "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
        const std::string whatText = what ? what : "";
        if (std::string(mode ? mode : "") == "block" &&
            whatText.find("shutdown") != std::string::npos)
            return std::string(who ? who : "") + " (" + (why ? why : "") + ")";
    }
    return {};
}

} // namespace

SessionResult LogindSession::Request(SessionRequest request, bool force) {
    buswire::Bus bus = buswire::Bus::System();
    if (!bus)
        return {false, buswire::Error().Text(bus.OpenError())};
    if (!force && request != SessionRequest::LogOff) {
        const std::string blocker = ShutdownBlocker(bus.Get());
        if (!blocker.empty())
            return {false, "inhibited by " + blocker};
    }
    buswire::Error error;
    int result = 0;
    switch (request) {
    case SessionRequest::PowerOff:
    case SessionRequest::Reboot:
        // Not interactive: nobody is there to answer a password question of the policy agent.
        result = sd_bus_call_method(bus.Get(), kService, kPath, kManager,
                                    request == SessionRequest::PowerOff ? "PowerOff" : "Reboot",
                                    error.Get(), nullptr, "b", 0);
        break;
    case SessionRequest::LogOff: {
        // logind resolves "auto" to the caller's own session.
        const char* id = std::getenv("XDG_SESSION_ID");
        result = sd_bus_call_method(bus.Get(), kService, kPath, kManager, "TerminateSession",
                                    error.Get(), nullptr, "s", id && *id ? id : "auto");
        break;
    }
    }
    if (result < 0)
        return {false, error.Text(result)};
    return {true, {}};
}

} // namespace torvik
