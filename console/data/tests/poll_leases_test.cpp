#include "console/data/poll_leases.h"
#include "console/data/tests/poll_leases_fixture.h"

#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace glx {
namespace {

TEST(PollShardTest, ParsesOnlyAPartOfAWhole) {
    struct Case {
        const char* text;
        int index; // 0: refused
        int count;
    };
    const Case cases[] = {{"1/2", 1, 2},    {" 2 / 2 ", 2, 2}, {"1/1", 1, 1}, {"7/1000", 7, 1000},
                          {"0/2", 0, 0},    {"3/2", 0, 0},     {"1/0", 0, 0}, {"-1/2", 0, 0},
                          {"1/1001", 0, 0}, {"1", 0, 0},       {"a/b", 0, 0}, {"1/2x", 0, 0},
                          {"", 0, 0},       {"/", 0, 0}};
    for (const Case& c : cases) {
        const auto shard = TPollShard::Parse(c.text);
        if (c.index == 0) {
            EXPECT_FALSE(shard) << c.text;
            continue;
        }
        ASSERT_TRUE(shard) << c.text;
        EXPECT_EQ(shard->Index, c.index) << c.text;
        EXPECT_EQ(shard->Count, c.count) << c.text;
    }
}

// The part of a key is FNV-1a over its decimal digits: these values were computed apart from this
// code, so a change of hash (which would move PCs between engines of mixed builds) shows here.
TEST(PollShardTest, PartIsTheDocumentedHashAndSpreadsEvenly) {
    EXPECT_EQ(TPollShard::PartOf(1, 2), 1);
    EXPECT_EQ(TPollShard::PartOf(2, 2), 2);
    EXPECT_EQ(TPollShard::PartOf(3, 2), 1);
    EXPECT_EQ(TPollShard::PartOf(17, 5), 1);
    EXPECT_EQ(TPollShard::PartOf(123456789012, 7), 7);
    EXPECT_EQ(TPollShard::PartOf(-5, 3), 2);
    EXPECT_EQ(TPollShard::PartOf(42, 1000), 692);
    int parts[4] = {};
    for (qint64 id = 1; id <= 4000; ++id) {
        ++parts[TPollShard::PartOf(id, 4) - 1];
    }
    for (int count : parts) {
        EXPECT_GT(count, 850);
        EXPECT_LT(count, 1150);
    }
    TPollShard by_group{2, 3, true};
    EXPECT_EQ(by_group.Owns(1, 17), TPollShard::PartOf(17, 3) == 2);
}

class PollLeasesTest : public testing::PollLeasesFixture {
protected:
    static constexpr std::int64_t kLease = 30000;

