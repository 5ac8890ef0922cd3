/*
 * Checks the console's main-window rules with no window present: PC status texts and icons, which
 * actions a selection enables, singular and plural captions, group names and group order, column
 * sorting, the last-connected and suspend texts, and window placement. Most checks are
 * data-driven: a `_data` slot builds named rows, and its partner slot fetches each row with QFETCH
 * and compares the result of one free function. The slots share no state, so they may run in any
 * order. The only test that touches the disk writes into a temporary directory that is removed
 * when the test ends.
 */
#include "console/data/computer.h"
#include "console/data/groups.h"
#include "console/reports/forms/report_rules.h"
#include "console/ui/placement.h"
#include "console/ui/presenter.h"

#include <QTemporaryDir>
#include <QTest>

using namespace glx;
using namespace glx::ui;

// QTest::addColumn and QFETCH store row values in QVariant, so each custom type used as a column
// must be declared as a metatype here or the data slots will not compile.
Q_DECLARE_METATYPE(glx::ui::StatusFacts)
Q_DECLARE_METATYPE(glx::ui::StatusImage)
Q_DECLARE_METATYPE(glx::ui::SelectionFacts)
Q_DECLARE_METATYPE(glx::ui::SortKey)

// The rules of the main window without any window: status texts, enabling, captions, names,
// sorting, placement.
class PresenterTest : public QObject {
    Q_OBJECT
private slots:
    void statusText_data();
    void statusText();
    void enabling_data();
    void enabling();
    void countedTexts();
    void groupNames_data();
    void groupNames();
    void groupOrder();
    void sorting_data();
    void sorting();
    void lastConnected();
    void suspendCapability();
    void placement_data();
    void placement();
    void placementFile();
};

void PresenterTest::statusText_data() {
    QTest::addColumn<StatusFacts>("facts");
    QTest::addColumn<QString>("text");
    QTest::addColumn<StatusImage>("image");

    // A queued PC shows display_text with the Busy icon even though update_reqd and older_client
    // are also set, so the connect state is checked before any other fact.
    StatusFacts queued;
    queued.connect_state = TComputer::kQueued;
    queued.display_text = QStringLiteral("Queued (Connecting)");
    queued.update_reqd = true;
    queued.older_client = true;
    QTest::newRow("queued wins over everything")
        << queued << "Queued (Connecting)" << StatusImage::Busy;
    // Copying the queued facts means only connect_state differs, which shows that kBusy also takes
    // precedence over the scheme and version flags.
    StatusFacts busy = queued;
    busy.connect_state = TComputer::kBusy;
    busy.display_text = QStringLiteral("Installing client");
    QTest::newRow("busy") << busy << "Installing client" << StatusImage::Busy;

    // This row has a pending scheme on an installed, reachable PC and no status_text, so it gets
    // the plain waiting text and no icon; the next row adds a status_text and turns it into a
    // warning.
    StatusFacts waiting;
    waiting.update_reqd = true;
    waiting.is_installed = true;
    waiting.admin_share = 1;
    QTest::newRow("scheme pending") << waiting << "Waiting to apply scheme" << StatusImage::None;
    StatusFacts problem = waiting;
    problem.status_text = QStringLiteral("Connection refused");
    QTest::newRow("scheme pending with an error")
        << problem << "Problem applying scheme: Right-click for the session history"
        << StatusImage::Warning;
    // With a scheme pending, the older-client text still wins, and the running version is shown
    // inside the parentheses.
    StatusFacts pending_older = waiting;
    pending_older.older_client = true;
    pending_older.running_version = QStringLiteral("3.1.0.0");
    QTest::newRow("scheme pending, older client")
        << pending_older << "An older client version is running (3.1.0.0)" << StatusImage::Warning;
    StatusFacts older;
    older.older_client = true;
    older.is_installed = true;
    older.running_version = QStringLiteral("2.0.0.1");
    QTest::newRow("older client") << older << "An older client version is running (2.0.0.1)"
                                  << StatusImage::Warning;

    // An installed PC with a scheme and client_status 3 reads "Scheme applied". The rows built
    // from it change one field at a time: with no scheme the text is empty, status 1 gives "not
    // installed" and status 2 gives "not started".
    StatusFacts applied;
    applied.is_installed = true;
    applied.has_any_scheme = true;
    applied.client_status = 3;
    QTest::newRow("installed with a scheme") << applied << "Scheme applied" << StatusImage::None;
    StatusFacts no_scheme = applied;
    no_scheme.has_any_scheme = false;
    QTest::newRow("installed without a scheme") << no_scheme << "" << StatusImage::None;
    StatusFacts gone = applied;
    gone.client_status = 1;
    QTest::newRow("installed, client gone") << gone << "Client not installed" << StatusImage::None;
    StatusFacts stopped = applied;
    stopped.client_status = 2;
    QTest::newRow("installed, client stopped")
        << stopped << "Client not started" << StatusImage::None;

    StatusFacts share;
    share.admin_share = 1;
    share.status_text = QStringLiteral("Client is not installed");
    // The expected text is status_text followed by two blanks, and QCOMPARE matches exactly, so
    // the trailing blanks are part of the rule.
    QTest::newRow("admin share reached")
        << share << "Client is not installed  " << StatusImage::None;
    StatusFacts share_unknown;
    share_unknown.admin_share = 1;
    QTest::newRow("admin share reached, nothing known")
        << share_unknown << "Unknown" << StatusImage::None;
    // Once admin shares cannot be reached, responding decides the result: 1 gives the admin-share
    // warning and 0 gives "not responding". Both rows carry the Warning icon.
    StatusFacts answered;
    answered.admin_share = 0;
    answered.responding = 1;
    QTest::newRow("answered without shares")
        << answered << "Cannot access Admin shares.  Right-click for the session history"
        << StatusImage::Warning;
    StatusFacts silent;
    silent.admin_share = 0;
    silent.responding = 0;
    QTest::newRow("not responding") << silent << "PC is not responding" << StatusImage::Warning;
}

