// The windows that find PCs: the Find PCs window's checks, a range scan from the window against
// loopback, cancelling a scan, and the directory browser against a private slapd.
#include "console/discovery/tests/slapd_fixture.h"
#include "console/ui/computers_model.h"
#include "console/ui/discovery/busy_indicator.h"
#include "console/ui/discovery/directory_browser.h"
#include "console/ui/discovery/find_pcs_window.h"
#include "console/ui/discovery/scan_progress_window.h"
#include "console/ui/tests/console_fixture.h"
#include "shared/model/testing/fake_clock.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QToolButton>
#include <atomic>
#include <thread>

using namespace glx;
using namespace glx::ui;
using namespace glx::ui::testing;

namespace {

// Fills the four boxes of an address edit from a dotted string; a missing part is typed as
// nothing, e.g. "10.0..1" leaves the third box empty and the address incomplete.
void TypeAddress(AddressEdit* edit, const QString& dotted) {
    const QStringList parts = dotted.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        edit->Part(i)->clear();
        QTest::keyClicks(edit->Part(i), parts.value(i));
    }
}

// The texts of the top-level nodes, sorted (the directory's order is its own).
QStringList TopLevelTexts(const QTreeWidget& tree) {
    QStringList texts;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        texts << tree.topLevelItem(i)->text(0);
    }
    texts.sort();
    return texts;
}

// Returns the first top-level node with this text, or null.
QTreeWidgetItem* TopLevel(const QTreeWidget& tree, const QString& text) {
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        if (tree.topLevelItem(i)->text(0) == text) {
            return tree.topLevelItem(i);
        }
    }
    return nullptr;
}

} // namespace

// One slot per test; each *_data slot supplies the rows for the test slot of the same name.
class DiscoveryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void findChecksAndSaves_data();
    void findChecksAndSaves();
    void findOpensFromTheSettings();
    void rangeScanAddsEachPcOnce();
    void cancelStopsTheScan();
    void browserFillsLazilyAndReturnsThePath();
    void browserShowsComputersOnlyWhenAsked();
    void browserSaysWhyTheDirectoryCannotBeRead();
    void connectivityWindowRunsTheWorkOffThisThread();
    void findAsksBeforeHugeRangesAndClearBinds_data();
    void findAsksBeforeHugeRangesAndClearBinds();
    void scanWindowAnimatesAndSaysWhatWentWrong();
    void scanWindowAsksBeforeAClearBind();

private:
    // Options aimed only at the private slapd, with an empty SRV host list; a CA file is set only
    // when the fixture runs a TLS server.
    TDirectoryOptions SlapdOptions() const {
        TDirectoryOptions options;
        options.configured_uri = slapd_->Uri(); // never the machine's own directory
        options.srv_hosts = std::vector<std::string>{};
        if (!slapd_->TlsServer().empty()) {
            options.ca_file = slapd_->CaFile(); // the plain port offers StartTLS
        }
        return options;
    }
    // Root() is the LDAP path of the fixture's base; Root(dn) gives any entry on the same server.
    QString Root(const QString& dn = QString::fromLatin1(glx::testing::SlapdFixture::kBase)) const {
        return QStringLiteral("LDAP://%1/%2").arg(QString::fromStdString(slapd_->Server()), dn);
    }

    // Writes the default settings to Config.ini and has the engine read them.
    TManagerEngine& FreshSettings() {
        TManagerEngine& engine = console_->Window().Engine();
        TConsoleSettings defaults(engine.DataFolder());
        defaults.Save(engine.ConfigFile());
        engine.LoadSettings();
        return engine;
    }

    FakeClock clock_;
    // One console on one store for every test: making a store takes seconds.
    std::unique_ptr<Console> console_;
    std::unique_ptr<glx::testing::SlapdFixture> slapd_;
    // Why slapd could not start; it becomes the skip message of every directory test.
    std::string slapd_missing_;
};

// UI resources are registered before any window is built, and the one shared console is opened
// once for all tests.
void DiscoveryTest::initTestCase() {
    InitUiResources();
    console_ = std::make_unique<Console>(clock_);
    QVERIFY(console_->Open());
    slapd_ = std::make_unique<glx::testing::SlapdFixture>();
    // A slapd that fails to start is dropped, so the tests that need it skip instead of failing.
    if (!slapd_->Start(slapd_missing_, 3)) {
        slapd_.reset();
    }
}

