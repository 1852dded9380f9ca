/*
 * Follows a receiver problem from the facts known about the port to the words the user reads and
 * the program's exit code. One test opens the real main window on a made-up port list and lets a
 * timer find, read and close the modal error box while the event loop runs. The table tests cover
 * the steps behind it: problemOf() turns ReceiverFacts into a ReceiverProblem, and boxText() and
 * logLine() put that into words.
 */
#include "bmainwindow.h"
#include "receivererror.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>

Q_DECLARE_METATYPE(QList<PortDescription>)

// Without a usable receiver the window still opens, the error box follows, and closing the
// box ends the program.
class tst_ReceiverError : public QObject
{
    Q_OBJECT
private slots:
    void errorBoxThenQuit_data();
    void errorBoxThenQuit();
    void boxText_data();
    void boxText();
    void problemOf_data();
    void problemOf();
};

namespace {
const QString MissingText
    = QStringLiteral("Receiver is missing.\nPlease reconnect receiver and restart the program\n");
}

void tst_ReceiverError::errorBoxThenQuit_data()
{
    QTest::addColumn<QList<PortDescription>>("ports");
    QTest::addColumn<QString>("namedPort");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("boxText");

    PortDescription busy;
    busy.portName = QStringLiteral("ttyUSB0");
    busy.hasVendorIdentifier = busy.hasProductIdentifier = true;
    busy.vendorIdentifier = 1027;
    busy.productIdentifier = 30634;
    busy.busy = true;
    PortDescription unrelated;
    unrelated.portName = QStringLiteral("ttyS0");

    // Copied from the busy port, so the two busy rows differ only in the holder and show the
    // sentence with and without the brackets.
    PortDescription held = busy;
    held.holderPid = 4242;
    held.holderProgram = QStringLiteral("minicom");

    // The list is not empty, but its one port has no ids, so it must count as no receiver.
    QTest::newRow("no receiver") << QList<PortDescription> { unrelated } << QString()
                                 << "No receiver" << MissingText;
    // The status label reads the same as for a missing receiver; only the box tells that the given
    // name was the trouble.
    QTest::newRow("named port does not exist")
        << QList<PortDescription>() << "/dev/serial/by-id/usb-FTDI_gone-if00-port0"
        << "No receiver"
        << "The port /dev/serial/by-id/usb-FTDI_gone-if00-port0 does not exist.\n"
           "Check the name given with --port; --list-ports shows the serial ports there are.\n";
    QTest::newRow("receiver port busy, holder unknown")
        << QList<PortDescription> { busy } << QString() << "Port Blocked"
        << "The receiver's port ttyUSB0 is in use by another program.\n"
           "Close that program, then restart this one.\n";
    QTest::newRow("receiver port held by a named program")
        << QList<PortDescription> { held } << QString() << "Port Blocked"
        << "The receiver's port ttyUSB0 is in use by another program (minicom, process 4242).\n"
           "Close that program, then restart this one.\n";
}

void tst_ReceiverError::errorBoxThenQuit()
{
    QFETCH(QList<PortDescription>, ports);
    QFETCH(QString, namedPort);
    QFETCH(QString, statusText);
    QFETCH(QString, boxText);

    // Started before the window exists, so the window cannot schedule anything ahead of the clock,
    // and a slow start cannot break the lower bounds below.
    QElapsedTimer clock;
    clock.start();
    // The window gets its ports from this callable, which returns the row's list in place of the
    // system's.
    BMainWindow window([ports] { return ports; }, true, namedPort);
    window.show();
    QCOMPARE(window.findChild<QLabel *>("RecieverStatus_lbl")->text(), statusText);

    qint64 boxShownAt = -1;
    qint64 boxClosedAt = -1;
    QString title, text;
    QMessageBox::StandardButtons buttons;
    // The box blocks in an event loop of its own, so a timer that keeps firing inside that loop is
    // used to reach it.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Ticks before the box appears and after it was answered do nothing.
        if (!box || boxClosedAt >= 0)
            return;
        boxShownAt = clock.elapsed();
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->parentWidget(), &window);
        // Taken before the click, so that a later tick cannot handle the box twice and the wait
        // for the quit is measured from the click.
        boxClosedAt = clock.elapsed();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(20);
    // If no box appears, the run ends after ten seconds with 99, which fails the comparison with 2
    // instead of hanging.
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);

    // The run ended on the box: that is what the program exits with.
    QCOMPARE(QCoreApplication::exec(), 2);
    QCOMPARE(window.exitCode(), 2);
    const qint64 quitAt = clock.elapsed();

    QCOMPARE(title, QStringLiteral("Receiver error"));
    QCOMPARE(text, boxText);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Lower bounds only: the box and the quit are scheduled, never early.
    QVERIFY2(boxShownAt >= 450, qPrintable(QString::number(boxShownAt)));
    QVERIFY2(quitAt - boxClosedAt >= 850, qPrintable(QString::number(quitAt - boxClosedAt)));
}

