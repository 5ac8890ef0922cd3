/*
 * Qt tests for WarningClient, WarningWindow and InstanceGuard. FakeService listens on a free
 * loopback port and plays the service: it greets each connection it accepts, reads request lines
 * and writes replies. While it waits, QTest::qWaitFor keeps the event loop turning, so the client
 * under test keeps running. Each test starts the client with an hour-long round interval. Rounds
 * then happen only at the greeting or on an explicit Poll, which keeps requests and replies in a
 * known order. The last test checks that a second InstanceGuard cannot claim a name that is
 * already held, and that a terminate message reaches the holder.
 */
#include "tools/glxvsw/warning_client.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using glx::InstanceGuard;
using glx::WarningClient;
using glx::WarningWindow;

// Plays the client service's side of the warning channel on 127.0.0.1.
class FakeService : public QObject {
public:
    // Port 0 lets the system choose a free port, which Port reads back.
    FakeService() { server_.listen(QHostAddress::LocalHost, 0); }
    quint16 Port() const { return server_.serverPort(); }
    // Waits for the warning program to connect and greets it.
    bool Accept() {
        // The event loop keeps running, so the program under test can act meanwhile.
        if (!QTest::qWaitFor([this] { return server_.hasPendingConnections(); }, 5000)) {
            return false;
        }
        // The socket is a child of the QTcpServer and is deleted with it. Each Accept replaces
        // peer_ with the newest connection.
        peer_ = server_.nextPendingConnection();
        peer_->write("Ombrix Greenlatch Client Service\r\n");
        return true;
    }
    // The next request line (the test's event loop keeps running meanwhile).
    QByteArray Request() {
        // On timeout this returns an empty line, so the QCOMPARE that uses it fails instead of
        // hanging.
        if (!QTest::qWaitFor([this] { return peer_->canReadLine(); }, 5000)) {
            return {};
        }
        // trimmed drops the CRLF, so requests compare as bare text.
        return peer_->readLine().trimmed();
    }
    void Reply(const QByteArray& line) { peer_->write(line + "\r\n"); }
    QTcpSocket* Peer() { return peer_; }

private:
    QTcpServer server_;
    QTcpSocket* peer_ = nullptr;
};

class WarningClientTest : public QObject {
    Q_OBJECT
private slots:
    void speaksTheChannelAndShowsTheWarnings_data();
    void speaksTheChannelAndShowsTheWarnings();
    void resetRequestRestartsTheIdleCount();
    void reconnectsWhenTheServiceGoesAway();
    void presentsItsLaunchTokenOnEveryConnection();
    void terminateEndsTheRunningInstance();
};

void WarningClientTest::speaksTheChannelAndShowsTheWarnings_data() {
    QTest::addColumn<QByteArray>("warning_line");
    QTest::addColumn<int>("shown");
    QTest::newRow("30 minutes") << QByteArray("1500,1500") << 1500;
    QTest::newRow("5 minutes") << QByteArray("290,290") << 290;
    QTest::newRow("not a warning") << QByteArray("-1,1490") << -1;
    QTest::newRow("no next task") << QByteArray("-1,-1") << -1;
    QTest::newRow("garbage") << QByteArray("soon") << -1;
}

void WarningClientTest::speaksTheChannelAndShowsTheWarnings() {
    QFETCH(QByteArray, warning_line);
    QFETCH(int, shown);
    FakeService service;
    // The idle source always reports 42, and there is no reset callback.
    WarningClient client(service.Port(), [] { return 42; }, {});
    WarningWindow window;
    connect(&client, &WarningClient::WarningDue, &window, &WarningWindow::ShowWarning);
    QSignalSpy warnings(&client, &WarningClient::WarningDue);
    QSignalSpy statuses(&client, &WarningClient::StatusReceived);
    client.Start(3600 * 1000); // rounds only when the test asks
    QVERIFY(service.Accept());
    // The greeting starts the first round.
    QCOMPARE(service.Request(), QByteArray("IAMHERE"));
    QCOMPARE(service.Request(), QByteArray("IDLETIME:42"));
    QCOMPARE(service.Request(), QByteArray("SHUTDOWN-STATUS"));
    service.Reply("IKNOW");
    service.Reply("OK");
    service.Reply("\"Office\",\"Weekdays\",\"18:30:00\",\"15\",\"ShutDown\",\"FALSE\",\"FALSE\","
                  "\"FALSE\"");
    service.Reply(warning_line);
    // The status is the third reply. Whether the warning line was taken is only checked after the
    // next round's request.
    QVERIFY(QTest::qWaitFor([&] { return statuses.count() == 1; }, 5000));
    QCOMPARE(statuses.at(0).at(0).toString().left(8), QStringLiteral("\"Office\""));
    // A second round proves the replies were all taken.
    client.Poll();
    QCOMPARE(service.Request(), QByteArray("IAMHERE"));
    if (shown >= 0) {
        QCOMPARE(warnings.count(), 1);
        QCOMPARE(warnings.at(0).at(0).toInt(), shown);
        QVERIFY(window.isVisible());
        // Rounded up as the warning text does: 290 s gives (290 + 59) / 60 = 5, and 1500 s gives
        // 25, so the plural always fits.
        const int minutes = (shown + 59) / 60;
        QVERIFY2(window.Text().contains(QString::number(minutes) + " minutes"),
                 qPrintable(window.Text()));
    } else {
        QCOMPARE(warnings.count(), 0);
        QVERIFY(!window.isVisible());
    }
}

