/*
 * Turns the warning program's side of the channel into string work with no socket. Round writes
 * request lines and records in pending_ how many reply lines each expects. Receive splits the
 * incoming bytes into lines and pairs each line after the greeting with the oldest pending
 * request. HandleReply turns each pair into events, which DispatchWarningEvents passes to the
 * handlers. Restart must run for every new connection, so that no greeting, pending request or
 * partial line carries over. The free functions hold the shared rules for the command line, the
 * port, the reported idle time, tick differences and the warning text.
 */
#include "tools/glxvsw/warning_channel.h"

#include "shared/model/ini_document.h"
#include "shared/protocol/framing.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace glx {

namespace {

// Used when neither the command line nor GLXCli.INI yields a value that passes IsPort.
constexpr int kDefaultWarningPort = 6940;

// A whole decimal integer (optional minus sign), nothing else.
std::optional<int> WholeNumber(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Returns a view into the caller's storage, so that text must outlive the result.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// Rejects 0, negatives and anything above 65535, such as 70000.
bool IsPort(int value) {
    return value > 0 && value <= 65535;
}

} // namespace

void DispatchWarningEvents(const std::vector<WarningChannelEvent>& events,
                           const WarningChannelHandlers& handlers,
                           const std::function<bool()>& go_on) {
    for (const WarningChannelEvent& event : events) {
        // Checked before every event, the first included, so a handler that drops the connection
        // keeps the rest of the batch from being handled.
        if (go_on && !go_on()) {
            return;
        }
        switch (event.kind) {
        case WarningChannelEvent::Kind::Greeted:
            if (handlers.greeted) {
                handlers.greeted();
            }
            break;
        case WarningChannelEvent::Kind::ResetIdle:
            if (handlers.reset_idle) {
                handlers.reset_idle();
            }
            break;
        case WarningChannelEvent::Kind::Status:
            if (handlers.status) {
                handlers.status(event.text);
            }
            break;
        case WarningChannelEvent::Kind::WarningDue:
            if (handlers.warning_due) {
                handlers.warning_due(event.seconds);
            }
            break;
        }
    }
}

// token_ is kept, but token_sent_ is cleared, so the token leads the first round of the next
// connection as well.
void TWarningConversation::Restart() {
    token_sent_ = false;
    greeted_ = false;
    broken_ = false;
    buffer_.clear();
    pending_.clear();
}

std::vector<WarningChannelEvent> TWarningConversation::Receive(std::string_view bytes) {
    std::vector<WarningChannelEvent> events;
    if (broken_) {
        return events;
    }
    buffer_.append(bytes);
    std::size_t offset = 0;
    for (;;) {
        // Each pass parses from offset, the start of the still unread part of the buffer; lines
        // are capped at kMaxReplyBytes.
        const auto line = ParseLine(std::string_view(buffer_).substr(offset), kMaxReplyBytes);
        if (line.status == ParseStatus::NeedMore) {
            break;
        }
        if (line.status == ParseStatus::Bad) {
            // The conversation stays broken until Restart: later Receive and Round calls return
            // nothing.
            broken_ = true;
            buffer_.clear();
            return events;
        }
        offset += line.consumed;
        const std::string_view reply = Trimmed(line.value);
        // Whatever the first line says counts as the greeting; its text is not checked.
        if (!greeted_) {
            greeted_ = true; // the first line is the service's greeting
            events.push_back({WarningChannelEvent::Kind::Greeted});
            continue;
        }
        // A line that arrives while nothing is pending is dropped and consumes no request.
        if (pending_.empty()) {
            continue; // nothing was asked: not a reply of ours
        }
        // Reply lines pair with requests strictly in the order they were queued.
        const std::string request = std::move(pending_.front());
        pending_.pop_front();
        HandleReply(request, reply, events);
    }
    // Only the consumed lines are erased, so a trailing partial line waits here for its remaining
    // bytes.
    buffer_.erase(0, offset);
    return events;
}

void TWarningConversation::HandleReply(const std::string& request, std::string_view reply,
                                       std::vector<WarningChannelEvent>& events) {
    // Replies to TOKEN and IAMHERE fall through with no event, and any IDLETIME reply other than
    // "OK: RESET" is ignored.
    if (request.starts_with("IDLETIME:")) {
        if (reply == "OK: RESET") {
            events.push_back({WarningChannelEvent::Kind::ResetIdle});
        }
    } else if (request == "SHUTDOWN-STATUS") {
        events.push_back({WarningChannelEvent::Kind::Status, 0, std::string(reply)});
    } else if (request == "SHUTDOWN-STATUS#1") {
        // The warning line "a,s": a is the seconds left when a warning is to be shown, else -1.
        const auto comma = reply.find(',');
        if (comma == std::string_view::npos) {
            return;
        }
        // For example, "300, 900" gives WarningDue(300), while "-1,900" gives nothing. Both
        // numbers must parse, although only the first is used.
        const auto shown = WholeNumber(Trimmed(reply.substr(0, comma)));
        const auto left = WholeNumber(Trimmed(reply.substr(comma + 1)));
        if (shown && left && *shown >= 0) {
            events.push_back({WarningChannelEvent::Kind::WarningDue, *shown});
        }
    }
}

// Only the request itself is written. The "#1", "#2" names exist only in pending_, so that
// HandleReply can tell the further lines apart. For example, SHUTDOWN-STATUS with 2 replies queues
// "SHUTDOWN-STATUS" and "SHUTDOWN-STATUS#1".
void TWarningConversation::Queue(std::string& out, const std::string& request, int replies) {
    AppendLine(out, request);
    pending_.push_back(request);
    for (int i = 1; i < replies; ++i) {
        pending_.push_back(request + "#" + std::to_string(i)); // the further reply lines
    }
}

// Each round queues four reply lines, or five in a connection's first round when a token is set.
std::string TWarningConversation::Round(std::optional<int> idle_seconds) {
    std::string out;
    if (!greeted_ || broken_) {
        return out;
    }
    if (!token_.empty() && !token_sent_) {
        token_sent_ = true;
        Queue(out, "TOKEN:" + token_, 1); // answered "OK"; a wrong one closes the connection
    }
    Queue(out, "IAMHERE", 1);
    Queue(out, "IDLETIME:" + std::to_string(IdleTimeToReport(idle_seconds)), 1);
    Queue(out, "SHUTDOWN-STATUS", 2);
    return out;
}

// nothing → 0, -5 → 0, 42 → 42.
int IdleTimeToReport(std::optional<int> measured) {
    return measured && *measured > 0 ? *measured : 0;
}

// A missing measurement stays missing, and before any Reset the measurement is returned unchanged.
// Example: measured 600 with a reset 40 s ago gives 40, while measured 10 gives 10. The lower
// clamp of 0 only guards against a negative difference.
std::optional<int> IdleReportCounter::Report(std::optional<int> measured, TimePoint now) const {
    if (!measured) {
        return std::nullopt;
    }
    if (!reset_at_) {
        return measured;
    }
    const auto since_reset =
        std::chrono::duration_cast<std::chrono::seconds>(now - *reset_at_).count();
    return static_cast<int>(std::clamp<long long>(since_reset, 0, *measured));
}

// Example: earlier 4294966296 (2^32 − 1000) and later 2000 give 3000 ms, so 3. Two or more wraps
// cannot be told apart.
int SecondsBetweenTicks(std::uint32_t earlier, std::uint32_t later) {
    // Unsigned subtraction gives the right distance across one wrap of the counter.
    return static_cast<int>(static_cast<std::uint32_t>(later - earlier) / 1000u);
}

std::string WarningText(int seconds_left) {
    // Rounds up: 61 s gives 2 "minutes", 60 gives 1 "minute", and 0 or a negative value gives 0
    // "minutes".
    const int minutes = (std::max(seconds_left, 0) + 59) / 60;
    return "This computer will be powered down in " + std::to_string(minutes) +
           (minutes == 1 ? " minute" : " minutes") + " unless it is in use.";
}

WarningProgramOptions ParseWarningProgramArguments(const std::vector<std::string>& arguments) {
    WarningProgramOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // "/TERMINATE" matches in any case, but "--port" must match exactly.
        if (EqualsIgnoringCase(argument, "/TERMINATE")) {
            options.terminate = true;
        } else if (argument == "--port" && i + 1 < arguments.size()) {
            const auto port = WholeNumber(arguments[++i]);
            // "--port 70000" and "--port abc" both leave 0, so WarningChannelPort falls back to
            // GLXCli.INI.
            options.port = port && IsPort(*port) ? *port : 0;
        }
    }
    return options;
}

int WarningChannelPort(const WarningProgramOptions& options,
                       const std::filesystem::path& program_folder) {
    if (IsPort(options.port)) {
        return options.port;
    }
    IniDocument ini;
    ini.LoadFromFile(program_folder / "GLXCli.INI");
    // A Comms2ndPort of 0 or 70000 fails IsPort and gives 6940, exactly as a missing entry does.
    const int port = ini.ReadInteger("Settings", "Comms2ndPort", kDefaultWarningPort);
    return IsPort(port) ? port : kDefaultWarningPort;
}

} // namespace glx
