/*
 * Turns the text of an update list into an UpdateList record and builds installer addresses from
 * it. ReadSections first cuts the text into named sections of key and value pairs, in file order
 * and within the byte limits. ParseUpdateList then reads the first section's name as the newest
 * build and goes on only if that number is above the running build. One pass over the sections
 * picks up the download folder, the newest build's details and the news lines. The two URL
 * functions only join strings, so they need a record that ParseUpdateList has filled.
 */
#include "update/UpdateList.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace torvik {
namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, so bytes above 127 must pass
               // through unsigned char first.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The decimal value of a section name, as a build number; nothing for other names.
std::optional<long long> BuildNumber(std::string_view name) {
    long long value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    // The whole name must be digits, with an optional leading minus: "97" gives 97, while "97b",
    // an empty name and a number too large for long long give nothing.
    if (error != std::errc() || end != name.data() + name.size())
        return std::nullopt;
    return value;
}

// Anything but 64 hex digits (32 bytes of SHA-256) becomes an empty string, so a malformed digest
// looks the same as an absent one.
std::string LowerHex(std::string_view text) {
    std::string hex(text);
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool valid = hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
                           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                       });
    return valid ? hex : std::string();
}

struct Section {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Keys;
};

std::vector<Section> ReadSections(std::string_view text) {
    std::vector<Section> sections;
    size_t nameBytes = 0;
    size_t sectionBytes = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = Trim(text.substr(start, end - start));
        // On a last line without a newline, end is text.size(), so start moves past the end and
        // the loop stops.
        start = end + 1;
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string_view::npos)
                continue;
            // For "[97]" the bracket is at 3, so two characters from position 1 give "97". Text
            // after the bracket is ignored.
            const std::string_view name = Trim(line.substr(1, close - 1));
            nameBytes += name.size() + 1;
            // This total runs over all sections and is never reset. Passing it ends the reading,
            // but the sections gathered so far are kept.
            if (nameBytes > kMaxSectionNameBytes)
                break;
            sections.push_back({std::string(name), {}});
            sectionBytes = 0;
            continue;
        }
        if (sections.empty())
            continue;
        sectionBytes += line.size() + 1;
        // The count only grows until the next header resets it, so once a section is over the
        // limit all its later lines are dropped too.
        if (sectionBytes > kMaxSectionBytes)
            continue;
        // Only the first '=' splits the line, so a value may itself contain '='.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        sections.back().Keys.emplace_back(std::string(Trim(line.substr(0, equals))),
                                          std::string(Trim(line.substr(equals + 1))));
    }
    return sections;
}

} // namespace

UpdateList ParseUpdateList(std::string_view text, int runningBuild) {
    UpdateList list;
    const std::vector<Section> sections = ReadSections(text);
    if (sections.empty())
        return list;
    const std::optional<long long> newest = BuildNumber(sections.front().Name);
    // A first section that is not a number, such as "Common", or is not above the running build
    // leaves the record at its defaults.
    if (!newest || *newest <= runningBuild)
        return list;
    list.HasNewerBuild = true;
    list.NewestBuild = sections.front().Name;
    const std::string ownBuildKey = std::to_string(runningBuild);
    for (const Section& section : sections) {
        if (EqualsIgnoringCase(section.Name, "Common")) {
            for (const auto& [key, value] : section.Keys) {
                if (!EqualsIgnoringCase(key, "DownloadPath"))
                    continue;
                list.DownloadPath = value;
                if (!list.DownloadPath.empty() && list.DownloadPath.back() != '/' &&
                    list.DownloadPath.back() != '\\')
                    list.DownloadPath += '/';
            }
            continue;
        }
        // There is no continue after this block: the newest section must also reach the news step
        // below. If a key repeats, its last value wins.
        if (section.Name == list.NewestBuild) {
            for (const auto& [key, value] : section.Keys) {
                if (key == "Version")
                    list.Version = value;
                else if (key == "FullSize")
                    list.FullSize = value;
                else if (key == ownBuildKey)
                    list.IncrementalSize = value;
                else if (key == "FullSHA256")
                    list.FullSha256 = LowerHex(value);
                else if (key == ownBuildKey + "SHA256")
                    list.IncrementalSha256 = LowerHex(value);
            }
        }
        // With build 95 running, sections 97 and 96 add their news and 95 does not. Lines keep the
        // file's order, and any key that starts with "WN" counts.
        const std::optional<long long> build = BuildNumber(section.Name);
        if (!build || *build <= runningBuild)
            continue;
        for (const auto& [key, value] : section.Keys)
            if (key.rfind("WN", 0) == 0)
                list.WhatsNew.push_back(value);
    }
    return list;
}

std::string FullInstallerUrl(const UpdateList& list) {
    return list.DownloadPath + "torvik" + list.NewestBuild + ".exe";
}

std::string IncrementalInstallerUrl(const UpdateList& list, int runningBuild) {
    return list.DownloadPath + "torvik" + std::to_string(runningBuild) + "to" + list.NewestBuild +
           "upg.exe";
}

} // namespace torvik
