// Engines sharing a store on the private Firebird server of the CTest fixture: the leases' times
// come from the server's clock whatever the engines' clocks say, and an engine that comes back
// gets its share back.
#include "console/data/tests/poll_leases_fixture.h"

#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace glx {
namespace {

QString ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// Engines renewing once a poll period, each at its own phase within the period, on a clock that
// moves a quarter period at a time.
class PollLeasesServerTest : public testing::PollLeasesFixture {
protected:
    static constexpr std::int64_t kLease = 3000;
    static constexpr std::int64_t kPeriod = 1000;
    static constexpr std::int64_t kTick = 250;
    static constexpr int kTicksPerPeriod = static_cast<int>(kPeriod / kTick);

    void UseStore() override {
        const QString dir = QStringLiteral(GLX_TEST_FIREBIRD_SERVER_DIR);
        params_.hostName = QStringLiteral("127.0.0.1");
        params_.port = ReadFile(dir + QStringLiteral("/port")).toInt();
        params_.user = QStringLiteral("SYSDBA");
        params_.password = ReadFile(dir + QStringLiteral("/password"));
        ASSERT_GT(params_.port, 0) << "the private server of the test fixture is not running";
    }

    struct Running {
        std::unique_ptr<TPollLeases> leases;
        int phase = 0; // renews at the ticks t with t % kTicksPerPeriod == phase
        bool alive = true;
    };

    // One tick: the living engines due renew, in order; then the clock moves on. Counts the PCs
    // two engines (the dead ones included: they may still be in a contact) may contact at once,
    // after every renewal and after the clock moved.
    void Tick(std::vector<Running>& engines, int tick) {
        for (Running& engine : engines) {
            if (engine.alive && tick % kTicksPerPeriod == engine.phase) {
                ASSERT_TRUE(engine.leases->Renew(pcs_)) << engine.leases->LastError().toStdString();
                CountOverlaps(engines, tick);
            }
        }
        Advance(kTick);
        CountOverlaps(engines, tick);
    }
    void CountOverlaps(const std::vector<Running>& engines, int tick) {
        std::vector<std::set<qint64>> held;
        for (const Running& engine : engines) {
            held.push_back(Held(*engine.leases));
        }
        const auto twice = HeldTwice(held);
        if (!twice.empty() && overlaps_ == 0) {
            ADD_FAILURE() << twice.size() << " PC(s) held by two engines at tick " << tick;
        }
        overlaps_ += twice.size();
    }
    void ClearLeases() {
        Exec(QStringLiteral("DELETE FROM POLLLEASES"));
        Exec(QStringLiteral("DELETE FROM POLLENGINES"));
        overlaps_ = 0;
    }

