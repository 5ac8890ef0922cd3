/*
 * Qt Test suite for the power-scheme screens of the console. Small tests drive TaskDialog, the
 * name and description rules and SchemeFrame directly. The editor tests build a Console fixture
 * with schemes and PCs, open SchemesEditor on its engine and answer the modal windows it opens
 * through OnNextModal and AnswerNextMessage, queued before the call that opens them. The last test
 * runs the whole path from the main window's actions through the group's week view to the week
 * file written at the next poll, using the real clock.
 */
#include "console/data/computer.h"
#include "console/data/computer_list.h"
#include "console/data/groups.h"
#include "console/ui/computers_model.h"
#include "console/ui/schemes/scheme_dialog.h"
#include "console/ui/schemes/scheme_frame.h"
#include "console/ui/schemes/scheme_rules.h"
#include "console/ui/schemes/schemes_editor.h"
#include "console/ui/schemes/task_dialog.h"
#include "console/ui/schemes/week_view.h"
#include "console/ui/tests/console_fixture.h"
#include "shared/model/ini_document.h"
#include "shared/model/testing/fake_clock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

using namespace glx;
using namespace glx::ui;
using namespace glx::ui::schemes;
using namespace glx::ui::testing;

// Lets the data-driven task test carry Rules::TaskInput through QTest columns.
Q_DECLARE_METATYPE(glx::ui::schemes::Rules::TaskInput)

namespace {

// Runs the action once the condition holds (checked every 30 ms, for at most 20 s).
void When(std::function<bool()> condition, std::function<void()> action) {
    // Neither object has a parent: the lambda frees both once it fires, the timer later through
    // deleteLater because it is still sending its signal.
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [=] {
        // After 20 s the action runs anyway, so a condition that never holds shows up as a failure
        // inside the action rather than as a hang.
        if (condition() || clock->elapsed() > 20000) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            action();
        }
    });
    timer->start(30);
}

// A scheme with tasks at the given minutes (standby, 15 idle minutes).
std::unique_ptr<TPowerScheme> SchemeWithTasks(std::initializer_list<int> minutes) {
    auto scheme = std::make_unique<TPowerScheme>();
    for (int minute : minutes) {
        // Tasks keep the order they were added in, which lets tests check that views sort by time.
        TSchemeTask* task = scheme->Tasks().Add();
        task->SetTaskType(kTaskStandby);
        task->SetOffset(minute);
        task->SetIdle(15);
    }
    return scheme;
}

} // namespace

class SchemesTest : public QObject {
    Q_OBJECT
private slots:
    void taskDialogChecks_data();
    void taskDialogChecks();
    void taskDialogControls();
    void nameAndTimeChecks_data();
    void nameAndTimeChecks();
    void frameTimesAndFlags();
    void frameEnabling();
    void editorButtons_data();
    void editorButtons();
    void editorNewCopyRename();
    void deleteRefusedWhileInUse();
    void saveMarksPcsAndCancelKeepsStore();
    void weekFileReachesGroupAtNextPoll();
};

void SchemesTest::taskDialogChecks_data() {
    QTest::addColumn<Rules::TaskInput>("input");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    // Each refusal is checked as a prefix of the shown message, so any text after it is not
    // compared.
    const QString range = QStringLiteral("The task time must lie between 00:00 and 23:59");
    const QString idle = QStringLiteral("The idle time must be 5 to 120 minutes");
    const QString taken = QStringLiteral("There is already a task scheduled to run at that time");
    // The scheme already has a task at 22:30 (1350).
    QTest::newRow("standby 18:30") << Rules::TaskInput{kTaskStandby, 1110, 15, true} << QString();
    QTest::newRow("first minute") << Rules::TaskInput{kTaskShutdown, 0, 5, false} << QString();
    QTest::newRow("last minute") << Rules::TaskInput{kTaskHibernate, 1439, 120, false} << QString();
    // -1 and 1440 cannot be shown by the time field; SetInput keeps them aside so that OK refuses
    // them.
    QTest::newRow("before midnight") << Rules::TaskInput{kTaskShutdown, -1, 5, false} << range;
    QTest::newRow("24:00") << Rules::TaskInput{kTaskShutdown, 1440, 5, false} << range;
    QTest::newRow("same minute") << Rules::TaskInput{kTaskStandby, 1350, 10, false} << taken;
    // The taken-minute rule holds for wake tasks too, even though they carry no idle time.
    QTest::newRow("wake same minute") << Rules::TaskInput{kTaskWake, 1350, 0, false} << taken;
    QTest::newRow("no idle time") << Rules::TaskInput{kTaskShutdown, 600, 0, false} << idle;
    // 7 lies inside 5..120 but off the 5-minute steps, so the spin box holds it and only the check
    // refuses it.
    QTest::newRow("idle off the steps") << Rules::TaskInput{kTaskStandby, 600, 7, false} << idle;
    QTest::newRow("idle too long") << Rules::TaskInput{kTaskStandby, 600, 125, false} << idle;
    QTest::newRow("wake has no idle") << Rules::TaskInput{kTaskWake, 420, 0, false} << QString();
}

