/*
 * Opens the system bus and turns sd-bus failures into text; a failed open gives an empty Bus that
 * keeps the positive errno value.
 */
#include "platform/LogindBus.h"

#include <cstring>

namespace torvik::buswire {

Bus Bus::System() {
    Bus bus;
    const int result = sd_bus_open_system(&bus.bus_);
    if (result < 0) {
        bus.bus_ = nullptr;
        bus.openError_ = -result;
    }
    return bus;
}

Bus& Bus::operator=(Bus&& other) noexcept {
    if (this != &other) {
        // Drops the old connection before taking over the other one.
        sd_bus_flush_close_unref(bus_);
        bus_ = other.bus_;
        openError_ = other.openError_;
        other.bus_ = nullptr;
    }
    return *this;
}

std::string Error::Text(int result) const {
    if (sd_bus_error_is_set(&error_)) {
        std::string text = error_.name ? error_.name : "";
        if (error_.message && *error_.message)
            text += std::string(": ") + error_.message;
        return text;
    }
    // Accepts either sign: -13 and 13 give the same text.
    return std::strerror(result < 0 ? -result : result);
}

} // namespace torvik::buswire