    std::size_t overlaps_ = 0;
};

// One engine's clock is off by seconds (or an hour): while both live each polls its own share and
// no PC is held by both; when one dies the other takes its PCs within a lease and a poll period of
// its last renewal, by the server's clock.
TEST_F(PollLeasesServerTest, EnginesWithSkewedClocksNeverHoldOnePcAtOnce) {
    for (const std::int64_t skew : {4000, -4000, 3'600'000}) {
        SCOPED_TRACE("engine a's clock off by " + std::to_string(skew) + " ms");
        ClearLeases();
        std::vector<Running> engines;
        engines.push_back({Engine("a" + std::to_string(skew), "1/2", kLease, skew), 0});
        engines.push_back({Engine("b" + std::to_string(skew), "2/2", kLease), 2});
        int tick = 0;
        for (; tick < 4 * kTicksPerPeriod; ++tick) {
            Tick(engines, tick);
        }
        EXPECT_EQ(Held(*engines[0].leases), ShareOf(1, 2));
        EXPECT_EQ(Held(*engines[1].leases), ShareOf(2, 2));

        engines[1].alive = false;
        const int last_renewal = tick - kTicksPerPeriod + engines[1].phase;
        int all_held = -1;
        for (; tick < last_renewal + 3 * (kLease + kPeriod) / kTick; ++tick) {
            Tick(engines, tick);
            if (all_held < 0 && Held(*engines[0].leases).size() == pcs_.size()) {
                all_held = tick;
            }
        }
        EXPECT_EQ(overlaps_, 0u);
        ASSERT_GE(all_held, 0) << "a never took b's PCs";
        EXPECT_LE((all_held - last_renewal) * kTick, kLease + kPeriod);
    }
}

// Three engines; the first one is killed (it neither renews nor releases) and comes back under a
// new name after a while, or never. Every other engine renews before it in each tick, so any of
// them could snatch a lease that runs out. The one that comes back holds its whole share within a
// lease and a poll period and keeps it; the others keep theirs.
TEST_F(PollLeasesServerTest, RestartedEngineGetsItsShareBackWithinALeaseAndAPeriod) {
    struct Case {
        const char* name;
        int down_ticks; // -1: never comes back
    };
    const Case cases[] = {
        {"back before its leases ran out", 2 * kTicksPerPeriod},
        {"back after the others took its PCs", 6 * kTicksPerPeriod},
        {"never back", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLeases();
        const std::string run = std::to_string(c.down_ticks);
        std::vector<Running> engines;
        engines.push_back({Engine("b" + run, "2/3", kLease), 0});
        engines.push_back({Engine("c" + run, "3/3", kLease), 1});
        engines.push_back({Engine("a" + run, "1/3", kLease), 3});
        int tick = 0;
        for (; tick < 4 * kTicksPerPeriod; ++tick) {
            Tick(engines, tick);
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Held(*engines[i].leases), ShareOf(i == 2 ? 1 : i + 2, 3)) << i;
        }
        engines[2].alive = false;
        const int last_renewal = tick - kTicksPerPeriod + engines[2].phase;
        const int restart = c.down_ticks < 0 ? -1 : tick + c.down_ticks;
        const int end = (restart < 0 ? tick : restart) + 4 * (kLease + kPeriod) / kTick;
        int back = -1; // when the whole share 1/3 was held again (by the new engine, if any)
        int lost_again = 0;
        for (; tick < end; ++tick) {
            if (tick == restart) {
                engines.push_back({Engine("a2-" + run, "1/3", kLease), tick % kTicksPerPeriod});
            }
            Tick(engines, tick);
            std::set<qint64> share_holders;
            // The share's holders: the new engine, or else the two that lived on.
            for (std::size_t i = restart < 0 ? 0 : 3; i < (restart < 0 ? 2 : engines.size()); ++i) {
                for (const qint64 id : Held(*engines[i].leases)) {
                    share_holders.insert(id);
                }
            }
            const auto share = ShareOf(1, 3);
            const bool whole = std::includes(share_holders.begin(), share_holders.end(),
                                             share.begin(), share.end());
            if (back < 0 && whole && (restart < 0 || tick >= restart)) {
                back = tick;
            } else if (back >= 0 && !whole) {
                ++lost_again;
            }
        }
        EXPECT_EQ(overlaps_, 0u);
        ASSERT_GE(back, 0) << "share 1/3 was never held again";
        EXPECT_LE((back - (restart < 0 ? last_renewal : restart)) * kTick, kLease + kPeriod);
        EXPECT_EQ(lost_again, 0);
        if (restart >= 0) {
            EXPECT_EQ(Held(*engines[0].leases), ShareOf(2, 3));
            EXPECT_EQ(Held(*engines[1].leases), ShareOf(3, 3));
            EXPECT_EQ(Held(*engines[3].leases), ShareOf(1, 3));
        } else {
            const auto held_b = Held(*engines[0].leases);
            const auto held_c = Held(*engines[1].leases);
            const auto share_b = ShareOf(2, 3);
            const auto share_c = ShareOf(3, 3);
            EXPECT_TRUE(
                std::includes(held_b.begin(), held_b.end(), share_b.begin(), share_b.end()));
            EXPECT_TRUE(
                std::includes(held_c.begin(), held_c.end(), share_c.begin(), share_c.end()));
        }
    }
}

} // namespace
} // namespace glx
