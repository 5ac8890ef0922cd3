/*
 * Starts the console. It parses the command line, yields to a console already running in this
 * session, and builds the engine options from the folders, store and fleet given. It then makes
 * the data folder and opens the main window behind an optional splash. The splash stays for at
 * least three seconds from its start before the window shows. The window's deferred start-up runs
 * from the event loop, and if it fails the exit code becomes 2. Failures before the window opens
 * show an error box and return 1.
 */
#include "console/discovery/netbios_resolver.h"
#include "console/engine/console_settings.h"
#include "console/engine/secret_store.h"
#include "console/engine/shutdown_signals.h"
#include "console/ui/main_window.h"
#include "console/ui/single_instance.h"
#include "platform/remote/remote_admin.h"
#include "shared/model/clock.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPainter>
#include <QSplashScreen>
#include <QSvgRenderer>
#include <QTimer>
#include <QTranslator>
#include <filesystem>
#include <system_error>

namespace {

// The splash picture: the product's mark and name on a plain field.
QPixmap SplashPicture() {
    // A fixed 460 by 260 picture: the mark is drawn at the left, and the name and subtitle to its
    // right.
    QPixmap picture(460, 260);
    picture.fill(QColor(0xF4, 0xF8, 0xF1));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer mark(QStringLiteral(":/icons/greenlatch.svg"));
    mark.render(&painter, QRectF(30, 60, 120, 120));
    QFont title = painter.font();
    title.setPointSize(26);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(0x2E, 0x6B, 0x2E));
    painter.drawText(QRect(170, 80, 280, 50), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Greenlatch"));
    QFont subtitle = painter.font();
    subtitle.setPointSize(11);
    subtitle.setBold(false);
    painter.setFont(subtitle);
    painter.setPen(QColor(0x44, 0x44, 0x44));
    painter.drawText(QRect(172, 130, 280, 30), Qt::AlignLeft | Qt::AlignVCenter,
                     QCoreApplication::translate("Greenlatch", "Network power management"));
    painter.setPen(QColor(0xB0, 0xC8, 0xA8));
    // Shrunk by one pixel on the right and bottom so the frame's outline stays inside the picture.
    painter.drawRect(picture.rect().adjusted(0, 0, -1, -1));
    return picture;
}

// The data folder is made with its missing parents, readable by its owner only.
bool EnsureDataFolder(const std::filesystem::path& folder, QString& error) {
    std::error_code ec;
    // An existing folder is kept as it is, and its permissions are left untouched. If the check
    // itself fails, creation is tried next and its own error code decides.
    if (std::filesystem::exists(folder, ec)) {
        return true;
    }
    std::filesystem::create_directories(folder, ec);
    if (!ec) {
        // Only the last folder gets exactly owner read, write and execute; parents made along the
        // way keep their default permissions.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    }
    if (ec) {
        error = QString::fromStdString(ec.message());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The domain password is held in this process: no core file may hold it.
    glx::DisableCoreDumps();
    QApplication app(argc, argv);
    // Ctrl-C or SIGTERM ends the console as closing its windows does: open boxes are left, the
    // main window saves what changed, the store is closed and the exit code is 0.
    glx::TShutdownSignals stop_signals([](int) {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    QCoreApplication::setApplicationName(QStringLiteral("Greenlatch"));
    QCoreApplication::setApplicationVersion(QStringLiteral(GLX_DELIVERED_VERSION));
    glx::ui::InitUiResources();

    // The translator is installed by address, so it must live until exec returns. The system
    // locale's file is tried first, with the English file in the resources as the fallback.
    QTranslator translator;
    if (translator.load(QLocale(), QStringLiteral("greenlatch"), QStringLiteral("_"),
                        QStringLiteral(":/i18n")) ||
        translator.load(QStringLiteral(":/i18n/greenlatch_en.qm"))) {
        QCoreApplication::installTranslator(&translator);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "Greenlatch", "Greenlatch: the network power manager's console"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption store({QStringLiteral("store")},
                                   QCoreApplication::translate("Greenlatch", "database file"),
                                   QStringLiteral("FILE"));
    const QCommandLineOption data(
        {QStringLiteral("data")},
        QCoreApplication::translate("Greenlatch",
                                    "the console's data folder (default: <common app data>/"
                                    "Ombrix/Greenlatch)"),
        QStringLiteral("DIR"));
    const QCommandLineOption program(
        {QStringLiteral("program")},
        QCoreApplication::translate("Greenlatch", "the console's program folder (Settings.ini, "
                                                  "TuneApp.ini, the client to install; default: "
                                                  "the data folder)"),
        QStringLiteral("DIR"));
    const QCommandLineOption fleet(
        {QStringLiteral("fleet-root")},
        QCoreApplication::translate("Greenlatch",
                                    "administer the PCs of the simulated fleet in this folder"),
        QStringLiteral("DIR"));
    const QCommandLineOption wake_target(
        {QStringLiteral("wake-target")},
        QCoreApplication::translate("Greenlatch",
                                    "send both wake-up packets to this address (a test keeps "
                                    "them on this machine)"),
        QStringLiteral("IP"));
    const QCommandLineOption no_splash(
        {QStringLiteral("no-splash")},
        QCoreApplication::translate("Greenlatch", "start without the splash and the tips"));
    parser.addOptions({store, data, program, fleet, wake_target, no_splash});
    parser.addPositionalArgument(
        QStringLiteral("switches"),
        QCoreApplication::translate("Greenlatch", "Debug-All or Debug-<PC name>: per-PC logs"));
    // process answers --help and --version itself and exits, and it also exits on unknown options.
    parser.process(app);

    glx::ui::SingleInstance instance(glx::ui::SingleInstance::SessionName(),
                                     glx::ui::SingleInstance::SessionFolder());
    if (!instance.Claim()) {
        return 0; // the running console came forward
    }

    // The clock lives until main returns, so the pointer stored in the options stays valid for the
    // whole life of the window.
    glx::SystemClock clock;
    glx::ui::ConsoleOptions options;
    options.engine.clock = &clock;
    if (parser.isSet(data)) {
        options.engine.data_folder = std::filesystem::path(parser.value(data).toStdString());
    } else {
        std::string why;
        // When no folder comes back, why holds the reason, and the box asks the user to name a
        // folder with --data.
        const auto folder = glx::TConsoleFolders::DefaultDataFolder(&why);
        if (!folder) {
            QMessageBox::critical(nullptr, QCoreApplication::translate("Greenlatch", "Error"),
                                  QCoreApplication::translate("Greenlatch", "%1: start with --data")
                                      .arg(QString::fromStdString(why)));
            return 1;
        }
        options.engine.data_folder = *folder;
    }
    // Made absolute so the glxctl options built below name the same folder from any working
    // directory.
    options.engine.data_folder = std::filesystem::absolute(options.engine.data_folder);
    // The program folder defaults to the data folder after it has been made absolute; a given
    // --program is kept as typed.
    options.engine.program_folder = parser.isSet(program)
                                        ? std::filesystem::path(parser.value(program).toStdString())
                                        : options.engine.data_folder;
    options.engine.switches = parser.positionalArguments();
    // Collects the options that point glxctl at the same store and data folder, joined by spaces.
    QStringList glxctl;
    if (parser.isSet(store)) {
        glx::TConnectionParams params;
        // A relative store path is resolved against the current working directory.
        params.databaseFile = QFileInfo(parser.value(store)).absoluteFilePath();
        options.engine.connection = params;
        glxctl << QStringLiteral("--store") << params.databaseFile;
    }
    glxctl << QStringLiteral("--data")
           << QString::fromStdString(options.engine.data_folder.string());
    options.glxctl_options = glxctl.join(QLatin1Char(' '));
    // An unset --wake-target gives an empty string.
    options.wake_target = parser.value(wake_target);
    // With --fleet-root, simulated PCs in that folder are administered, and a failure to create
    // that administration is fatal. Otherwise the Samba administration is taken as returned, with
    // no check of its error.
    if (parser.isSet(fleet)) {
        glx::RemoteAdminOptions admin;
        admin.kind = glx::RemoteAdminKind::Simulated;
        admin.fleet_root = parser.value(fleet).toStdString();
        std::string error;
        options.engine.remote_admin = glx::CreateRemoteAdministration(admin, error);
        if (!options.engine.remote_admin) {
            QMessageBox::critical(nullptr, QCoreApplication::translate("Greenlatch", "Error"),
                                  QString::fromStdString(error));
            return 1;
        }
    } else {
        // The real network: names without a dot are asked of NetBIOS before DNS.
        options.engine.address_resolver = glx::SystemAddressResolver();
        // Real PCs are identified through the network's administration where this build has one
        // (Config.ini [Poll] Identify); without it, through their client alone.
        glx::RemoteAdminOptions admin;
        admin.kind = glx::RemoteAdminKind::Samba;
        std::string error;
        options.engine.network_admin = glx::CreateRemoteAdministration(admin, error);
    }

    QString folder_error;
    if (!EnsureDataFolder(options.engine.data_folder, folder_error)) {
        QMessageBox::critical(
            nullptr, QCoreApplication::translate("Greenlatch", "Error"),
            QCoreApplication::translate("Greenlatch", "The data folder %1 cannot be made: %2")
                .arg(QString::fromStdString(options.engine.data_folder.string()), folder_error));
        return 1;
    }

    // Started before the splash so the three-second minimum below counts from its showing.
    QElapsedTimer started;
    started.start();
    std::unique_ptr<QSplashScreen> splash;
    if (!parser.isSet(no_splash)) {
        splash = std::make_unique<QSplashScreen>(SplashPicture());
        splash->show();
        splash->showMessage(QCoreApplication::translate("Greenlatch", "Opening the database..."),
                            Qt::AlignBottom | Qt::AlignHCenter);
        // One pass of events puts the splash on screen before the main window is built and opened
        // below.
        QCoreApplication::processEvents();
    }

    glx::ui::MainWindow window(std::move(options));
    // On failure the splash is dropped first so it cannot cover the error box that shows
    // StartupError.
    if (!window.Open()) {
        splash.reset();
        QMessageBox::critical(nullptr, QCoreApplication::translate("Greenlatch", "Error"),
                              QCoreApplication::translate(
                                  "Greenlatch", "There was a problem initialising Greenlatch.") +
                                  QStringLiteral("\r\n") +
                                  QCoreApplication::translate("Greenlatch", "The error was:") +
                                  QStringLiteral("\r\n") + window.StartupError() +
                                  QStringLiteral("\r\n") +
                                  QCoreApplication::translate("Greenlatch", "Cannot continue."));
        return 1;
    }
    stop_signals.StoreOpened();
    // An activation request from a later launch brings this window forward.
    QObject::connect(&instance, &glx::ui::SingleInstance::activateRequested, &window,
                     &glx::ui::MainWindow::Activate);

    int exit_code = 0;
    // Captures by reference: this lambda and the timer's callback run inside exec below, while
    // window, parser and exit_code are still alive.
    auto show_window = [&] {
        window.show();
        if (splash) {
            splash->finish(&window);
        }
        // The deferred start-up runs once the window is on the screen.
        QTimer::singleShot(0, &window, [&] {
            if (!window.StartUp(!parser.isSet(no_splash))) {
                // 2 marks a failed start-up. It takes the place of exec's result at the end,
                // because closing the window ends the event loop with its own code.
                exit_code = 2;
                window.close();
            }
        });
    };
    if (splash) {
        splash->showMessage(QCoreApplication::translate("Greenlatch", "Loading the PCs..."),
                            Qt::AlignBottom | Qt::AlignHCenter);
        // Example: if the earlier steps took 1200 ms, the window appears 1800 ms later; past 3000
        // ms it appears at once.
        const qint64 left = std::max<qint64>(0, 3000 - started.elapsed());
        QTimer::singleShot(static_cast<int>(left), &window, show_window);
    } else {
        show_window();
    }
    const int result = QApplication::exec();
    // exec's result is returned unless the deferred start-up failed.
    return exit_code != 0 ? exit_code : result;
}
