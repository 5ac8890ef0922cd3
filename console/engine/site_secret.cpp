/*
 * Finds, makes, imports and exports the site key file of a data folder, leaving the file's format
 * and checks to ReadSiteKeyFile and WriteSiteKeyFile, whose last argument says whether an existing
 * file may be replaced. A read that gives neither a key nor an error is taken to mean there is no
 * file.
 */
#include "console/engine/site_secret.h"

#include <system_error>

namespace glx {

std::filesystem::path SiteKeyFileOf(const std::filesystem::path& data_folder) {
    return data_folder / kConsoleSiteKeyFile;
}

TSiteKeyLoad LoadOrCreateSiteKey(const std::filesystem::path& data_folder) {
    TSiteKeyLoad load;
    // No folder gives no key and no error.
    if (data_folder.empty()) {
        return load;
    }
    const std::filesystem::path file = SiteKeyFileOf(data_folder);
    SiteKeyFileResult read = ReadSiteKeyFile(file);
    if (read.key) {
        load.key = std::make_shared<const SiteKey>(*read.key);
        return load;
    }
    // A file that exists but cannot be used is reported, and never replaced by a new key.
    if (!read.error.empty()) {
        load.error = read.error;
        return load;
    }
    std::error_code ec;
    std::filesystem::create_directories(data_folder, ec);
    const SiteKey key = SiteKey::Generate();
    // A new file: when another engine made one meanwhile, its key is the one to use.
    if (!WriteSiteKeyFile(file, key, load.error, false)) {
        read = ReadSiteKeyFile(file);
        if (read.key) {
            load.error.clear();
            load.key = std::make_shared<const SiteKey>(*read.key);
        } else if (!read.error.empty()) {
            load.error = read.error;
        }
        return load;
    }
    load.key = std::make_shared<const SiteKey>(key);
    // created is set only when this call wrote the file.
    load.created = true;
    return load;
}

bool ImportSiteKey(const std::filesystem::path& data_folder, const std::filesystem::path& source,
                   std::string& error) {
    const SiteKeyFileResult read = ReadSiteKeyFile(source);
    if (!read.key) {
        error = read.error.empty() ? "the site key file " + source.string() + " does not exist"
                                   : read.error;
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(data_folder, ec);
    // Written with replacement allowed, unlike export and first creation.
    return WriteSiteKeyFile(SiteKeyFileOf(data_folder), *read.key, error, true);
}

bool ExportSiteKey(const std::filesystem::path& data_folder, const std::filesystem::path& target,
                   std::string& error) {
    const SiteKeyFileResult read = ReadSiteKeyFile(SiteKeyFileOf(data_folder));
    if (!read.key) {
        error = read.error.empty() ? "this console has no site key yet (it is made when the "
                                     "console first starts on its data folder)"
                                   : read.error;
        return false;
    }
    return WriteSiteKeyFile(target, *read.key, error, false);
}

} // namespace glx