void PresenterTest::statusText() {
    QFETCH(StatusFacts, facts);
    QFETCH(QString, text);
    QFETCH(StatusImage, image);
    const StatusResult result = PcStatus(facts);
    QCOMPARE(result.text, text);
    QCOMPARE(result.image, image);
}

void PresenterTest::enabling_data() {
    QTest::addColumn<SelectionFacts>("facts");
    // install remove delete change check history wake groupscheme checkgroup rename deletegroup
    QTest::addColumn<QString>("expected");
    // The arguments are, in order: rows selected, whether the first PC has a client, groups
    // selected, whether the default group is selected, and the number of rows in the list.
    auto facts = [](int rows, bool installed, int groups, bool is_default, int list) {
        SelectionFacts f;
        f.selected_rows = rows;
        f.first_installed = installed;
        f.selected_groups = groups;
        f.default_group_selected = is_default;
        f.list_rows = list;
        return f;
    };
    // Each character is one action, in the order of the column comment and of the loop in
    // enabling(). For example, "default group with PCs" turns on only the group scheme and group
    // check, "other group" adds rename and delete, and "two PCs" enables install and remove
    // together but turns history off.
    QTest::newRow("nothing selected") << facts(0, false, 0, false, 0) << "00000000000";
    QTest::newRow("default group, empty list") << facts(0, false, 1, true, 0) << "00000001000";
    QTest::newRow("default group with PCs") << facts(0, false, 1, true, 5) << "00000001100";
    QTest::newRow("other group") << facts(0, false, 1, false, 5) << "00000001111";
    QTest::newRow("one PC without client") << facts(1, false, 1, true, 5) << "10111111100";
    QTest::newRow("one PC with client") << facts(1, true, 1, true, 5) << "01111111100";
    QTest::newRow("two PCs") << facts(2, true, 1, false, 5) << "11111011111";
}

