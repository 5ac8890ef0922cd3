// The configuration wizard on a real embedded store with an in-memory service manager: the page
// flow, what Finish saves (read back from the files and the store), Cancel, the service pages, and
// the console running it at start-up.
#include "console/data/schema.h"
#include "console/engine/manager_engine.h"
#include "console/engine/tests/fake_local_services.h"
#include "console/ui/discovery/net_check_window.h"
#include "console/ui/main_window.h"
#include "console/ui/wizard/wizard_form.h"
#include "shared/model/clock.h"
#include "shared/model/ini_document.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace glx;
using namespace glx::ui;
using namespace glx::ui::wizard;

namespace {

// One message the wizard asked the fixture to show, kept in order so a test can check the kind,
// caption and text of the last one, or count how many were shown.
struct Shown {
    MessageKind kind;
    QString caption;
    QString text;
};

// A console's folders and store, the fake service manager, and the messages the wizard showed.
class Fixture {
public:
    // Builds the program and data folders inside a temporary directory that goes away with the
    // fixture, then creates a version 1 store file there. A failed creation is only logged;
    // created_ carries it to OpenWizard and to the tests' own checks, which then fail.
    Fixture() {
        program_ = dir_.path().toStdString() + "/program";
        data_ = dir_.path().toStdString() + "/data";
        std::filesystem::create_directories(program_);
        std::filesystem::create_directories(data_);
        params_.databaseFile = dir_.filePath(QStringLiteral("GLX.fdb"));
        QString error;
        created_ = CreateVersion1Database(params_, &error);
        if (!created_) {
            qWarning("store: %s", qPrintable(error));
        }
        // Shared so the wizard's options and the test hold the same fake: tests change its
        // Services, Failures, AdministrativeRights, Unreachable and StopLeavesRunning after the
        // wizard exists, and the wizard sees each change on its next call.
        services_ = std::make_shared<testing::TFakeLocalServices>();
    }

    // Every hook the wizard uses to reach outside itself points back into the fixture: the
    // directory root comes from naming_context_, the connectivity check takes zero time, waits
    // return at once, the computer name is fixed, and the local client's folder lies in the
    // temporary directory.
    WizardOptions Options() {
        WizardOptions options;
        options.services = services_;
        // Captures this and reads the field on each call, so a value assigned to naming_context_
        // before the wizard asks is the one it gets. The fixture must outlive every wizard made
        // from these options.
        options.naming_context = [this] { return naming_context_; };
        options.connectivity_check = std::chrono::milliseconds(0);
        options.wait = [](std::chrono::milliseconds) {};
        options.local_computer_name = [] { return std::string("console.test"); };
        options.local_pc_root = std::filesystem::path(dir_.path().toStdString()) / "LocalPC";
        // Records each message, then answers from answers_ front first. When the queue is empty
        // the answer is true. For example, answers_ = {false} makes the next question No and every
        // later one Yes.
        options.message = [this](QWidget*, MessageKind kind, const QString& caption,
                                 const QString& text) {
            messages_.push_back({kind, caption, text});
            if (answers_.empty()) {
                return true;
            }
            const bool answer = answers_.front();
            answers_.pop_front();
            return answer;
        };
        return options;
    }

    // Binds an engine to this fixture's folders, clock and store. The clock is passed by address,
    // so the fixture must outlive the engine.
    TManagerOptions EngineOptions() {
        TManagerOptions options;
        options.program_folder = program_;
        options.data_folder = data_;
        options.clock = &clock_;
        options.connection = params_;
        options.delivered_version = "3.2.0.1";
        return options;
    }

    // An engine on the store (no Config.ini yet) and a wizard bound to it, prepared.
    std::unique_ptr<WizardForm> OpenWizard() {
        // The engine is built once per fixture and reused, so a second OpenWizard, as in
        // finishSavesTheListedSettings, sees what the first wizard saved. The created_ and
        // Initialise checks run only when the engine is first built; on failure the caller gets
        // nullptr and its QVERIFY(form) stops the test.
        if (!engine_) {
            engine_ = std::make_unique<TManagerEngine>(EngineOptions());
            if (!created_ || !engine_->Initialise()) {
                return nullptr;
            }
        }
        // The form holds *engine_, so it must not outlive the fixture. Prepare runs before the
        // form is returned, so the root combo box and any pending sample scheme are already filled
        // when a test looks at them.
        auto form = std::make_unique<WizardForm>(*engine_, Options());
        form->Prepare();
        return form;
    }

    std::filesystem::path Data() const { return data_; }
    // Gives an empty QString when nothing was shown, which equals the `none` value the pageFlow
    // rows expect.
    QString LastMessage() const { return messages_.empty() ? QString() : messages_.back().text; }
    std::vector<QString> Texts() const {
        std::vector<QString> texts;
        for (const Shown& shown : messages_) {
            texts.push_back(shown.text);
        }
        return texts;
    }