void SchemesTest::taskDialogChecks() {
    QFETCH(Rules::TaskInput, input);
    QFETCH(QString, refusal);
    // The start time is replaced by SetInput; only the taken minute 1350 matters here.
    TaskDialog dialog({1350}, QTime(9, 12));
    dialog.SetInput(input);
    QString message;
    if (!refusal.isEmpty()) {
        // Set up only for refusals, since an accepted task shows no message.
        AnswerNextMessage(&message);
    }
    dialog.accept();
    if (refusal.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const Rules::TaskInput out = dialog.Task();
        QCOMPARE(int(out.type), int(input.type));
        QCOMPARE(out.offset, input.offset);
        // Idle and repeat of a wake task are whatever the disabled controls hold, so they are not
        // compared.
        if (input.type != kTaskWake) {
            QCOMPARE(out.idle, input.idle);
            QCOMPARE(out.repeat, input.repeat);
        }
    } else {
        // The message box is answered asynchronously, so the test waits up to 5 s for its text.
        QVERIFY(WaitFor([&] { return !message.isEmpty(); }, 5000));
        QVERIFY2(message.startsWith(refusal), qPrintable(message));
        // QDialog's result starts as Rejected and accept returned before changing it.
        QCOMPARE(dialog.result(), int(QDialog::Rejected)); // still open, nothing kept
    }
}

void SchemesTest::taskDialogControls() {
    // A new task starts at the current hour, minute 0, as a shutdown after 5 idle minutes.
    TaskDialog dialog({}, QTime(14, 37));
    // 14:37 starts the new task at 14:00, that is 840.
    QCOMPARE(dialog.Task().offset, 14 * 60);
    QCOMPARE(int(dialog.Task().type), int(kTaskShutdown));
    QCOMPARE(dialog.Task().idle, 5);
    QVERIFY(dialog.SuspendControlsEnabled());
    // A wake task offers neither idle minutes nor repeat; going back to suspend offers them again.
    dialog.findChild<QRadioButton*>(QStringLiteral("wake"))->setChecked(true);
    QVERIFY(!dialog.SuspendControlsEnabled());
    QCOMPARE(int(dialog.Task().type), int(kTaskWake));
    dialog.findChild<QRadioButton*>(QStringLiteral("suspend"))->setChecked(true);
    QVERIFY(dialog.SuspendControlsEnabled());
    // Loading a task shows it.
    auto scheme = SchemeWithTasks({465});
    // 465 is 07:45, standby after 15 idle minutes as built by SchemeWithTasks.
    dialog.SetTask(*scheme->Tasks().Items(0));
    QCOMPARE(dialog.Task().offset, 465);
    QCOMPARE(int(dialog.Task().type), int(kTaskStandby));
    QCOMPARE(dialog.Task().idle, 15);
}

void SchemesTest::nameAndTimeChecks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("refusal");
    const QString invalid = QStringLiteral("Your scheme name contains invalid characters\nValid "
                                           "characters are: 0-9, a-z, A-Z, - and space");
    // Commas, periods, digits and double quotes pass in these rows; apostrophe, underscore, an
    // accented letter and a percent sign are refused.
    QTest::newRow("plain") << "Office 2, floor 3."
                           << "Week \"days\" - late" << QString();
    QTest::newRow("apostrophe") << "O'Neil"
                                << "Desk" << invalid;
    QTest::newRow("underscore") << "Lab_1"
                                << "Desk" << invalid;
    QTest::newRow("accent") << QStringLiteral("Caf\u00e9") << "Desk" << invalid;
    // A name of spaces only is treated as empty, not as invalid characters.
    QTest::newRow("empty name") << "  "
                                << "Desk"
                                << QStringLiteral("Please enter a name for this Power Scheme");
    QTest::newRow("empty description")
        << "Lab"
        << "" << QStringLiteral("Please enter a description for this Power Scheme");
    QTest::newRow("bad description")
        << "Lab"
        << "50% off"
        << QStringLiteral("Your scheme description contains invalid characters\nValid characters "
                          "are: 0-9, a-z, A-Z, - and space");
}

