// Feeds arbitrary bytes to the decoder of the messages a second start sends to the running
// program. It must never crash, and what it accepts must encode back to bytes that decode to
// the same message.

#include "platform/InstanceChannel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    torvik::InstanceMessage message;
    if (!torvik::InstanceChannel::DecodeMessage(bytes, message))
        return 0;
    torvik::InstanceMessage again;
    if (!torvik::InstanceChannel::DecodeMessage(torvik::InstanceChannel::EncodeMessage(message),
                                                again))
        std::abort();
    if (again.Raise != message.Raise || again.Urls != message.Urls)
        std::abort();
    return 0;
}