    SystemClock clock_;
    QTemporaryDir dir_;
    std::filesystem::path program_;
    std::filesystem::path data_;
    TConnectionParams params_;
    bool created_ = false;
    std::shared_ptr<testing::TFakeLocalServices> services_;
    std::unique_ptr<TManagerEngine> engine_;
    std::string naming_context_ = "DC=example,DC=test";
    std::vector<Shown> messages_;
    // Queued Yes/No answers, consumed one per message by the hook in Options.
    std::deque<bool> answers_;
};

// Finds a descendant widget by object name and type, giving nullptr when there is none. Callers
// dereference the result directly, so each name they pass must exist in the form.
template <typename T>
T* Child(QWidget& form, const char* name) {
    return form.findChild<T*>(QString::fromLatin1(name));
}

// Marks a fake service as present and running. operator[] creates the entry when it is missing,
// and the name is also copied into the spec so it matches the key.
void Running(testing::TFakeLocalServices& services, const std::string& name) {
    services.Services[name].spec.name = name;
    services.Services[name].state = TServiceCurrentState::Running;
}

// Loads a settings file into a fresh document. The load result is not checked; the tests rely on
// the values they read back.
IniDocument Ini(const std::filesystem::path& file) {
    IniDocument ini;
    ini.LoadFromFile(file);
    return ini;
}

} // namespace

// flow_ is one fixture shared by every pageFlow row. The other tests build their own fixture
// because they write files or the store.
class WizardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Fixture> flow_;

private slots:
    // Runs once after all tests, so the shared store, its engine and the temporary directory are
    // released while the application still exists.
    void cleanupTestCase() { flow_.reset(); }
    void pageFlow_data();
    void pageFlow();
    void prepareFillsTheRootAndTheSampleScheme_data();
    void prepareFillsTheRootAndTheSampleScheme();
    void finishSavesTheListedSettings();
    void finishInStandAloneMode();
    void closingAsksAndSavesNothing();
    void serverPage();
    void localClientPage();
    void consoleRunsTheWizardAtStartUp();
    void connectivityCheckIsOneWindowInFrontOfTheWizard();
};

// Each row sets the network page (mode, search, root, range), says whether the server service
// runs, presses Next (N) and Back (B), and expects the page, its buttons and the last message.
void WizardTest::pageFlow_data() {
    // Worked example, row "server not running: stays": networked, directory search, no running
    // service, presses NNN. The first N reaches page 1, the second reaches the server page 2, and
    // the third is refused with the server message, leaving page 2 shown with Back enabled and
    // Next labelled &Next.
    QTest::addColumn<bool>("networked");
    QTest::addColumn<QString>("style"); // directory, neighbourhood, range
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("server_running");
    QTest::addColumn<QString>("presses");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("back");
    QTest::addColumn<bool>("next");
    QTest::addColumn<bool>("finish");
    QTest::addColumn<QString>("message");

    const QString ldap = QStringLiteral("LDAP://DC=example,DC=test");
    const QString none;
    // Only shortens QTest::newRow, so that each row fits on a few lines.
    const auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
    row("welcome") << true << "directory" << ldap << none << none << true << "" << 0 << false
                   << true << false << none;
    row("network page") << true << "directory" << ldap << none << none << true << "N" << 1 << false
                        << true << false << none;
    row("stand-alone: local client page carries Finish")
        << false << "directory" << ldap << none << none << false << "NN" << 3 << true << true
        << true << none;
    row("stand-alone: back to the network page")
        << false << "directory" << ldap << none << none << false << "NNB" << 1 << false << true
        << false << none;
    row("stand-alone ignores an unusable range")
        << false << "range" << none << "0.0.0.0"
        << "10.0.0" << false << "NN" << 3 << true << true << true << none;
    row("directory: server page") << true << "directory" << ldap << none << none << false << "NN"
                                  << 2 << true << true << false << none;
    row("server running: Configure Client carries Finish")
        << true << "directory" << ldap << none << none << true << "NNN" << 4 << true << true << true
        << none;
    row("server not running: stays")
        << true << "directory" << ldap << none << none << false << "NNN" << 2 << true << true
        << false << "The Greenlatch Server is not running.";
    row("Configure Client: back to the server page")
        << true << "directory" << ldap << none << none << true << "NNNB" << 2 << true << true
        << false << none;
    row("server page: back to the network page")
        << true << "directory" << ldap << none << none << true << "NNB" << 1 << false << true
        << false << none;
    row("root in lower case is refused")
        << true << "directory"
        << "ldap://DC=example" << none << none << true << "NN" << 1 << false << true << false
        << "The root needs to be in the LDAP tree";
    row("blank root is refused") << true << "directory"
                                 << "   " << none << none << true << "NN" << 1 << false << true
                                 << false << "The root needs to be in the LDAP tree";
    row("neighbourhood needs no root")
        << true << "neighbourhood"
        << "" << none << none << true << "NNN" << 4 << true << true << true << none;
    row("range backwards (unsigned) is refused")
        << true << "range" << none << "200.0.0.1"
        << "10.0.0.1" << true << "NN" << 1 << false << true << false << "Range Incorrect";
    // A range whose start equals its end is accepted and leads on to the server page.
    row("range of one address") << true << "range" << none << "10.0.0.5"
                                << "10.0.0.5" << true << "NN" << 2 << true << true << false << none;
    row("incomplete address: Next disabled")
        << true << "range" << none << "10.0.0"
        << "10.0.0.9" << true << "NN" << 1 << false << false << false << none;
    row("0.0.0.0: Next disabled") << true << "range" << none << "0.0.0.0"
                                  << "10.0.0.9" << true << "NN" << 1 << false << false << false
                                  << none;
}

