#pragma once

#include "console/discovery/address_rules.h"
#include "console/engine/local_services.h"

#include <cstdint>
#include <string>

namespace glx {
class TConsoleSettings;
class TPowerSchemes;
} // namespace glx

namespace glx::ui::wizard {

// The wizard's pages in the order they are stacked.
enum class Page { Welcome = 0, Network = 1, Server = 2, LocalClient = 3, Regularity = 4 };

// What the pages hold that the page flow depends on.
struct FlowInput {
    bool networked = true;
    TScanStyle style = TScanStyle::Directory;
    std::string root; // the directory root box
    std::string from; // the "From" address editor, dotted
    std::string to;   // the "To" address editor, dotted
};

// The buttons of a page: whether Back and Next can be pressed, and whether Next carries Finish.
struct Buttons {
    bool back = false;
    bool next = true;
    bool finish = false;
    friend bool operator==(const Buttons&, const Buttons&) = default;
};
Buttons ButtonsFor(Page page, const FlowInput& input);

// Where Next leads: the page shown afterwards (the same page when refused, with the message and
// the control that gets the focus), and which service status to refresh first.
struct NextStep {
    Page page = Page::Welcome;
    std::string message;
    TFindPCsFocus focus = TFindPCsFocus::None;
    bool refresh_server = false;
    bool refresh_local = false;
    bool finish = false; // Next carried Finish: save and close
};
// `server_status` is the server service's status when Next is pressed on the server page.
NextStep Next(Page page, const FlowInput& input, ServiceStateCode server_status);

// Where Back leads (the same page on the first two pages) and whether the server status is
// refreshed first.
struct BackStep {
    Page page = Page::Welcome;
    bool refresh_server = false;
};
BackStep Back(Page page);

// The text of a service's status label for its current state.
const char* StatusLabel(TServiceCurrentState state);
// A service's page button uninstalls while the service is running, else installs.
bool ButtonUninstalls(TServiceCurrentState state);

// What Finish takes from the pages.
struct FinishInput {
    bool networked = true;
    bool auto_install = true;
    TScanStyle style = TScanStyle::Directory;
    std::string root;
    std::string from;
    std::string to;
    std::uint16_t network_port = 6960; // the client port of the "Configure Client" page
    std::uint16_t local_port = 6960;   // the client port of the local client page
    std::int32_t server_port = 6980;
    std::string local_computer_name;
};
// Puts the pages' values into the settings as Finish saves them.
void ApplyFinish(TConsoleSettings& settings, const FinishInput& input);

// The sample scheme's name and description.
inline constexpr const char* kSampleSchemeName = "9am - 5pm";
inline constexpr const char* kSampleSchemeDescription =
    "Sample Power Scheme.  Turn on before 9, Turn off after 5";

// When the store holds no scheme and none was made before, sets InitialSchemeCreated and adds the
// sample scheme to `pending` (kept in memory until Finish): a wake task at 08:55 and a shutdown
// task at 17:00 after 10 idle minutes, repeated. True when it was added.
bool AddSampleScheme(const TPowerSchemes& store, TPowerSchemes& pending,
                     TConsoleSettings& settings);

} // namespace glx::ui::wizard
