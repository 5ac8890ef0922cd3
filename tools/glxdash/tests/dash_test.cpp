/*
 * Runs the dashboard window against a small store built once in a temporary folder, offscreen,
 * with a clock that reads a TDateTime through a pointer, so a test can move "now" between two
 * refreshes of one window. Each check goes through the Refresh helper, which starts a read and
 * waits for the Refreshed signal because the read runs on a worker thread. The tests read figures
 * through FigureText and check them, the chart's bars and day labels, the gaps between figure
 * texts and under captions, the error path, and how per-year and invalid factors in a written
 * defaults.ini change the energy, cost and carbon texts.
 */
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
#include <QStyle>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QtTest>

namespace glx {

// The dashboard on a small real store (see report_store.h) at fixed moments, offscreen.
class DashTest : public QObject {
    Q_OBJECT

private slots:
    // The store is made once for every test, and each test opens its own window on it.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QString error;
        QVERIFY2(testing::CreateReportStore(dir_.filePath(QStringLiteral("GLX.fdb")), &error),
                 qPrintable(error));
    }

    void showsTheFiguresOfItsMoment() {
        // 11 March 2024 is a Monday, so this week and today cover the same wakes.
        TDateTime now = EncodeDateTime(2024, 3, 11, 12, 0, 0);
        TDashWindow window(Settings(&now));
        QCOMPARE(window.windowTitle(), QStringLiteral("Greenlatch Dashboard"));
        // The timer runs from construction, with a one-minute interval.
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
        // Awake is PCs minus asleep and off, so 4 awake of 4 PCs also means none are off.
        QCOMPARE(window.FigureText(QStringLiteral("awake")), QStringLiteral("4"));
        QVERIFY(window.StatusText().startsWith(QStringLiteral("4 PCs in the store")));
        QCOMPARE(window.FigureText(QStringLiteral("asleep")), QStringLiteral("0"));
        // The chart's last bar is today, 29 bars before it is 11 February.
        const auto* series = static_cast<QBarSeries*>(window.Chart()->chart()->series().at(0));
        const QBarSet* set = series->barSets().at(0);
        QCOMPARE(set->count(), 30);
        // Saved times come back from the store to about a millisecond.
        QVERIFY(qAbs(set->at(29) - 63.0) < 1e-5);
        // Index 23 is 11 February plus 23 days, which is 5 March in the leap year 2024; index 24
        // is 6 March.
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
        // One PC has moved from awake to asleep, and the total stays 4.
        QCOMPARE(window.FigureText(QStringLiteral("asleep")), QStringLiteral("1"));
        QCOMPARE(window.FigureText(QStringLiteral("awake")), QStringLiteral("3"));
        // 2 April 2024 is a Tuesday, so the week runs from Monday 1 April and holds no wakes yet.
        QCOMPARE(window.FigureText(QStringLiteral("today.hours")), QStringLiteral("0.0 h"));
        QCOMPARE(window.FigureText(QStringLiteral("week.cost")), QStringLiteral("£0.00"));
        // Nothing woke since March, so the year's total stays the same.
        QCOMPARE(window.FigureText(QStringLiteral("year.hours")), QStringLiteral("126.5 h"));
    }

    void largeFiguresKeepApartAndDayLabelsAreWhole() {
        // Factors that make the year's figures run to eleven characters and more.
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QFile defaults(data.filePath(QStringLiteral("defaults.ini")));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        // 126.5 h at 2,000,000 W is 253,000 kWh, and at 19 per kWh that is 4,807,000.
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
        // Each year figure's label is found by its text, taking the first match.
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
            // A right-aligned label draws its text ending at its right edge, so the text starts at
            // that edge minus the text's width.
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
        // Retried until it passes or times out, because the chart may place its axis labels only
        // after later events.
        QTRY_VERIFY(day_labels().contains(QStringLiteral("11 Feb")));
        // These are bars 4, 9, 14, 19, 24 and 29, the dated ones besides the first.
        for (const char* day : {"15 Feb", "20 Feb", "25 Feb", "1 Mar", "6 Mar", "11 Mar"}) {
            QVERIFY2(day_labels().contains(QLatin1String(day)), day);
        }
        // No label has been cut down to "..." alone.
        QVERIFY(!day_labels().contains(QStringLiteral("...")));
    }