// Each row opens a new wizard on the shared engine, sets the network page's widgets directly,
// presses Next and Back as listed, and then checks the page, the buttons, the last message, and
// that Config.ini was not written.
void WizardTest::pageFlow() {
    QFETCH(bool, networked);
    QFETCH(QString, style);
    QFETCH(QString, root);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, server_running);
    QFETCH(QString, presses);
    QFETCH(int, page);
    QFETCH(bool, back);
    QFETCH(bool, next);
    QFETCH(bool, finish);
    QFETCH(QString, message);

    // The flow writes nothing, so the rows share one store.
    if (!flow_) {
        flow_ = std::make_unique<Fixture>();
    }
    Fixture& fixture = *flow_;
    // Clears state left by earlier rows: the messages, so LastMessage belongs to this row only,
    // and the services, so a server started by a previous row does not count here.
    fixture.messages_.clear();
    fixture.services_->Services.clear();
    if (server_running) {
        Running(*fixture.services_, "glx-sync-peer");
    }
    auto form = fixture.OpenWizard();
    QVERIFY(form);
    // The radio buttons exist before their page is shown, so the mode is set while the wizard is
    // still on the welcome page. The presses then carry it forward.
    Child<QRadioButton>(*form, networked ? "NetworkedRB" : "Standalonerb")->setChecked(true);
    Child<QComboBox>(*form, "ADScanDomain")->setEditText(root);
    if (style == QLatin1String("range") && networked) {
        // Typing an address chooses the range.
        Child<QRadioButton>(*form, "rbWMI")->setChecked(true);
        // The start address is typed with key clicks rather than set with setText, because typing
        // is what switches the search to the range. Directory search is chosen first so the check
        // below shows that the typing changed it.
        auto* from_box = Child<QLineEdit>(*form, "ipeFrom");
        from_box->clear();
        QTest::keyClicks(from_box, from);
        QVERIFY(Child<QRadioButton>(*form, "rbIPAddress")->isChecked());
        Child<QLineEdit>(*form, "ipeTo")->setText(to);
    } else if (style == QLatin1String("range")) {
        // In stand-alone mode the search controls are disabled, as the isEnabled check below
        // confirms, so the range is set directly instead of being typed.
        Child<QRadioButton>(*form, "rbIPAddress")->setChecked(true);
        Child<QLineEdit>(*form, "ipeFrom")->setText(from);
        Child<QLineEdit>(*form, "ipeTo")->setText(to);
    } else {
        Child<QRadioButton>(*form,
                            style == QLatin1String("directory") ? "rbWMI" : "rbNetNeighbours")
            ->setChecked(true);
    }
    // Presses are applied in order; any character other than 'N' counts as Back.
    for (QChar press : presses) {
        if (press == QLatin1Char('N')) {
            form->GoNext();
        } else {
            form->GoBack();
        }
    }
    // The page enum is compared as an int because the rows give page indices.
    QCOMPARE(static_cast<int>(form->CurrentPage()), page);
    QCOMPARE(form->BackButton()->isEnabled(), back);
    QCOMPARE(form->NextButton()->isEnabled(), next);
    // The same button carries Finish on the last page and &Next elsewhere, so its label shows
    // which page the flow thinks is last.
    QCOMPARE(form->NextButton()->text(),
             finish ? QStringLiteral("Finish") : QStringLiteral("&Next"));
    QCOMPARE(fixture.LastMessage(), message);
    // The search controls follow the mode.
    QCOMPARE(Child<QRadioButton>(*form, "rbIPAddress")->isEnabled(), networked);
    // Nothing is written before Finish.
    QVERIFY(!std::filesystem::exists(fixture.Data() / "Config.ini"));
}

// Rows give the directory's naming context and an earlier Config.ini (root and sample flag), and
// say whether the store already has a scheme. They expect the combo box text, its list of items,
// and whether a sample scheme is pending.
void WizardTest::prepareFillsTheRootAndTheSampleScheme_data() {
    QTest::addColumn<QString>("naming_context");
    QTest::addColumn<QString>("stored_root");
    QTest::addColumn<bool>("store_has_scheme");
    QTest::addColumn<bool>("created_before");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<bool>("sample");

    QTest::newRow("first run") << "DC=example,DC=test"
                               << "" << false << false << "LDAP://DC=example,DC=test"
                               << QStringList{} << true;
    QTest::newRow("no directory: LDAP:// alone")
        << ""
        << "" << false << false << "LDAP://" << QStringList{} << true;
    // A stored root that differs from the directory's default keeps its text, and the default is
    // offered as the only item. Because the store already holds a scheme, no sample is made.
    QTest::newRow("another root keeps its text, the default is offered")
        << "DC=example,DC=test"
        << "LDAP://OU=Lab,DC=example,DC=test" << true << false << "LDAP://OU=Lab,DC=example,DC=test"
        << QStringList{"LDAP://DC=example,DC=test"} << false;
    // Roots are compared without case, so nothing is offered. No sample is made either: the flag
    // says one was created before, even though the store is empty.
    QTest::newRow("the same root in another case adds nothing")
        << "DC=example,DC=test"
        << "LDAP://dc=EXAMPLE,dc=test" << false << true << "LDAP://dc=EXAMPLE,dc=test"
        << QStringList{} << false;
}