void DiscoveryTest::cleanupTestCase() {
    // The console is torn down before the slapd fixture.
    console_.reset();
    slapd_.reset();
}

// Each row gives a style (0 directory, 1 range, 2 neighbourhood, as the row names use them), a
// root, range ends, whether Find is enabled, the message expected on Find and where focus must
// land.
void DiscoveryTest::findChecksAndSaves_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<QString>("focus");   // object name of the focused control's parent or self

    const QString no_root = QStringLiteral("The root needs to be in the LDAP tree");
    QTest::newRow("directory, empty root") << 0 << "   "
                                           << ""
                                           << "" << true << no_root << "rootBox";
    QTest::newRow("directory, not LDAP") << 0 << "DC=example,DC=test"
                                         << ""
                                         << "" << true << no_root << "rootBox";
    QTest::newRow("directory, lower-case ldap") << 0 << "ldap://DC=x"
                                                << ""
                                                << "" << true << no_root << "rootBox";
    QTest::newRow("directory, LDAP path") << 0 << "LDAP://DC=example,DC=test"
                                          << ""
                                          << "" << true << ""
                                          << "";
    QTest::newRow("neighbourhood") << 2 << ""
                                   << ""
                                   << "" << true << ""
                                   << "";
    // A backwards range is refused only when Find is pressed, with focus sent back to the From
    // edit.
    QTest::newRow("range backwards") << 1 << ""
                                     << "10.0.0.9"
                                     << "10.0.0.1" << true << "Range Incorrect"
                                     << "fromEdit";
    QTest::newRow("range from 0.0.0.0") << 1 << ""
                                        << "0.0.0.0"
                                        << "10.0.0.1" << false << ""
                                        << "";
    QTest::newRow("range to 0.0.0.0") << 1 << ""
                                      << "10.0.0.1"
                                      << "0.0.0.0" << false << ""
                                      << "";
    QTest::newRow("range incomplete") << 1 << ""
                                      << "10.0..1"
                                      << "10.0.0.1" << false << ""
                                      << "";
    QTest::newRow("range over a class edge") << 1 << ""
                                             << "127.255.255.255"
                                             << "128.0.0.1" << true << ""
                                             << "";
    // A range whose ends are equal is accepted.
    QTest::newRow("range of one") << 1 << ""
                                  << "10.1.2.3"
                                  << "10.1.2.3" << true << ""
                                  << "";
    QTest::newRow("range compared unsigned") << 1 << ""
                                             << "200.0.0.1"
                                             << "10.0.0.1" << true << "Range Incorrect"
                                             << "fromEdit";
}

// The checks of "Find", its enabling, where the focus goes, and what is saved to Config.ini (the
// engine reloads it).
void DiscoveryTest::findChecksAndSaves() {
    QFETCH(int, style);
    QFETCH(QString, root);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, enabled);
    QFETCH(QString, message);
    QFETCH(QString, focus);

    // Settings are reset for each row, since all rows share one console.
    TManagerEngine& engine = FreshSettings();
    FindPcsWindow window(engine);
    QStringList informed;
    window.Inform = [&informed](const QString& text) { informed << text; };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.SetStyle(static_cast<TScanStyle>(style));
    window.RootBox()->setText(root);
    // Only the range style types addresses; other rows leave the edits at their defaults.
    if (style == 1) {
        TypeAddress(window.FromEdit(), from);
        TypeAddress(window.ToEdit(), to);
    }
    QCOMPARE(window.Style(), static_cast<TScanStyle>(style));
    QCOMPARE(window.FindButton()->isEnabled(), enabled);
    // For a disabled Find, that is the whole check.
    if (!enabled) {
        return;
    }
    QTest::mouseClick(window.FindButton(), Qt::LeftButton);
    if (!message.isEmpty()) {
        QCOMPARE(informed, QStringList{message});
        // A refused Find leaves the dialog open with result 0 and focus on the named control, or
        // on a box inside it such as one part of the From edit.
        QVERIFY(window.isVisible());
        QCOMPARE(window.result(), 0);
        QWidget* focused = window.focusWidget();
        QVERIFY(focused);
        QVERIFY(focused->objectName() == focus ||
                (focused->parentWidget() && focused->parentWidget()->objectName() == focus));
        // Nothing was saved.
        TConsoleSettings saved(engine.DataFolder());
        saved.Load(engine.ConfigFile());
        // The defaults FreshSettings wrote are still in Config.ini.
        QCOMPARE(QString::fromStdString(saved.IPStart), QStringLiteral("0.0.0.0"));
        QCOMPARE(QString::fromStdString(saved.DomainName), QString());
        return;
    }
    QVERIFY(informed.isEmpty());
    // An accepted Find puts the style, the root and, for a range, both ends into the engine's
    // settings.
    QCOMPARE(window.result(), int(QDialog::Accepted));
    QCOMPARE(int(engine.Settings().NetworkScanStyle), style);
    QCOMPARE(QString::fromStdString(engine.Settings().DomainName), root);
    if (style == 1) {
        QCOMPARE(QString::fromStdString(engine.Settings().IPStart), from);
        QCOMPARE(QString::fromStdString(engine.Settings().IPEnd), to);
    }
    // A fresh window opens with what was saved.
    FindPcsWindow again(engine);
    QCOMPARE(again.Style(), static_cast<TScanStyle>(style));
    if (style == 1) {
        QCOMPARE(again.FromEdit()->Text(), from);
        QCOMPARE(again.ToEdit()->Text(), to);
    }
}