void PresenterTest::enabling() {
    QFETCH(SelectionFacts, facts);
    QFETCH(QString, expected);
    const ActionStates a = EnabledActions(facts);
    QString got;
    // The order of this list must match the column comment, because moving a field shifts every
    // expected string.
    for (bool b : {a.install, a.remove, a.delete_pcs, a.change_scheme, a.check_now, a.history,
                   a.wake, a.change_group_scheme, a.check_group, a.rename_group, a.delete_group}) {
        got += b ? QLatin1Char('1') : QLatin1Char('0');
    }
    QCOMPARE(got, expected);
    // new_group is expected to be on for every row, so it is checked separately rather than taking
    // a place in the string.
    QVERIFY(a.new_group);
}

void PresenterTest::countedTexts() {
    const struct {
        CountedCommand command;
        const char* one;
        const char* many;
    } cases[] = {
        {CountedCommand::Install, "Install client to PC", "Install client to PCs"},
        {CountedCommand::Remove, "Remove client from PC", "Remove client from PCs"},
        {CountedCommand::DeletePc, "Delete PC", "Delete PCs"},
        {CountedCommand::ChangeScheme, "Change Scheme for PC", "Change Scheme for PCs"},
        {CountedCommand::ChangeGroupScheme, "Change Scheme for Group", "Change Scheme for Groups"},
        {CountedCommand::DeleteGroup, "Delete Group", "Delete Groups"},
    };
    // A count of 1 gives the singular caption, and both 2 and 0 give the plural one, so zero
    // counts as plural.
    for (const auto& c : cases) {
        QCOMPARE(CountedText(c.command, 1), QString::fromLatin1(c.one));
        QCOMPARE(CountedText(c.command, 2), QString::fromLatin1(c.many));
        QCOMPARE(CountedText(c.command, 0), QString::fromLatin1(c.many));
    }
}

void PresenterTest::groupNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // These rows show which characters are accepted: letters, digits, blanks, full stops, commas,
    // hyphens and double quotes pass, while underscores, slashes, accented letters and tabs are
    // rejected.
    QTest::newRow("letters, digits, blank") << "Floor 2 West" << true;
    QTest::newRow("full stop and comma") << "Sales, Ltd." << true;
    QTest::newRow("hyphen and quote") << "\"A-Team\"" << true;
    QTest::newRow("underscore") << "Floor_2" << false;
    QTest::newRow("slash") << "HR/IT" << false;
    QTest::newRow("accented letter") << QString::fromUtf8("Caf\u00e9") << false;
    QTest::newRow("tab") << "A\tB" << false;
}

void PresenterTest::groupNames() {
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(IsValidGroupName(name), valid);
}

void PresenterTest::groupOrder() {
    // The default group stays first whatever the names; the others ignore case.
    QVERIFY(
        GroupLess(QStringLiteral("Ungrouped Computers"), true, QStringLiteral("Accounts"), false));
    QVERIFY(
        !GroupLess(QStringLiteral("Accounts"), false, QStringLiteral("Ungrouped Computers"), true));
    QVERIFY(GroupLess(QStringLiteral("accounts"), false, QStringLiteral("Billing"), false));
    QVERIFY(!GroupLess(QStringLiteral("billing"), false, QStringLiteral("Accounts"), false));
    // Names that match apart from case are not less in either direction, which keeps the order
    // strict so a sort can rely on it.
    QVERIFY(!GroupLess(QStringLiteral("Sales"), false, QStringLiteral("SALES"), false));
}

