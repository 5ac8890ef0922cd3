/*
 * Keeps the wizard's page flow and its Finish and first-run rules as plain functions over page
 * values. ButtonsFor and Next decide from a FlowInput which buttons are enabled and where Next
 * leads, and Back decides where Back leads. ApplyFinish copies a FinishInput into the console
 * settings. AddSampleScheme seeds the pending schemes once.
 */
#include "console/ui/wizard/wizard_rules.h"

#include "console/engine/console_settings.h"
#include "shared/model/power_scheme.h"
#include "shared/model/scheme_task.h"

namespace glx::ui::wizard {

namespace {

// Copies only the search fields, so the find-PCs checks judge exactly what the network page holds.
TFindPCsInput ScanInput(const FlowInput& input) {
    TFindPCsInput scan;
    scan.style = input.style;
    scan.root = input.root;
    scan.from = input.from;
    scan.to = input.to;
    return scan;
}

} // namespace

Buttons ButtonsFor(Page page, const FlowInput& input) {
    Buttons buttons;
    buttons.back = page == Page::Server || page == Page::LocalClient || page == Page::Regularity;
    buttons.finish = page == Page::LocalClient || page == Page::Regularity;
    // In stand-alone mode the search choices do not matter.
    buttons.next = page != Page::Network || !input.networked || FindEnabled(ScanInput(input));
    return buttons;
}

NextStep Next(Page page, const FlowInput& input, ServiceStateCode server_status) {
    NextStep step;
    step.page = page;
    switch (page) {
    case Page::Welcome:
        step.page = Page::Network;
        break;
    case Page::Network:
        // Stand-alone mode skips the server page and goes straight to the local client page, whose
        // status is refreshed first.
        if (!input.networked) {
            step.refresh_local = true;
            step.page = Page::LocalClient;
            break;
        }
        step.refresh_server = true;
        // On refusal step.page stays Network, and the check's message and focus control are passed
        // on.
        if (const TFindPCsCheck check = CheckFindPCs(ScanInput(input)); !check.accepted) {
            step.message = check.message;
            step.focus = check.focus;
        } else {
            step.page = Page::Server;
        }
        break;
    case Page::Server:
        // When the server is running but the mode is stand-alone, the page stays unchanged with no
        // message.
        if (server_status != ServiceStateCode::Running) {
            step.message = "The Greenlatch Server is not running.";
        } else if (input.networked) {
            step.page = Page::Regularity;
        }
        break;
    case Page::LocalClient:
    case Page::Regularity:
        step.finish = true;
        break;
    }
    return step;
}

BackStep Back(Page page) {
    switch (page) {
    case Page::Server:
    case Page::LocalClient:
        return {Page::Network, false};
    case Page::Regularity:
        // Returning to the server page asks for its status to be refreshed before it is shown.
        return {Page::Server, true};
    default:
        return {page, false};
    }
}

const char* StatusLabel(TServiceCurrentState state) {
    switch (state) {
    case TServiceCurrentState::Stopped:
    case TServiceCurrentState::Paused:
        return "Installed";
    case TServiceCurrentState::Running:
        return "Started";
    default:
        return "Unknown";
    }
}

bool ButtonUninstalls(TServiceCurrentState state) {
    return state == TServiceCurrentState::Running;
}

void ApplyFinish(TConsoleSettings& settings, const FinishInput& input) {
    settings.AutoInstall = input.auto_install;
    settings.Networked = input.networked;
    // Each mode saves its own page's port: networked false with local_port 7000 gives CommsPort
    // 7000.
    settings.CommsPort = input.networked ? input.network_port : input.local_port;
    settings.ServerPort = input.server_port;
    settings.ServerHost = input.local_computer_name;
    settings.DomainName = input.root;
    settings.CheckFrequency = 1;
    // The style codes are Directory 0, Range 1 and Neighbourhood 2. IPStart and IPEnd are written
    // only for Range, so other styles keep their previous values.
    switch (input.style) {
    case TScanStyle::Directory:
        settings.NetworkScanStyle = 0;
        break;
    case TScanStyle::Neighbourhood:
        settings.NetworkScanStyle = 2;
        break;
    case TScanStyle::Range:
        settings.NetworkScanStyle = 1;
        settings.IPStart = input.from;
        settings.IPEnd = input.to;
        break;
    }
}

bool AddSampleScheme(const TPowerSchemes& store, TPowerSchemes& pending,
                     TConsoleSettings& settings) {
    if (store.Count() != 0 || settings.InitialSchemeCreated) {
        return false;
    }
    // The flag is set before the duplicate check, so a sample already pending still counts as
    // created and is never offered again.
    settings.InitialSchemeCreated = true;
    if (pending.Exists(kSampleSchemeName, kSampleSchemeDescription)) {
        return false;
    }
    auto scheme = pending.NewScheme();
    scheme->SetName(kSampleSchemeName);
    scheme->SetDescription(kSampleSchemeDescription);
    TSchemeTask* wake = scheme->Tasks().Add();
    wake->SetTaskType(kTaskWake);
    // Offsets count minutes from midnight: 8*60+55 = 535 is 08:55, and 17*60 = 1020 is 17:00.
    wake->SetOffset(8 * 60 + 55);
    TSchemeTask* shutdown = scheme->Tasks().Add();
    shutdown->SetTaskType(kTaskShutdown);
    shutdown->SetOffset(17 * 60);
    shutdown->SetIdle(10);
    shutdown->SetRepeat(true);
    pending.AddCopy(*scheme, kSampleSchemeName);
    return true;
}

} // namespace glx::ui::wizard