// The window opens with the saved choice only when it can be used, and typing an address picks
// the range.
void DiscoveryTest::findOpensFromTheSettings() {
    // Saves a range style whose end is not a valid address.
    TManagerEngine& engine = FreshSettings();
    engine.Settings().NetworkScanStyle = 1;
    engine.Settings().IPStart = "10.0.0.1";
    engine.Settings().IPEnd = "not an address";
    engine.Settings().DomainName = "example.test";
    engine.SaveSettings();
    FindPcsWindow window(engine);
    window.show();
    // The window does not open on that unusable range: it shows the directory style with an empty
    // root box.
    QCOMPARE(window.Style(), TScanStyle::Directory);
    QCOMPARE(window.RootBox()->text(), QString());
    QCOMPARE(window.FromEdit()->Text(), QStringLiteral("10.0.0.1"));
    // The valid start is kept, while the invalid end shows as 0.0.0.0.
    QCOMPARE(window.ToEdit()->Text(), QStringLiteral("0.0.0.0"));
    QVERIFY(window.FindButton()->isEnabled());
    QLineEdit* last = window.ToEdit()->Part(3);
    // Deleting the single digit of the last box edits the range, which switches the style to Range
    // and leaves "0.0.0." with Find disabled.
    last->setCursorPosition(1);
    QTest::keyClick(last, Qt::Key_Backspace);
    QCOMPARE(window.Style(), TScanStyle::Range);
    QCOMPARE(window.ToEdit()->Text(), QStringLiteral("0.0.0."));
    QVERIFY(!window.FindButton()->isEnabled()); // not a complete address
    QCOMPARE(window.BrowseButton()->toolTip(), QStringLiteral("Browse Active Directory"));
}

