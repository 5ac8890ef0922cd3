/*
 * Drives the console's main window through whole user flows: seeding schemes, groups and PCs
 * through the Console fixture, then calling window commands and checking both the window's model
 * and a fresh load from the store. Dialogs never wait for a user, because OnNextModal and
 * AnswerNextMessage queue an answer before the command that opens the dialog, and each answer is
 * used in the order queued. Tests that contact simulated PCs run on the system clock and poll with
 * WaitFor until the worker's result shows. The rest run on a FakeClock, except the single-instance
 * test, which uses neither.
 */
#include "console/data/computer_list.h"
#include "console/data/connection.h"
#include "console/reports/forms/report_forms.h"
#include "console/ui/computers_model.h"
#include "console/ui/dialogs.h"
#include "console/ui/pc_history_window.h"
#include "console/ui/schemes/scheme_rules.h"
#include "console/ui/single_instance.h"
#include "console/ui/tests/console_fixture.h"
#include "console/ui/tests/held_relay.h"
#include "shared/model/testing/fake_clock.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTreeView>

using namespace glx;
using namespace glx::ui;
using namespace glx::ui::testing;

namespace {

// Picks a scheme for every day in the day picker and presses OK.
void PickForAllDays(const QString& scheme) {
    // Queues a handler for the next modal dialog, so it must be called before the command that
    // shows the day picker. Otherwise the command would block on a real dialog.
    OnNextModal([scheme](QWidget* modal) {
        auto* dialog = qobject_cast<DaySchemeDialog*>(modal);
        QVERIFY(dialog);
        auto* all = dialog->findChild<QComboBox*>(QStringLiteral("allDays"));
        const int index = all->findText(scheme);
        // Requires the scheme to be found at an index above 0, so the entry at index 0 of the
        // combo box can never be picked this way.
        QVERIFY(index > 0);
        all->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, because Qt sends that signal only for
        // user choices. The signal is sent by hand so the dialog reacts as if the user picked the
        // scheme.
        emit all->activated(index);
        dialog->accept();
    });
}

// Reads one cell of a PC's row. With child below 0 it reads the PC's top-level row; otherwise it
// reads the given child row under it, where child 0 is the week's first day.
QString RowText(MainWindow& w, const TComputer* pc, int column, int child = -1) {
    const QModelIndex top = w.Model()->IndexOf(pc);
    // Rebuilds the index from top.row() with no parent, so this assumes the PC sits at the top
    // level of the model.
    if (child < 0) {
        return w.Model()->index(top.row(), column).data().toString();
    }
    return w.Model()->index(child, column, top).data().toString();
}

} // namespace

// The window on a real embedded store, with simulated PCs where the behaviour needs them.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void childRowsFollowTheWeek();
    void groupsTreeAndNewGroup();
    void moveBetweenGroups();
    void schemeAppliedByCheckNow();
    // The _data slot supplies the rows for the slot below it; QtTest runs that slot once per row,
    // with QFETCH reading the columns.
    void changeDuringAConversationReachesThePc_data();
    void changeDuringAConversationReachesThePc();
    void busyPcsAreNotDeleted();
    void removeClientReportsSkippedPcs();
    void deleteGroupKeepsBusyPcs();
    void refusedDeleteKeepsThePcAndSaysWhy();
    void sortedListFollowsChanges();
    void findComputer();
    void historyWindow();
    void singleInstance();
    void reportsMenuOpensTheReports();
};

// When all seven days share one scheme, the PC row has no children and shows that scheme's name.
// Once the days differ, the row gets seven children, one per day, labelled "Day: Scheme".
void WindowTest::childRowsFollowTheWeek() {
    FakeClock clock; // a Monday
    Console console(clock);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    const std::int32_t office = console.AddScheme("Office");
    const std::int32_t weekend = console.AddScheme("Weekend");
    TComputer* pc = console.AddPcs({QStringLiteral("PC-1")}).front();
    for (int day = 1; day <= 7; ++day) {
        pc->SetDaySchemeID(day, office);
    }
    QVERIFY(pc->Save());
    w.Model()->RefreshPc(pc);
    const QModelIndex top = w.Model()->IndexOf(pc);
    // Seven equal days, so the row shows a single name and has no child rows.
    QCOMPARE(w.Model()->rowCount(top), 0);
    QCOMPARE(RowText(w, pc, kScheme), QStringLiteral("Office"));

    // Day 6 is Saturday and day 7 is Sunday, as the child rows checked below show. The value -1
    // leaves a day without a scheme.
    pc->SetDaySchemeID(6, weekend);
    pc->SetDaySchemeID(7, -1);
    w.Model()->RefreshPc(pc);
    // A single differing day is enough to split the row into all seven days, not just the two that
    // changed.
    QCOMPARE(w.Model()->rowCount(w.Model()->IndexOf(pc)), 7);
    QCOMPARE(RowText(w, pc, kScheme, 0), QStringLiteral("Monday: Office"));
    QCOMPARE(RowText(w, pc, kScheme, 5), QStringLiteral("Saturday: Weekend"));
    // A day with ID -1 reads "None". Child rows leave the computer column empty, so only the top
    // row names the PC.
    QCOMPARE(RowText(w, pc, kScheme, 6), QStringLiteral("Sunday: None"));
    QCOMPARE(RowText(w, pc, kComputer, 6), QString());
    // A child row selected alone counts as a selected row, but commands act on PCs only.
    w.Computers()->expandAll();
    QCOMPARE(w.Model()->rowCount(w.Model()->IndexOf(pc)), 7);
    // The PC was never contacted, so the last-connection column shows "Never".
    QCOMPARE(RowText(w, pc, kLastConnection), QStringLiteral("Never"));
}

