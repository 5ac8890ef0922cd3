/*
 * Builds each test's store in a temporary folder and offers helpers that run one statement each.
 * Each helper opens its own DbConnection on `params_` and runs one transaction. SetUp only names
 * the database file; a test must call CreateVersion1 or CreateCurrent before using the helpers.
 */
#include "console/data/tests/store_fixture.h"

#include "console/data/data_module.h"
#include "console/data/schema.h"

#include <QSqlQuery>
#include <QSqlRecord>

namespace glx::testing {

void StoreFixture::SetUp() {
    // A failed ASSERT returns only from this function; a derived SetUp that calls it goes on with
    // its own steps.
    ASSERT_TRUE(dir_.isValid());
    params_.databaseFile = dir_.filePath(QStringLiteral("GLX.fdb"));
}

void StoreFixture::CreateVersion1() {
    QString error;
    ASSERT_TRUE(CreateVersion1Database(params_, &error)) << error.toStdString();
}

// Connects a data module to the version-1 store and upgrades its schema in place.
void StoreFixture::CreateCurrent() {
    CreateVersion1();
    TFirebirdDataModule module(params_);
    ASSERT_TRUE(module.Connect()) << module.LastError().toStdString();
    ASSERT_TRUE(module.UpgradeSchema()) << module.LastError().toStdString();
}

void StoreFixture::Exec(const QString& text, const QVariantList& binds) {
    DbConnection connection(params_);
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        // Fail is reached only when the statement fails, so its error reaches the assertion
        // message.
        return ExecStatement(query, {text, binds}) || connection.Fail(query.lastError());
    });
    ASSERT_TRUE(ok) << text.toStdString() << ": " << connection.LastError().toStdString();
}

QList<QVariantList> StoreFixture::Rows(const QString& text, const QVariantList& binds) {
    QList<QVariantList> rows;
    DbConnection connection(params_);
    const bool ok = connection.InTransaction([&](QSqlDatabase& db) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!ExecStatement(query, {text, binds})) {
            return connection.Fail(query.lastError());
        }
        while (query.next()) {
            QVariantList row;
            for (int i = 0; i < query.record().count(); ++i) {
                row.append(query.value(i));
            }
            rows.append(row);
        }
        return true;
    });
    // EXPECT, not ASSERT, because gtest's ASSERT macros need a void function. On failure the rows
    // read so far are still returned.
    EXPECT_TRUE(ok) << text.toStdString() << ": " << connection.LastError().toStdString();
    return rows;
}

QVariant StoreFixture::Scalar(const QString& text, const QVariantList& binds) {
    const QList<QVariantList> rows = Rows(text, binds);
    // An invalid QVariant when there is no row or the first row has no columns.
    return rows.isEmpty() || rows.front().isEmpty() ? QVariant() : rows.front().front();
}

} // namespace glx::testing
