#include "console/reports/tests/report_store.h"
#include "tools/glxdash/dash_window.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

namespace glx {

// The dashboard on a small real store (see report_store.h) at fixed moments, offscreen.
class DashTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QString error;
        QVERIFY2(testing::CreateReportStore(dir_.filePath(QStringLiteral("GLX.fdb")), &error),
                 qPrintable(error));
    }

    void showsTheFiguresOfItsMoment() {
        TDateTime now = EncodeDateTime(2024, 3, 11, 12, 0, 0);
        TDashWindow window(Settings(&now));
        QCOMPARE(window.windowTitle(), QStringLiteral("Greenlatch Dashboard"));
        QCOMPARE(window.Timer().interval(), 60000);
        QVERIFY(window.Timer().isActive());
        window.show();
        Refresh(window);
        // 11 March 2024 is a Monday: the lab's shutdown woke at 09:00 that day (63 h); the year
        // has all 126.5 h. 63 h at 275 W is 17.3 kWh, £3.29 and 9.1 kg.
        QCOMPARE(window.FigureText(QStringLiteral("today.hours")), QStringLiteral("63.0 h"));
        QCOMPARE(window.FigureText(QStringLiteral("week.hours")), QStringLiteral("63.0 h"));
        QCOMPARE(window.FigureText(QStringLiteral("today.kwh")), QStringLiteral("17.3 kWh"));
        QCOMPARE(window.FigureText(QStringLiteral("today.cost")), QStringLiteral("£3.29"));
        QCOMPARE(window.FigureText(QStringLiteral("today.co2")), QStringLiteral("9.1 kgCO2"));
        QCOMPARE(window.FigureText(QStringLiteral("year.hours")), QStringLiteral("126.5 h"));
        QCOMPARE(window.FigureText(QStringLiteral("awake")), QStringLiteral("4"));
        QVERIFY(window.StatusText().startsWith(QStringLiteral("4 PCs in the store")));
        QCOMPARE(window.FigureText(QStringLiteral("asleep")), QStringLiteral("0"));
        // The chart's last bar is today, 29 bars before it is 11 February.
        const auto* series = static_cast<QBarSeries*>(window.Chart()->chart()->series().at(0));
        const QBarSet* set = series->barSets().at(0);
        QCOMPARE(set->count(), 30);
        // Saved times come back from the store to about a millisecond.
        QVERIFY(qAbs(set->at(29) - 63.0) < 1e-5);
        QVERIFY(qAbs(set->at(23) - 14.0) < 1e-5); // alpha's standby woke on 5 March
        QVERIFY(qAbs(set->at(24) - 1.5) < 1e-5);
        QCOMPARE(set->at(22), 0.0);
        const auto* days =
            static_cast<QBarCategoryAxis*>(window.Chart()->chart()->axes(Qt::Horizontal).at(0));
        QCOMPARE(days->count(), 30);
        QCOMPARE(days->at(0), QStringLiteral("11 Feb"));
        QCOMPARE(days->at(29), QStringLiteral("11 Mar"));

        // A minute's refresh later, on 2 April: the lab has hibernated and not woken, and the
        // day and the week have nothing saved yet.
        now = EncodeDateTime(2024, 4, 2, 12, 0, 0);
        Refresh(window);
        QCOMPARE(window.FigureText(QStringLiteral("asleep")), QStringLiteral("1"));
        QCOMPARE(window.FigureText(QStringLiteral("awake")), QStringLiteral("3"));
        QCOMPARE(window.FigureText(QStringLiteral("today.hours")), QStringLiteral("0.0 h"));
        QCOMPARE(window.FigureText(QStringLiteral("week.cost")), QStringLiteral("£0.00"));
        QCOMPARE(window.FigureText(QStringLiteral("year.hours")), QStringLiteral("126.5 h"));
    }

    void largeFiguresKeepApartAndDayLabelsAreWhole() {
        // Factors that make the year's figures run to eleven characters and more.
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QFile defaults(data.filePath(QStringLiteral("defaults.ini")));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[Conversions]\r\nWattagePerPC=2000000\r\nCostPerKwh=19\r\n"
                       "DefraCO2ConversionFactor=5\r\n");
        defaults.close();
        TDateTime now = EncodeDateTime(2024, 3, 11, 12, 0, 0);
        TDashSettings settings = Settings(&now);
        settings.DataFolder = data.path();
        TDashWindow window(settings);
        window.show();
        Refresh(window);
        QCOMPARE(window.FigureText(QStringLiteral("year.kwh")), QStringLiteral("253,000.0 kWh"));
        QCOMPARE(window.FigureText(QStringLiteral("year.cost")), QStringLiteral("£4,807,000.00"));

        // The new texts' layout is settled (the window grows to hold them) before it is measured.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The right-aligned texts of one row keep at least two characters' width between them.
        const char* units[] = {"hours", "kwh", "cost", "co2"};
        QList<QLabel*> row;
        for (const char* unit : units) {
            const QString text = window.FigureText(QStringLiteral("year.") + QLatin1String(unit));
            for (QLabel* label : window.findChildren<QLabel*>()) {
                if (label->text() == text) {
                    row << label;
                    break;
                }
            }
        }
        QCOMPARE(row.size(), 4);
        const int least = window.fontMetrics().averageCharWidth() * 2;
        for (qsizetype i = 0; i + 1 < row.size(); ++i) {
            const QLabel* next = row[i + 1];
            const int text_left =
                next->geometry().right() - next->fontMetrics().horizontalAdvance(next->text());
            QVERIFY2(text_left - row[i]->geometry().right() >= least,
                     qPrintable(row[i]->text() + QStringLiteral(" | ") + next->text()));
        }

        // Every labelled day of the chart is drawn whole, none cut to "...".
        auto day_labels = [&window] {
            QStringList texts;
            for (QGraphicsItem* item : window.Chart()->scene()->items()) {
                if (auto* text = dynamic_cast<QGraphicsTextItem*>(item)) {
                    texts << text->toPlainText();
                }
            }
            return texts;
        };
        QTRY_VERIFY(day_labels().contains(QStringLiteral("11 Feb")));
        for (const char* day : {"15 Feb", "20 Feb", "25 Feb", "1 Mar", "6 Mar", "11 Mar"}) {
            QVERIFY2(day_labels().contains(QLatin1String(day)), day);
        }
        QVERIFY(!day_labels().contains(QStringLiteral("...")));
    }

    void aStoreErrorKeepsTheFiguresAndSaysWhy() {
        TDateTime now = EncodeDateTime(2024, 3, 11, 12, 0, 0);
        TDashSettings settings = Settings(&now);
        settings.Params.databaseFile = dir_.filePath(QStringLiteral("missing.fdb"));
        TDashWindow window(settings);
        Refresh(window);
        QCOMPARE(window.FigureText(QStringLiteral("awake")), QStringLiteral("-"));
        QVERIFY2(window.StatusText().startsWith(QStringLiteral("Cannot read the store")),
                 qPrintable(window.StatusText()));
    }

private:
    TDashSettings Settings(TDateTime* now) const {
        TDashSettings settings;
        settings.Params.databaseFile = dir_.filePath(QStringLiteral("GLX.fdb"));
        settings.DataFolder = dir_.filePath(QStringLiteral("data"));
        settings.Locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
        settings.Now = [now] { return *now; };
        return settings;
    }
    static void Refresh(TDashWindow& window) {
        QSignalSpy done(&window, &TDashWindow::Refreshed);
        window.Refresh();
        QVERIFY(done.wait(30000));
    }

    QTemporaryDir dir_;
};

} // namespace glx

QTEST_MAIN(glx::DashTest)
#include "dash_test.moc"