void WindowTest::groupsTreeAndNewGroup() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    // Queues an answer for the next input dialog that types the given name and accepts it.
    auto new_group = [&](const QString& name) {
        OnNextModal([name](QWidget* modal) {
            auto* input = qobject_cast<QInputDialog*>(modal);
            QVERIFY(input);
            input->setTextValue(name);
            input->accept();
        });
    };
    // An invalid name is refused with the rule, then the user gives up.
    QString message;
    // Three answers are queued in order: the name, the message that refuses it, and a rejection of
    // the input dialog NewGroup shows again. This shows that NewGroup asks again after a refused
    // name until the user cancels.
    new_group(QStringLiteral("Floor_2"));
    AnswerNextMessage(&message);
    OnNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    w.NewGroup();
    QVERIFY(message.startsWith(QStringLiteral("Your group name contains invalid characters")));
    QVERIFY(!w.Engine().Groups().FindByName(QStringLiteral("Floor_2")));

    QString info;
    new_group(QStringLiteral("Accounts"));
    AnswerNextMessage(&info);
    w.NewGroup();
    // The information message comes after every new group while its box stays unticked. The
    // handlers never tick it, so the second group gets the same text.
    QCOMPARE(info, QStringLiteral("You can organise your PCs by dragging them from any group into "
                                  "your new group"));
    // The box was left unticked, so the information comes again with the next group.
    QString again;
    new_group(QStringLiteral("aardvark 2."));
    AnswerNextMessage(&again);
    w.NewGroup();
    QCOMPARE(again, info);
    // Three groups: the default one plus the two accepted. "aardvark 2." sorts before "Accounts",
    // so the order ignores case, and a space and a dot are allowed in names while "Floor_2" was
    // refused.
    QCOMPARE(w.Groups()->topLevelItemCount(), 3);
    QCOMPARE(w.Groups()->topLevelItem(0)->text(0), QStringLiteral("Ungrouped Computers"));
    QCOMPARE(w.Groups()->topLevelItem(1)->text(0), QStringLiteral("aardvark 2."));
    QCOMPARE(w.Groups()->topLevelItem(2)->text(0), QStringLiteral("Accounts"));
    // Also in descending order the default group stays on top.
    w.Groups()->sortItems(0, Qt::DescendingOrder);
    QCOMPARE(w.Groups()->topLevelItem(0)->text(0), QStringLiteral("Ungrouped Computers"));
    QCOMPARE(w.Groups()->topLevelItem(1)->text(0), QStringLiteral("Accounts"));
    w.Groups()->sortItems(0, Qt::AscendingOrder);

    // The default group can be neither renamed nor deleted.
    w.SelectGroup(QStringLiteral("Ungrouped Computers"));
    QVERIFY(!w.Action(QStringLiteral("RenameGroup"))->isEnabled());
    QVERIFY(!w.Action(QStringLiteral("DeleteGroup"))->isEnabled());
    // The default group's item is not editable, so it cannot be renamed in place either, not only
    // through the disabled action.
    QVERIFY(!(w.Groups()->topLevelItem(0)->flags() & Qt::ItemIsEditable));
    w.SelectGroup(QStringLiteral("Accounts"));
    QVERIFY(w.Action(QStringLiteral("RenameGroup"))->isEnabled());
    QVERIFY(w.Action(QStringLiteral("DeleteGroup"))->isEnabled());

    // Renaming in place to a taken name keeps the old one.
    QTreeWidgetItem* accounts = w.Groups()->topLevelItem(2);
    AnswerNextMessage(&message);
    // Setting the item text runs the rename. "AARDVARK 2." clashes with "aardvark 2.", so the
    // duplicate check also ignores case, and the item goes back to its old text.
    accounts->setText(0, QStringLiteral("AARDVARK 2."));
    QCOMPARE(message, QStringLiteral("A group with that name already exists"));
    QCOMPARE(accounts->text(0), QStringLiteral("Accounts"));
    accounts->setText(0, QStringLiteral("Billing"));
    QVERIFY(w.Engine().Groups().FindByName(QStringLiteral("Billing")));
    // Stored: a fresh load sees the new name.
    TFirebirdGroupList stored(w.Engine().ConnectionParams());
    QVERIFY(stored.Load());
    QVERIFY(stored.FindByName(QStringLiteral("Billing")));
    QVERIFY(!stored.FindByName(QStringLiteral("Accounts")));
}

