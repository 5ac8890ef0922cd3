#pragma once

#include "shared/model/datetime.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace glx {

// How a document is turned back into lines.
enum class IniLayout {
    // Every line as loaded (comments, blank lines and spacing kept); lines written since then in
    // the form "key=value". A document built in memory has no blank lines.
    AsStored,
    // Each section as its "[name]" line and its "key=value" lines followed by one empty line;
    // comments, blank lines and lines outside sections are dropped.
    Sectioned,
};

// An in-memory INI document with the Windows conventions: section and key names compared without
// case (ASCII), the first matching section and the first matching key win, blanks around names and
// values are dropped, lines starting with ';' are comments, and a missing key gives the default.
// Order is kept, and a loaded document saves back to the same bytes until it is changed.
// Values are kept as written: quotes are not removed.
class IniDocument {
public:
    // Files larger than this are refused by LoadFromFile (INI files here are a few kilobytes).
    static constexpr std::uintmax_t kMaxFileSize = 16u * 1024u * 1024u;

    IniDocument() = default;

    // Loading replaces the content. Lines end with LF, an optional CR before it is dropped.
    void LoadFromText(std::string_view text);
    void LoadFromLines(const std::vector<std::string>& lines);
    // False (and an empty document) when the file cannot be read or is larger than kMaxFileSize.
    bool LoadFromFile(const std::filesystem::path& path);
    // Adds lines at the end as if they followed the current text.
    void AppendLines(const std::vector<std::string>& lines);
    void Clear();

    std::vector<std::string> ToLines(IniLayout layout = IniLayout::AsStored) const;
    // The lines, each followed by CR LF, as Windows writes text files.
    std::string ToText(IniLayout layout = IniLayout::AsStored) const;
    // Writes the whole file (through a temporary file beside it that replaces the old one).
    bool SaveToFile(const std::filesystem::path& path,
                    IniLayout layout = IniLayout::AsStored) const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Names of the sections in order, each name once (as first written).
    std::vector<std::string> ReadSections() const;
    // Key names of the section in order, each once (as first written); empty when it is missing.
    std::vector<std::string> ReadSection(std::string_view section) const;

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view default_value) const;
    // Decimal, or "0x" and hex digits; an empty value, a non-number or a number that does not fit
    // 32 bits gives the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t default_value) const;
    // An integer value: non-zero is true. A non-number gives the default.
    bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;
    // A date-time in the fixed text form "mm/dd/yyyy hh:nn:ss"; anything else gives the default.
    TDateTime ReadDateTime(std::string_view section, std::string_view key,
                           TDateTime default_value) const;

    // Writing changes the first matching key of the first matching section, or adds the key at the
    // end of that section, or adds the section at the end of the document.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value); // "1" or "0"
    void WriteDateTime(std::string_view section, std::string_view key, TDateTime value);

    // Removes every section of that name (later duplicates too, so none shadows a new one).
    void EraseSection(std::string_view section);
    // Removes the first matching key of the first matching section.
    void DeleteKey(std::string_view section, std::string_view key);

private:
    // One line inside a section (or before the first section).
    struct Line {
        bool is_entry = false; // a "key=value" line
        std::string key;
        std::string value;
        std::string raw; // the line as loaded; empty once an entry is rewritten
    };
    struct Section {
        std::string name;
        std::string raw_header; // "[name]" line as loaded; empty for a section built in memory
        std::vector<Line> lines;
        std::unordered_map<std::string, std::size_t> first_key; // lower-case key -> line index
    };

    void AppendLine(std::string_view line);
    const Section* FindSection(std::string_view section) const;
    Section* FindSection(std::string_view section);
    static const Line* FindEntry(const Section& section, std::string_view key);
    static void IndexSection(Section& section);
    void IndexSections();

    std::vector<Line> preamble_; // lines before the first section
    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> first_section_; // lower-case name -> index
};

} // namespace glx
