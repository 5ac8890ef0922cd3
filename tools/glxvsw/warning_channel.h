#pragma once

// The warning program's side of the local warning channel, without any transport: what it sends,
// how it reads the client service's replies, and the rules every build of the warning program
// shares (its command line, the port, the idle time it reports, the warning text). The Qt program
// and the Windows program feed it the bytes their sockets receive and write what it composes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace glx {

// What a received reply meant to the warning program.
struct WarningChannelEvent {
    enum class Kind {
        Greeted,    // the service's greeting: the conversation may start
        ResetIdle,  // the service asked to start the idle count again ("OK: RESET")
        Status,     // the status line of the next task (`text`)
        WarningDue, // a shutdown warning is to be shown: `seconds` left
    };
    WarningChannelEvent(Kind event_kind, int event_seconds = 0, std::string event_text = {})
        : kind(event_kind), seconds(event_seconds), text(std::move(event_text)) {}

    Kind kind;
    int seconds = 0;
    std::string text;

    bool operator==(const WarningChannelEvent&) const = default;
};

// What the warning program does with each kind of event; a missing handler ignores the event.
struct WarningChannelHandlers {
    std::function<void()> greeted;
    std::function<void()> reset_idle;
    std::function<void(const std::string& line)> status;
    std::function<void(int seconds)> warning_due;
};

// Hands the events to their handlers in order. Stops early when `go_on` (when given) turns false,
// for instance because a handler dropped the connection.
void DispatchWarningEvents(const std::vector<WarningChannelEvent>& events,
                           const WarningChannelHandlers& handlers,
                           const std::function<bool()>& go_on = {});

// One connection's conversation. Requests are written in rounds ("IAMHERE", "IDLETIME:n",
// "SHUTDOWN-STATUS"), the first round of a connection led by the launch token ("TOKEN:" and the
// token) when the program was given one; each reply line is matched to the request still waiting
// for it, in order.
class TWarningConversation {
public:
    // The token the client service started this program with (see WarningLaunchToken); empty:
    // none, the service then ignores the program's reports.
    void SetToken(std::string token) { token_ = std::move(token); }

    // Replies still due after which the service counts as not answering (start over).
    static constexpr std::size_t kMaxPendingReplies = 16;
    // Longest reply line accepted; the service's replies are short.
    static constexpr std::size_t kMaxReplyBytes = 1024;

    // A new connection: no greeting yet, nothing due, nothing buffered.
    void Restart();
    // The bytes received, in any fragments. Returns what the complete lines meant. A line longer
    // than kMaxReplyBytes breaks the conversation (Broken()): the connection is to be dropped.
    std::vector<WarningChannelEvent> Receive(std::string_view bytes);
    // The bytes of one round of requests; empty before the greeting. `idle_seconds` is the idle
    // time to report, nothing when it cannot be measured (see IdleTimeToReport).
    std::string Round(std::optional<int> idle_seconds);

    bool Greeted() const { return greeted_; }
    bool Broken() const { return broken_; }
    // The service has let too many replies wait: the connection is to be started again.
    bool Stalled() const { return pending_.size() > kMaxPendingReplies; }

private:
    void Queue(std::string& out, const std::string& request, int replies);
    void HandleReply(const std::string& request, std::string_view reply,
                     std::vector<WarningChannelEvent>& events);

    std::string token_;
    bool token_sent_ = false;
    bool greeted_ = false;
    bool broken_ = false;
    std::string buffer_;
    // The request each reply line still due belongs to, one entry per line.
    std::deque<std::string> pending_;
};

// The idle seconds reported when the user's idle time cannot be measured: zero, as if the user
// had just used the PC. The service's idle gate then never lets a task with an idle demand run on
// the warning program's word.
int IdleTimeToReport(std::optional<int> measured);

// The idle time as the warning program reports it: the session's idle time, but never more than
// the time since the service last asked to start the count again.
class IdleReportCounter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    void Reset(TimePoint now) { reset_at_ = now; }
    std::optional<int> Report(std::optional<int> measured, TimePoint now) const;

private:
    std::optional<TimePoint> reset_at_;
};

// Milliseconds between two readings of a 32-bit millisecond tick counter that wraps (about every
// 49.7 days), as whole seconds.
int SecondsBetweenTicks(std::uint32_t earlier, std::uint32_t later);

// The shutdown warning's text for the seconds left (whole minutes, rounded up).
std::string WarningText(int seconds_left);

// The environment variable in which the client service hands the program it starts its token.
// The program removes it from its environment once read, so that nothing it starts inherits it.
inline constexpr const char* kVswTokenVariable = "GLXVSW_TOKEN";

// The warning program's command line.
struct WarningProgramOptions {
    bool terminate = false; // "/TERMINATE": end the running instance
    int port = 0;           // "--port N"; 0 when not given or not a port
};
WarningProgramOptions ParseWarningProgramArguments(const std::vector<std::string>& arguments);

// The port to connect to: the command line's, else "Comms2ndPort" of [Settings] in the client's
// GLXCli.INI in `program_folder` (the warning program lies beside the client), else 6940.
int WarningChannelPort(const WarningProgramOptions& options,
                       const std::filesystem::path& program_folder);

} // namespace glx