void SchemesTest::nameAndTimeChecks() {
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, refusal);
    // An accepted pair returns an empty string, which the QString() rows compare against.
    QCOMPARE(Rules::CheckNameAndDescription(name, description), refusal);
}

void SchemesTest::frameTimesAndFlags() {
    // Standby after 20 minutes, hibernation 40 minutes later: the lists show 20 minutes and 1 hour.
    TPowerScheme scheme;
    // 1200 s standby and 3600 s total leave a hibernation timeout of 2400 s, counted from standby.
    scheme.SetStandbyHibernateAC(1200, 3600);
    scheme.SetIdleActionFlagsAC(IdleActionFlags::Bit(IdleActionFlag::DisableWakes) |
                                IdleActionFlags::Bit(IdleActionFlag::QueryAllowed));
    QCOMPARE(scheme.HibernateTimeoutAC(), 2400u);
    scheme.SetSetWPS(true);
    SchemeFrame frame;
    frame.SetScheme(&scheme);
    // The lists show times from idle start: standby 20 minutes, hibernation 20 + 40 = 60 minutes.
    QCOMPARE(frame.TimeList(2, false)->currentText(), QStringLiteral("After 20 minutes"));
    QCOMPARE(frame.TimeList(3, false)->currentText(), QStringLiteral("After 1 hour"));
    // Only choices after standby are offered for hibernation.
    QCOMPARE(frame.TimeList(3, false)->itemText(0), QStringLiteral("After 25 minutes"));
    QCOMPARE(frame.TimeList(3, true)->currentText(), QStringLiteral("Never"));
    // "Disable wakes" is not offered, so loading drops it.
    QCOMPARE(scheme.IdleActionFlagsAC(), IdleActionFlags::Bit(IdleActionFlag::QueryAllowed));
    // Dropping an unsupported flag while loading does not count as a user change.
    QVERIFY(!frame.Dirty());

    // Five hours of standby offer six hours of hibernation; the scheme follows the lists.
    QComboBox* standby = frame.TimeList(2, false);
    standby->setCurrentIndex(standby->findText(QStringLiteral("After 5 hours")));
    QComboBox* hibernate = frame.TimeList(3, false);
    QVERIFY(hibernate->findText(QStringLiteral("After 6 hours")) >= 0);
    QCOMPARE(scheme.IdleActionAC(), kPowerActionSleep);
    // Standby "After 5 hours" sets the idle timeout to 18000 s with sleep as the idle action.
    QCOMPARE(scheme.IdleTimeoutAC(), 18000u);
    hibernate->setCurrentIndex(hibernate->findText(QStringLiteral("After 6 hours")));
    // Hibernation at 6 hours (21600 s) is stored as 21600 - 18000 = 3600 s after standby.
    QCOMPARE(scheme.HibernateTimeoutAC(), 3600u);
    QVERIFY(frame.Dirty());
    QCOMPARE(frame.CheckTimes(), QString());
    // Standby "Never" with hibernation: the PC hibernates when idle.
    standby->setCurrentIndex(standby->findText(QStringLiteral("Never")));
    QCOMPARE(scheme.IdleActionAC(), kPowerActionHibernate);
    // With no standby, the idle action becomes hibernation and its timeout is the full 21600 s.
    QCOMPARE(scheme.IdleTimeoutAC(), 21600u);

    // A critical suspension asks nobody, on mains and battery alike.
    frame.findChild<QCheckBox*>(QStringLiteral("uiAllowed"))->setChecked(true);
    frame.Critical()->setChecked(true);
    const std::uint32_t critical = IdleActionFlags::Bit(IdleActionFlag::Critical);
    QCOMPARE(scheme.IdleActionFlagsAC(), critical);
    QCOMPARE(scheme.IdleActionFlagsDC(), critical);
    QVERIFY(!frame.findChild<QCheckBox*>(QStringLiteral("query"))->isChecked());
    QVERIFY(!frame.findChild<QCheckBox*>(QStringLiteral("query"))->isEnabled());
    frame.Critical()->setChecked(false);
    // Unchecking critical leaves no flags at all, since uiAllowed was cleared and query is not
    // restored.
    QCOMPARE(scheme.IdleActionFlagsAC(), 0u);

    // The plan buttons set the plan; the visible-warnings box the switch.
    frame.PlanButton(1)->setChecked(true);
    // The string compared is the one the frame stores for the second plan button.
    QCOMPARE(scheme.PowerPlanID(), std::string("{A1841308-3541-4FAB-BC81-F71556F20B4A}"));
    frame.VisibleWarnings()->setChecked(true);
    QCOMPARE(scheme.ShowVisibleWarnings(), std::string("1"));

    // Standby and hibernation the record cannot hold are refused.
    QVERIFY(Rules::CheckStandbyHibernate(3600, 1800, false).contains(QStringLiteral("later")));
    QVERIFY(Rules::CheckStandbyHibernate(3600, 3600, true).startsWith(QStringLiteral("Running")));
    // Six hours (21600 s) of hibernation without standby is accepted, while 30000 s is refused.
    QVERIFY(!Rules::CheckStandbyHibernate(0, 30000, false).isEmpty());
    QCOMPARE(Rules::CheckStandbyHibernate(0, 21600, false), QString());
    // The nearest choice: exact first, else the smallest difference, the first on a tie.
    const auto list = Rules::TimeoutList(0);
    QCOMPARE(list[Rules::NearestChoice(list, 2700)].seconds, 2700u);
    // 2000 lies 200 from 1800 and 700 from 2700, so 1800 wins.
    QCOMPARE(list[Rules::NearestChoice(list, 2000)].seconds, 1800u);
    // 150 resolves to 120 and 30 resolves to 60, per the exact, smallest-difference, first-on-tie
    // rule.
    QCOMPARE(list[Rules::NearestChoice(list, 150)].seconds, 120u);
    QCOMPARE(list[Rules::NearestChoice(list, 30)].seconds, 60u);
}