void PresenterTest::sorting_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<SortKey>("a");
    QTest::addColumn<SortKey>("b");
    QTest::addColumn<int>("sign");
    // The rows below add 1 for one day and 5.0/24 for five hours to this value.
    const TDateTime monday = EncodeDateTime(2024, 1, 15, 9, 0, 0);
    auto key = [](QString name, QString ip, QString scheme, TDateTime connected, QString status) {
        return SortKey{std::move(name), std::move(ip), std::move(scheme), connected,
                       std::move(status)};
    };
    // The key fields are name, address, scheme, connection time and status; each row fills only
    // the field its column compares.
    QTest::newRow("name ignores case")
        << int(kComputer) << key("pc-a", "", "", 0, "") << key("PC-B", "", "", 0, "") << -1;
    QTest::newRow("same name other case")
        << int(kComputer) << key("pc-a", "", "", 0, "") << key("PC-A", "", "", 0, "") << 0;
    // Comparing "office" with "None" gives 1 because case is ignored and o comes after n.
    QTest::newRow("scheme names") << int(kScheme) << key("", "", "office", 0, "")
                                  << key("", "", "None", 0, "") << 1;
    // Times five hours apart on the same day compare as equal, while a full day apart does not, so
    // this column compares by day.
    QTest::newRow("connected hours apart are level")
        << int(kLastConnection) << key("", "", "", monday, "")
        << key("", "", "", monday + 5.0 / 24, "") << 0;
    QTest::newRow("connected a day apart") << int(kLastConnection) << key("", "", "", monday, "")
                                           << key("", "", "", monday + 1, "") << -1;
    // A zero time, meaning never connected, sorts before any real date.
    QTest::newRow("never connected before connected")
        << int(kLastConnection) << key("", "", "", 0, "") << key("", "", "", monday, "") << -1;
    // "scheme applied" comes after "PC is not responding" because s follows p once case is
    // ignored.
    QTest::newRow("status ignores case") << int(kStatus) << key("", "", "", 0, "scheme applied")
                                         << key("", "", "", 0, "PC is not responding") << 1;
}

void PresenterTest::sorting() {
    QFETCH(int, column);
    QFETCH(SortKey, a);
    QFETCH(SortKey, b);
    QFETCH(int, sign);
    const int result = CompareRows(column, a, b);
    // CompareRows may return any magnitude, so only its sign is compared. The reversed call must
    // give the opposite sign, which checks that swapping the rows swaps the order.
    QCOMPARE(result < 0 ? -1 : (result > 0 ? 1 : 0), sign);
    const int reverse = CompareRows(column, b, a);
    QCOMPARE(reverse < 0 ? -1 : (reverse > 0 ? 1 : 0), -sign);
}

void PresenterTest::lastConnected() {
    const TDateTime when = EncodeDateTime(2024, 1, 15, 9, 30, 0);
    // When the first argument is false, the text is "Never" even though valid times are passed.
    QCOMPARE(LastConnectedText(false, when, when), QStringLiteral("Never"));
    // With both times zero the text is "Unknown". The next two lines show that a single non-zero
    // time, in either position, is formatted with DateTimeText.
    QCOMPARE(LastConnectedText(true, 0, 0), QStringLiteral("Unknown"));
    QCOMPARE(LastConnectedText(true, when, 0), DateTimeText(when));
    QCOMPARE(LastConnectedText(true, 0, when + 1), DateTimeText(when + 1));
    // This checks that the formatted time includes the minutes: the 30 from 9:30.
    QVERIFY(DateTimeText(when).contains(QStringLiteral("30")));
    // Day 1 is Monday and day 7 is Sunday.
    QCOMPARE(DaySchemeText(1, QStringLiteral("Office")), QStringLiteral("Monday: Office"));
    QCOMPARE(DaySchemeText(7, QStringLiteral("None")), QStringLiteral("Sunday: None"));
}