void WizardTest::prepareFillsTheRootAndTheSampleScheme() {
    QFETCH(QString, naming_context);
    QFETCH(QString, stored_root);
    QFETCH(bool, store_has_scheme);
    QFETCH(bool, created_before);
    QFETCH(QString, root);
    QFETCH(QStringList, choices);
    QFETCH(bool, sample);

    // A fresh fixture for each row, since the row writes its own Config.ini and may add a scheme
    // to the store.
    Fixture fixture;
    fixture.naming_context_ = naming_context.toStdString();
    {
        // Writes the earlier configuration before the wizard reads it. The block ends the
        // document's life once the file is saved.
        IniDocument config;
        config.WriteString("Settings", "Domain Name", stored_root.toStdString());
        config.WriteBool("Schemes", "InitialSchemeCreated", created_before);
        QVERIFY(config.SaveToFile(fixture.Data() / "Config.ini"));
    }
    if (store_has_scheme) {
        // A separate engine adds the stored scheme and is destroyed at the end of the block,
        // before OpenWizard builds its own engine on the same store.
        TManagerEngine engine(fixture.EngineOptions());
        QVERIFY(fixture.created_ && engine.Initialise());
        auto scheme = engine.Schemes().NewScheme();
        scheme->SetName("Office");
        engine.Schemes().Add(std::move(scheme));
        QVERIFY(engine.Schemes().SaveAll());
    }
    auto form = fixture.OpenWizard();
    QVERIFY(form);
    auto* box = Child<QComboBox>(*form, "ADScanDomain");
    QCOMPARE(box->currentText(), root);
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    QCOMPARE(items, choices);
    // The pending count is 1 only when a sample was made now. The flag is true when the sample was
    // made now or had been made before.
    QCOMPARE(form->PendingSchemes().Count(), sample ? std::size_t{1} : std::size_t{0});
    QCOMPARE(form->PageSettings().InitialSchemeCreated, sample || created_before);
    if (sample) {
        const TPowerScheme& scheme = *form->PendingSchemes().Items(0);
        QCOMPARE(scheme.Name(), std::string("9am - 5pm"));
        QCOMPARE(scheme.Description(),
                 std::string("Sample Power Scheme.  Turn on before 9, Turn off after 5"));
    }
    // The sample exists only in the wizard until Finish.
    QCOMPARE(fixture.engine_->Schemes().Count(),
             store_has_scheme ? std::size_t{1} : std::size_t{0});
}

// Walks the networked range path: network page, server page (the server is running, so Next is
// allowed), the Regularity page with manual install, then Finish. It then reads back every file
// and the store.
void WizardTest::finishSavesTheListedSettings() {
    Fixture fixture;
    Running(*fixture.services_, "glx-sync-peer");
    {
        // An earlier configuration: its check frequency and server host are replaced.
        IniDocument config;
        config.WriteInteger("Settings", "Check Frequency", 7);
        config.WriteString("Settings", "Server Host", "old.example");
        config.WriteInteger("Wake On Lan", "Wake Port", 9);
        QVERIFY(config.SaveToFile(fixture.Data() / "Config.ini"));
    }
    auto form = fixture.OpenWizard();
    QVERIFY(form);
    form->GoNext();
    Child<QRadioButton>(*form, "NetworkedRB")->setChecked(true);
    Child<QRadioButton>(*form, "rbIPAddress")->setChecked(true);
    Child<QLineEdit>(*form, "ipeFrom")->setText(QStringLiteral("192.0.2.10"));
    Child<QLineEdit>(*form, "ipeTo")->setText(QStringLiteral("192.0.2.40"));
    form->GoNext();
    Child<QSpinBox>(*form, "ServerPort")->setValue(7001);
    form->GoNext();
    QCOMPARE(form->CurrentPage(), Page::Regularity);
    Child<QRadioButton>(*form, "rbManualInstall")->setChecked(true);
    Child<QSpinBox>(*form, "sePort")->setValue(16960);
    Child<QSpinBox>(*form, "localSEPort")->setValue(5555); // not this mode's port
    form->GoNext();
    // The last GoNext on the Regularity page is Finish, which accepts the dialog.
    QCOMPARE(form->result(), int(QDialog::Accepted));

    const IniDocument config = Ini(fixture.Data() / "Config.ini");
    // Manual install is written as Auto Install 0. Comms Port comes from sePort, not from
    // localSEPort, which belongs to the other mode. Server Host becomes the local computer name
    // from the options, replacing "old.example".
    QCOMPARE(config.ReadInteger("Settings", "Auto Install", -1), 0);
    QCOMPARE(config.ReadInteger("Settings", "Networked", -1), 1);
    QCOMPARE(config.ReadInteger("Settings", "Comms Port", -1), 16960);
    QCOMPARE(config.ReadInteger("Settings", "Server Port", -1), 7001);
    QCOMPARE(config.ReadString("Settings", "Server Host", ""), std::string("console.test"));
    QCOMPARE(config.ReadString("Settings", "Domain Name", ""),
             std::string("LDAP://DC=example,DC=test"));
    // The earlier value 7 is replaced by 1. Network Scan Style is 1 for a range, while the
    // stand-alone test expects 2 for the neighbourhood search.
    QCOMPARE(config.ReadInteger("Settings", "Check Frequency", -1), 1);
    QCOMPARE(config.ReadInteger("Settings", "Network Scan Style", -1), 1);
    QCOMPARE(config.ReadString("Settings", "IP Start", ""), std::string("192.0.2.10"));
    QCOMPARE(config.ReadString("Settings", "IP End", ""), std::string("192.0.2.40"));
    QCOMPARE(config.ReadInteger("Schemes", "InitialSchemeCreated", -1), 1);
    // A key the wizard does not write survives, so Finish adds to the existing file rather than
    // replacing it.
    QCOMPARE(config.ReadInteger("Wake On Lan", "Wake Port", -1), 9); // kept
    QVERIFY(!config.ReadString("General", "LastSavedByVersion", "").empty());

    // The client's file carries the comms port and where to find the server. The server's file
    // carries the same server port as Config.ini.
    const IniDocument client = Ini(fixture.Data() / "GLXCli.ini");
    QCOMPARE(client.ReadInteger("Settings", "Comms Port", -1), 16960);
    QCOMPARE(client.ReadString("Server", "Hostname", ""), std::string("console.test"));
    QCOMPARE(client.ReadInteger("Server", "Port", -1), 7001);
    QCOMPARE(Ini(fixture.Data() / "GLXSrv.ini").ReadInteger("Server", "Port", -1), 7001);
    // The local client's settings are written only in stand-alone mode.
    QVERIFY(!std::filesystem::exists(form->LocalClientIni()));

    // The sample scheme is in the store with its two tasks.
    TPowerSchemesDB stored(fixture.params_, QString::fromStdString(fixture.Data().string()));
    QVERIFY(stored.LoadAll());
    QCOMPARE(stored.Count(), std::size_t{1});
    const TPowerScheme& scheme = *stored.Items(0);
    QCOMPARE(scheme.Name(), std::string("9am - 5pm"));
    QCOMPARE(scheme.Tasks().Count(), std::size_t{2});
    const TSchemeTask& wake = *scheme.Tasks().Items(0);
    const TSchemeTask& off = *scheme.Tasks().Items(1);
    // The task types are compared as ints. The wake task comes first and the shutdown task second,
    // with the offsets, idle value and repeat flag the sample is expected to carry.
    QCOMPARE(int(wake.TaskType()), int(kTaskWake));
    QCOMPARE(wake.Offset(), 535);
    QCOMPARE(int(off.TaskType()), int(kTaskShutdown));
    QCOMPARE(off.Offset(), 1020);
    QCOMPARE(off.Idle(), 10);
    QVERIFY(off.Repeat());

    // A second run finds the scheme and the flag: no second sample.
    auto again = fixture.OpenWizard();
    // Runs on the same engine and store, so Prepare sees both the saved scheme and the flag.
    QVERIFY(again);
    QCOMPARE(again->PendingSchemes().Count(), std::size_t{0});
}