void SchemesTest::frameEnabling() {
    // Added as 22:30 then 07:00 to show the tree sorts by time.
    auto scheme = SchemeWithTasks({1350, 420});
    SchemeFrame frame;
    frame.SetScheme(scheme.get());
    // The tasks are listed by time, whatever their order in the scheme.
    QTreeWidget* tree = frame.TaskTree();
    QCOMPARE(tree->topLevelItemCount(), 2);
    // 420 minutes shows as 07:00 and 1350 as 22:30.
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("07:00"));
    QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("22:30"));
    QCOMPARE(tree->topLevelItem(0)->text(1),
             QStringLiteral("Place the PC into standby\nIf the user has been idle for 15 minutes"));
    QVERIFY(!tree->topLevelItem(0)->icon(1).isNull());
    // Edit and Delete need one selected task.
    QVERIFY(!frame.EditTaskButton()->isEnabled());
    tree->topLevelItem(1)->setSelected(true);
    QVERIFY(frame.EditTaskButton()->isEnabled());
    QVERIFY(frame.DeleteTaskButton()->isEnabled());
    // "Also set" off (the scheme's SetWPS) disables the Windows settings; on enables them.
    QVERIFY(!frame.AlsoSetSchemes()->isChecked());
    QVERIFY(!frame.TimeList(0, false)->isEnabled());
    QVERIFY(!frame.PlanButton(0)->isEnabled());
    QVERIFY(!frame.Critical()->isEnabled());
    // Checking the plans box also checks the schemes box and the scheme's SetWPS, which enables
    // the Windows controls.
    frame.AlsoSetPlans()->setChecked(true);
    QVERIFY(frame.AlsoSetSchemes()->isChecked());
    QVERIFY(scheme->SetWPS());
    QVERIFY(frame.TimeList(3, true)->isEnabled());
    QVERIFY(frame.PlanButton(2)->isEnabled());
    QVERIFY(frame.Critical()->isEnabled());
    // A second task at an existing minute is refused; another minute is added in order.
    frame.KeepTask({kTaskShutdown, 1350, 5, false}, nullptr);
    QCOMPARE(scheme->Tasks().Count(), std::size_t{2});
    // 360 (06:00) sorts first in the tree while it is the third task in the scheme.
    frame.KeepTask({kTaskWake, 360, 0, true}, nullptr);
    QCOMPARE(tree->topLevelItem(0)->text(1), QStringLiteral("Wake the PC"));
    // The wake task was asked to repeat; the frame stores it without repeat.
    QVERIFY(!scheme->Tasks().Items(2)->Repeat()); // a wake task does not repeat
}