void WindowTest::moveBetweenGroups() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    TGroupInfo* lab = w.Engine().Groups().AddGroup(QStringLiteral("Lab"));
    QVERIFY(lab);
    const qint64 lab_id = lab->GroupID();
    console.AddPcs({QStringLiteral("PC-1"), QStringLiteral("PC-2"), QStringLiteral("PC-3")});
    w.FillGroups();
    // New PCs land in the default group, which is the one shown, so all three are listed.
    QCOMPARE(w.Model()->PcCount(), 3);
    w.SelectPcs({QStringLiteral("PC-1"), QStringLiteral("PC-3")});
    QVERIFY(w.Action(QStringLiteral("InstallAgent"))->isEnabled());
    QCOMPARE(w.Action(QStringLiteral("InstallAgent"))->text(),
             QStringLiteral("Install client to PCs"));
    // History stays disabled while two PCs are selected, while the install action takes its plural
    // text.
    QVERIFY(!w.Action(QStringLiteral("History"))->isEnabled());
    // Moving the selection out of the shown group removes those rows from the view. That leaves
    // PC-2 alone, and column 1 of the tree counts PCs per group: 1 in the default group, 2 in Lab.
    w.MovePcsTo(lab_id);
    QCOMPARE(w.Model()->PcCount(), 1);
    QCOMPARE(w.Groups()->topLevelItem(0)->text(1), QStringLiteral("1"));
    QCOMPARE(w.Groups()->topLevelItem(1)->text(1), QStringLiteral("2"));

    TComputerSettings context(clock);
    TFirebirdComputerList stored(context, w.Engine().ConnectionParams());
    QVERIFY(stored.LoadAll());
    QCOMPARE(stored.FindByName(QStringLiteral("PC-1"))->GroupID(), lab_id);
    QCOMPARE(stored.FindByName(QStringLiteral("PC-3"))->GroupID(), lab_id);
    QCOMPARE(stored.FindByName(QStringLiteral("PC-2"))->GroupID(),
             w.Engine().Groups().DefaultGroupID());
    w.SelectGroup(QStringLiteral("Lab"));
    QCOMPARE(w.Model()->PcCount(), 2);
}

void WindowTest::schemeAppliedByCheckNow() {
    SystemClock clock;
    // Uses the real clock because the check runs on a worker thread that talks to simulated PCs
    // over the network.
    Console console(clock, 2);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    console.AddScheme("Evening");
    // The PCs are named after the simulated fleet's addresses, so contacting a PC by name reaches
    // a simulated client.
    const QStringList names = console.FleetAddresses();
    const std::vector<TComputer*> pcs = console.AddPcs(names);
    // Before any contact, a PC reports that it is not responding.
    QCOMPARE(w.StatusTextOf(names[0]), QStringLiteral("PC is not responding"));
    w.SelectPcs(names);
    PickForAllDays(QStringLiteral("Evening"));
    QString info;
    AnswerNextMessage(&info);
    // ChangeScheme warns that not every selected PC runs the client, yet still assigns the scheme
    // and marks the PC for an update, as the two checks below show.
    w.ChangeScheme();
    QVERIFY(info.startsWith(QStringLiteral("Not all the PCs you selected are running the "
                                           "Greenlatch client.")));
    QCOMPARE(RowText(w, pcs[0], kScheme), QStringLiteral("Evening"));
    QVERIFY(pcs[0]->UpdateReqd());

    w.SelectPcs(names);
    w.CheckNow();
    // CheckNow returns before the conversations finish, so the test polls until both rows show the
    // applied status.
    QVERIFY(WaitFor([&] {
        return w.StatusTextOf(names[0]) == QStringLiteral("Scheme applied") &&
               w.StatusTextOf(names[1]) == QStringLiteral("Scheme applied");
    }));
    // The simulated PC writes the week it received to a file, and the scheme's name in that file
    // proves the week really arrived.
    QFile week(QString::fromStdString(console.Fleet()->WeekFile(0).string()));
    QVERIFY(week.open(QIODevice::ReadOnly));
    QVERIFY(week.readAll().contains("Evening"));
    QVERIFY(RowText(w, pcs[0], kLastConnection) != QStringLiteral("Never"));
}

