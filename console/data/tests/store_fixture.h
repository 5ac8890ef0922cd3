#pragma once

#include "console/data/connection.h"

#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>

namespace glx::testing {

// A temporary folder with a fresh version-1 store in it, its connection parameters, and helpers
// that read and write the store directly through a connection of their own.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override;

    // Creates GLX.fdb in the folder at version 1.
    void CreateVersion1();
    // Creates GLX.fdb and brings it to the current version.
    void CreateCurrent();

    // Executes one statement in its own transaction; fails the test on an error.
    void Exec(const QString& text, const QVariantList& binds = {});
    // The first column of the first row (an invalid value when there is no row).
    QVariant Scalar(const QString& text, const QVariantList& binds = {});
    // Every row, each as its list of column values.
    QList<QVariantList> Rows(const QString& text, const QVariantList& binds = {});

    QString Folder() const { return dir_.path(); }

    QTemporaryDir dir_;
    TConnectionParams params_;
};

} // namespace glx::testing