void SchemesTest::editorButtons_data() {
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("single");
    QTest::addColumn<bool>("remove");
    // Edit, Copy and Rename need exactly one scheme; Delete needs at least one; New is always
    // enabled.
    QTest::newRow("none") << 0 << false << false;
    QTest::newRow("one") << 1 << true << true;
    QTest::newRow("two") << 2 << false << true;
}

void SchemesTest::editorButtons() {
    QFETCH(int, selected);
    QFETCH(bool, single);
    QFETCH(bool, remove);
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    console.AddScheme("Office");
    console.AddScheme("Lab");
    SchemesEditor editor(console.Window().Engine());
    QVERIFY(editor.Load());
    QCOMPARE(editor.Tree()->topLevelItemCount(), 2);
    // The tree sorts by name, so Lab comes before Office whatever the order they were added in.
    QCOMPARE(editor.Tree()->topLevelItem(0)->text(0), QStringLiteral("Lab")); // by name
    for (int i = 0; i < selected; ++i) {
        editor.Tree()->topLevelItem(i)->setSelected(true);
    }
    for (const char* name : {"edit", "copy", "rename"}) {
        QCOMPARE(editor.Button(name)->isEnabled(), single);
    }
    QCOMPARE(editor.Button("delete")->isEnabled(), remove);
    QVERIFY(editor.Button("new")->isEnabled());
}

void SchemesTest::editorNewCopyRename() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    console.AddScheme("Office"); // description "Office hours"
    SchemesEditor editor(console.Window().Engine());
    QVERIFY(editor.Load());
    auto new_scheme = [&](const QString& name, const QString& description, QString* refusal) {
        // The handler fills the next SchemeDialog the editor opens; every new scheme gets a
        // shutdown task at 20:00 (1200).
        OnNextModal([=](QWidget* modal) {
            auto* dialog = qobject_cast<SchemeDialog*>(modal);
            QVERIFY(dialog);
            dialog->NameEdit()->setText(name);
            dialog->DescriptionEdit()->setText(description);
            dialog->Frame()->KeepTask({kTaskShutdown, 1200, 10, false}, nullptr);
            if (refusal) {
                // Refused: the dialog stays open until it is cancelled. (A window that opens
                // another modal one is driven from outside this handler.)
                AnswerNextMessage(refusal);
                // accept is queued so that this handler returns first; the refusal message then
                // opens from the event loop and AnswerNextMessage can catch it.
                QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
                // Once the refusal is caught, the dialog must still be open; cancelling it needs
                // the discard confirmation answered Yes.
                When([refusal] { return !refusal->isEmpty(); },
                     [dialog] {
                         QVERIFY(dialog->isVisible());
                         AnswerNextMessage(nullptr, QMessageBox::Yes);
                         dialog->reject();
                     });
            } else {
                dialog->accept();
            }
        });
        editor.NewScheme();
    };
    // The same name and description exist: refused; another description is a scheme of its own.
    QString refusal;
    new_scheme(QStringLiteral("Office"), QStringLiteral("Office hours"), &refusal);
    // Same name and same description is a duplicate, so nothing is added.
    QCOMPARE(refusal, QStringLiteral("A Power Scheme with that name already exists"));
    QCOMPARE(editor.Tree()->topLevelItemCount(), 1);
    // Same name with another description is accepted as a scheme of its own.
    new_scheme(QStringLiteral("Office"), QStringLiteral("Late shift"), nullptr);
    QCOMPARE(editor.Tree()->topLevelItemCount(), 2);

    // A copy is a new scheme with the tasks; renaming keeps the characters' rule.
    editor.Tree()->clearSelection();
    // Both schemes are named Office; "Late shift" sorts before "Office hours", so row 1 is the
    // store's original.
    editor.Tree()->topLevelItem(1)->setSelected(true); // Office (Office hours)
    editor.CopyScheme();
    QCOMPARE(editor.Tree()->topLevelItemCount(), 3);
    // The copy becomes the current item, which the rename below relies on.
    QCOMPARE(editor.Tree()->currentItem()->text(0), QStringLiteral("Copy of Office"));
    auto rename = [&](const QString& name) {
        OnNextModal([name](QWidget* modal) {
            auto* input = qobject_cast<QInputDialog*>(modal);
            QVERIFY(input);
            input->setTextValue(name);
            input->accept();
        });
    };
    editor.Tree()->clearSelection();
    editor.Tree()->currentItem()->setSelected(true);
    QString message;
    // The apostrophe is refused by the name rule, so the scheme keeps its name and the next rename
    // tries again.
    rename(QStringLiteral("Night's watch"));
    AnswerNextMessage(&message);
    editor.RenameScheme();
    QVERIFY(message.startsWith(QStringLiteral("Your scheme name contains invalid characters")));
    rename(QStringLiteral("Night watch"));
    editor.RenameScheme();
    QCOMPARE(editor.Tree()->currentItem()->text(0), QStringLiteral("Night watch"));

    // Only Save writes; until then the store holds just the original Office.
    QVERIFY(editor.Save());
    TPowerSchemesDB stored(console.Window().Engine().ConnectionParams(),
                           QString::fromStdString(console.DataFolder().string()));
    QVERIFY(stored.LoadAll());
    // Three schemes: the original, the new "Late shift" one and the renamed copy.
    QCOMPARE(stored.Count(), std::size_t{3});
    const TPowerScheme* copy = stored.FindByName("Night watch");
    QVERIFY(copy);
    QCOMPARE(copy->Description(), std::string("Office hours"));
    QCOMPARE(copy->Tasks().Count(), std::size_t{1});
    // 18:30 is the original's task, not the 20:00 task given to new schemes, so the copy carries
    // the source's tasks.
    QCOMPARE(copy->Tasks().Items(0)->Offset(), 18 * 60 + 30);
    // The original keeps its own task row.
    const TPowerScheme* office = stored.FindByNameAndDescription("Office", "Office hours");
    QVERIFY(office && office->ID() != copy->ID());
    QCOMPARE(office->Tasks().Count(), std::size_t{1});
    // The copy's task has its own ID, so editing one scheme's tasks cannot change the other's.
    QVERIFY(office->Tasks().Items(0)->TaskID() != copy->Tasks().Items(0)->TaskID());
}

