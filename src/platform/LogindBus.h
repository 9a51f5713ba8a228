#pragma once
// Small owning wrappers around sd-bus objects for the program's D-Bus clients (logind and
// NetworkManager): a bus connection, a message and an error, each released on every path.
// Only the .cpp files of the clients include this header.

#include <string>
#include <systemd/sd-bus.h>

namespace torvik::buswire {

class Bus {
  public:
    // The system bus ($DBUS_SYSTEM_BUS_ADDRESS when set, as sd-bus reads it).
    [[nodiscard]] static Bus System();
    Bus() = default;
    Bus(Bus&& other) noexcept : bus_(other.bus_) { other.bus_ = nullptr; }
    Bus& operator=(Bus&& other) noexcept;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    ~Bus() { sd_bus_flush_close_unref(bus_); }
    [[nodiscard]] sd_bus* Get() const { return bus_; }
    [[nodiscard]] explicit operator bool() const { return bus_ != nullptr; }
    [[nodiscard]] int OpenError() const { return openError_; }

  private:
    sd_bus* bus_ = nullptr;
    int openError_ = 0;
};

class Message {
  public:
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { sd_bus_message_unref(message_); }
    sd_bus_message** Out() { return &message_; }
    [[nodiscard]] sd_bus_message* Get() const { return message_; }

  private:
    sd_bus_message* message_ = nullptr;
};

class Error {
  public:
    Error() = default;
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    ~Error() { sd_bus_error_free(&error_); }
    sd_bus_error* Get() { return &error_; }
    // "name: message", or the errno text of result when the bus gave no error.
    [[nodiscard]] std::string Text(int result) const;

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

} // namespace torvik::buswire
