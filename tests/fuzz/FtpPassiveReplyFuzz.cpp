// Feeds arbitrary reply texts to the PASV and EPSV parsers. They must never crash, and an
// accepted reply must name a port other than 0 and, for PASV, four octets of at most 255.

#include "net/FtpControl.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string address;
    uint16_t port = 0;
    if (torvik::ParsePasvReply(text, address, port)) {
        if (port == 0)
            std::abort();
        int octets = 0;
        size_t start = 0;
        while (start <= address.size()) {
            const size_t dot = address.find('.', start);
            const std::string part =
                address.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (part.empty() || part.size() > 3 || std::stoi(part) > 255)
                std::abort();
            ++octets;
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        if (octets != 4)
            std::abort();
    }
    port = 0;
    if (torvik::ParseEpsvReply(text, port) && port == 0)
        std::abort();
    return 0;
}
