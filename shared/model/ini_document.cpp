/*
 * Parses INI text line by line into a preamble plus an ordered list of sections, each holding its
 * lines, and turns them back into lines, text or a file. Each parsed line keeps its raw text
 * beside the split key and value, so lines that are never touched are written back exactly as
 * loaded. Two lower-case indexes map a section name to its first section, and a key to its first
 * line inside a section. Every call that adds, inserts or removes sections or lines must keep
 * these indexes in step, either with an emplace that never overwrites or with a full rebuild.
 * Lookups and reads go through these indexes.
 */
#include "shared/model/ini_document.h"

#include "shared/model/number_text.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace glx {

namespace {

// Lower-cases ASCII only and is used for every index key, so "Main" and "MAIN" share an entry,
// while bytes outside A..Z, including non-ASCII ones, stay as they are and must match exactly.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

} // namespace

void IniDocument::Clear() {
    preamble_.clear();
    sections_.clear();
    first_section_.clear();
}

// Splits on LF only, and a final LF yields no extra empty line: "a\r\nb\r\n" gives the lines "a"
// and "b", which ToText rebuilds to the same bytes.
void IniDocument::LoadFromText(std::string_view text) {
    Clear();
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        AppendLine(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
}

void IniDocument::LoadFromLines(const std::vector<std::string>& lines) {
    Clear();
    AppendLines(lines);
}

void IniDocument::AppendLines(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        AppendLine(line);
    }
}

// Because the document is cleared first, every false return leaves it empty rather than holding
// the previous content.
bool IniDocument::LoadFromFile(const std::filesystem::path& path) {
    Clear();
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > kMaxFileSize) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The size is checked again after reading because the file may have grown between the
    // file_size call and the read.
    if (in.bad() || text.size() > kMaxFileSize) {
        return false;
    }
    LoadFromText(text);
    return true;
}

// A trimmed line that opens with '[' is a header wherever it appears, even before any section. The
// name is the trimmed text up to the first ']', or to the line's end, so "  [ Main ] ; note" names
// the section "Main".
void IniDocument::AppendLine(std::string_view line) {
    const std::string_view trimmed = TrimBlanks(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
        const std::string_view inside = trimmed.substr(1);
        Section section;
        section.name = std::string(TrimBlanks(inside.substr(0, inside.find(']'))));
        section.raw_header = std::string(line);
        // emplace never overwrites, so a repeated name keeps pointing at its first section; the
        // later section is still stored and printed but cannot be looked up.
        first_section_.emplace(Lower(section.name), sections_.size());
        sections_.push_back(std::move(section));
        return;
    }
    Line entry;
    entry.raw = std::string(line);
    const auto equals = trimmed.find('=');
    // Only lines inside a section can be entries. A comment, a line without '=', or one starting
    // with '=' (an empty key) stays a plain line that is kept only through raw.
    if (!sections_.empty() && !trimmed.empty() && trimmed.front() != ';' &&
        equals != std::string_view::npos && equals > 0) {
        entry.is_entry = true;
        entry.key = std::string(TrimBlanks(trimmed.substr(0, equals)));
        entry.value = std::string(TrimBlanks(trimmed.substr(equals + 1)));
    }
    if (sections_.empty()) {
        preamble_.push_back(std::move(entry));
        return;
    }
    Section& section = sections_.back();
    if (entry.is_entry) {
        // The first key wins here too: with "a=1" followed by "A=2", a lookup of "a" finds the
        // first line.
        section.first_key.emplace(Lower(entry.key), section.lines.size());
    }
    section.lines.push_back(std::move(entry));
}