// The texts for the failures the box is not shown for at discovery: a failed open.
void tst_ReceiverError::boxText_data()
{
    // The kind travels as an int, so the enum needs no metatype declaration; the test casts it
    // back.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("permissionDenied");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no receiver") << int(ReceiverProblem::NoReceiver) << QString() << false
                                 << MissingText;
    // The system's reason is quoted as it is. The flag then decides on the advice: the group
    // command when it is set, reconnecting in the two rows below.
    QTest::newRow("permission denied")
        << int(ReceiverProblem::OpenFailed) << "Permission denied" << true
        << "The receiver's port ttyUSB0 could not be opened: Permission denied.\n"
           "To get access, run: sudo usermod -aG dialout \"$USER\"\n"
           "then log out, log in again and restart the program.\n";
    QTest::newRow("not a terminal")
        << int(ReceiverProblem::OpenFailed) << "Inappropriate ioctl for device" << false
        << "The receiver's port ttyUSB0 could not be opened: Inappropriate ioctl for device.\n"
           "Please reconnect receiver and restart the program\n";
    // A missing reason gets words of its own, so the colon is not left with nothing after it.
    QTest::newRow("no reason given")
        << int(ReceiverProblem::OpenFailed) << QString() << false
        << "The receiver's port ttyUSB0 could not be opened: the system gave no reason.\n"
           "Please reconnect receiver and restart the program\n";
}

void tst_ReceiverError::boxText()
{
    QFETCH(int, kind);
    QFETCH(QString, reason);
    QFETCH(bool, permissionDenied);
    QFETCH(QString, expected);
    ReceiverProblem problem;
    problem.kind = ReceiverProblem::Kind(kind);
    problem.portName = QStringLiteral("ttyUSB0");
    problem.reason = reason;
    problem.permissionDenied = permissionDenied;
    QCOMPARE(receivererror::boxText(problem), expected);
    // The box text has several lines, but a log entry must stay on one.
    const QString line = receivererror::logLine(problem);
    QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
}

// Which problem the box tells, from the error's kind and never from its text.
void tst_ReceiverError::problemOf_data()
{
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("namedPort");
    QTest::addColumn<bool>("openFailed");
    QTest::addColumn<int>("openError");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<bool>("permissionDenied");

    const int none = int(SerialError::None);
    // ttyUSB0 is expected even here because the test puts that name into the facts of each row.
    QTest::newRow("nothing with the ids") << false << QString() << false << none << QString()
                                          << int(ReceiverProblem::NoReceiver) << "ttyUSB0" << false;
    // Giving a name turns NoReceiver into NamedPortMissing, and the name reported is the given one
    // and not that of the port in the facts.
    QTest::newRow("named port missing")
        << false << "/dev/ttyUSB9" << false << none << QString()
        << int(ReceiverProblem::NamedPortMissing) << "/dev/ttyUSB9" << false;
    // A port that was found and has no failed open can only be a problem because it is held, so
    // PortInUse follows without any error kind.
    QTest::newRow("held at discovery") << true << QString() << false << none << QString()
                                       << int(ReceiverProblem::PortInUse) << "ttyUSB0" << false;
    QTest::newRow("open refused: in use")
        << true << QString() << true << int(SerialError::InUse) << "Device or resource busy"
        << int(ReceiverProblem::PortInUse) << "ttyUSB0" << false;
    QTest::newRow("open refused: permission")
        << true << QString() << true << int(SerialError::Permission) << "Permission denied"
        << int(ReceiverProblem::OpenFailed) << "ttyUSB0" << true;
    // The words are the system's, in its language; only the kind decides.
    QTest::newRow("other failure, whatever its words")
        << true << QString() << true << int(SerialError::Other) << "Permission denied"
        << int(ReceiverProblem::OpenFailed) << "ttyUSB0" << false;
    // The counterpart of the row above: unfamiliar words with the Permission kind still set the
    // flag.
    QTest::newRow("permission in another language")
        << true << QString() << true << int(SerialError::Permission) << "Keine Berechtigung"
        << int(ReceiverProblem::OpenFailed) << "ttyUSB0" << true;
}

void tst_ReceiverError::problemOf()
{
    QFETCH(bool, found);
    QFETCH(QString, namedPort);
    QFETCH(bool, openFailed);
    QFETCH(int, openError);
    QFETCH(QString, reason);
    QFETCH(int, kind);
    QFETCH(QString, portName);
    QFETCH(bool, permissionDenied);

    ReceiverFacts facts;
    facts.receiverFound = found;
    facts.namedPort = namedPort;
    facts.port.portName = QStringLiteral("ttyUSB0");
    // Set for each row, but compared only for PortInUse, where the holder has to be carried over
    // into the problem.
    facts.port.holderPid = 4242;
    facts.openFailed = openFailed;
    facts.openError = SerialError(openError);
    facts.openReason = reason;
    const ReceiverProblem problem = receivererror::problemOf(facts);
    QCOMPARE(int(problem.kind), kind);
    QCOMPARE(problem.portName, portName);
    QCOMPARE(problem.permissionDenied, permissionDenied);
    // The reason is compared only for a failed open; for the other kinds the test demands nothing
    // of this field.
    if (problem.kind == ReceiverProblem::OpenFailed)
        QCOMPARE(problem.reason, reason);
    if (problem.kind == ReceiverProblem::PortInUse)
        QCOMPARE(problem.holderPid, 4242);
}

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(tst_ReceiverError)
#include "tst_receivererror.moc"