void SchemesTest::deleteRefusedWhileInUse() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    TManagerEngine& engine = console.Window().Engine();
    const std::int32_t office = console.AddScheme("Office");
    console.AddScheme("Spare");
    TComputer* pc = console.AddPcs({QStringLiteral("PC-7")}).front();
    // Day 3 of PC-7's week uses Office, which is enough to block deleting it.
    pc->SetDaySchemeID(3, office);
    QVERIFY(pc->Save());

    SchemesEditor editor(engine);
    QVERIFY(editor.Load());
    // Row 0 is Office because it sorts before Spare.
    editor.Tree()->topLevelItem(0)->setSelected(true); // Office
    QString refusal;
    AnswerNextMessage(&refusal);
    editor.DeleteSchemes();
    // The refusal names each PC using the scheme together with its group.
    QVERIFY2(refusal.startsWith(QStringLiteral("The power scheme \"Office\" cannot be deleted "
                                               "while PCs use it:\nPC-7 (group Ungrouped "
                                               "Computers)")),
             qPrintable(refusal));
    QCOMPARE(editor.Tree()->topLevelItemCount(), 2);

    // An unused one goes, at Save, from the store and the console's list.
    editor.Tree()->clearSelection();
    editor.Tree()->topLevelItem(1)->setSelected(true); // Spare
    // The delete confirmation is answered Yes; the scheme only leaves the editor's own copy.
    AnswerNextMessage(nullptr, QMessageBox::Yes);
    editor.DeleteSchemes();
    QCOMPARE(editor.Tree()->topLevelItemCount(), 1);
    // The engine's list changes only at Save.
    QCOMPARE(engine.Schemes().Count(), std::size_t{2}); // not yet
    QVERIFY(editor.Save());
    QCOMPARE(engine.Schemes().Count(), std::size_t{1});
    QCOMPARE(engine.Schemes().Items(0)->Name(), std::string("Office"));
}