// AsStored prefers each raw text and falls back to "key=value" or "[name]" only where raw is
// empty, that is, for lines written or added since loading. Sectioned always rebuilds from the
// parsed parts and skips non-entry lines. Duplicate sections and keys are emitted in both layouts,
// even though lookups see only the first.
std::vector<std::string> IniDocument::ToLines(IniLayout layout) const {
    std::vector<std::string> lines;
    if (layout == IniLayout::AsStored) {
        for (const auto& line : preamble_) {
            lines.push_back(line.raw);
        }
    }
    for (const auto& section : sections_) {
        const bool keep_header = layout == IniLayout::AsStored && !section.raw_header.empty();
        lines.push_back(keep_header ? section.raw_header : "[" + section.name + "]");
        for (const auto& line : section.lines) {
            if (line.is_entry) {
                const bool keep = layout == IniLayout::AsStored && !line.raw.empty();
                lines.push_back(keep ? line.raw : line.key + "=" + line.value);
            } else if (layout == IniLayout::AsStored) {
                lines.push_back(line.raw);
            }
        }
        if (layout == IniLayout::Sectioned) {
            lines.emplace_back();
        }
    }
    return lines;
}

// Every line, the last included, ends with CR LF, so an empty document gives empty text.
std::string IniDocument::ToText(IniLayout layout) const {
    std::string text;
    for (const auto& line : ToLines(layout)) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// The target is replaced by the rename only after the temporary file has been written and closed
// without error, so a failed write leaves the existing file as it was. On any failure the
// temporary file is removed.
bool IniDocument::SaveToFile(const std::filesystem::path& path, IniLayout layout) const {
    const std::string text = ToText(layout);
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

// The returned pointer points into sections_ and becomes invalid once a section is added or
// erased, for example when WriteString adds a new section or EraseSection runs.
const IniDocument::Section* IniDocument::FindSection(std::string_view section) const {
    const auto found = first_section_.find(Lower(section));
    return found == first_section_.end() ? nullptr : &sections_[found->second];
}

IniDocument::Section* IniDocument::FindSection(std::string_view section) {
    const auto found = first_section_.find(Lower(section));
    return found == first_section_.end() ? nullptr : &sections_[found->second];
}

// Returns the first line with the key through first_key, so that index must match the current line
// order.
const IniDocument::Line* IniDocument::FindEntry(const Section& section, std::string_view key) {
    const auto found = section.first_key.find(Lower(key));
    return found == section.first_key.end() ? nullptr : &section.lines[found->second];
}

// Rebuilds the key index after lines have moved; scanning forward with emplace keeps the
// first-wins rule.
void IniDocument::IndexSection(Section& section) {
    section.first_key.clear();
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
        if (section.lines[i].is_entry) {
            section.first_key.emplace(Lower(section.lines[i].key), i);
        }
    }
}

void IniDocument::IndexSections() {
    first_section_.clear();
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        first_section_.emplace(Lower(sections_[i].name), i);
    }
}

bool IniDocument::SectionExists(std::string_view section) const {
    return FindSection(section) != nullptr;
}

bool IniDocument::ValueExists(std::string_view section, std::string_view key) const {
    const Section* found = FindSection(section);
    return found != nullptr && FindEntry(*found, key) != nullptr;
}

// A section is listed only at the index its lower-case name maps to, so [A], [b], [a] gives "A"
// and "b". at() relies on every stored name being indexed.
std::vector<std::string> IniDocument::ReadSections() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (first_section_.at(Lower(sections_[i].name)) == i) {
            names.push_back(sections_[i].name);
        }
    }
    return names;
}

std::vector<std::string> IniDocument::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* found = FindSection(section)) {
        for (std::size_t i = 0; i < found->lines.size(); ++i) {
            const Line& line = found->lines[i];
            // Keys use the same filter: only the first line of each lower-case key is listed,
            // spelled as in that line.
            if (line.is_entry && found->first_key.at(Lower(line.key)) == i) {
                keys.push_back(line.key);
            }
        }
    }
    return keys;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view default_value) const {
    const Section* found = FindSection(section);
    const Line* entry = found ? FindEntry(*found, key) : nullptr;
    // A key that is present with an empty value returns the empty string, not the default.
    return entry ? entry->value : std::string(default_value);
}

