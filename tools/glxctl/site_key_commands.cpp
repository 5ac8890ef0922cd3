/*
 * Adds the site key options to "config" and carries them out as soon as the command line is
 * parsed. RunSiteKeyOptions takes the data folder from the --data option of "config", or else the
 * default folder. It imports first, then exports, and stops at the first error. A failure sets the
 * exit code and throws CLI::RuntimeError, so the rest of "config" never runs.
 */
#include "tools/glxctl/site_key_commands.h"

#include "console/engine/console_settings.h"
#include "console/engine/site_secret.h"

#include <memory>
#include <ostream>
#include <string>

namespace glx::glxctl {

namespace {

struct SiteKeyOptions {
    std::string import_from;
    std::string export_to;
};

// Giving neither option is the common case and does nothing, so no data folder is needed then.
int RunSiteKeyOptions(const SiteKeyOptions& options, const CLI::App& config,
                      CommandContext& context) {
    if (options.import_from.empty() && options.export_to.empty()) {
        return 0;
    }
    // --data belongs to "config" itself and is read through config. When it is empty, the default
    // folder is used, and if there is none, why gives the reason and the message asks for --data.
    std::filesystem::path data = config.get_option("--data")->as<std::string>();
    if (data.empty()) {
        std::string why;
        const auto folder = TConsoleFolders::DefaultDataFolder(&why);
        if (!folder) {
            context.err << "glxctl: " << why << " with --data\n";
            return 1;
        }
        data = *folder;
    }
    std::string error;
    // When both options are given, the import runs first, so the key just imported is the one that
    // gets exported.
    if (!options.import_from.empty()) {
        if (!ImportSiteKey(data, options.import_from, error)) {
            context.err << "glxctl: " << error << '\n';
            return 1;
        }
        context.out << "Site key imported into " << SiteKeyFileOf(data).string() << '\n';
    }
    if (!options.export_to.empty()) {
        if (!ExportSiteKey(data, options.export_to, error)) {
            context.err << "glxctl: " << error << '\n';
            return 1;
        }
        context.out << "Site key copied to " << options.export_to
                    << " (owner-only; move it to the other console and delete it here)\n";
    }
    return 0;
}

} // namespace

void AddSiteKeyConfigOptions(CLI::App& config, CommandContext& context) {
    auto options = std::make_shared<SiteKeyOptions>();
    // An option group of its own: its callback runs before those of "config" itself.
    CLI::Option_group* group = config.add_option_group("Site key");
    group->add_option("--site-key-file", options->import_from,
                      "take the site key of another console of this site from this file (owner-"
                      "only; made there with --export-site-key), so both command the same PCs");
    group->add_option("--export-site-key", options->export_to,
                      "copy this console's site key to a new owner-only file, for a second "
                      "console of the site");
    // Runs once the command line is parsed, before the settings are saved: the engine that
    // "config" starts then finds the imported key.
    group->parse_complete_callback([options, &config, &context] {
        if (const int code = RunSiteKeyOptions(*options, config, context); code != 0) {
            context.exit_code = code;
            // The code is stored first and then the throw stops CLI11's processing, so the
            // callback of "config" that saves the settings does not run after a failed import or
            // export.
            throw CLI::RuntimeError(code);
        }
    });
}

} // namespace glx::glxctl
