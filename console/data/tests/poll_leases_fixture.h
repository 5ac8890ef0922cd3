#pragma once

#include "console/data/poll_leases.h"
#include "console/data/tests/store_fixture.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <set>

namespace glx::testing {

// A store with 24 PCs, and engines whose time the test moves: Advance(ms) moves the store server's
// clock and every engine's clock alike (real time passes for both as well). An engine's clock may
// be set off from the others by a skew, as on a machine whose clock is wrong.
class PollLeasesFixture : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        UseStore();
        CreateCurrent();
        for (int i = 0; i < 24; ++i) {
            Exec(QStringLiteral("INSERT INTO COMPUTERS (COMPUTER, DAY1SCHEMEID, DAY2SCHEMEID, "
                                "DAY3SCHEMEID, DAY4SCHEMEID, DAY5SCHEMEID, DAY6SCHEMEID, "
                                "DAY7SCHEMEID) VALUES (?, -1, -1, -1, -1, -1, -1, -1)"),
                 {QStringLiteral("PC%1").arg(i)});
        }
        for (const auto& row : Rows(QStringLiteral("SELECT ID FROM COMPUTERS"))) {
            pcs_.push_back({row[0].toLongLong(), 1});
        }
    }
    // Points params_ at the store the test runs on (the in-process file by default).
    virtual void UseStore() {}

    std::unique_ptr<TPollLeases> Engine(const std::string& id, const char* shard,
                                        std::int64_t lease_ms, std::int64_t skew_ms = 0) {
        auto leases = std::make_unique<TPollLeases>(
            params_, id, *TPollShard::Parse(shard), lease_ms,
            [this, skew_ms] { return SteadyMs() + advanced_.load() + skew_ms; });
        leases->ServerClockShiftForTesting = [this] { return advanced_.load() + server_jump_; };
        return leases;
    }
    void Advance(std::int64_t ms) { advanced_ += ms; }
    // The server's clock alone moves (set by hand, or a daylight-saving change).
    void JumpServerClock(std::int64_t ms) { server_jump_ += ms; }

    std::set<qint64> Held(const TPollLeases& leases) const {
        std::set<qint64> held;
        for (const auto& pc : pcs_) {
            if (leases.Holds(pc.PcId)) {
                held.insert(pc.PcId);
            }
        }
        return held;
    }
    std::set<qint64> ShareOf(int index, int count) const {
        std::set<qint64> share;
        for (const auto& pc : pcs_) {
            if (TPollShard::PartOf(pc.PcId, count) == index) {
                share.insert(pc.PcId);
            }
        }
        return share;
    }
    // PCs that more than one of the engines may contact now.
    static std::set<qint64> HeldTwice(const std::vector<std::set<qint64>>& held) {
        std::set<qint64> seen;
        std::set<qint64> twice;
        for (const auto& set : held) {
            for (const qint64 id : set) {
                if (!seen.insert(id).second) {
                    twice.insert(id);
                }
            }
        }
        return twice;
    }

    std::vector<TPollLeases::TCandidate> pcs_;

private:
    static std::int64_t SteadyMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::atomic<std::int64_t> advanced_{0};
    std::atomic<std::int64_t> server_jump_{0};
};

} // namespace glx::testing
