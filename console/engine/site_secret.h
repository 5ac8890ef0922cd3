#pragma once

#include "shared/protocol/secure_channel.h"

#include <filesystem>
#include <memory>
#include <string>

namespace glx {

// The site key of a console's data folder, beside Config.ini: made the first time an engine starts
// on the folder, owner-only on disk, delivered to every PC with the client's settings, and copied
// to the other consoles of the site with ImportSiteKey.
inline constexpr const char* kConsoleSiteKeyFile = "Site.key";
// Its name on the PC, beside the client's settings.
inline constexpr const char* kClientSiteKeyName = "GLXCli.key";

std::filesystem::path SiteKeyFileOf(const std::filesystem::path& data_folder);

struct TSiteKeyLoad {
    std::shared_ptr<const SiteKey> key;
    // Why a key file that exists cannot be used (e.g. others may read it), with the fix.
    std::string error;
    bool created = false;
};

// Reads the folder's key, making one (and the folder) when there is none.
TSiteKeyLoad LoadOrCreateSiteKey(const std::filesystem::path& data_folder);

// Takes the key of another console of the site from `source` (which must be owner-only and hold a
// key) into the folder, replacing the folder's own.
bool ImportSiteKey(const std::filesystem::path& data_folder, const std::filesystem::path& source,
                   std::string& error);

// Copies the folder's key to `target`, a new owner-only file (never over an existing one).
bool ExportSiteKey(const std::filesystem::path& data_folder, const std::filesystem::path& target,
                   std::string& error);

} // namespace glx
