/*
 * Reads the file version from the bytes of a Windows program image without trusting any offset in
 * it. PeFileVersion walks from the MZ header to the PE header, then the optional header, to the
 * resource entry among the data directories. It copies the section table so that FileOffsetOf can
 * turn image addresses into file offsets. DirectoryEntry then descends the resource tree by type,
 * name and language, and FixedFileVersion decodes the leaf's VS_VERSIONINFO block. Every read goes
 * through Bytes, so a truncated or malformed image yields nothing instead of a read past the end.
 */
#include "shared/model/pe_version.h"

#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace glx {
namespace {

// Little-endian reads that fail instead of reading past the end.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t size() const { return data_.size(); }

    bool Has(std::uint64_t offset, std::uint64_t length) const {
        // The length is compared with size - offset only after offset <= size holds, so no sum can
        // overflow, even for offsets near 2^64.
        return offset <= data_.size() && length <= data_.size() - offset;
    }
    std::optional<std::uint16_t> U16(std::uint64_t offset) const {
        if (!Has(offset, 2)) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    }
    std::optional<std::uint32_t> U32(std::uint64_t offset) const {
        if (!Has(offset, 4)) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(data_[offset]) |
               (static_cast<std::uint32_t>(data_[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(data_[offset + 2]) << 16) |
               (static_cast<std::uint32_t>(data_[offset + 3]) << 24);
    }

private:
    std::span<const std::uint8_t> data_;
};

constexpr std::uint32_t kPeSignature = 0x00004550; // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kVersionResourceType = 16;
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kMaxSections = 96; // the loader's own limit

struct Section {
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;
};

// The file offset of an address in the loaded image; the bytes up to `length` must lie in the
// section's data in the file.
std::optional<std::uint64_t> FileOffsetOf(const std::vector<Section>& sections, std::uint32_t rva,
                                          std::uint32_t length) {
    for (const Section& s : sections) {
        // The larger of the two sizes decides which section holds an address.
        const std::uint64_t extent = std::max(s.virtual_size, s.raw_size);
        if (rva < s.virtual_address || rva - s.virtual_address >= extent) {
            continue;
        }
        const std::uint64_t into = rva - s.virtual_address;
        // The bytes must also be inside the section's data in the file. For a section at 0x1000
        // with raw size 0x200, address 0x11F0 with length 0x20 ends at 0x210 and fails. Only the
        // first section that holds the address is tried.
        if (into + length > s.raw_size) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(s.raw_offset) + into;
    }
    return std::nullopt;
}

// The entry of a resource directory (at `directory`, relative to the resource base) with the given
// numeric id, or its first entry when `id` is empty. Its offset field, relative to the base.
std::optional<std::uint32_t> DirectoryEntry(const Bytes& bytes, std::uint64_t base,
                                            std::uint64_t base_size, std::uint32_t directory,
                                            std::optional<std::uint32_t> id) {
    // A directory header is 16 bytes and must lie inside the resource area. The test avoids
    // computing directory + 16.
    if (directory > base_size || base_size - directory < 16) {
        return std::nullopt;
    }
    const auto named = bytes.U16(base + directory + 12);
    const auto numbered = bytes.U16(base + directory + 14);
    if (!named || !numbered) {
        return std::nullopt;
    }
    // Named entries come first, then numbered ones, each 8 bytes long and following the header.
    const std::uint64_t count = static_cast<std::uint64_t>(*named) + *numbered;
    const std::uint64_t first = static_cast<std::uint64_t>(directory) + 16;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = first + i * 8;
        if (entry + 8 > base_size) {
            return std::nullopt;
        }
        const auto name = bytes.U32(base + entry);
        const auto offset = bytes.U32(base + entry + 4);
        if (!name || !offset) {
            return std::nullopt;
        }
        // With an id, only entries after the named ones are compared, so a named entry whose name
        // field happens to equal the id is skipped. Without an id, the very first entry is taken.
        if (!id || (i >= *named && *name == *id)) {
            return *offset;
        }
    }
    return std::nullopt;
}

// The version numbers in a VS_VERSIONINFO block.
std::optional<std::string> FixedFileVersion(const Bytes& bytes, std::uint64_t start,
                                            std::uint32_t size) {
    const auto length = bytes.U16(start);
    const auto value_length = bytes.U16(start + 2);
    // The block has to fit in the data the resource entry declares, and it needs at least its
    // three 16-bit header fields.
    if (!length || !value_length || *length > size || *length < 6) {
        return std::nullopt;
    }
    static constexpr std::u16string_view kKey = u"VS_VERSION_INFO";
    std::uint64_t at = start + 6;
    for (char16_t c : kKey) {
        const auto unit = bytes.U16(at);
        if (!unit || *unit != c) {
            return std::nullopt;
        }
        at += 2;
    }
    const auto terminator = bytes.U16(at);
    if (!terminator || *terminator != 0) {
        return std::nullopt;
    }
    at += 2;
    // This rounds up to a 4-byte boundary measured from the block start. After the key and its
    // terminator, the offset is 6 + 30 + 2 = 38, which becomes 40.
    at = start + ((at - start + 3) & ~std::uint64_t{3});
    // The fixed part is 52 bytes, and it must end inside the block's own length.
    if (*value_length < 52 || at + 52 > start + *length) {
        return std::nullopt;
    }
    const auto signature = bytes.U32(at);
    const auto ms = bytes.U32(at + 8);
    const auto ls = bytes.U32(at + 12);
    if (!signature || *signature != kFixedInfoSignature || !ms || !ls) {
        return std::nullopt;
    }
    return std::to_string(*ms >> 16) + "." + std::to_string(*ms & 0xFFFF) + "." +
           std::to_string(*ls >> 16) + "." + std::to_string(*ls & 0xFFFF);
}

} // namespace