void WindowTest::changeDuringAConversationReachesThePc_data() {
    QTest::addColumn<bool>("edit_scheme"); // else other day schemes are assigned
    QTest::addColumn<QByteArray>("newer"); // what only the newer week file holds
    QTest::newRow("day schemes assigned") << false << QByteArray("Name=Night");
    QTest::newRow("scheme edited") << true << QByteArray("Desc=Evening, later");
}

void WindowTest::changeDuringAConversationReachesThePc() {
    QFETCH(bool, edit_scheme);
    QFETCH(QByteArray, newer);
    SystemClock clock;
    Console console(clock, 1);
    // A long reply deadline keeps the held conversation from failing while the test makes its
    // change.
    console.SetReplyDeadline(std::chrono::seconds(60));
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    const std::int32_t evening = console.AddScheme("Evening");
    console.AddScheme("Night");
    // The PC is reached through a relay that holds the console's week file until released, as a
    // slow PC keeps a conversation open.
    glx::testing::SimFleet& fleet = *console.Fleet();
    // The relay listens on an address no simulated PC uses and forwards to PC 0. It stops at the
    // CONFIGSCHEME exchange until Release, so the console's conversation stays open.
    HeldRelay relay(fleet.UnusedAddress(), fleet.Port(), fleet.Address(0), "CONFIGSCHEME");
    QVERIFY(relay.Listening());
    // Naming the PC after the relay's address sends the console through the relay rather than
    // straight to the fleet.
    const QString name = QString::fromStdString(fleet.UnusedAddress());
    console.AddPcs({name});
    w.SelectPcs({name});
    PickForAllDays(QStringLiteral("Evening"));
    // Dismisses the message ChangeScheme shows for a PC not yet known to run the client.
    AnswerNextMessage(nullptr);
    w.ChangeScheme();
    w.SelectPcs({name});
    w.CheckNow();
    QVERIFY(WaitFor([&] { return relay.Holding(); }));

    // The change is saved while the worker sends the week it built before.
    if (edit_scheme) {
        TManagerEngine& engine = w.Engine();
        {
            // Scheme edits happen under the engine's schemes lock, the same lock the worker takes
            // while building a week. MarkPcsForUpdate then flags the PCs using that scheme, and an
            // empty result means none failed.
            std::unique_lock lock(engine.SchemesLock());
            engine.Schemes().FindByID(evening)->SetDescription("Evening, later");
            engine.Schemes().SaveAll();
        }
        QVERIFY(schemes::Rules::MarkPcsForUpdate(engine, {evening}).isEmpty());
    } else {
        w.SelectPcs({name});
        PickForAllDays(QStringLiteral("Night"));
        AnswerNextMessage(nullptr);
        w.ChangeScheme();
    }
    // The week built before the change now reaches the PC. The newer week must wait for a later
    // contact.
    relay.Release();

    QFile week(QString::fromStdString(fleet.WeekFile(0).string()));
    // Closes and reopens the file on each call, so every read sees what the simulated PC last
    // wrote.
    const auto week_text = [&week] {
        week.close();
        return week.open(QIODevice::ReadOnly) ? week.readAll() : QByteArray();
    };
    // A PC counts as contacted once it is neither queued nor busy in the engine and its activity
    // is back to idle.
    const auto contacted = [&] {
        TComputer* pc = w.Engine().Computers().FindByName(name);
        return !w.Engine().IsQueuedOrBusy(*pc) && pc->Activity() == TComputer::kIdle;
    };
    QStringList shown;
    // Records every status shown while the held conversation finishes, so a brief "Scheme applied"
    // cannot slip by unseen.
    QVERIFY(WaitFor([&] {
        shown << w.StatusTextOf(name);
        return contacted();
    }));
    QVERIFY(week_text().contains("Name=Evening"));
    // After the first conversation the PC holds only the older week. Because a newer change is
    // pending, the window must not claim the scheme was applied, and it shows that the PC is still
    // waiting.
    QVERIFY(!week_text().contains(newer));
    QVERIFY2(!shown.contains(QStringLiteral("Scheme applied")), qPrintable(shown.join(" | ")));
    QCOMPARE(w.StatusTextOf(name), QStringLiteral("Waiting to apply scheme"));

    // The next poll contacts it again within the hour and sends the newer week.
    QCOMPARE(w.Engine().PollTick(), 1);
    QVERIFY(WaitFor([&] {
        const QString status = w.StatusTextOf(name);
        const bool has_newer = week_text().contains(newer);
        // A "Scheme applied" seen before the newer week arrived is recorded, so the check after
        // the loop fails if the status ran ahead of the file.
        if (status == QStringLiteral("Scheme applied") && !has_newer) {
            shown << status;
        }
        return has_newer && contacted() && status == QStringLiteral("Scheme applied");
    }));
    QVERIFY2(!shown.contains(QStringLiteral("Scheme applied")), qPrintable(shown.join(" | ")));
}

