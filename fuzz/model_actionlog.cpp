// Fuzzes the action log reader, and the writer on what it read.
#include "shared/model/action_log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    glx::TActionLogReader reader;
    reader.LoadFromStream(bytes);
    if (reader.Count() > 0 &&
        reader.Count() != (size - glx::kActionLogHeaderSize) / glx::kActionLogRecordSize) {
        std::abort();
    }
    if (reader.IsValid() && (size - glx::kActionLogHeaderSize) % glx::kActionLogRecordSize != 0) {
        std::abort();
    }

    // Replaying the records through the writer and reading the result gives one record per
    // action that is not a wake.
    glx::TActionLogStreamWriter writer;
    std::size_t appended = 0;
    for (const auto& action : reader.Actions()) {
        writer.WriteAction(action.ActionCode, action.StartTime);
        appended += action.ActionCode != glx::kActionWokenUp;
        if (action.HasEndTime()) {
            writer.WriteAction(glx::kActionWokenUp, action.EndTime);
        }
        (void)glx::ActionCodeText(action.ActionCode);
        (void)action.Duration();
    }
    glx::TActionLogReader replayed;
    replayed.LoadFromStream(writer.Stream());
    if (replayed.Count() != appended || (!writer.Stream().empty() && !replayed.IsValid())) {
        std::abort();
    }
    return 0;
}