// A range scan run from the window pings loopback addresses; each address that answers and has
// a name is added once, in the default group, though one name answers from two addresses and
// the scan runs twice. The second scan finds nothing new and says so.
void DiscoveryTest::rangeScanAddsEachPcOnce() {
    {
        // The sweep needs an ICMP socket; without one the test skips and gives the reason.
        TIcmpSocket probe;
        std::string why;
        if (!probe.Open(why)) {
            QSKIP(qPrintable(QStringLiteral("no ICMP socket: ") + QString::fromStdString(why)));
        }
    }
    FreshSettings();
    MainWindow& w = console_->Window();
    // The shared console starts this test with no PCs.
    QCOMPARE(int(w.Engine().Computers().Count()), 0);
    TScanServices services;
    services.reverse_lookup = [](TIPv4 address) -> std::string {
        switch (address & 0xFF) {
        case 1:
        case 3:
            return "alpha.example.test";
        case 2:
            return "beta.example.test";
        default:
            return "";
        }
    };
    // Each sweep waits 1 s for replies.
    services.sweep.timeout = std::chrono::milliseconds(1000);
    w.SetScanServices(services);

    FindPcsWindow find(w.Engine());
    QString refused;
    find.Inform = [&refused](const QString& text) { refused = text; };
    find.SetStyle(TScanStyle::Range);
    TypeAddress(find.FromEdit(), QStringLiteral("127.0.0.1"));
    TypeAddress(find.ToEdit(), QStringLiteral("127.0.0.4"));
    // Find accepts the range and stores it, and ScanNetwork then scans what the settings hold.
    find.Find();
    QCOMPARE(refused, QString());
    QCOMPARE(find.result(), int(QDialog::Accepted));

    w.ScanNetwork(); // modal until the scan has ended
    // Four addresses give two PCs: the nameless one is skipped and alpha's second address adds
    // nothing.
    QCOMPARE(int(w.Engine().Computers().Count()), 2);
    const TComputer* alpha =
        w.Engine().Computers().FindByName(QStringLiteral("alpha.example.test"));
    const TComputer* beta = w.Engine().Computers().FindByName(QStringLiteral("beta.example.test"));
    QVERIFY(alpha && beta);
    QCOMPARE(alpha->GroupID(), w.Engine().Groups().DefaultGroupID());
    QVERIFY(w.Model()->IndexOf(alpha).isValid());
    QVERIFY(w.Model()->IndexOf(beta).isValid());
    QCOMPARE(w.Model()->rowCount(), 2);

    QString said;
    // Queued before the scan, since ScanNetwork blocks until its windows close; the message text
    // is kept in said.
    AnswerNextMessage(&said);
    w.ScanNetwork();
    QCOMPARE(said, QStringLiteral("No new PCs were found"));
    QCOMPARE(int(w.Engine().Computers().Count()), 2);
    QCOMPARE(w.Model()->rowCount(), 2);
}

