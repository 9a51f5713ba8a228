/*
 * Fills a translated or English format from text arguments, reading the installed translator under
 * a mutex.
 */
#include "net/NetText.h"

#include <mutex>

namespace torvik {

namespace {

std::mutex translatorMutex;
NetTextTranslator installedTranslator; // guarded by translatorMutex

} // namespace

void SetNetTextTranslator(NetTextTranslator translator) {
    std::lock_guard lock(translatorMutex);
    installedTranslator = std::move(translator);
}

std::string NetText(const NetTextKey& key, std::initializer_list<std::string_view> arguments) {
    NetTextTranslator translator;
    {
        std::lock_guard lock(translatorMutex);
        // Calling a copy after the lock is released lets a translator run long, or install
        // another, without blocking on this mutex.
        translator = installedTranslator;
    }
    const std::string format =
        translator ? translator(key.Key, key.English) : std::string(key.English);
    std::string out;
    const std::string_view* next = arguments.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        // Both characters are consumed here, so a placeholder with no argument left, or with an
        // unknown letter, vanishes from the text.
        const char conversion = format[++i];
        if (conversion == '%') {
            out += '%';
        } else if ((conversion == 's' || conversion == 'd') && next != arguments.end()) {
            out += *next++;
        }
    }
    return out;
}

} // namespace torvik
