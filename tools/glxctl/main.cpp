#include "tools/glxctl/command_context.h"
#include "tools/glxctl/engine_commands.h"
#include "tools/glxctl/report_commands.h"
#include "tools/glxctl/scan_commands.h"
#include "tools/glxctl/store_commands.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <iostream>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    glx::glxctl::CommandContext context{std::cout, std::cerr};

    CLI::App app{"glxctl: the Greenlatch console without windows"};
    app.require_subcommand(1);
    glx::glxctl::AddStoreCommands(app, context);
    glx::glxctl::AddEngineCommands(app, context);
    glx::glxctl::AddConversionConfigOptions(*app.get_subcommand("config"), context);
    glx::glxctl::AddReportCommands(app, context);
    glx::glxctl::AddScanCommands(app, context);

    // Like CLI11_PARSE, and a command that stopped with a run-time error leaves its own code.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Error& error) {
        return app.exit(error);
    }
    return context.exit_code;
}