void WindowTest::busyPcsAreNotDeleted() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    const std::vector<TComputer*> pcs =
        console.AddPcs({QStringLiteral("PC-1"), QStringLiteral("PC-2")});
    // A busy PC must survive the delete, while the idle one goes.
    pcs[1]->SetConnectState(TComputer::kBusy);
    w.SelectPcs({QStringLiteral("PC-1"), QStringLiteral("PC-2")});
    QString info;
    // The first answer confirms the delete with Yes. The handler after it reads the report that
    // follows.
    AnswerNextMessage(nullptr, QMessageBox::Yes);
    OnNextModal([&info](QWidget* modal) {
        // The confirmation is gone by now; this is the report.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            info = box->text();
            box->accept();
        }
    });
    w.DeletePcs();
    // The report comes after deletion work that is not finished when DeletePcs returns, so the
    // test waits for the handler to fill info.
    WaitFor([&] { return !info.isEmpty(); }, 3000);
    QCOMPARE(info, QStringLiteral("Some computers are busy performing actions and could not be "
                                  "deleted"));
    QCOMPARE(w.Model()->PcCount(), 1);
    QVERIFY(!w.Engine().Computers().FindByName(QStringLiteral("PC-1")));
    QVERIFY(w.Engine().Computers().FindByName(QStringLiteral("PC-2")));
    TComputerSettings context(clock);
    TFirebirdComputerList stored(context, w.Engine().ConnectionParams());
    QVERIFY(stored.LoadAll());
    QCOMPARE(stored.Count(), std::size_t{1});
    // Restores the state set above, so the PC is no longer busy when the test ends.
    pcs[1]->SetConnectState(TComputer::kDisconnected);
}

void WindowTest::removeClientReportsSkippedPcs() {
    SystemClock clock;
    Console console(clock, 1);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    // One PC whose client answers but cannot be removed by the client protocol alone, and one
    // that is queued: both are reported once, and the window comes back.
    const QStringList names{console.FleetAddresses().front(), QStringLiteral("PC-QUEUED")};
    const std::vector<TComputer*> pcs = console.AddPcs(names);
    // Marks the second PC as queued so the removal skips it.
    pcs[1]->SetConnectState(TComputer::kQueued);
    w.SelectPcs(names);
    QVERIFY(w.Action(QStringLiteral("RemoveAgent"))->isEnabled());
    QCOMPARE(w.Action(QStringLiteral("RemoveAgent"))->text(),
             QStringLiteral("Remove client from PCs"));
    QString info;
    AnswerNextMessage(&info);
    w.RemoveClient();
    // RemoveClient returns while the work is still running, and the central widget stays disabled
    // until its report comes back.
    QVERIFY(!w.centralWidget()->isEnabled()); // while the removal runs off the UI thread
    QVERIFY(WaitFor([&] { return !info.isEmpty(); }));
    QCOMPARE(info, QStringLiteral("Some computers are busy performing actions or not responding"));
    QVERIFY(w.centralWidget()->isEnabled());
    QVERIFY(!pcs[0]->History().empty());
    // The PC whose client answered but could not be removed gets a "Failed uninstalling" entry in
    // its history.
    QVERIFY(pcs[0]->History().back().Message.startsWith(QStringLiteral("Failed uninstalling")));
    pcs[1]->SetConnectState(TComputer::kDisconnected);
}

void WindowTest::deleteGroupKeepsBusyPcs() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    const qint64 lab = w.Engine().Groups().AddGroup(QStringLiteral("Lab"))->GroupID();
    const qint64 spare = w.Engine().Groups().AddGroup(QStringLiteral("Spare"))->GroupID();
    const std::vector<TComputer*> pcs = console.AddPcs(
        {QStringLiteral("LAB-1"), QStringLiteral("LAB-2"), QStringLiteral("SPARE-1")});
    // The first two PCs go to Lab and the third to Spare. Each is saved so that FillGroups,
    // reading what was saved, shows the same grouping.
    for (std::size_t i = 0; i < pcs.size(); ++i) {
        pcs[i]->SetGroupID(i < 2 ? lab : spare);
        QVERIFY(pcs[i]->Save());
    }
    w.FillGroups();

    // One busy PC: the others go, the group stays with it.
    TComputer* busy = pcs[1];
    busy->SetConnectState(TComputer::kBusy);
    QVERIFY(w.SelectGroup(QStringLiteral("Lab")));
    QString info;
    // Two answers are queued in order: Yes to the confirmation, then the text of the report about
    // PCs that were kept.
    AnswerNextMessage(nullptr, QMessageBox::Yes);
    AnswerNextMessage(&info);
    w.DeleteGroup();
    QCOMPARE(info, QStringLiteral("Some PCs are currently being checked and could not be deleted"));
    QVERIFY(w.Engine().Groups().FindByID(lab));
    QVERIFY(!w.Engine().Computers().FindByName(QStringLiteral("LAB-1")));
    QVERIFY(w.Engine().Computers().FindByName(QStringLiteral("LAB-2")));
    QCOMPARE(w.Model()->PcCount(), 1);
    busy->SetConnectState(TComputer::kDisconnected);

    // All idle: the group and its PCs go, and the first group is shown.
    QVERIFY(w.SelectGroup(QStringLiteral("Spare")));
    AnswerNextMessage(nullptr, QMessageBox::Yes);
    w.DeleteGroup();
    QVERIFY(!w.Engine().Groups().FindByID(spare));
    QVERIFY(!w.Engine().Computers().FindByName(QStringLiteral("SPARE-1")));
    // Only the default group and Lab remain. With the shown group gone, the selection falls back
    // to the default group.
    QCOMPARE(w.Groups()->topLevelItemCount(), 2);
    QCOMPARE(w.Groups()->currentItem()->text(0), QStringLiteral("Ungrouped Computers"));
    TFirebirdGroupList stored(w.Engine().ConnectionParams());
    QVERIFY(stored.Load());
    QVERIFY(!stored.FindByID(spare));
    QVERIFY(stored.FindByID(lab));
}