// Cancel closes the window at once and the scan thread stops at its next step; no PC found after
// the cancel is added.
void DiscoveryTest::cancelStopsTheScan() {
    FreshSettings();
    MainWindow& w = console_->Window();
    std::atomic<bool> walk_ended{false};
    std::atomic<int> steps{0};
    TScanServices services;
    // The walk reports one name per step and stops as soon as the progress or found callback
    // returns false.
    services.walk_neighbourhood = [&](const TProgressStep& progress, const TFoundStep& found,
                                      std::string&) {
        // A slow walk: one PC every 20 ms for up to 30 s unless stopped.
        for (int i = 0; i < 1500; ++i) {
            const std::string name = "PC" + std::to_string(i);
            if (!progress(name) || !found(name, "")) {
                break;
            }
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        walk_ended = true;
        return true;
    };
    TScanSettings settings = TScanSettings::From(w.Engine().Settings());
    settings.style = TScanStyle::Neighbourhood;
    int found = 0;
    // found counts every PC passed on; the comma expression always returns true, so this callback
    // itself never stops the walk.
    auto* progress = new ScanProgressWindow(
        w.Engine(), [&found](const QString&, const QString&) { return ++found, true; }, &w);
    progress->SetServices(services);
    progress->SetScanSettings(settings);
    progress->open();
    // Waits until the walk is under way, three PCs in.
    QVERIFY(WaitFor([&] { return found >= 3; }));
    QVERIFY(progress->CheckingText().startsWith(QStringLiteral("Checking: PC")));
    QTest::mouseClick(progress->CancelButton(), Qt::LeftButton);
    QVERIFY(!progress->isVisible());
    // Cancel hides the window without marking the scan done and sets the engine's ScanCancelled
    // flag.
    QVERIFY(!progress->Done());
    QVERIFY(w.Engine().ScanCancelled);
    const int found_at_cancel = found;
    // The walk thread must notice within 5 s, well before all 1500 steps (30 s) have run.
    QVERIFY(WaitFor([&] { return walk_ended.load(); }, 5000));
    QVERIFY(steps < 1500);
    // A short wait lets any late found call arrive; the count must stay at its value from the
    // cancel.
    QTest::qWait(100);
    QCOMPARE(found, found_at_cancel);
    // Deleted explicitly, since its parent is the shared main window, which would otherwise keep
    // it alive.
    delete progress;
}

// The tree reads its top level when shown and each container when it is expanded, once; the
// browse window's view leaves computers and advanced-view objects out, a container left without
// children loses its expand button, and OK returns the LDAP path of the selection.
void DiscoveryTest::browserFillsLazilyAndReturnsThePath() {
    // Without the slapd fixture the test skips, giving the reason it failed to start.
    if (!slapd_) {
        QSKIP(slapd_missing_.c_str());
    }
    DirectoryBrowserWindow window(SlapdOptions());
    window.SetRootPath(Root());
    window.show();
    DirectoryTree* tree = window.Tree();
    // Showing the window starts the top-level read; Busy turns false once the read ends.
    QVERIFY(WaitFor([&] { return !tree->Busy(); }));
    QCOMPARE(TopLevelTexts(*tree),
             (QStringList{QStringLiteral("Servers"), QStringLiteral("Workstations")}));
    tree->clearSelection();
    QVERIFY(!window.OkButton()->isEnabled());
    // Only one read so far, as no node has been expanded yet.
    QCOMPARE(tree->ReadsStarted(), 1);

    QTreeWidgetItem* servers = TopLevel(*tree, QStringLiteral("Servers"));
    // An unread container shows an expand button before its children are known.
    QCOMPARE(servers->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    tree->expandItem(servers);
    QCOMPARE(servers->childCount(), 1); // the marker while the read runs
    QCOMPARE(servers->child(0)->text(0), QStringLiteral("Checking..."));
    QVERIFY(WaitFor([&] { return !tree->Busy(); }));
    // Servers turns out empty: the marker is removed and the expand button hidden.
    QCOMPARE(servers->childCount(), 0);
    QCOMPARE(servers->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    tree->collapseItem(servers);
    tree->expandItem(servers);
    QCOMPARE(tree->ReadsStarted(), 2); // never read again

    tree->setCurrentItem(servers);
    // OK is enabled only while a node is selected.
    QVERIFY(window.OkButton()->isEnabled());
    QTest::mouseClick(window.OkButton(), Qt::LeftButton);
    QCOMPARE(window.result(), int(QDialog::Accepted));
    // The server writes the names' types in lower case.
    QCOMPARE(window.ChosenPath(), Root(QStringLiteral("ou=Servers,dc=example,dc=test")));
}

// With computers in the view they are listed, flagged as computers and without expand buttons.
void DiscoveryTest::browserShowsComputersOnlyWhenAsked() {
    if (!slapd_) {
        QSKIP(slapd_missing_.c_str());
    }
    DirectoryTree tree(SlapdOptions());
    // The root can be set while the tree is inactive; here it is Servers, which holds the computer
    // entries.
    QVERIFY(tree.SetRootPath(Root(QStringLiteral("OU=Servers,DC=example,DC=test"))));
    QSignalSpy added(&tree, &DirectoryTree::nodeAdded);
    // Activating the tree starts the read.
    tree.SetActive(true);
    QVERIFY(!tree.SetRootPath(Root())); // only while inactive
    QVERIFY(WaitFor([&] { return !tree.Busy(); }));
    QCOMPARE(TopLevelTexts(tree), (QStringList{QStringLiteral("BIGNAME"), QStringLiteral("NODNS"),
                                               QStringLiteral("SRV1")}));
    // One nodeAdded per computer, each with its third argument true.
    QCOMPARE(added.count(), 3);
    for (const QList<QVariant>& signal : added) {
        QCOMPARE(signal.at(2).toBool(), true);
    }
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        QCOMPARE(tree.topLevelItem(i)->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    }
    tree.SetActive(false);
    // Deactivating the tree empties it.
    QCOMPARE(tree.topLevelItemCount(), 0);
}

void DiscoveryTest::browserSaysWhyTheDirectoryCannotBeRead() {
    TDirectoryOptions options;
    // Neither port 1 nor the free port chosen below has a server, and the 2 s network timeout
    // bounds each attempt.
    options.configured_uri = "ldap://127.0.0.1:1";
    options.srv_hosts = std::vector<std::string>{};
    options.network_timeout = std::chrono::seconds(2);
    const unsigned short port = glx::testing::FreeTcpPort();
    DirectoryBrowserWindow window(options);
    window.SetRootPath(QStringLiteral("LDAP://127.0.0.1:%1/DC=example,DC=test").arg(port));
    window.show();
    QVERIFY(WaitFor([&] { return !window.Tree()->Busy(); }));
    QCOMPARE(window.Tree()->topLevelItemCount(), 0);
    // The error is kept on the tree, shown in the browserStatus label, and OK stays disabled.
    QVERIFY(!window.Tree()->LastError().isEmpty());
    auto* status = window.findChild<QLabel*>(QStringLiteral("browserStatus"));
    QCOMPARE(status->text(), window.Tree()->LastError());
    QVERIFY(!window.OkButton()->isEnabled());
}

// The connectivity window is painted before the slow work starts, and the work runs on another
// thread while this one keeps handling events.
void DiscoveryTest::connectivityWindowRunsTheWorkOffThisThread() {
    NetCheckWindow window;
    const std::thread::id ui_thread = std::this_thread::get_id();
    std::thread::id ran_on;
    bool ready_at_start = false;
    std::atomic<int> ticks{0};
    int ticks_at_start = -1;
    // A 5 ms timer counts events handled on this thread while the work sleeps.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(5);
    // The work records the thread it ran on, whether the window was ready when it began, and the
    // tick count at that moment.
    const std::string result = window.Run([&] {
        ran_on = std::this_thread::get_id();
        ready_at_start = window.Ready();
        ticks_at_start = ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a slow directory call
        return std::string("DC=example,DC=test");
    });
    // Run returns the work's own value.
    QCOMPARE(QString::fromStdString(result), QStringLiteral("DC=example,DC=test"));
    QVERIFY(ran_on != ui_thread);
    QVERIFY(ready_at_start);
    // More ticks after the 200 ms sleep than at its start show this thread's event loop kept
    // running.
    QVERIFY(ticks > ticks_at_start); // events were handled meanwhile
    // Run hides the window once the work returns.
    QVERIFY(!window.isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("Information"));

    // Shown for a window, it is modal to that window: it stays in front of it.
    QWidget owner;
    owner.show();
    NetCheckWindow in_front(&owner);
    in_front.Run([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::string();
    });
    // With an owner, it is window-modal to that owner and parented to it.
    QCOMPARE(in_front.windowModality(), Qt::WindowModal);
    QCOMPARE(in_front.parentWidget(), &owner);
}

// Each row sets the scan, the StartTLS and refusal boxes, what should be asked and answered, any
// information expected, and whether Find accepts and saves.
void DiscoveryTest::findAsksBeforeHugeRangesAndClearBinds_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("start_tls");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("asked");    // "range", "clear" or empty
    QTest::addColumn<bool>("answer");      // to the question
    QTest::addColumn<QString>("informed"); // beginning of the information, or empty
    QTest::addColumn<bool>("saved");

    const QString plain = QStringLiteral("LDAP://dc1.example.test/DC=example,DC=test");
    QTest::newRow("range of 65,537, No")
        << 1 << ""
        << "10.0.0.0"
        << "10.1.0.0" << true << false << "range" << false << "" << false;
    QTest::newRow("range of 65,537, Yes")
        << 1 << ""
        << "10.0.0.0"
        << "10.1.0.0" << true << false << "range" << true << "" << true;
    QTest::newRow("whole address space, No")
        << 1 << ""
        << "1.0.0.0"
        << "255.255.255.255" << true << false << "range" << false << "" << false;
    QTest::newRow("range of 65,536")
        << 1 << ""
        << "10.0.0.0"
        << "10.0.255.255" << true << false << "" << false << "" << true;
    QTest::newRow("clear bind, No") << 0 << plain << ""
                                    << "" << false << false << "clear" << false << "" << false;
    QTest::newRow("clear bind, Yes") << 0 << plain << ""
                                     << "" << false << false << "clear" << true << "" << true;
    QTest::newRow("clear bind refused") << 0 << plain << ""
                                        << "" << false << true << "" << false
                                        << "The password of admin@example.test would be sent "
                                           "unencrypted"
                                        << false;
    QTest::newRow("StartTLS") << 0 << plain << ""
                              << "" << true << true << "" << false << "" << true;
    QTest::newRow("LDAPS") << 0 << "LDAPS://dc1.example.test/DC=example,DC=test"
                           << ""
                           << "" << false << true << "" << false << "" << true;
}

// "Find" asks before a range of more than 65,536 addresses and before a password would go to the
// directory in clear (or refuses that, by the setting); the StartTLS and refusal choices are
// saved with the rest.
void DiscoveryTest::findAsksBeforeHugeRangesAndClearBinds() {
    QFETCH(int, style);
    QFETCH(QString, root);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, start_tls);
    QFETCH(bool, refuse);
    QFETCH(QString, asked);
    QFETCH(bool, answer);
    QFETCH(QString, informed);
    QFETCH(bool, saved);

    TManagerEngine& engine = FreshSettings();
    // A login is set so the clear-bind question has a user to name; the row checks expect this
    // login.
    engine.Settings().DomainLogin = "admin@example.test";
    engine.Settings().DomainPassword = "test-only-secret";
    FindPcsWindow window(engine);
    QVERIFY(window.StartTlsBox()->isChecked()); // on by default
    QVERIFY(!window.RefuseClearBox()->isChecked());
    QStringList questions;
    QStringList information;
    window.Inform = [&](const QString& text) { information << text; };
    // Every Ask counts as "range"; it answers yes only to a question about addresses, and only
    // when the row says yes.
    window.Ask = [&](const QString& text) {
        questions << QStringLiteral("range");
        return text.contains(QStringLiteral("addresses")) && answer;
    };
    QStringList asked_about;
    // Records the URI and user asked about, then gives the row's answer.
    window.ConfirmClearBind = [&](const QString& uri, const QString& user) {
        questions << QStringLiteral("clear");
        asked_about << uri << user;
        return answer;
    };
    window.SetStyle(static_cast<TScanStyle>(style));
    window.RootBox()->setText(root);
    if (style == 1) {
        TypeAddress(window.FromEdit(), from);
        TypeAddress(window.ToEdit(), to);
    }
    window.StartTlsBox()->setChecked(start_tls);
    window.RefuseClearBox()->setChecked(refuse);
    window.Find();
    // Exactly one question of the expected kind, or none.
    QCOMPARE(questions, asked.isEmpty() ? QStringList() : QStringList{asked});
    if (asked == QStringLiteral("clear")) {
        QCOMPARE(asked_about,
                 (QStringList{QStringLiteral("LDAP://dc1.example.test/DC=example,DC=test"),
                              QStringLiteral("admin@example.test")}));
    }
    QCOMPARE(information.size(), informed.isEmpty() ? 0 : 1);
    if (!informed.isEmpty()) {
        QVERIFY2(information.front().startsWith(informed), qPrintable(information.front()));
    }
    // Accepted exactly when the row expects a save; the file on disk is then checked directly.
    QCOMPARE(window.result() == QDialog::Accepted, saved);
    TConsoleSettings file(engine.DataFolder());
    file.Load(engine.ConfigFile());
    QCOMPARE(QString::fromStdString(file.DomainName), saved ? root : QString());
    QCOMPARE(QString::fromStdString(file.IPStart),
             saved && style == 1 ? from : QStringLiteral("0.0.0.0"));
    if (saved) {
        // StartTLS is stored as 1 or 0 and refusal as a flag, and a new window reads both back.
        QCOMPARE(file.DirectoryStartTls, start_tls ? 1 : 0);
        QCOMPARE(file.RefuseClearBinds, refuse);
        FindPcsWindow again(engine);
        QCOMPARE(again.StartTlsBox()->isChecked(), start_tls);
        QCOMPARE(again.RefuseClearBox()->isChecked(), refuse);
    }
}

// The Scanning window's animation turns while the scan runs and stops with it; a directory scan
// that stopped early, or refused entries, says so when it ends, also after finding PCs.
void DiscoveryTest::scanWindowAnimatesAndSaysWhatWentWrong() {
    FreshSettings();
    MainWindow& w = console_->Window();
    TScanServices services;
    // A fake search: it sleeps 400 ms so the animation can step, then returns two host lines, one
    // refused entry, an early-stop error and false.
    services.search_directory = [](const std::string&, std::vector<std::string>& lines,
                                   std::vector<std::string>& notes, std::string& error,
                                   const std::function<bool()>&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        lines = {"dNSHostName: pc1.example.test", "dNSHostName: pc2.example.test"};
        notes = {"refused cn=FORGED,ou=Odd,dc=example,dc=test: its dNSHostName holds characters "
                 "a computer name may not hold"};
        error = "Error Code: 4 - Error:search of DC=example,DC=test: Size limit exceeded";
        return false;
    };
    TScanSettings settings = TScanSettings::From(w.Engine().Settings());
    settings.style = TScanStyle::Directory;
    settings.domain_name = "LDAP://dc1.example.test/DC=example,DC=test";
    QStringList found;
    ScanProgressWindow progress(
        w.Engine(),
        [&found](const QString& name, const QString&) {
            found << name;
            return true;
        },
        &w);
    progress.SetServices(services);
    progress.SetScanSettings(settings);
    QStringList reports;
    progress.Report = [&reports](const QString& text) { reports << text; };
    // The animation runs only from open until the scan ends.
    QVERIFY(!progress.Animation()->Running());
    progress.open();
    QVERIFY(progress.Animation()->isVisible());
    QVERIFY(progress.Animation()->Running());
    const int first_step = progress.Animation()->Step();
    QVERIFY(WaitFor([&] { return progress.Animation()->Step() != first_step; }));
    // Done within 5 s, after which the animation has stopped.
    QVERIFY(WaitFor([&] { return progress.Done(); }, 5000));
    QVERIFY(!progress.Animation()->Running());
    // Both hosts are passed on even though the search returned false.
    QCOMPARE(found,
             (QStringList{QStringLiteral("pc1.example.test"), QStringLiteral("pc2.example.test")}));
    // A single report carries both the refused entry and the early-stop error.
    QCOMPARE(reports.size(), 1);
    QVERIFY(reports.front().contains(QStringLiteral("refused cn=FORGED")));
    QVERIFY(reports.front().contains(QStringLiteral("The scan stopped early: Error Code: 4")));
    // Notes() holds two entries.
    QCOMPARE(progress.Notes().size(), 2);
}

// A directory scan whose password would go out in clear asks first, from the scan's thread, on
// the window's; No stops the scan before the bind, Yes binds and says it did.
void DiscoveryTest::scanWindowAsksBeforeAClearBind() {
    if (!slapd_) {
        QSKIP(slapd_missing_.c_str());
    }
    // The shared main window is the parent of each progress window.
    MainWindow& w = console_->Window();
    // Runs twice, first answering No and then Yes, each time with a new window.
    for (const bool answer : {false, true}) {
        TScanSettings settings;
        settings.style = TScanStyle::Directory;
        settings.domain_name = Root(QStringLiteral("OU=Servers,DC=example,DC=test")).toStdString();
        settings.directory = SlapdOptions();
        // StartTLS off with the admin's credentials makes the bind go in clear, so the window must
        // ask.
        settings.directory.start_tls = TStartTls::Off;
        settings.directory.user = glx::testing::SlapdFixture::kAdminDn;
        settings.directory.password = glx::testing::SlapdFixture::kAdminPassword;
        int found = 0;
        ScanProgressWindow progress(
            w.Engine(), [&found](const QString&, const QString&) { return ++found, true; }, &w);
        progress.SetScanSettings(settings);
        TScanServices services; // common names are not looked up on the machine's name servers
        services.resolve_host = [](const std::string&) { return std::string(); };
        services.reverse_lookup = [](TIPv4) { return std::string(); };
        progress.SetServices(services);
        QStringList asked;
        progress.ConfirmClearBind = [&](const QString& uri, const QString& user) {
            asked << uri << user;
            return answer;
        };
        QStringList reports;
        progress.Report = [&reports](const QString& text) { reports << text; };
        progress.open();
        // Bounded at 10 s for the bind and the read.
        QVERIFY(WaitFor([&] { return progress.Done(); }, 10000));
        // The question names the slapd URI itself, not the LDAP path in domain_name, together with
        // the admin DN.
        QCOMPARE(asked, (QStringList{QString::fromStdString(slapd_->Uri()),
                                     QString::fromLatin1(glx::testing::SlapdFixture::kAdminDn)}));
        // Yes finds the three computers under Servers; No finds none.
        QCOMPARE(found, answer ? 3 : 0);
        if (answer) {
            QCOMPARE(reports.size(), 1);
            QVERIFY2(reports.front().contains(QStringLiteral("was sent unencrypted")),
                     qPrintable(reports.front()));
        } else {
            // No leaves its reason in LastError instead of in a report.
            QVERIFY2(progress.LastError().contains(QStringLiteral("was not sent unencrypted")),
                     qPrintable(progress.LastError()));
        }
    }
}

// Creates the application and runs every private slot of DiscoveryTest; the moc include supplies
// its meta-object code.
QTEST_MAIN(DiscoveryTest)
#include "discovery_test.moc"
