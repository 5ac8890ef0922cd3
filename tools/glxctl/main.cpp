#include "console/engine/secret_store.h"
#include "tools/glxctl/command_context.h"
#include "tools/glxctl/engine_commands.h"
#include "tools/glxctl/events_commands.h"
#include "tools/glxctl/report_commands.h"
#include "tools/glxctl/scan_commands.h"
#include "tools/glxctl/site_key_commands.h"
#include "tools/glxctl/store_commands.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

// Reports drawn as PDF or exported from their printed layout need fonts, so those runs get a
// graphical application on the offscreen platform: no display is needed.
bool RendersReports(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"--pdf", "--text-export", "--csv-export"}) {
            const std::size_t length = std::strlen(option);
            if (std::strncmp(argv[i], option, length) == 0 &&
                (argv[i][length] == '\0' || argv[i][length] == '=')) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // The console's passwords pass through this process: no core file may hold them.
    glx::DisableCoreDumps();
    std::unique_ptr<QCoreApplication> application;
    if (RendersReports(argc, argv)) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    glx::glxctl::CommandContext context{std::cout, std::cerr};

    CLI::App app{"glxctl: the Greenlatch console without windows"};
    app.require_subcommand(1);
    glx::glxctl::AddStoreCommands(app, context);
    glx::glxctl::AddEngineCommands(app, context);
    glx::glxctl::AddConversionConfigOptions(*app.get_subcommand("config"), context);
    glx::glxctl::AddSiteKeyConfigOptions(*app.get_subcommand("config"), context);
    glx::glxctl::AddReportCommands(app, context);
    glx::glxctl::AddScanCommands(app, context);
    glx::glxctl::AddEventsCommands(app, context);

    // Like CLI11_PARSE, and a command that stopped with a run-time error leaves its own code.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Error& error) {
        return app.exit(error);
    }
    return context.exit_code;
}