void PresenterTest::suspendCapability() {
    // A PC that cannot suspend reports errors even when its flags are set.
    const SuspendReport cannot = SuspendCapability(false, 3);
    QCOMPARE(cannot.caption, QStringLiteral("Errors"));
    QVERIFY(cannot.text.contains(QStringLiteral("does not support Windows suspend")));
    // A PC that can suspend gives warnings: flag value 3 names system suspend, 2 names display
    // suspend, and 0 gives an empty caption.
    const SuspendReport system = SuspendCapability(true, 3);
    QCOMPARE(system.caption, QStringLiteral("Warnings"));
    QVERIFY(
        system.text.contains(QStringLiteral("blocking Windows suspend operations. This means")));
    const SuspendReport display = SuspendCapability(true, 2);
    QCOMPARE(display.caption, QStringLiteral("Warnings"));
    QVERIFY(display.text.contains(QStringLiteral("blocking display suspend operations. This means "
                                                 "your monitor")));
    QVERIFY(SuspendCapability(true, 0).caption.isEmpty());
}

void PresenterTest::placement_data() {
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<QRect>("expected");
    // Design 800x600 at (100,100); screen 1280x1024.
    QTest::newRow("kept") << QRect(50, 60, 900, 700) << QRect(50, 60, 900, 700);
    // The width 300 is below the design width, so it is raised to 800 and the position is kept.
    // When the height is also too small, or the top is above the screen, the whole design
    // rectangle is used instead.
    QTest::newRow("too narrow") << QRect(50, 60, 300, 700) << QRect(50, 60, 800, 700);
    QTest::newRow("too narrow and too low") << QRect(50, 60, 300, 200) << QRect(100, 100, 800, 600);
    QTest::newRow("too short, top above the screen")
        << QRect(50, -10, 900, 200) << QRect(100, 100, 800, 600);
    // The left edge at −40 moves to 20 and the width shrinks from 900 to 860.
    QTest::newRow("left of the screen") << QRect(-40, 60, 900, 700) << QRect(20, 60, 860, 700);
    // Worked example: 600 + 900 = 1500 is past the screen width of 1280, so the width is cut to
    // 680, and 500 + 700 = 1200 is past 1024, so the height becomes 524. The position is kept and
    // the rectangle ends at the screen's edges.
    QTest::newRow("past the right and bottom")
        << QRect(600, 500, 900, 700) << QRect(600, 500, 680, 524);
}

void PresenterTest::placement() {
    QFETCH(QRect, saved);
    QFETCH(QRect, expected);
    // The arguments are the saved rectangle, the design rectangle and the screen, in that order.
    QCOMPARE(CorrectPlacement(saved, QRect(100, 100, 800, 600), QRect(0, 0, 1280, 1024)), expected);
}

void PresenterTest::placementFile() {
    // The directory is new and is removed when the test ends, so the first read finds nothing
    // saved.
    QTemporaryDir dir;
    const std::filesystem::path file = dir.filePath(QStringLiteral("Screens.ini")).toStdString();
    const QRect design(100, 100, 800, 600);
    const QRect screen(0, 0, 1920, 1080);
    // Nothing saved: the design place.
    QCOMPARE(ReadPlacement(file, QStringLiteral("Main"), design, screen).rect, design);
    WritePlacement(file, QStringLiteral("Main"), {QRect(30, 40, 1000, 700), 0});
    // Both windows are saved in one file under different names; reading "Main" afterwards shows
    // that the second write left the first entry intact.
    WritePlacement(file, QStringLiteral("Session History"), {QRect(5, 6, 900, 650), 2});
    const Placement main = ReadPlacement(file, QStringLiteral("Main"), design, screen);
    QCOMPARE(main.rect, QRect(30, 40, 1000, 700));
    QCOMPARE(main.state, 0);
    const Placement history =
        ReadPlacement(file, QStringLiteral("Session History"), design, screen);
    // For state 2 the saved rectangle is ignored and the design rectangle comes back.
    QCOMPARE(history.state, 2);
    QCOMPARE(history.rect, design); // maximised: the size is not read
}

// This runs the tests under a QCoreApplication, so no display is needed. The moc include is
// required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(PresenterTest)
#include "presenter_test.moc"