    std::unique_ptr<TPollLeases> Engine(const std::string& id, const char* shard) {
        return PollLeasesFixture::Engine(id, shard, kLease);
    }
};

TEST_F(PollLeasesTest, EnginesTakeTheirSharesAndADeadOnesAfterItsLeaseRunsOut) {
    auto a = Engine("a", "1/2");
    auto b = Engine("b", "2/2");
    ASSERT_TRUE(a->Renew(pcs_)) << a->LastError().toStdString();
    ASSERT_TRUE(b->Renew(pcs_)) << b->LastError().toStdString();
    ASSERT_FALSE(ShareOf(1, 2).empty());
    ASSERT_FALSE(ShareOf(2, 2).empty());
    EXPECT_EQ(Held(*a), ShareOf(1, 2));
    EXPECT_EQ(Held(*b), ShareOf(2, 2));

    // a stops renewing (it died). Until its lease runs out b leaves its PCs alone.
    Advance(kLease - 1000);
    ASSERT_TRUE(b->Renew(pcs_));
    EXPECT_EQ(Held(*b), ShareOf(2, 2));
    Advance(2000);
    ASSERT_TRUE(b->Renew(pcs_));
    EXPECT_EQ(Held(*b).size(), pcs_.size());
    EXPECT_EQ(b->TakenOverCount(), ShareOf(1, 2).size());
    EXPECT_EQ(std::set<qint64>(b->NewlyHeld().begin(), b->NewlyHeld().end()), ShareOf(1, 2));
    // The dead engine's view runs out with its lease: it would start no contact.
    EXPECT_TRUE(Held(*a).empty());

    // a comes back under a new name: it claims its share, b stops renewing it, and once the
    // lease b took runs out the share is a's again. No PC is held by both at any step.
    auto again = Engine("a2", "1/2");
    ASSERT_TRUE(again->Renew(pcs_));
    EXPECT_TRUE(Held(*again).empty());
    ASSERT_TRUE(b->Renew(pcs_));
    EXPECT_EQ(Held(*b), ShareOf(2, 2));
    Advance(kLease / 2);
    ASSERT_TRUE(b->Renew(pcs_));
    Advance(kLease / 2 + 1000);
    ASSERT_TRUE(again->Renew(pcs_));
    ASSERT_TRUE(b->Renew(pcs_));
    EXPECT_EQ(Held(*again), ShareOf(1, 2));
    EXPECT_EQ(Held(*b), ShareOf(2, 2));
    EXPECT_EQ(b->TakenOverCount(), 0u);
}

TEST_F(PollLeasesTest, ReleasedLeasesAreTakenAtOnceAndUnleasedPcsAfterAGracePeriod) {
    auto a = Engine("a", "1/2");
    auto b = Engine("b", "2/2");
    ASSERT_TRUE(a->Renew(pcs_));
    ASSERT_TRUE(b->Renew(pcs_));
    ASSERT_TRUE(a->Release());
    EXPECT_TRUE(Held(*a).empty());
    ASSERT_TRUE(b->Renew(pcs_));
    EXPECT_EQ(Held(*b).size(), pcs_.size());

    // An engine alone, its partner never started: the partner's PCs, never leased, are polled
    // once this engine has run for a lease period.
    auto c = Engine("c", "1/3");
    ASSERT_TRUE(b->Release());
    ASSERT_TRUE(a->Release());
    Exec(QStringLiteral("DELETE FROM POLLLEASES"));
    ASSERT_TRUE(c->Renew(pcs_));
    EXPECT_EQ(Held(*c), ShareOf(1, 3));
    Advance(kLease);
    ASSERT_TRUE(c->Renew(pcs_));
    EXPECT_EQ(Held(*c).size(), pcs_.size());
}

// The server's clock jumps an hour ahead: every lease looks run out, yet the engine that sees
// it jump leaves the others' leases alone while their holders renew them. An hour back only makes
// leases last longer.
TEST_F(PollLeasesTest, JumpOfTheServersClockMovesNoLease) {
    auto a = Engine("a", "1/2");
    auto b = Engine("b", "2/2");
    ASSERT_TRUE(a->Renew(pcs_));
    ASSERT_TRUE(b->Renew(pcs_));
    for (const std::int64_t jump : {3'600'000, -3'600'000}) {
        SCOPED_TRACE(jump);
        JumpServerClock(jump);
        Advance(1000);
        ASSERT_TRUE(b->Renew(pcs_));
        ASSERT_TRUE(a->Renew(pcs_));
        EXPECT_EQ(Held(*a), ShareOf(1, 2));
        EXPECT_EQ(Held(*b), ShareOf(2, 2));
        Advance(kLease / 2);
        ASSERT_TRUE(b->Renew(pcs_));
        ASSERT_TRUE(a->Renew(pcs_));
        EXPECT_EQ(Held(*a), ShareOf(1, 2));
        EXPECT_EQ(Held(*b), ShareOf(2, 2));
    }
    // a dies: once its leases have run out by the server's clock, b takes them.
    Advance(kLease + 1000);
    ASSERT_TRUE(b->Renew(pcs_));
    EXPECT_EQ(Held(*b).size(), pcs_.size());
}

// A PC asked back goes to nobody but the engine that asked while that engine lives; when it dies
// without a word, its claim dies with it and the others poll the PC again.
TEST_F(PollLeasesTest, ClaimLastsAsLongAsTheClaimingEngine) {
    auto b = Engine("b", "2/2");
    ASSERT_TRUE(b->Renew(pcs_));
    Advance(kLease);
    ASSERT_TRUE(b->Renew(pcs_)); // its grace is over: it takes the never-started share 1/2
    ASSERT_EQ(Held(*b).size(), pcs_.size());

    auto a = Engine("a", "1/2");
    ASSERT_TRUE(a->Renew(pcs_));
    EXPECT_TRUE(Held(*a).empty());
    ASSERT_TRUE(b->Renew(pcs_));
    EXPECT_EQ(Held(*b), ShareOf(2, 2)); // b stops contacting the PCs asked back at once
    std::vector<TPollLeases::TLease> leases;
    QString error;
    ASSERT_TRUE(TPollLeases::List(params_, &leases, &error)) << error.toStdString();
    for (const auto& lease : leases) {
        EXPECT_EQ(lease.ClaimedBy, ShareOf(1, 2).count(lease.PcId) ? "a" : "") << lease.PcId;
    }

    // a dies before the leases run out: b renews each period, and polls them again once a's
    // claim has run out with a's last renewal.
    for (int step = 0; step < 2; ++step) {
        Advance(kLease / 3);
        ASSERT_TRUE(b->Renew(pcs_));
        EXPECT_EQ(Held(*b), ShareOf(2, 2)) << step;
    }
    Advance(kLease / 3 + 1000);
    ASSERT_TRUE(b->Renew(pcs_));
    EXPECT_EQ(Held(*b).size(), pcs_.size());
}

TEST_F(PollLeasesTest, RemovedPcTakesItsLeaseWithIt) {
    auto a = Engine("a", "1/1");
    ASSERT_TRUE(a->Renew(pcs_));
    Exec(QStringLiteral("DELETE FROM COMPUTERS WHERE ID = ?"), {pcs_.front().PcId});
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM POLLLEASES")).toInt(),
              static_cast<int>(pcs_.size()) - 1);
}