void SchemesTest::saveMarksPcsAndCancelKeepsStore() {
    FakeClock clock;
    Console console(clock);
    QVERIFY(console.Open());
    TManagerEngine& engine = console.Window().Engine();
    const std::int32_t office = console.AddScheme("Office");
    console.AddScheme("Lab");
    const std::vector<TComputer*> pcs =
        console.AddPcs({QStringLiteral("PC-1"), QStringLiteral("PC-2")});
    // Only PC-1 uses Office, on day 1; PC-2 uses no scheme.
    pcs[0]->SetDaySchemeID(1, office);
    QVERIFY(pcs[0]->Save());
    for (TComputer* pc : pcs) {
        // Both flags start cleared so that Save's marking can be seen.
        pc->SetUpdateReqd(false); // as after the PC received its week
        QVERIFY(pc->Save());
    }

    // Edit Office's task time, then cancel: nothing changes anywhere.
    auto edit_office = [&](SchemesEditor& editor) {
        // Lab sorts first, so row 1 is Office.
        editor.Tree()->topLevelItem(1)->setSelected(true); // Office
        OnNextModal([](QWidget* modal) {
            auto* dialog = qobject_cast<SchemeDialog*>(modal);
            QVERIFY(dialog);
            QTreeWidget* tasks = dialog->Frame()->TaskTree();
            QCOMPARE(tasks->topLevelItemCount(), 1);
            // The existing task, taken from the item's stored pointer, is replaced by a
            // hibernation at 19:00 (1140).
            dialog->Frame()->KeepTask(
                {kTaskHibernate, 19 * 60, 20, false},
                static_cast<TSchemeTask*>(
                    tasks->topLevelItem(0)->data(0, Qt::UserRole + 1).value<void*>()));
            dialog->accept();
        });
        editor.EditScheme();
    };
    {
        SchemesEditor editor(engine);
        QVERIFY(editor.Load());
        edit_office(editor);
        QVERIFY(editor.WasEdited(office));
        // reject asks before discarding; Yes lets it close without saving.
        AnswerNextMessage(nullptr, QMessageBox::Yes);
        editor.reject();
    }
    {
        // The engine's scheme list is read under its shared lock.
        std::shared_lock lock(engine.SchemesLock());
        const TPowerScheme* kept = engine.Schemes().FindByID(office);
        // The cancelled edit left Office at its original 18:30.
        QCOMPARE(kept->Tasks().Items(0)->Offset(), 18 * 60 + 30);
    }
    QVERIFY(!pcs[0]->UpdateReqd());

    // Saved: the console's list has the new task and only the PC using Office waits for it.
    SchemesEditor editor(engine);
    QVERIFY(editor.Load());
    edit_office(editor);
    QVERIFY(editor.Save());
    // Only PC-1 uses the changed scheme, so exactly one PC is marked.
    QCOMPARE(editor.MarkedPcs(), 1);
    QVERIFY(pcs[0]->UpdateReqd());
    QVERIFY(!pcs[1]->UpdateReqd());
    TComputerSettings context(clock);
    // The flag is also read back from the database, not just from the object in memory.
    TFirebirdComputerList stored(context, engine.ConnectionParams());
    QVERIFY(stored.LoadAll());
    QVERIFY(stored.FindByName(QStringLiteral("PC-1"))->UpdateReqd());
    // The week the engine would send PC-1 now holds the 19:00 task in day 1's task section.
    const std::vector<std::string> week = engine.WeekLinesFor(*pcs[0]);
    IniDocument ini;
    ini.LoadFromLines(week);
    QCOMPARE(ini.ReadString("1 Tasks", "Task 0 Offset", ""), std::string("1140"));
    QCOMPARE(ini.ReadString("1 Tasks", "Task 0 TaskType", ""), std::string("1"));
}