// Stand-alone with the neighbourhood search: the local client page is the last page, and its port
// is the one that is saved.
void WizardTest::finishInStandAloneMode() {
    Fixture fixture;
    auto form = fixture.OpenWizard();
    QVERIFY(form);
    form->GoNext();
    Child<QRadioButton>(*form, "Standalonerb")->setChecked(true);
    Child<QRadioButton>(*form, "rbNetNeighbours")->setChecked(true);
    form->GoNext();
    QCOMPARE(form->CurrentPage(), Page::LocalClient);
    Child<QSpinBox>(*form, "localSEPort")->setValue(6961);
    Child<QSpinBox>(*form, "sePort")->setValue(7777); // not this mode's port
    form->GoNext();
    QCOMPARE(form->result(), int(QDialog::Accepted));

    const IniDocument config = Ini(fixture.Data() / "Config.ini");
    QCOMPARE(config.ReadInteger("Settings", "Networked", -1), 0);
    QCOMPARE(config.ReadInteger("Settings", "Comms Port", -1), 6961);
    QCOMPARE(config.ReadInteger("Settings", "Network Scan Style", -1), 2);
    // The default "?" tells a missing key apart from a written one: stand-alone mode still writes
    // the range start, as 0.0.0.0.
    QCOMPARE(config.ReadString("Settings", "IP Start", "?"), std::string("0.0.0.0"));
    const IniDocument local = Ini(form->LocalClientIni());
    QCOMPARE(local.ReadInteger("Settings", "Comms Port", -1), 6961);
    QCOMPARE(local.ReadString("Server", "Hostname", ""), std::string("console.test"));
    struct stat info {};
    // Masking with 0777 keeps only the permission bits. 0644 is read and write for the owner and
    // read only for group and others.
    QCOMPARE(::stat(form->LocalClientIni().c_str(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0644u); // readable by all, changed by its owner only
}

// The form is shown so that isVisible can tell whether Cancel or close actually closed it. Each
// attempt asks through the message hook.
void WizardTest::closingAsksAndSavesNothing() {
    Fixture fixture;
    auto form = fixture.OpenWizard();
    QVERIFY(form);
    form->show();
    form->GoNext();
    Child<QRadioButton>(*form, "Standalonerb")->setChecked(true);
    form->GoNext();
    Child<QSpinBox>(*form, "localSEPort")->setValue(7000);

    fixture.answers_ = {false};
    form->CancelButton()->click();
    QVERIFY(form->isVisible()); // No keeps it open
    // The last message is the close question, so the No answer came from this prompt and no save
    // took place.
    QCOMPARE(fixture.messages_.back().caption, QStringLiteral("Confirm"));
    QCOMPARE(fixture.messages_.back().text,
             QStringLiteral("Are you sure you want to close the wizard?"));

    fixture.answers_ = {true};
    form->close(); // the window's close box asks too
    QVERIFY(!form->isVisible());
    QCOMPARE(form->result(), int(QDialog::Rejected));
    // Exactly two messages, one per close attempt, so nothing else was reported on the way out.
    // The checks that follow show that no file, local client settings or scheme was saved.
    QCOMPARE(fixture.messages_.size(), std::size_t{2});
    for (const char* file : {"Config.ini", "GLXCli.ini", "GLXSrv.ini"}) {
        QVERIFY2(!std::filesystem::exists(fixture.Data() / file), file);
    }
    QVERIFY(!std::filesystem::exists(form->LocalClientIni()));
    TPowerSchemesDB stored(fixture.params_, QString::fromStdString(fixture.Data().string()));
    QVERIFY(stored.LoadAll());
    QCOMPARE(stored.Count(), std::size_t{0});
    QCOMPARE(fixture.engine_->Schemes().Count(), std::size_t{0});
}

void WizardTest::serverPage() {
    Fixture fixture;
    testing::TFakeLocalServices& services = *fixture.services_;
    auto form = fixture.OpenWizard();
    QVERIFY(form);
    form->GoNext();
    Child<QRadioButton>(*form, "NetworkedRB")->setChecked(true);
    Child<QRadioButton>(*form, "rbNetNeighbours")->setChecked(true);
    form->GoNext();
    QCOMPARE(form->CurrentPage(), Page::Server);
    auto* status = Child<QLabel>(*form, "ServerStatusLbl");
    auto* reason = Child<QLabel>(*form, "ServerStatusReason");
    auto* button = Child<QPushButton>(*form, "ServerServiceButton");
    // A service that does not exist shows "Unknown".
    QCOMPARE(status->text(), QStringLiteral("Unknown"));
    QCOMPARE(reason->text(), QStringLiteral("The service glx-sync-peer is not installed"));
    QCOMPARE(button->text(), QStringLiteral("Install"));

    // A program that other users could replace is not registered to run as root.
    const auto program = fixture.program_ / "glx-sync-peer";
    { std::ofstream(program) << "#!/bin/sh\n"; }
    // Mode 0766 lets group and others write the program file. The wizard refuses to register it
    // before calling the service manager, so the list of calls stays empty.
    std::filesystem::permissions(program, std::filesystem::perms(0766));
    button->click();
    QVERIFY(fixture.LastMessage().endsWith(QStringLiteral(" can be changed by other users")));
    QCOMPARE(services.Calls.size(), std::size_t{0});
    // Mode 0755 removes the group and others write bits, so the later installs get past the check.
    std::filesystem::permissions(program, std::filesystem::perms(0755));

    // Installing fails with the manager's reason.
    services.Failures["install"] = "Access denied";
    // Installation fails with the fake's reason appended after a blank line, shown as an error,
    // and the status stays Unknown.
    button->click();
    QCOMPARE(fixture.LastMessage(),
             QStringLiteral("An error occurred installing the Greenlatch server.\r\nYou need to be "
                            "logged in as an administrator.\r\n\r\nAccess denied"));
    QCOMPARE(fixture.messages_.back().kind, MessageKind::Error);
    QCOMPARE(status->text(), QStringLiteral("Unknown"));
    // The server's settings file was written before the service was installed.
    QCOMPARE(Ini(fixture.Data() / "GLXSrv.ini").ReadInteger("Server", "Port", -1), 6980);

    // Installed, but it does not start.
    services.Failures = {{"start", "Unit glx-sync-peer.service failed"}};
    // The port is changed before the retry. Both the registered arguments and GLXSrv.ini show
    // 6990, so each Install rewrites the server's settings and its command line.
    Child<QSpinBox>(*form, "ServerPort")->setValue(6990);
    button->click();
    QCOMPARE(fixture.LastMessage(),
             QStringLiteral("An error occurred starting the Greenlatch server.\r\nPlease check you "
                            "have rights to start services on this PC\r\n\r\nUnit "
                            "glx-sync-peer.service failed"));
    // The registration succeeded and only the start failed, so the fake keeps the service and the
    // status reads Installed.
    QCOMPARE(status->text(), QStringLiteral("Installed"));
    const TLocalServiceSpec& spec = services.Services.at("glx-sync-peer").spec;
    QCOMPARE(spec.program, fixture.program_ / "glx-sync-peer");
    QCOMPARE(spec.arguments, (std::vector<std::string>{"--port", "6990"}));
    QCOMPARE(Ini(fixture.Data() / "GLXSrv.ini").ReadInteger("Server", "Port", -1), 6990);

    // Installed and stopped: Install starts it.
    services.Failures.clear();
    // The service is already installed, so this click only starts it. It then reports success and
    // the button turns into Uninstall.
    button->click();
    QCOMPARE(fixture.LastMessage(), QStringLiteral("Greenlatch Server installed OK"));
    QCOMPARE(status->text(), QStringLiteral("Started"));
    QCOMPARE(button->text(), QStringLiteral("Uninstall"));

    // Without administrative rights the user is asked first; No does nothing.
    services.AdministrativeRights = false;
    // Cleared so that the check below sees only this click's calls.
    services.Calls.clear();
    fixture.answers_ = {false};
    button->click();
    QCOMPARE(fixture.LastMessage(), QStringLiteral("You do not appear to have administrative "
                                                   "rights on this PC.\r\nContinue anyway?"));
    // Answering No to the rights question stops before any call to the service manager.
    QVERIFY(services.Calls.empty());

    // Uninstall: a failed stop ends it; the service stays.
    fixture.answers_ = {true};
    services.Failures = {{"stop", "Permission denied"}};
    button->click();
    QVERIFY(fixture.LastMessage().startsWith(
        QStringLiteral("An error occurred stopping the Greenlatch server.")));
    QVERIFY(fixture.LastMessage().endsWith(QStringLiteral("Permission denied")));
    // Only the stop was attempted: after a failed stop, removal is never called and the service
    // stays Started.
    QCOMPARE(services.Calls, (std::vector<std::string>{"stop glx-sync-peer"}));
    QCOMPARE(status->text(), QStringLiteral("Started"));

    services.Failures.clear();
    services.AdministrativeRights = true;
    // With the rights restored, Uninstall stops the service and removes it, so the fake has no
    // entry and the page offers Install again.
    button->click();
    QCOMPARE(services.Services.count("glx-sync-peer"), std::size_t{0});
    QCOMPARE(status->text(), QStringLiteral("Unknown"));
    QCOMPARE(button->text(), QStringLiteral("Install"));

    // A manager that cannot be reached: the reason is shown beside the status.
    services.Unreachable = "System has not been booted with systemd as init system (PID 1).";
    // Leaving the server page and entering it again makes the page read the service state anew.
    // The manager's reason is then shown word for word.
    form->GoBack();
    form->GoNext();
    QCOMPARE(status->text(), QStringLiteral("Unknown"));
    QCOMPARE(reason->text(), QString::fromStdString(services.Unreachable));
}

void WizardTest::localClientPage() {
    Fixture fixture;
    testing::TFakeLocalServices& services = *fixture.services_;
    auto form = fixture.OpenWizard();
    QVERIFY(form);
    form->GoNext();
    Child<QRadioButton>(*form, "Standalonerb")->setChecked(true);
    form->GoNext();
    QCOMPARE(form->CurrentPage(), Page::LocalClient);
    auto* status = Child<QLabel>(*form, "LocalStatusLbl");
    auto* button = Child<QPushButton>(*form, "LocalServiceButton");
    auto* restart = Child<QPushButton>(*form, "RestartLocalService");
    auto* port = Child<QSpinBox>(*form, "localSEPort");
    QCOMPARE(status->text(), QStringLiteral("Unknown"));
    // Restart stays hidden until the port changes while the client is running.
    QVERIFY(restart->isHidden());

    // Install: registered, its settings written, started.
    port->setValue(6970);
    QVERIFY(form->PortChanged());
    QVERIFY(!form->RestartNeeded()); // the client does not run yet
    button->click();
    QCOMPARE(fixture.LastMessage(), QStringLiteral("Client installed OK"));
    QCOMPARE(status->text(), QStringLiteral("Started"));
    QCOMPARE(button->text(), QStringLiteral("Uninstall"));
    // Installing writes the edited port, so no change is left pending.
    QVERIFY(!form->PortChanged());
    const TLocalServiceSpec& spec = services.Services.at("GLXCli").spec;
    QCOMPARE(spec.display_name, std::string("Greenlatch Client"));
    QCOMPARE(spec.program, fixture.program_ / "GLXCli");
    // The second argument is the local client's root folder, two levels above its settings file.
    QCOMPARE(spec.arguments.at(1), form->LocalClientIni().parent_path().parent_path().string());
    QVERIFY(!spec.restart_on_failure);
    QCOMPARE(Ini(form->LocalClientIni()).ReadInteger("Settings", "Comms Port", -1), 6970);

    // The port edited while it runs: Restart appears and carries the new port to the client.
    port->setValue(6975);
    QVERIFY(form->RestartNeeded());
    QVERIFY(!restart->isHidden());
    // Makes the fake's stop leave the client running, so Restart fails at the stop step. The
    // settings file keeps 6970 and a restart is still needed.
    services.StopLeavesRunning = true;
    restart->click();
    QVERIFY(fixture.LastMessage().startsWith(
        QStringLiteral("An error occurred stopping the client.\r\nPlease check you have rights to "
                       "start and stop services on this PC")));
    QVERIFY(form->RestartNeeded());
    QCOMPARE(Ini(form->LocalClientIni()).ReadInteger("Settings", "Comms Port", -1), 6970);
    services.StopLeavesRunning = false;
    // With a working stop, Restart carries 6975 into the settings file, clears the pending restart
    // and hides the button again.
    restart->click();
    QCOMPARE(fixture.LastMessage(), QStringLiteral("Client restarted OK"));
    QVERIFY(!form->RestartNeeded());
    QVERIFY(restart->isHidden());
    QCOMPARE(Ini(form->LocalClientIni()).ReadInteger("Settings", "Comms Port", -1), 6975);

    // Uninstall: stopped, then removed; a failed removal says why.
    services.Failures = {{"remove", "Unit file is masked"}};
    // Uninstall stops the client first and then fails to remove it, so the client is left
    // installed but stopped.
    button->click();
    QCOMPARE(fixture.LastMessage(),
             QStringLiteral("An error occurred uninstalling the Greenlatch client.\r\nYou need to "
                            "be logged in as an administrator.\r\n\r\nUnit file is masked"));
    QCOMPARE(status->text(), QStringLiteral("Installed"));
    QCOMPARE(button->text(), QStringLiteral("Install")); // a stopped client is started again
    services.Failures.clear();
    // Install on a stopped, installed client starts it again. The next click then uninstalls it
    // completely.
    button->click();
    QCOMPARE(fixture.LastMessage(), QStringLiteral("Client installed OK"));
    button->click();
    QCOMPARE(services.Services.count("GLXCli"), std::size_t{0});
    QCOMPARE(status->text(), QStringLiteral("Unknown"));

    // Installing when it does not start.
    services.Failures = {{"start", "Exec format error"}};
    // Registration succeeds but the start fails, so the status is Installed, not Started.
    button->click();
    QVERIFY(fixture.LastMessage().startsWith(QStringLiteral(
        "An error occurred starting the client.\r\nPlease check you have rights to start and "
        "stop services on this PC")));
    QVERIFY(fixture.LastMessage().endsWith(QStringLiteral("Exec format error")));
    QCOMPARE(status->text(), QStringLiteral("Installed"));
}

// An unconfigured console runs the wizard from its start-up: cancelled it ends the console,
// finished the console starts in the chosen mode.
void WizardTest::consoleRunsTheWizardAtStartUp() {
    // Runs the start-up twice, once cancelling the wizard and once finishing it, each time with a
    // fresh fixture so the second run again finds no configuration.
    for (const bool finish : {false, true}) {
        Fixture fixture;
        ConsoleOptions options;
        options.engine = fixture.EngineOptions();
        options.wizard = fixture.Options();
        options.wake_target = QStringLiteral("127.0.0.1");
        MainWindow window(std::move(options));
        QVERIFY(fixture.created_ && window.Open());
        QVERIFY(!window.Engine().ConfigExists());
        window.show();
        bool seen = false;
        QString warning;
        // Drives the modal windows as they come: the wizard, then (cancelled) the warning.
        QTimer driver;
        // StartUp blocks in modal windows, so a timer is what drives them. Its timeouts fire
        // inside those nested event loops every 20 ms.
        driver.setInterval(20);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // The warning box appears only after a cancel. Its text is kept and it is accepted so
            // that StartUp can return.
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                warning = box->text();
                box->accept();
                return;
            }
            auto* form = qobject_cast<WizardForm*>(modal);
            // seen makes sure the wizard is driven only once. Polls that come before Ready do
            // nothing.
            if (!form || seen || !form->Ready()) {
                return; // Next and Finish wait for the connectivity check
            }
            seen = true;
            if (!finish) {
                form->CancelButton()->click(); // the fixture answers Yes
                return;
            }
            // Network page, then stand-alone, then the local client page, then Finish, so no
            // server service is needed.
            form->GoNext();
            form->findChild<QRadioButton*>(QStringLiteral("Standalonerb"))->setChecked(true);
            form->GoNext();
            form->GoNext(); // Finish
        });
        driver.start();
        const bool started = window.StartUp(false);
        driver.stop();
        QVERIFY(seen);
        QCOMPARE(started, finish);
        QCOMPARE(warning, finish ? QString()
                                 : QStringLiteral("Greenlatch has not been configured and cannot "
                                                  "continue.\r\nPlease restart when you are "
                                                  "ready to configure."));
        QCOMPARE(window.Engine().ConfigExists(), finish);
        if (finish) {
            // A finished wizard leaves the console in single mode, not networked, with the sample
            // scheme saved to the store.
            QVERIFY(window.SingleMode());
            QVERIFY(!window.Engine().Settings().Networked);
            QCOMPARE(window.Engine().Schemes().Count(), std::size_t{1});
        }
        window.close();
    }
}

