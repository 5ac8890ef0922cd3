#include "console/data/poll_leases.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>

namespace glx {

namespace {

std::int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::optional<int> ParseCount(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

QVariant Big(std::int64_t value) {
    return QVariant(static_cast<qlonglong>(value));
}

} // namespace

std::optional<TPollShard> TPollShard::Parse(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const auto index = ParseCount(text.substr(0, slash));
    const auto count = ParseCount(text.substr(slash + 1));
    constexpr int kMostParts = 1000;
    if (!index || !count || *count < 1 || *count > kMostParts || *index < 1 || *index > *count) {
        return std::nullopt;
    }
    TPollShard shard;
    shard.Index = *index;
    shard.Count = *count;
    return shard;
}

std::string TPollShard::Text() const {
    return std::to_string(Index) + "/" + std::to_string(Count);
}

int TPollShard::PartOf(qint64 key, int count) {
    if (count <= 1) {
        return 1;
    }
    const std::string digits = std::to_string(key);
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a offset basis
    for (const char c : digits) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL; // FNV prime
    }
    return static_cast<int>(hash % static_cast<std::uint64_t>(count)) + 1;
}

std::string MakeEngineId() {
    const QString host = QSysInfo::machineHostName();
    const QString started =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'hhmmss"));
    return QStringLiteral("%1:%2:%3")
        .arg(host.isEmpty() ? QStringLiteral("localhost") : host)
        .arg(QCoreApplication::applicationPid())
        .arg(started)
        .left(160)
        .toStdString();
}

TPollLeases::TPollLeases(TConnectionParams params, std::string engine_id, TPollShard shard,
                         std::int64_t lease_ms, NowMs now)
    : connection_([&] {
          params.shared.reset();
          return params;
      }()),
      engine_id_(std::move(engine_id)), shard_(shard),
      lease_ms_(std::max<std::int64_t>(lease_ms, 1)),
      now_(now ? std::move(now) : NowMs(SteadyNowMs)), started_(now_()) {}

TPollLeases::~TPollLeases() = default;

bool TPollLeases::Renew(const std::vector<TCandidate>& pcs) {
    const QString me = QString::fromStdString(engine_id_);
    std::vector<TCandidate> ordered = pcs;
    // Every engine goes through the PCs in the same order, so two never wait on each other's rows.
    std::sort(ordered.begin(), ordered.end(),
              [](const TCandidate& a, const TCandidate& b) { return a.PcId < b.PcId; });

    std::map<qint64, std::int64_t> held;
    std::size_t taken_over = 0;
    std::int64_t local = 0;
    std::int64_t server = 0;
    // The renewal fails as a whole when another engine took one of our leases meanwhile (it had
    // run out: this engine stalled); a second try no longer counts that lease as ours.
    const auto work = [&](QSqlDatabase& db) {
        held.clear();
        taken_over = 0;
        // Our clock is read before the server's: the lease we count on ends no later than the
        // one the server stamps.
        local = Now();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!ExecStatement(query, {QStringLiteral("SELECT CAST(DATEDIFF(MILLISECOND FROM "
                                                  "TIMESTAMP '1970-01-01 00:00:00' TO "
                                                  "CURRENT_TIMESTAMP) AS BIGINT) FROM "
                                                  "RDB$DATABASE"),
                                   {}}) ||
            !query.next()) {
            return connection_.Fail(query.lastError());
        }
        server = query.value(0).toLongLong() +
                 (ServerClockShiftForTesting ? ServerClockShiftForTesting() : 0);
        query.finish();
        if (renewed_ && (server - last_server_ms_) - (local - last_local_ms_) > lease_ms_ / 3) {
            clock_jumped_ = true;
            no_takeover_until_ = local + lease_ms_;
        }
        const bool paused = clock_jumped_ && local < no_takeover_until_;
        const std::int64_t until = server + lease_ms_;

        // Alive until our leases run out; the rows of engines dead for a day go.
        if (!ExecStatement(query, {QStringLiteral("UPDATE OR INSERT INTO POLLENGINES (ENGINEID, "
                                                  "SHARD, ALIVEUNTIL) VALUES (?, ?, ?) "
                                                  "MATCHING (ENGINEID)"),
                                   {me, QString::fromStdString(shard_.Text()), Big(until)}})) {
            return connection_.Fail(query.lastError());
        }
        constexpr std::int64_t kDay = 86'400'000;
        // Two engines may clear one row at once: the loser's statement fails, and nothing else.
        ExecStatement(query, {QStringLiteral("DELETE FROM POLLENGINES WHERE ALIVEUNTIL < ?"),
                              {Big(server - kDay)}});

        // Renew ours, except those the engine whose share they are has claimed back, and those
        // that ran out: they are taken again below like any other, in the same order as every
        // engine takes them, so that two engines never wait on each other.
        if (!ExecStatement(query, {QStringLiteral("UPDATE POLLLEASES SET EXPIRESAT = ? WHERE "
                                                  "OWNER = ? AND CLAIMED = 0 AND EXPIRESAT >= ?"),
                                   {Big(until), me, Big(server)}})) {
            return connection_.Fail(query.lastError());
        }
        struct Row {
            QString owner;
            std::int64_t expires = 0;
            bool claimed = false;
            QString claimed_by;
        };
        std::map<qint64, Row> rows;
        if (!ExecStatement(query, {QStringLiteral("SELECT COMPUTERID, OWNER, EXPIRESAT, CLAIMED, "
                                                  "CLAIMEDBY FROM POLLLEASES"),
                                   {}})) {
            return connection_.Fail(query.lastError());
        }
        while (query.next()) {
            rows[query.value(0).toLongLong()] = {
                query.value(1).toString().trimmed(), query.value(2).toLongLong(),
                query.value(3).toInt() != 0, query.value(4).toString().trimmed()};
        }
        query.finish();
        std::set<QString> alive;
        if (!ExecStatement(query, {QStringLiteral("SELECT ENGINEID FROM POLLENGINES WHERE "
                                                  "ALIVEUNTIL >= ?"),
                                   {Big(server)}})) {
            return connection_.Fail(query.lastError());
        }
        while (query.next()) {
            alive.insert(query.value(0).toString().trimmed());
        }
        query.finish();
        if (AfterReadForTesting) {
            AfterReadForTesting();
        }
        const bool grace_over = local - started_ >= lease_ms_;
        QSqlQuery take(db);
        for (const TCandidate& pc : ordered) {
            const bool own = shard_.Owns(pc.PcId, pc.GroupId);
            const auto row = rows.find(pc.PcId);
            bool got = false;
            if (row == rows.end()) {
                if (own || grace_over) {
                    // Never leased: the key makes a second insert fail.
                    got = ExecStatement(take, {QStringLiteral("INSERT INTO POLLLEASES "
                                                              "(COMPUTERID, OWNER, EXPIRESAT, "
                                                              "CLAIMED, CLAIMEDBY) VALUES (?, ?, "
                                                              "?, 0, '')"),
                                               {pc.PcId, me, Big(until)}}) &&
                          take.numRowsAffected() == 1;
                }
            } else if (const Row& lease = row->second;
                       lease.owner == me && lease.expires >= server) {
                got = !lease.claimed; // a claimed one is left to run out
            } else if (lease.owner != me &&
                       (lease.expires >= server ||
                        (paused && lease.expires != 0))) { // not released: maybe a clock jump
                if (own && lease.claimed_by != me) {
                    // Held by an engine that took it over: asked back. It goes to nobody else
                    // while we live. A claim that loses a race with the holder's renewal is
                    // made again at the next poll.
                    ExecStatement(take, {QStringLiteral("UPDATE POLLLEASES SET CLAIMED = 1, "
                                                        "CLAIMEDBY = ? WHERE COMPUTERID = ? AND "
                                                        "OWNER = ?"),
                                         {me, pc.PcId, lease.owner}});
                }
            } else if (lease.claimed_by.isEmpty() || lease.claimed_by == me ||
                       alive.count(lease.claimed_by) == 0) {
                // Run out, and not asked back by a living engine: taken only if still so when
                // the statement runs (a concurrent renewal or claim makes it fail or change
                // nothing).
                got = ExecStatement(
                          take, {QStringLiteral("UPDATE POLLLEASES SET OWNER = ?, "
                                                "EXPIRESAT = ?, CLAIMED = 0, "
                                                "CLAIMEDBY = '' WHERE COMPUTERID = ? "
                                                "AND (OWNER = ? OR EXPIRESAT < ?) AND "
                                                "CLAIMEDBY = ?"),
                                 {me, Big(until), pc.PcId, me, Big(server), lease.claimed_by}}) &&
                      take.numRowsAffected() == 1;
            }
            if (got) {
                held[pc.PcId] = local + lease_ms_;
                taken_over += own ? 0 : 1;
            }
        }
        return true;
    };
    const bool ok = connection_.InTransaction(work) || connection_.InTransaction(work);
    if (!ok) {
        last_error_ = connection_.LastError();
        newly_held_.clear();
        return false;
    }
    last_error_.clear();
    renewed_ = true;
    last_server_ms_ = server;
    last_local_ms_ = local;
    newly_held_.clear();
    std::lock_guard lock(mutex_);
    for (const auto& [id, expires] : held) {
        if (held_until_.find(id) == held_until_.end()) {
            newly_held_.push_back(id);
        }
    }
    held_until_ = std::move(held);
    taken_over_ = taken_over;
    return true;
}

