/*
 * Finds the control under a screen point in a help table and turns string numbers into texts.
 * Request stores the point and the matched text, so call it before reading HasTopic, Text, X or Y.
 */
#include "app/ContextHelp.h"

#include "app/LanguageTable.h"

namespace torvik {

std::vector<HelpText> ContextHelp::Resolve(const LanguageTable& language,
                                           std::span<const HelpTopic> table) {
    std::vector<HelpText> texts;
    texts.reserve(table.size());
    for (const HelpTopic& topic : table)
        texts.push_back(HelpText{topic.ControlId, language.Text(topic.StringNumber)});
    return texts;
}

bool ContextHelp::Request(const LanguageTable& language, std::span<const HelpTopic> table, int x,
                          int y, const ControlGeometry& geometry) {
    x_ = x;
    y_ = y;
    // Cleared before the search, so a miss drops the previous topic.
    topic_.reset();
    for (const HelpTopic& topic : table) {
        const std::optional<ScreenRect> rect = geometry(topic.ControlId);
        if (rect && rect->Contains(x, y)) {
            // Taken now, from the strings loaded at the moment of the request.
            topic_ = HelpText{topic.ControlId, language.Text(topic.StringNumber)};
            return true;
        }
    }
    return false;
}

} // namespace torvik