// While the wizard asks the directory for its root, the one connectivity window shows, modal to
// the wizard and so in front of it; it is gone once the wizard is ready.
void WizardTest::connectivityCheckIsOneWindowInFrontOfTheWizard() {
    Fixture fixture;
    // The engine is built directly and Prepare is not called. The form is expected to reach Ready
    // on its own once it is shown.
    fixture.engine_ = std::make_unique<TManagerEngine>(fixture.EngineOptions());
    QVERIFY(fixture.created_ && fixture.engine_->Initialise());
    WizardOptions options = fixture.Options();
    options.naming_context = [] {
        // The 300 ms delay keeps the check window up across several 20 ms polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a slow directory
        return std::string("DC=example,DC=test");
    };
    WizardForm form(*fixture.engine_, options);
    int polls_with_check = 0;
    int most_dialogs = 0;
    bool always_in_front = true;
    QTimer poll;
    poll.setInterval(20);
    // Each poll counts the visible top-level dialogs other than the wizard, which must never
    // exceed one. While the single check window is visible, it must be the active modal widget and
    // modal to the wizard's window only.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        int dialogs = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            dialogs += top != &form && top->isVisible() && qobject_cast<QDialog*>(top) ? 1 : 0;
        }
        most_dialogs = std::max(most_dialogs, dialogs);
        const auto checks = form.findChildren<NetCheckWindow*>();
        if (checks.size() == 1 && checks.front()->isVisible()) {
            ++polls_with_check;
            always_in_front = always_in_front &&
                              QApplication::activeModalWidget() == checks.front() &&
                              checks.front()->windowModality() == Qt::WindowModal;
        }
    });
    poll.start();
    form.show();
    // QTRY spins the event loop while it waits, which is what lets the poll timer run, with up to
    // ten seconds allowed.
    QTRY_VERIFY_WITH_TIMEOUT(form.Ready(), 10000);
    poll.stop();
    QVERIFY(polls_with_check > 0);
    QVERIFY(always_in_front);
    QCOMPARE(most_dialogs, 1);
    // The check window is gone from the form's children once the wizard is ready, not only hidden.
    // The root then shows the slow directory's answer.
    QVERIFY(form.findChildren<NetCheckWindow*>().isEmpty());
    QCOMPARE(Child<QComboBox>(form, "ADScanDomain")->currentText(),
             QStringLiteral("LDAP://DC=example,DC=test"));
}

QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