bool TPollLeases::Holds(qint64 pc_id) const {
    std::lock_guard lock(mutex_);
    const auto it = held_until_.find(pc_id);
    return it != held_until_.end() && it->second - Now() >= lease_ms_ / 3;
}

std::size_t TPollLeases::HeldCount() const {
    std::lock_guard lock(mutex_);
    return held_until_.size();
}

bool TPollLeases::Release() {
    if (!renewed_) {
        return true; // nothing was ever taken under this name
    }
    const QString me = QString::fromStdString(engine_id_);
    const bool ok = connection_.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        // A lease of ours that another engine claimed stays claimed: it goes to that engine.
        // Our own claims go: the engines holding those PCs may keep them.
        for (const char* text :
             {"UPDATE POLLLEASES SET EXPIRESAT = 0 WHERE OWNER = ?",
              "UPDATE POLLLEASES SET CLAIMED = 0, CLAIMEDBY = '' WHERE CLAIMEDBY = ?",
              "DELETE FROM POLLENGINES WHERE ENGINEID = ?"}) {
            if (!ExecStatement(query, {QString::fromLatin1(text), {me}})) {
                return connection_.Fail(query.lastError());
            }
        }
        return true;
    });
    {
        std::lock_guard lock(mutex_);
        held_until_.clear();
    }
    newly_held_.clear();
    taken_over_ = 0;
    if (!ok) {
        last_error_ = connection_.LastError();
    }
    return ok;
}

bool TPollLeases::List(const TConnectionParams& params, std::vector<TLease>* leases,
                       QString* error) {
    TConnectionParams own = params;
    own.shared.reset();
    DbConnection connection(own);
    leases->clear();
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        leases->clear();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT COMPUTERID, OWNER, EXPIRESAT, CLAIMED, CLAIMEDBY "
                                       "FROM POLLLEASES ORDER BY COMPUTERID"))) {
            return connection.Fail(query.lastError());
        }
        while (query.next()) {
            leases->push_back({query.value(0).toLongLong(),
                               query.value(1).toString().trimmed().toStdString(),
                               query.value(2).toLongLong(), query.value(3).toInt() != 0,
                               query.value(4).toString().trimmed().toStdString()});
        }
        return true;
    });
    if (!ok && error) {
        *error = connection.LastError();
    }
    return ok;
}

} // namespace glx
