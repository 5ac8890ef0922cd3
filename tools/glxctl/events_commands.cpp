/*
 * Implements "events import", which stores in this store the power events that another engine of
 * the same store kept in its own folder. RunImport opens that folder first, then the engine with
 * the shared engine options. It then hands the kept file for each PC ID to the matching TComputer,
 * which imports it and returns a message. A file whose ID matches no PC, or whose import fails, is
 * counted and left in place, and any such file makes the exit code 1.
 */
#include "tools/glxctl/events_commands.h"

#include "console/data/computer.h"
#include "console/data/event_spool.h"
#include "console/engine/manager_engine.h"
#include "shared/model/clock.h"
#include "tools/glxctl/engine_commands.h"

#include <ostream>
#include <string>

namespace glx::glxctl {

namespace {

// The shared engine options plus the folder named by --from, which the option marks as required.
struct ImportOptions : EngineOptions {
    std::string from;
};

// Linear scan of the engine's computer list that skips null entries. The first PC with a matching
// ID wins, and the result is null when none matches.
TComputer* FindById(TManagerEngine& engine, qint64 id) {
    TComputerList& list = engine.Computers();
    for (std::size_t i = 0; i < list.Count(); ++i) {
        if (TComputer* pc = list.Item(i); pc != nullptr && pc->ID() == id) {
            return pc;
        }
    }
    return nullptr;
}

int RunImport(const ImportOptions& options, CommandContext& context) {
    // The folder is judged before anything in it is read: the same rule as the engine's own.
    TEventSpool from(options.from);
    if (std::string why; !from.Open(false, &why)) {
        context.err << "glxctl: " << why << '\n';
        return 1;
    }
    SystemClock clock;
    auto engine = OpenEngine(options, clock, context);
    if (!engine) {
        return 1;
    }
    // Example: with three kept files, one naming an unknown ID and one failing to import, imported
    // ends at 1 and failed at 2. The summary reads "1 file(s) of kept Power Events stored, 2 left
    // in place" and the exit code is 1.
    int failed = 0;
    std::size_t imported = 0;
    for (const qint64 id : from.KeptPcIDs()) {
        TComputer* pc = FindById(*engine, id);
        if (pc == nullptr) {
            context.err << "glxctl: " << TEventSpool::FileName(id) << ": no PC with ID " << id
                        << " in this store; the file stays\n";
            ++failed;
            continue;
        }
        QString message;
        const bool ok = pc->ImportKeptEvents(from, message);
        (ok ? context.out : context.err)
            << (ok ? "" : "glxctl: ") << pc->ComputerName().toStdString() << ": "
            << message.toStdString() << '\n';
        if (ok) {
            ++imported;
        } else {
            ++failed;
        }
    }
    context.out << imported << " file(s) of kept Power Events stored"
                << (failed > 0 ? ", " + std::to_string(failed) + " left in place" : "") << '\n';
    return failed > 0 ? 1 : 0;
}

} // namespace

void AddEventsCommands(CLI::App& app, CommandContext& context) {
    CLI::App* events = app.add_subcommand("events", "power events kept outside the store");
    // With exactly one subcommand required, "events" on its own is a parse error.
    events->require_subcommand(1);
    auto [import, options] = AddEngineCommand(
        *events, "import",
        "store the power events another engine of this store kept in its folder (it stopped and "
        "does not come back), each once, and remove its files",
        RunImport, context);
    import
        ->add_option("--from", options->from,
                     "that engine's folder of kept events (beside an embedded store: "
                     "<store>-unstored-events; with a server: <data folder>/unstored-events)")
        ->required();
}

} // namespace glx::glxctl
