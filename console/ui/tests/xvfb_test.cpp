#include "console/ui/computers_model.h"
#include "console/ui/dialogs.h"
#include "console/ui/tests/console_fixture.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

using namespace glx;
using namespace glx::ui;
using namespace glx::ui::testing;

// The console on a real X server, driven with the mouse: a group of simulated PCs gets a scheme
// for every day, is checked at once, and the list shows the scheme applied.
class XvfbTest : public QObject {
    Q_OBJECT
private slots:
    void groupSchemeCheckNow();
};

namespace {

void ClickToolbar(MainWindow& w, const QString& action) {
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("toolbar"));
    QWidget* button = bar->widgetForAction(w.Action(action));
    QVERIFY2(button, qPrintable(action));
    QVERIFY2(button->isEnabled(), qPrintable(action));
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

void XvfbTest::groupSchemeCheckNow() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SystemClock clock;
    Console console(clock, 3);
    QVERIFY(console.Open());
    MainWindow& w = console.Window();
    console.AddScheme("Office");
    const QStringList names = console.FleetAddresses();
    console.AddPcs(names);
    TGroupInfo* office = w.Engine().Groups().AddGroup(QStringLiteral("Office"));
    QVERIFY(office);
    for (const QString& name : names) {
        TComputer* pc = w.Engine().Computers().FindByName(name);
        pc->SetGroupID(office->GroupID());
        QVERIFY(pc->Save());
    }
    w.FillGroups();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Select the group with the mouse.
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < w.Groups()->topLevelItemCount(); ++i) {
        if (w.Groups()->topLevelItem(i)->text(0) == QStringLiteral("Office")) {
            item = w.Groups()->topLevelItem(i);
        }
    }
    QVERIFY(item);
    QTest::mouseClick(w.Groups()->viewport(), Qt::LeftButton, {},
                      w.Groups()->visualItemRect(item).center());
    QTRY_COMPARE(w.Model()->PcCount(), 3);
    QCOMPARE(w.StatusTextOf(names[0]), QStringLiteral("PC is not responding"));

    // The group's scheme: "Office" on every day, chosen in the day picker.
    OnNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<DaySchemeDialog*>(modal);
        QVERIFY(dialog);
        auto* all = dialog->findChild<QComboBox*>(QStringLiteral("allDays"));
        const int index = all->findText(QStringLiteral("Office"));
        all->setCurrentIndex(index);
        emit all->activated(index);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QString info;
    AnswerNextMessage(&info);
    ClickToolbar(w, QStringLiteral("ChangeSchemeForGroup"));
    QVERIFY(info.startsWith(QStringLiteral("Not all the PCs you selected are running the "
                                           "Greenlatch client\r\n")));
    const QModelIndex first = w.Model()->IndexOf(w.Engine().Computers().FindByName(names[0]));
    QCOMPARE(w.Model()->index(first.row(), kScheme).data().toString(), QStringLiteral("Office"));
    QCOMPARE(w.StatusTextOf(names[0]), QStringLiteral("Waiting to apply scheme"));

    // Check the group now: the list follows the workers until every PC has its scheme.
    ClickToolbar(w, QStringLiteral("CheckGroupNow"));
    QVERIFY(WaitFor([&] {
        for (const QString& name : names) {
            if (w.StatusTextOf(name) != QStringLiteral("Scheme applied")) {
                return false;
            }
        }
        return true;
    }));
    // What the view paints is what the model says.
    auto* view = w.Computers();
    const QModelIndex shown = view->model()->index(0, kStatus);
    QCOMPARE(shown.data().toString(), QStringLiteral("Scheme applied"));
}

QTEST_MAIN(XvfbTest)
#include "xvfb_test.moc"
