// Fuzzes the INI document: loading any text, reading it back, changing it and saving it.
#include "shared/model/ini_document.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

// The file's fuzz input is used whole as INI text, and LoadFromText is expected to accept any
// bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    glx::IniDocument doc;
    doc.LoadFromText(text);

    // Saving and loading again gives the same bytes, in both layouts.
    const std::string stored = doc.ToText();
    glx::IniDocument again;
    again.LoadFromText(stored);
    // Text that ToText produced must come back byte for byte after a reload, so writing a document
    // and reading it again is stable.
    if (again.ToText() != stored) {
        std::abort();
    }
    // The Sectioned layout gets the same round-trip check on its own output, reusing the second
    // document.
    const std::string sectioned = doc.ToText(glx::IniLayout::Sectioned);
    again.LoadFromText(sectioned);
    if (again.ToText(glx::IniLayout::Sectioned) != sectioned) {
        std::abort();
    }

    for (const auto& section : doc.ReadSections()) {
        if (!doc.SectionExists(section)) {
            std::abort();
        }
        for (const auto& key : doc.ReadSection(section)) {
            if (!doc.ValueExists(section, key)) {
                std::abort();
            }
            (void)doc.ReadInteger(section, key, 0);
            (void)doc.ReadDateTime(section, key, 0);
        }
        doc.WriteString(section, "fuzz", "1");
        // This check passes only if key lookup ignores case: the key is written as "fuzz" and must
        // read back as "FUZZ" with value 1.
        if (doc.ReadInteger(section, "FUZZ", 0) != 1) {
            std::abort();
        }
        // Removing the probe key leaves each section with only its loaded keys before the erase
        // step below.
        doc.DeleteKey(section, "fuzz");
    }
    if (!doc.ReadSections().empty()) {
        // The name is copied into its own string so it stays valid after the returned list is gone
        // and the section is erased.
        const std::string first = doc.ReadSections().front();
        doc.EraseSection(first);
        if (doc.SectionExists(first)) {
            std::abort();
        }
    }
    (void)doc.ToLines();
    return 0;
}