    void aStoreErrorKeepsTheFiguresAndSaysWhy() {
        TDateTime now = EncodeDateTime(2024, 3, 11, 12, 0, 0);
        TDashSettings settings = Settings(&now);
        // The missing file makes the read fail, so the window never gets figures.
        settings.Params.databaseFile = dir_.filePath(QStringLiteral("missing.fdb"));
        TDashWindow window(settings);
        Refresh(window);
        // The counts keep the "-" they started with.
        QCOMPARE(window.FigureText(QStringLiteral("awake")), QStringLiteral("-"));
        QVERIFY2(window.StatusText().startsWith(QStringLiteral("Cannot read the store")),
                 qPrintable(window.StatusText()));
    }

    // The carbon figures take the factor of the year the savings woke in; unusable factors show no
    // energy, cost or carbon and the status line gives glxctl's words for them.
    void factorsByYearAndBadFactors_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("year_co2");
        QTest::addColumn<QString>("year_cost");
        QTest::addColumn<QString>("problem");
        const QLocale german(QLocale::German, QLocale::Germany);
        const QLocale british(QLocale::English, QLocale::UnitedKingdom);
        // 126.5 h at 275 W is 34.7875 kWh: 3.5 kg at 0.1, 18.3 kg at the single 0.525.
        QTest::newRow("year factor")
            << QByteArray("[CO2 By Year]\n2024=0.1\n2023=0.9\n") << british << "3.5 kgCO2"
            << "£6.61"
            << "";
        // The German locale reads "0,1" from the ini and writes a decimal comma and a euro amount
        // after a no-break space.
        QTest::newRow("German year factor with a comma")
            << QByteArray("[CO2 By Year]\n2024=0,1\n") << german << "3,5 kgCO2"
            << "6,61\u00a0€"
            << "";
        // The 2024 wakes find no 2024 entry and take 0.525: 34.7875 times 0.525 is 18.26, shown as
        // 18.3.
        QTest::newRow("other years take the single factor")
            << QByteArray("[CO2 By Year]\n2023=0.1\n") << british << "18.3 kgCO2"
            << "£6.61"
            << "";
        QTest::newRow("zero year factor") << QByteArray("[CO2 By Year]\n2024=0\n") << british << "-"
                                          << "-"
                                          << "Not a valid conversion factor: [CO2 By Year] 2024=0";
        // Only the start of the message is compared, since the text goes on after "in ".
        QTest::newRow("zero wattage")
            << QByteArray("[Conversions]\nWattagePerPC=0\n") << british << "-"
            << "-"
            << "Not a valid power value: WattagePerPC=0 in ";
    }

    void factorsByYearAndBadFactors() {
        QFETCH(QByteArray, ini);
        QFETCH(QLocale, locale);
        QFETCH(QString, year_co2);
        QFETCH(QString, year_cost);
        QFETCH(QString, problem);
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QFile defaults(data.filePath(QStringLiteral("defaults.ini")));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write(ini);
        defaults.close();
        TDateTime now = EncodeDateTime(2024, 3, 11, 12, 0, 0);
        TDashSettings settings = Settings(&now);
        settings.DataFolder = data.path();
        settings.Locale = locale;
        TDashWindow window(settings);
        Refresh(window);
        QCOMPARE(window.FigureText(QStringLiteral("year.co2")), year_co2);
        QCOMPARE(window.FigureText(QStringLiteral("year.cost")), year_cost);
        // The hours do not depend on the factors, so they always read 126.5 h in the row's locale.
        QCOMPARE(window.FigureText(QStringLiteral("year.hours")),
                 locale.toString(126.5, 'f', 1) + QStringLiteral(" h"));
        if (problem.isEmpty()) {
            QVERIFY2(window.StatusText().startsWith(QStringLiteral("4 PCs")),
                     qPrintable(window.StatusText()));
        } else {
            // The factors are read again here to get the exact problem text that the status line
            // should start with.
            const TSavingsFactors read =
                ReadSavingsFactors(defaults.fileName().toStdString(), locale);
            QCOMPARE(read.Problems.size(), 1);
            QVERIFY(read.Problems.first().startsWith(problem));
            QVERIFY2(window.StatusText().startsWith(read.Problems.first()),
                     qPrintable(window.StatusText()));
        }
    }

    // With nothing saved in the chart's 30 days the hours axis still has a scale, its labels all
    // different; the counts of "PCs now" stand under their own captions.
    void emptyChartHasAScaleAndCountsSitUnderTheirCaptions() {
        // Nothing in the store woke in the 30 days before 1 June 2022.
        TDateTime now = EncodeDateTime(2022, 6, 1, 12, 0, 0);
        TDashWindow window(Settings(&now));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Refresh(window);
        const auto axes = window.Chart()->chart()->axes(Qt::Vertical);
        QCOMPARE(axes.size(), 1);
        const auto* y = static_cast<QValueAxis*>(axes.first());
        QVERIFY(y->max() > y->min());
        QVERIFY(y->tickCount() >= 2);
        QStringList labels;
        for (int tick = 0; tick < y->tickCount(); ++tick) {
            // Each tick's label is rebuilt from the axis's format, so a format too coarse for its
            // scale would show repeated labels.
            labels << QString::asprintf(qPrintable(y->labelFormat()),
                                        y->min() +
                                            tick * (y->max() - y->min()) / (y->tickCount() - 1));
        }
        QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), labels.size());

        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Gives the rectangle where a label actually draws its text inside its contents, in window
        // coordinates, not the label's full width.
        auto text_rect = [](const QLabel* label) {
            const QRect drawn = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                                    label->fontMetrics().size(0, label->text()),
                                                    label->contentsRect());
            return drawn.translated(label->mapTo(label->window(), QPoint(0, 0)));
        };
        const std::pair<const char*, const char*> states[] = {
            {"awake", "Awake"}, {"asleep", "Asleep (standby)"}, {"off", "Off or hibernated"}};
        for (const auto& [key, caption_text] : states) {
            const QLabel* caption = nullptr;
            const QLabel* figure = nullptr;
            for (QLabel* label : window.findChildren<QLabel*>()) {
                if (label->text() == QLatin1String(caption_text)) {
                    caption = label;
                }
            }
            QVERIFY2(caption != nullptr, caption_text);
            for (QLabel* label : window.findChildren<QLabel*>()) {
                // The count must sit in the same group box as the caption, below it, and overlap
                // the caption's column.
                if (label->text() == window.FigureText(QLatin1String(key)) &&
                    label->parentWidget() == caption->parentWidget() &&
                    label->geometry().top() > caption->geometry().top() &&
                    label->geometry().intersects(QRect(caption->geometry().left(), 0,
                                                       caption->geometry().width(), 100000))) {
                    figure = label;
                }
            }
            QVERIFY2(caption != nullptr && figure != nullptr, caption_text);
            const QRect under = text_rect(caption);
            const int centre = text_rect(figure).center().x();
            // The centre of the count's text must fall within the caption's drawn text.
            QVERIFY2(centre >= under.left() && centre <= under.right(), caption_text);
        }
    }

private:
    // The clock reads through the pointer, so the test's now variable must outlive the window. The
    // British locale gives the "£" and "d MMM" texts the tests expect.
    TDashSettings Settings(TDateTime* now) const {
        TDashSettings settings;
        settings.Params.databaseFile = dir_.filePath(QStringLiteral("GLX.fdb"));
        settings.DataFolder = dir_.filePath(QStringLiteral("data"));
        settings.Locale = QLocale(QLocale::English, QLocale::UnitedKingdom);
        settings.Now = [now] { return *now; };
        return settings;
    }
    static void Refresh(TDashWindow& window) {
        // Waits up to 30 seconds for the read on the worker thread to come back.
        QSignalSpy done(&window, &TDashWindow::Refreshed);
        window.Refresh();
        QVERIFY(done.wait(30000));
    }

    // Holds GLX.fdb for the whole run and removes it at the end.
    QTemporaryDir dir_;
};

} // namespace glx

QTEST_MAIN(glx::DashTest)
#include "dash_test.moc"