std::int32_t IniDocument::ReadInteger(std::string_view section, std::string_view key,
                                      std::int32_t default_value) const {
    const Section* found = FindSection(section);
    const Line* entry = found ? FindEntry(*found, key) : nullptr;
    // A present key whose value ParseInt32 rejects, for example "12abc" or an empty value, also
    // gives the default.
    return entry ? ParseInt32(entry->value).value_or(default_value) : default_value;
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key,
                           bool default_value) const {
    // The default goes in as 1 or 0, so a missing or non-numeric value keeps it; any other number,
    // such as "2" or "-1", reads as true.
    return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

TDateTime IniDocument::ReadDateTime(std::string_view section, std::string_view key,
                                    TDateTime default_value) const {
    const Section* found = FindSection(section);
    const Line* entry = found ? FindEntry(*found, key) : nullptr;
    return entry ? ParseDateTimeText(entry->value).value_or(default_value) : default_value;
}

void IniDocument::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
    // A new section has no raw header, so it is printed as "[name]" with the name spelled as
    // passed.
    Section* target = FindSection(section);
    if (target == nullptr) {
        Section added;
        added.name = std::string(section);
        first_section_.emplace(Lower(section), sections_.size());
        sections_.push_back(std::move(added));
        target = &sections_.back();
    }
    const auto found = target->first_key.find(Lower(key));
    if (found != target->first_key.end()) {
        Line& line = target->lines[found->second];
        // The raw text is dropped only when the value really changes, so writing the same value
        // keeps the loaded line byte for byte. After a change the line is printed as "key=value"
        // and loses its original spacing.
        if (line.value != value) {
            line.value = std::string(value);
            line.raw.clear();
        }
        return;
    }
    // A new key goes after the section's last non-blank line, so blank lines that separate it
    // from the next section stay below it.
    std::size_t position = target->lines.size();
    // Only blank plain lines are skipped, and a comment stops the walk. With the lines "a=1", "",
    // "" the new key lands at index 1, before both blanks.
    while (position > 0 && !target->lines[position - 1].is_entry &&
           TrimBlanks(target->lines[position - 1].raw).empty()) {
        --position;
    }
    Line line;
    line.is_entry = true;
    line.key = std::string(key);
    line.value = std::string(value);
    target->lines.insert(target->lines.begin() + static_cast<std::ptrdiff_t>(position),
                         std::move(line));
    // When the key is appended at the end, no existing index moves and one emplace is enough.
    // Otherwise the lines after the insertion point have shifted by one, so the whole key index is
    // rebuilt.
    if (position + 1 == target->lines.size()) {
        target->first_key.emplace(Lower(key), position);
    } else {
        IndexSection(*target);
    }
}

void IniDocument::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    // std::to_string writes plain decimal, which ReadInteger reads back.
    WriteString(section, key, std::to_string(value));
}

void IniDocument::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniDocument::WriteDateTime(std::string_view section, std::string_view key, TDateTime value) {
    // The stored text carries no milliseconds, so ReadDateTime returns the value without them.
    WriteString(section, key, FormatDateTimeText(value));
}

void IniDocument::EraseSection(std::string_view section) {
    const std::string lower = Lower(section);
    // Matches with the same ASCII lower-casing as the index and removes every section of that
    // name. The indexes are rebuilt only when something was removed, because the positions have
    // shifted.
    const auto removed = std::erase_if(
        sections_, [&](const Section& candidate) { return Lower(candidate.name) == lower; });
    if (removed > 0) {
        IndexSections();
    }
}

void IniDocument::DeleteKey(std::string_view section, std::string_view key) {
    Section* target = FindSection(section);
    if (target == nullptr) {
        return;
    }
    const auto found = target->first_key.find(Lower(key));
    if (found == target->first_key.end()) {
        return;
    }
    // Only the first line with the key is erased, and a later duplicate then becomes the match:
    // after deleting "a" from "a=1", "A=2", a read of "a" gives "2".
    target->lines.erase(target->lines.begin() + static_cast<std::ptrdiff_t>(found->second));
    IndexSection(*target);
}

} // namespace glx