std::optional<std::string> PeFileVersion(std::span<const std::uint8_t> image) {
    const Bytes bytes(image);
    if (bytes.size() < 64 || image[0] != 'M' || image[1] != 'Z') {
        return std::nullopt;
    }
    // The PE header offset is read at 0x3C. A read that fails compares unequal to the signature,
    // so it is rejected as well.
    const auto pe = bytes.U32(0x3C);
    if (!pe || bytes.U32(*pe) != kPeSignature) {
        return std::nullopt;
    }
    // The COFF header follows the 4-byte signature. The section count is at +2 and the optional
    // header size at +16, and the optional header starts 20 bytes in.
    const std::uint64_t coff = static_cast<std::uint64_t>(*pe) + 4;
    const auto section_count = bytes.U16(coff + 2);
    const auto optional_size = bytes.U16(coff + 16);
    const std::uint64_t optional = coff + 20;
    const auto magic = bytes.U16(optional);
    if (!section_count || !optional_size || !magic || *section_count > kMaxSections) {
        return std::nullopt;
    }
    std::uint64_t directories = 0;
    // The data directories start 96 bytes into a PE32 optional header and 112 bytes into a PE32+
    // one. Their count is the 32-bit value just before them.
    if (*magic == kPe32Magic) {
        directories = 96;
    } else if (*magic == kPe32PlusMagic) {
        directories = 112;
    } else {
        return std::nullopt;
    }
    const auto directory_count = bytes.U32(optional + directories - 4);
    const std::uint64_t resource_entry = directories + kResourceDirectoryIndex * 8;
    // The resource entry is the third 8-byte directory. It must be counted and must lie inside the
    // declared optional header.
    if (!directory_count || *directory_count <= kResourceDirectoryIndex ||
        resource_entry + 8 > *optional_size) {
        return std::nullopt;
    }
    const auto resource_rva = bytes.U32(optional + resource_entry);
    const auto resource_size = bytes.U32(optional + resource_entry + 4);
    if (!resource_rva || !resource_size || *resource_rva == 0 || *resource_size == 0) {
        return std::nullopt;
    }

    std::vector<Section> sections;
    const std::uint64_t table = optional + *optional_size;
    // The whole table is checked at once, so the unchecked dereferences of the reads below cannot
    // be empty.
    if (!bytes.Has(table, static_cast<std::uint64_t>(*section_count) * kSectionHeaderSize)) {
        return std::nullopt;
    }
    for (std::uint16_t i = 0; i < *section_count; ++i) {
        const std::uint64_t header = table + i * kSectionHeaderSize;
        Section s;
        s.virtual_size = *bytes.U32(header + 8);
        s.virtual_address = *bytes.U32(header + 12);
        s.raw_size = *bytes.U32(header + 16);
        s.raw_offset = *bytes.U32(header + 20);
        if (!bytes.Has(s.raw_offset, s.raw_size)) {
            // A section cut short by the end of the file keeps what the file holds.
            s.raw_size = s.raw_offset <= bytes.size()
                             ? static_cast<std::uint32_t>(bytes.size() - s.raw_offset)
                             : 0;
        }
        sections.push_back(s);
    }

    // The resource tree: type, then name, then language, each a directory; the leaf describes
    // the data by its address in the image.
    std::uint32_t base_size = *resource_size;
    std::optional<std::uint64_t> base;
    // Halving continues until the area maps into one section. A declared size of 0x10000 at the
    // start of a section holding 0x3000 bytes tries 0x8000, then 0x4000, then 0x2000. Below 16
    // bytes not even a directory header would fit.
    while (base_size >= 16 && !(base = FileOffsetOf(sections, *resource_rva, base_size))) {
        base_size /= 2; // a declared size beyond the section: use what the section holds
    }
    if (!base) {
        return std::nullopt;
    }
    // The type level looks for the numbered version type. The name and language levels then take
    // their first entry. Each step must point to a subdirectory.
    auto entry = DirectoryEntry(bytes, *base, base_size, 0, kVersionResourceType);
    for (int level = 0; level < 2 && entry; ++level) {
        if ((*entry & kSubdirectoryBit) == 0) {
            return std::nullopt;
        }
        entry = DirectoryEntry(bytes, *base, base_size, *entry & ~kSubdirectoryBit, std::nullopt);
    }
    // The last entry must be a leaf whose 16-byte data entry lies in the resource area. That entry
    // holds the data's image address and size.
    if (!entry || (*entry & kSubdirectoryBit) != 0 || *entry > base_size ||
        base_size - *entry < 16) {
        return std::nullopt;
    }
    const auto data_rva = bytes.U32(*base + *entry);
    const auto data_size = bytes.U32(*base + *entry + 4);
    if (!data_rva || !data_size) {
        return std::nullopt;
    }
    const auto data = FileOffsetOf(sections, *data_rva, *data_size);
    if (!data) {
        return std::nullopt;
    }
    return FixedFileVersion(bytes, *data, *data_size);
}

std::optional<std::string> PeFileVersionOfFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // The size is checked before any memory is allocated for the file.
    if (ec || size > kMaxPeFileSize) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // If fewer bytes arrive than the size reported, only those bytes are parsed.
    image.resize(static_cast<std::size_t>(in.gcount()));
    return PeFileVersion(image);
}

} // namespace glx