// A PC whose row the store will not delete stays, listed and idle, and the error names it with
// the store's reason; the others go.
void WindowTest::refusedDeleteKeepsThePcAndSaysWhy() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    console.AddPcs({QStringLiteral("PC-1"), QStringLiteral("PC-KEPT")});
    TConnectionParams params = w.Engine().ConnectionParams();
    params.shared.reset(); // an attachment of the test's own
    DbConnection connection(params);
    // The trigger raises the named exception only when PC-KEPT's row is deleted, so the store
    // refuses that one row and lets the other go.
    for (const char* statement :
         {"CREATE EXCEPTION KEEP_PC 'this PC stays'",
          "CREATE TRIGGER KEEP_ONE FOR COMPUTERS BEFORE DELETE AS BEGIN IF (OLD.COMPUTER = "
          "'PC-KEPT') THEN EXCEPTION KEEP_PC; END"}) {
        QVERIFY2(connection.InTransaction([&](QSqlDatabase& db) {
            QSqlQuery query(db);
            // A failed statement is passed to Fail, so the verify below prints the store's error
            // text.
            return query.exec(QString::fromLatin1(statement)) || connection.Fail(query.lastError());
        }),
                 qPrintable(connection.LastError()));
    }
    w.SelectPcs({QStringLiteral("PC-1"), QStringLiteral("PC-KEPT")});
    QString error;
    AnswerNextMessage(nullptr, QMessageBox::Yes);
    AnswerNextMessage(&error);
    w.DeletePcs();
    QVERIFY2(error.contains(QStringLiteral("PC-KEPT")) &&
                 error.contains(QStringLiteral("this PC stays")),
             qPrintable(error));
    // The error lists only the PC that stayed, with the trigger's message as the reason. It leaves
    // the window enabled and the PC idle and still listed.
    QVERIFY(!error.contains(QStringLiteral("PC-1")));
    QVERIFY(w.centralWidget()->isEnabled());
    QCOMPARE(w.Model()->PcCount(), 1);
    QVERIFY(!w.Engine().Computers().FindByName(QStringLiteral("PC-1")));
    TComputer* kept = w.Engine().Computers().FindByName(QStringLiteral("PC-KEPT"));
    QVERIFY(kept);
    QCOMPARE(kept->Activity(), TComputer::kIdle);
    QVERIFY(w.Model()->IndexOf(kept).isValid());
    TComputerSettings context(clock);
    // Loading through the test's own parameters, which have no shared attachment, shows that only
    // one row is left in the store.
    TFirebirdComputerList stored(context, params);
    QVERIFY(stored.LoadAll());
    QCOMPARE(stored.Count(), std::size_t{1});
}

