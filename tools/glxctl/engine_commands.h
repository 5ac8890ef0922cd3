#pragma once

#include "shared/model/clock.h"
#include "tools/glxctl/command_context.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <utility>

namespace glx {
class TManagerEngine;
class RemoteAdministration;
} // namespace glx

namespace glx::glxctl {

// What every engine subcommand needs: the store and the console's folders.
struct EngineOptions {
    std::string store;
    std::string host;
    int port = 3050;
    std::string password_file;
    std::string data_folder;
    std::string program_folder;
    int comms_port = 0;
    std::string fleet_root;
    // The poll: PCs off this machine may be identified through the real network's administration
    // (Config.ini [Poll] "Identify"; `identify` overrides it for the run when not empty).
    bool network_identify = false;
    std::string identify;
};

// The options of EngineOptions on a subcommand.
void AddEngineOptions(CLI::App& command, EngineOptions& options);

// A subcommand of `parent` with the engine's options that runs `run` and leaves its exit code in
// the context. The options live as long as the command line; both are returned for the
// subcommand's own options.
template <typename Options>
std::pair<CLI::App*, std::shared_ptr<Options>>
AddEngineCommand(CLI::App& parent, const std::string& name, const std::string& description,
                 int (*run)(const Options&, CommandContext&), CommandContext& context) {
    auto options = std::make_shared<Options>();
    CLI::App* command = parent.add_subcommand(name, description);
    AddEngineOptions(*command, *options);
    command->callback([options, run, &context] { context.exit_code = run(*options, context); });
    return {command, options};
}
// The engine, opened as the console opens it at start. Null (and a message) on failure. With
// `network`, PCs are administered on the real network when no simulated fleet is named, as the
// console's domain account; the backend is left in `*network`.
std::unique_ptr<TManagerEngine>
OpenEngine(const EngineOptions& options, const Clock& clock, CommandContext& context,
           std::shared_ptr<RemoteAdministration>* network = nullptr);

// Adds the engine's subcommands: "config", "pc add|list|remove-client", "scheme create|assign|
// list", "poll" and "wake".
void AddEngineCommands(CLI::App& app, CommandContext& context);

} // namespace glx::glxctl