// Two engines that both count every PC as theirs renew at the same moment, round after round, on
// attachments of their own, while every lease runs out between rounds: the conditional statements
// let only one of them take each PC. (A renewal that loses a race may fail as a whole; the engine
// then holds nothing until its next poll, which is safe.)
TEST_F(PollLeasesTest, EnginesRacingForTheSamePcsNeverBothWin) {
    constexpr int kRounds = 8;
    std::barrier sync(2);
    std::barrier read(2);
    std::set<qint64> held[2][kRounds];
    std::set<qint64> alone[2];
    auto run = [&](int engine) {
        const auto engine_leases = Engine(engine == 0 ? "x" : "y", "1/1");
        TPollLeases& leases = *engine_leases;
        bool racing = true;
        // Both have read the leases, and found the same PCs free, before either takes one.
        leases.AfterReadForTesting = [&] {
            if (racing) {
                read.arrive_and_wait();
            }
        };
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();
            leases.Renew(pcs_);
            held[engine][round] = Held(leases);
            sync.arrive_and_wait();
            if (engine == 0) {
                Advance(kLease + 1000); // every lease runs out before the next round
            }
            sync.arrive_and_wait();
        }
        // Alone, one after the other: between them they hold every PC again.
        racing = false;
        if (engine == 1) {
            sync.arrive_and_wait();
        }
        ASSERT_TRUE(leases.Renew(pcs_)) << leases.LastError().toStdString();
        alone[engine] = Held(leases);
        if (engine == 0) {
            sync.arrive_and_wait();
        }
    };
    std::thread x(run, 0);
    std::thread y(run, 1);
    x.join();
    y.join();
    std::size_t taken = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const qint64 id : held[0][round]) {
            EXPECT_EQ(held[1][round].count(id), 0u) << "round " << round << " PC " << id;
        }
        taken += held[0][round].size() + held[1][round].size();
    }
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(alone[0].size() + alone[1].size(), pcs_.size());
}

} // namespace
} // namespace glx