// A change reaches the list in the column it shows in: a list sorted by that column is sorted
// again, and one sorted by name keeps its order.
void WindowTest::sortedListFollowsChanges() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    const std::vector<TComputer*> pcs =
        console.AddPcs({QStringLiteral("PC-A"), QStringLiteral("PC-B"), QStringLiteral("PC-C")});
    // Addresses are set in memory only, and RefreshChanged carries them into the model.
    pcs[0]->SetIPAddress(QStringLiteral("10.0.0.1"));
    pcs[1]->SetIPAddress(QStringLiteral("10.0.0.2"));
    pcs[2]->SetIPAddress(QStringLiteral("10.0.0.3"));
    w.Model()->RefreshChanged();
    // Reads the order through the tree view's model, which is the sorted one, so order() reports
    // what the user sees.
    QAbstractItemModel* view = w.Computers()->model();
    auto order = [view] {
        QStringList names;
        for (int row = 0; row < view->rowCount(); ++row) {
            names << view->index(row, kComputer).data().toString();
        }
        return names.join(QLatin1Char(','));
    };
    w.Computers()->sortByColumn(kIPAddress, Qt::DescendingOrder);
    QCOMPARE(order(), QStringLiteral("PC-C,PC-B,PC-A"));
    pcs[0]->SetIPAddress(QStringLiteral("10.0.0.9"));
    w.Model()->RefreshChanged();
    QCOMPARE(order(), QStringLiteral("PC-A,PC-C,PC-B"));

    w.Computers()->sortByColumn(kComputer, Qt::AscendingOrder);
    // With the list sorted by name, a status change must update only its own cell: no layout
    // change and a single dataChanged at the status column.
    QSignalSpy layout(view, &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(view, &QAbstractItemModel::dataChanged);
    pcs[1]->SetStatusText(QStringLiteral("Checked"));
    w.Model()->RefreshChanged();
    QCOMPARE(order(), QStringLiteral("PC-A,PC-B,PC-C"));
    QCOMPARE(layout.count(), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].value<QModelIndex>().column(), int(kStatus));
}

void WindowTest::findComputer() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    TGroupInfo* lab = w.Engine().Groups().AddGroup(QStringLiteral("Lab"));
    console.AddPcs({QStringLiteral("DESK-1"), QStringLiteral("LAB-7"), QStringLiteral("LAB-8")});
    for (const char* name : {"LAB-7", "LAB-8"}) {
        TComputer* pc = w.Engine().Computers().FindByName(QString::fromLatin1(name));
        pc->SetGroupID(lab->GroupID());
        QVERIFY(pc->Save());
    }
    w.FillGroups();
    auto* box = w.findChild<QLineEdit*>(QStringLiteral("findBox"));
    // The search ignores case, since "lab" matches LAB-7 and LAB-8. The window switches to the
    // group of the match, selects it alone and clears the box.
    box->setText(QStringLiteral("lab"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(w.SelectedPcs().size(), std::size_t{1});
    QCOMPARE(w.SelectedPcs().front()->ComputerName(), QStringLiteral("LAB-8")); // the last match
    QCOMPARE(w.Model()->Group(), lab->GroupID());
    QVERIFY(box->text().isEmpty());

    QString message;
    AnswerNextMessage(&message);
    // With no match, a message says so and the box is cleared as well.
    box->setText(QStringLiteral("nowhere"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(message, QStringLiteral("No matching ComputerName found for your search selection."));
    QVERIFY(box->text().isEmpty());
}

void WindowTest::historyWindow() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    TComputer* pc = console.AddPcs({QStringLiteral("PC-9")}).front();
    // Setting these state fields before opening the window sets up what the labels show. The
    // expected texts below are checked only as labels on the page.
    pc->SetSupportsSuspend(false);
    pc->SetExecState(1);
    pc->AddHistory(QStringLiteral("Attempting to Connect"));
    const TDateTime monday = EncodeDateTime(2024, 1, 15, 9, 0, 0);
    pc->BeginBatch();
    // Each event is given as a type, a start and an end, in days. The second event has end 0 and
    // is listed with no duration, as the checks below show.
    QVERIFY(pc->StoreEvents(
        {{2, monday - 1 + 18.5 / 24, monday + 7.0 / 24}, {0, monday + 8.0 / 24, 0}}));
    pc->EndBatch();

    // The history window fills its lists in the background, and WaitForActions blocks until the
    // power actions are loaded or the timeout runs out.
    PcHistoryWindow window(&w.Engine(), console.DataFolder() / "Screens.ini");
    window.SetComputer(pc);
    QVERIFY(window.WaitForActions(10000));
    QCOMPARE(window.windowTitle(), QStringLiteral("Properties for PC PC-9"));
    const auto labels = window.findChildren<QLabel*>();
    auto shows = [&](const QString& text) {
        return std::any_of(labels.begin(), labels.end(),
                           [&](const QLabel* l) { return l->text() == text; });
    };
    QVERIFY(shows(QStringLiteral("Never")));   // never contacted
    QVERIFY(shows(QStringLiteral("None")));    // no scheme today
    QVERIFY(shows(QStringLiteral("Unknown"))); // its description, and the MAC address
    QCOMPARE(window.ErrorBox()->title(), QStringLiteral("Errors"));
    QVERIFY(!window.ErrorBox()->isHidden());
    // One entry per stored event. The closed one gives a duration, and the open one ends with a
    // full stop and no duration.
    QCOMPARE(window.PowerActions()->count(), 2);
    QVERIFY(window.PowerActions()->item(0)->text().contains(QStringLiteral(".  Duration: ")));
    const QString open = window.PowerActions()->item(1)->text();
    QVERIFY2(!open.contains(QStringLiteral("Duration")), qPrintable(open));
    QVERIFY(open.endsWith(QLatin1Char('.')));
    QCOMPARE(window.SessionHistory()->count(), 1);
    QVERIFY(window.SessionHistory()->item(0)->text().endsWith(
        QStringLiteral(" - Attempting to Connect")));

    // The single-PC form hides the first tab and switches to the next. Turning it off shows the
    // first tab again.
    window.SetSinglePcForm(true);
    QVERIFY(!window.Pages()->isTabVisible(0));
    QCOMPARE(window.Pages()->currentIndex(), 1);
    window.SetSinglePcForm(false);
    QVERIFY(window.Pages()->isTabVisible(0));

    // Falls back to the first button found and then takes the one labelled "Clear". Clicking it
    // empties both the list and the PC's own history.
    auto* clear = window.findChild<QPushButton*>();
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Clear")) {
            clear = button;
        }
    }
    clear->click();
    QCOMPARE(window.SessionHistory()->count(), 0);
    QVERIFY(pc->History().empty());
}

