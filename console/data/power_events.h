#pragma once

#include "console/data/connection.h"
#include "shared/model/clock.h"

#include <QString>
#include <functional>

namespace glx {

// A store object with an attachment of its own, made from the master connection's parameters,
// and an optional log callback.
class TPCDBObject {
public:
    using LogCallback = std::function<void(const QString&)>;

    explicit TPCDBObject(TConnectionParams params) : connection_(std::move(params)) {}
    virtual ~TPCDBObject() = default;

    LogCallback OnLog;

protected:
    void Log(const QString& text) const {
        if (OnLog) {
            OnLog(text);
        }
    }
    DbConnection connection_;
};

// Records on a PC's row that the console sent it a wake-up ("Wake Now").
class TUpdatePC : public TPCDBObject {
public:
    TUpdatePC(TConnectionParams params, const Clock& clock)
        : TPCDBObject(std::move(params)), clock_(clock) {}

    // Selects the PC row to mark (-1: none).
    void SetTarget(qint64 computer_id) { target_ = computer_id; }
    qint64 Target() const { return target_; }
    // Sets WOL_INVOKED, clears WOL_RESPONSETIME and stamps WOL_INVOKETIME with now. Nothing when
    // no PC is selected. False with LastError on failure; the attachment is closed afterwards.
    bool MarkWakeSent();
    const QString& LastError() const { return last_error_; }

private:
    const Clock& clock_;
    qint64 target_ = -1;
    QString last_error_;
};

} // namespace glx