void SchemesTest::weekFileReachesGroupAtNextPoll() {
    SystemClock clock;
    // Uses the real clock because the poll and the PCs' answers run on real timers.
    Console console(clock, 2);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    TManagerEngine& engine = w.Engine();
    const std::vector<TComputer*> pcs = console.AddPcs(console.FleetAddresses());
    TGroupInfo* lab = engine.Groups().AddGroup(QStringLiteral("Lab"));
    QVERIFY(lab);
    for (TComputer* pc : pcs) {
        pc->SetGroupID(lab->GroupID());
        QVERIFY(pc->Save());
    }
    w.FillGroups();

    // The editor: a new scheme with a standby and a wake task, then Save.
    OnNextModal([](QWidget* modal) {
        auto* editor = qobject_cast<SchemesEditor*>(modal);
        QVERIFY(editor);
        // New is clicked from the event loop so this handler returns before the scheme dialog
        // opens.
        QTimer::singleShot(0, editor->Button("new"), &QPushButton::click);
        // Accepting the editor once the new scheme is listed runs its Save.
        When([editor] { return editor->Tree()->topLevelItemCount() == 1; },
             [editor] { editor->accept(); });
    });
    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<SchemeDialog*>(modal);
        QVERIFY(dialog);
        dialog->NameEdit()->setText(QStringLiteral("Workdays"));
        dialog->DescriptionEdit()->setText(QStringLiteral("Standby in the evening"));
        auto* add = dialog->findChild<QPushButton*>(QStringLiteral("addTask"));
        QTreeWidget* tasks = dialog->Frame()->TaskTree();
        // Each task through "Add" and its "Edit Task" dialog; the next one once the first is in
        // the list.
        auto add_task = [add](Rules::TaskInput input) {
            QTimer::singleShot(0, add, &QPushButton::click);
            When([] { return qobject_cast<TaskDialog*>(QApplication::activeModalWidget()); },
                 [input] {
                     auto* task = qobject_cast<TaskDialog*>(QApplication::activeModalWidget());
                     QVERIFY(task);
                     task->SetInput(input);
                     task->accept();
                 });
        };
        add_task({kTaskStandby, 18 * 60 + 30, 15, true});
        // The wake task is added only once the standby task is listed, so the two task dialogs
        // never overlap.
        When([tasks] { return tasks->topLevelItemCount() == 1; },
             [add_task] {
                 add_task({kTaskWake, 7 * 60, 0, false});
             });
        // Accepting with both tasks in the list hands the scheme back to the editor.
        When([tasks] { return tasks->topLevelItemCount() == 2; }, [dialog] { dialog->accept(); });
    });
    w.Action(QStringLiteral("EditPowerSchemes"))->trigger();
    std::int32_t workdays = -1;
    {
        std::shared_lock lock(engine.SchemesLock());
        // Save reloaded the engine's list, so the new scheme and both tasks are already there.
        const TPowerScheme* scheme = engine.Schemes().FindByName("Workdays");
        QVERIFY(scheme);
        QCOMPARE(scheme->Tasks().Count(), std::size_t{2});
        workdays = scheme->ID();
    }

    // The group's week view: Monday to Friday.
    QVERIFY(w.SelectGroup(QStringLiteral("Lab")));
    QString outcome;
    OnNextModal([workdays, &outcome](QWidget* modal) {
        auto* view = qobject_cast<WeekView*>(modal);
        QVERIFY(view);
        QCOMPARE(view->Week()->topLevelItemCount(), 2);
        for (int day = 1; day <= 5; ++day) {
            // Days 1 to 5 get Workdays; days 6 and 7 stay without a scheme.
            QVERIFY(view->Choose(day, workdays));
        }
        QVERIFY(view->Apply());
        outcome = view->Outcome();
        QCOMPARE(view->Week()->topLevelItem(0)->text(5), QStringLiteral("Workdays"));
        QCOMPARE(view->Week()->topLevelItem(0)->text(6), QStringLiteral("None"));
        view->reject();
    });
    w.Action(QStringLiteral("GroupWeekView"))->trigger();
    QVERIFY2(outcome.startsWith(QStringLiteral("Saved")), qPrintable(outcome));
    // Applying the week marks the group's PCs for an update.
    QVERIFY(pcs[0]->UpdateReqd());

    // The next poll sends each PC its week.
    QVERIFY(engine.PollTick() >= 2);
    const QString file = QString::fromStdString(console.Fleet()->WeekFile(1).string());
    // The second PC's flag clears only after its week file exists, so the file is read after both
    // hold.
    QVERIFY(WaitFor([&] { return QFile::exists(file) && !pcs[1]->UpdateReqd(); }, 30000));
    IniDocument ini;
    QVERIFY(ini.LoadFromFile(console.Fleet()->WeekFile(1)));
    for (int day = 1; day <= 5; ++day) {
        const std::string section = std::to_string(day);
        QCOMPARE(ini.ReadString(section, "Name", ""), std::string("Workdays"));
        // Tasks appear by time: the wake task at 420 (07:00) comes before the standby at 1110
        // (18:30), though it was added second.
        QCOMPARE(ini.ReadString(section + " Tasks", "Task 0 Offset", ""), std::string("420"));
        QCOMPARE(ini.ReadString(section + " Tasks", "Task 0 TaskType", ""), std::string("3"));
        QCOMPARE(ini.ReadString(section + " Tasks", "Task 1 Offset", ""), std::string("1110"));
        QCOMPARE(ini.ReadString(section + " Tasks", "Task 1 TaskType", ""), std::string("2"));
        QCOMPARE(ini.ReadString(section + " Tasks", "Task 1 Idle", ""), std::string("15"));
        QCOMPARE(ini.ReadString(section + " Tasks", "Task 1 Repeat", ""), std::string("1"));
    }
    // Days with no scheme get no section in the week file.
    QVERIFY(!ini.SectionExists("6"));
    QVERIFY(!ini.SectionExists("7"));
}

QTEST_MAIN(SchemesTest)
#include "schemes_test.moc"