void WarningClientTest::resetRequestRestartsTheIdleCount() {
    FakeService service;
    int resets = 0;
    WarningClient client(
        service.Port(), [] { return 7; }, [&resets] { ++resets; });
    client.Start(3600 * 1000);
    QVERIFY(service.Accept());
    for (int i = 0; i < 3; ++i) {
        // Drains the three requests of the first round before the replies are sent.
        service.Request();
    }
    service.Reply("IKNOW");
    service.Reply("OK: RESET");
    // A short status line is enough here; only the reset matters.
    service.Reply("\"Unknown\"");
    service.Reply("-1,-1");
    client.Poll();
    // The next round's first request shows the reset reply was read, and the callback ran exactly
    // once.
    QCOMPARE(service.Request(), QByteArray("IAMHERE"));
    QCOMPARE(resets, 1);
}

void WarningClientTest::reconnectsWhenTheServiceGoesAway() {
    FakeService service;
    WarningClient client(service.Port(), [] { return 0; }, {});
    // No delay, so the reconnect happens inside the five-second wait.
    client.SetReconnectDelay(0);
    client.Start(3600 * 1000);
    QVERIFY(service.Accept());
    QCOMPARE(service.Request(), QByteArray("IAMHERE"));
    service.Peer()->close(); // the service dropped the connection (or the user logged off)
    // The client must notice the drop before the next Accept waits for its new connection.
    QVERIFY(QTest::qWaitFor([&] { return !client.IsConnected(); }, 5000));
    QVERIFY(service.Accept()); // it comes back on its own
    QCOMPARE(service.Request(), QByteArray("IAMHERE"));
}

void WarningClientTest::presentsItsLaunchTokenOnEveryConnection() {
    FakeService service;
    WarningClient client(service.Port(), [] { return 0; }, {});
    client.SetToken("00FF00FF00FF00FF00FF00FF00FF00FF");
    client.SetReconnectDelay(0);
    client.Start(3600 * 1000);
    for (int connection = 0; connection < 2; ++connection) {
        QVERIFY(service.Accept());
        // The token line comes before IAMHERE on both connections.
        QCOMPARE(service.Request(), QByteArray("TOKEN:00FF00FF00FF00FF00FF00FF00FF00FF"));
        QCOMPARE(service.Request(), QByteArray("IAMHERE"));
        service.Peer()->close();
        QVERIFY(QTest::qWaitFor([&] { return !client.IsConnected(); }, 5000));
    }
}

void WarningClientTest::terminateEndsTheRunningInstance() {
    // The process id in the name keeps parallel test runs from colliding with each other or with a
    // real instance.
    const QString name = QStringLiteral("glxvsw-test-%1").arg(QCoreApplication::applicationPid());
    InstanceGuard first(name);
    QVERIFY(first.Claim());
    InstanceGuard second(name);
    QVERIFY2(!second.Claim(), "one instance per user");
    QSignalSpy terminate(&first, &InstanceGuard::TerminateRequested);
    QVERIFY(InstanceGuard::SendTerminate(name));
    // The spy was set up before the send, so a signal already delivered during SendTerminate
    // counts. Otherwise the test waits up to five seconds.
    QVERIFY(terminate.count() == 1 || terminate.wait(5000));
}

QTEST_MAIN(WarningClientTest)
#include "warning_client_test.moc"
