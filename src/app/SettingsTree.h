#pragma once
// The settings store's contents in memory and its text form on disk.
//
// The store is a tree of sections addressed by paths with "\" between the levels
// ("Settings\Network", "Settings\Groups\Video"; "" is the root). Each section holds named values
// of three kinds: 32-bit integers, strings and binary blocks. Section and value names compare
// ignoring ASCII case and keep the spelling of their first write.
//
// The text form is line based and meant to be readable:
//
//   [Settings\Network]
//   MaxSections:int=10
//   Agent:str="Torvik/95"
//   TUM:bin=0a000000ffffffff...
//
// Names escape awkward bytes as %HH; strings are quoted with C-style escapes (\n, \", \\, \xHH);
// binary values are hex. Any byte sequence round-trips. The parser never trusts its input: a line
// it cannot read is skipped and counted, and what it could read is kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

enum class ValueKind { Int, String, Binary };

struct SettingValue {
    std::string Name;
    ValueKind Kind = ValueKind::Int;
    int32_t Int = 0;   // Kind == Int
    std::string Bytes; // Kind == String or Binary

    bool operator==(const SettingValue& other) const = default;
};

// One damaged file read: the tree of what could be read, and where it went wrong.
struct SettingsParseResult;

// The in-memory tree. Not thread-safe; the SettingsStore's lock guards it.
class SettingsTree {
  public:
    // Longest line the parser accepts; longer lines are damage. Values are limited so that any
    // value fits on one line even when every byte is escaped.
    static constexpr size_t kMaxLineBytes = 5u * 1024 * 1024;
    static constexpr size_t kMaxValueBytes = 1024u * 1024;
    // Longest value name and section path accepted.
    static constexpr size_t kMaxNameBytes = 16383;

    // "\Settings\\Network\" -> "Settings\Network": no empty levels, no outer separators.
    static std::string NormalizePath(std::string_view section);

    [[nodiscard]] static SettingsParseResult Parse(std::string_view text);
    std::string Serialize() const;

    const SettingValue* Find(std::string_view section, std::string_view name) const;
    // Creates the section (and, implicitly, its parents) when needed. Replaces a value of the
    // same name whatever its kind, keeping the name's first spelling. False when nothing changed.
    bool Set(std::string_view section, const SettingValue& value);
    // False when there was no such value.
    bool Delete(std::string_view section, std::string_view name);
    // Removes the section and everything below it. False when it did not exist.
    bool DeleteSection(std::string_view section);
    // True when the section was created now; false when it already existed.
    bool CreateSection(std::string_view section);

    // A section exists when it was created or written, or when a section below it exists.
    bool HasSection(std::string_view section) const;
    // Names of the sections directly below section, in the order they were first created.
    std::vector<std::string> SubsectionNames(std::string_view section) const;
    std::vector<std::string> ValueNames(std::string_view section) const;

    bool operator==(const SettingsTree& other) const = default;

  private:
    struct Section {
        std::string Path; // normalised, first spelling
        std::vector<SettingValue> Values;

        bool operator==(const Section& other) const = default;
    };

    Section* FindSection(std::string_view normalized);
    const Section* FindSection(std::string_view normalized) const;
    Section& SectionFor(std::string_view normalized);

    std::vector<Section> sections_; // in creation order
};

struct SettingsParseResult {
    SettingsTree Tree;
    int FirstDamagedLine = 0; // 1-based; 0 when the text read cleanly
    int DamagedLines = 0;
};

} // namespace torvik