// Every report of the Reports menu opens its window on the console's store and fills it.
void WindowTest::reportsMenuOpensTheReports() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    TComputer* pc = console.AddPcs({QStringLiteral("PC-7")}).front();
    const TDateTime monday = EncodeDateTime(2024, 1, 15, 9, 0, 0);
    pc->BeginBatch();
    // A standby by a power task and a suspend of the PC's own, each closed by the next wake.
    QVERIFY(pc->StoreEvents({{1, monday - 2 + 18.5 / 24, monday - 1 + 7.0 / 24},
                             {4, monday - 1 + 18.5 / 24, monday + 7.0 / 24}}));
    pc->EndBatch();
    // A wake-up the PC did not answer.
    w.Engine().RecordWake(*pc, {false, 120});

    QMenu* reports = nullptr;
    // Finds the Reports menu by its text, ampersand included, as the menu bar lists it.
    for (QAction* menu : w.menuBar()->actions()) {
        if (menu->text() == QStringLiteral("&Reports")) {
            reports = menu->menu();
        }
    }
    QVERIFY(reports);
    QStringList opened;
    std::function<void(QMenu*)> open_all = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            // Submenus are walked depth-first, so only leaf actions open reports.
            if (action->menu()) {
                open_all(action->menu());
                continue;
            }
            QVERIFY2(action->isEnabled(), qPrintable(action->text()));
            action->trigger();
            auto* form = w.findChild<TReportFormBase*>();
            QVERIFY2(form, qPrintable(action->text()));
            // A report fills in the background, so the check waits up to twenty seconds for the
            // refresh to end before reading errors and rows.
            QTRY_VERIFY_WITH_TIMEOUT(!form->Refreshing(), 20000);
            QVERIFY2(form->LastError().isEmpty(), qPrintable(form->LastError()));
            QVERIFY(form->List()->model()->rowCount() > 0);
            opened << form->Heading()->text();
            form->close(); // deleted on close
            // The closed form is deleted later. Flushing deferred deletes removes it now, so the
            // next findChild cannot return the old form.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(!w.findChild<TReportFormBase*>());
        }
    };
    open_all(reports);
    // Expects eleven leaf reports, each with its own heading. A repeated heading would show up as
    // a shorter list once duplicates are removed.
    QCOMPARE(opened.size(), 11);
    opened.removeDuplicates();
    QVERIFY2(opened.size() == 11, qPrintable(opened.join(QLatin1Char('|'))));
}

void WindowTest::singleInstance() {
    QTemporaryDir dir;
    // Adding the process ID keeps the name apart from other running test processes.
    const QString name =
        QStringLiteral("GreenlatchTest-%1").arg(QCoreApplication::applicationPid());
    auto first = std::make_unique<SingleInstance>(name, dir.path());
    QVERIFY(first->Claim());
    // A second start that fails to claim the name must ask the first instance to come forward
    // through activateRequested.
    QSignalSpy activated(first.get(), &SingleInstance::activateRequested);
    SingleInstance second(name, dir.path());
    QVERIFY(!second.Claim());
    // The signal may already have arrived before wait starts, so a count of one also passes.
    QVERIFY(activated.wait(5000) || activated.count() == 1);
    QCOMPARE(activated.count(), 1);
    // Once the first has ended, the next start is the first again.
    first.reset();
    // A new instance with the same name claims it again after the first is destroyed.
    SingleInstance third(name, dir.path());
    QVERIFY(third.Claim());
}

// QTEST_MAIN creates the application object that the widgets need and runs each private slot as a
// test. The moc include below is needed because the class is declared in this file.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
