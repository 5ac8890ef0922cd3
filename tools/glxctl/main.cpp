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
    glx::glxctl::AddReportCommands(app, context);
    glx::glxctl::AddScanCommands(app, context);

    CLI11_PARSE(app, argc, argv);
    return context.exit_code;
}
