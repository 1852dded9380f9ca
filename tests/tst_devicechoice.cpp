/*
 * Turns argument lists into a DeviceChoice through the program's own option definitions and checks
 * the fields, port list and device factory that come out. The window test passes those results on
 * to a real BMainWindow and reads its labels. For the replay case it first makes a recording from
 * the simulated receiver, so no stored file is needed. PATH is replaced for the whole run and put
 * back at the end.
 */
#include "bmainwindow.h"
#include "commandline.h"
#include "devicechoice.h"
#include "sessionfixture.h"
#include "ui_bmainwindow.h"

#include <QCommandLineParser>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The receiver's source as the command line chooses it, and a window run on it: the simulated
// receiver and a replay behind the real worker, the labels as the user sees them.
class tst_DeviceChoice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void fromCommandLine_data();
    void fromCommandLine();
    void standsOnOnePortWithTheReceiversIds();
    void serialPortKeepsItsLister();
    void windowShowsTheSource_data();
    void windowShowsTheSource();

private:
    // PATH as it was before initTestCase changed it, kept as the bytes qgetenv returns and qputenv
    // takes.
    QByteArray originalPath;
    QTemporaryDir noGame;
};

namespace {

// parse() does not end the process on a bad argument, as process() would. It takes the first entry
// as the program's name, so without the name in front the first real option would be skipped.
DeviceChoice chosen(const QStringList &arguments)
{
    QCommandLineParser parser;
    commandline::addOptions(parser);
    parser.parse(QStringList { QStringLiteral("veltra") } + arguments);
    return DeviceChoice::fromCommandLine(parser);
}

// A recording of two seconds of the simulated receiver, as the worker reads it.
QString writeRecording(const QString &path)
{
    // The same clock function goes to the simulated receiver and to the recorder around it, so
    // both go by one time. Clock and ring are declared before the device and so outlive it.
    sessionfixture::DrivenClock clock;
    RecordRing ring(RecordRing::SessionCapacityBytes);
    RecordingDevice device(
        std::make_unique<SimulatedDevice>(SimulatedReceiverOptions(), clock.function()), ring,
        clock.function());
    sessionfixture::runBridgePattern(device, clock, 2000);
    QFile file(path);
    // QVERIFY cannot be used in a function that returns a value, so an empty path tells the caller
    // that the file could not be opened.
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(sessionfixture::fileFrom(ring));
    return path;
}

// The name must match the label's object name in the form, spelling included: findChild returns
// null for an unknown name, and the test uses the pointer at once.
QLabel *portLabel(BMainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("RecieverCOM_lbl"));
}

QLabel *statusLabel(BMainWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("RecieverStatus_lbl"));
}

} // namespace

void tst_DeviceChoice::initTestCase()
{
    // No game anywhere: the runner's error box is the only thing the game adds.
    originalPath = qgetenv("PATH");
    QVERIFY(noGame.isValid());
    qputenv("PATH", QFile::encodeName(noGame.path()));
}

void tst_DeviceChoice::cleanupTestCase()
{
    qputenv("PATH", originalPath);
}

void tst_DeviceChoice::fromCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("portName");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<bool>("answersSerialNumber");
    // -1 stands in the rows that pull no cable. 0 is a real time, as the last row shows with
    // --simulate-unplug 0, so the two must stay distinct.
    QTest::addColumn<qint64>("pullAfterMs");
    QTest::addColumn<qint64>("pulledForMs");
    QTest::addColumn<QString>("recordFile");
    using Source = DeviceChoice::Source;
    QTest::newRow("the serial port") << QStringList() << int(Source::SerialPort) << QString()
                                     << false << true << qint64(-1) << qint64(0) << QString();
    QTest::newRow("the serial port, recorded")
        << QStringList { "--port", "/dev/ttyUSB0", "--record", "s.rec" } << int(Source::SerialPort)
        << QString() << false << true << qint64(-1) << qint64(0) << "s.rec";
    // The port name shows the file name without its folder: /tmp/x/session.rec gives "Replay:
    // session.rec".
    QTest::newRow("a replay") << QStringList { "--replay", "/tmp/x/session.rec" }
                              << int(Source::Replay) << "Replay: session.rec" << false << true
                              << qint64(-1) << qint64(0) << QString();
    QTest::newRow("a replay, looped")
        << QStringList { "--replay", "session.rec", "--loop" } << int(Source::Replay)
        << "Replay: session.rec" << true << true << qint64(-1) << qint64(0) << QString();
    QTest::newRow("the simulator")
        << QStringList { "--simulate" } << int(Source::Simulate) << "Simulated" << false << true
        << qint64(-1) << qint64(0) << QString();
    QTest::newRow("the simulator without its serial reply, recorded")
        << QStringList { "--simulate", "--simulate-no-serial", "--record", "sim.rec" }
        << int(Source::Simulate) << "Simulated" << false << false << qint64(-1) << qint64(0)
        << "sim.rec";
    QTest::newRow("the simulator's cable pulled, back after the default")
        << QStringList { "--simulate", "--simulate-unplug", "2000" } << int(Source::Simulate)
        << "Simulated" << false << true << qint64(2000) << DeviceChoice::DefaultUnpluggedForMs
        << QString();
    QTest::newRow("the simulator's cable pulled, back when told")
        << QStringList { "--simulate", "--simulate-unplug", "0", "--simulate-unplugged-for", "750" }
        << int(Source::Simulate) << "Simulated" << false << true << qint64(0) << qint64(750)
        << QString();
}

void tst_DeviceChoice::fromCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, source);
    QFETCH(QString, portName);
    QFETCH(bool, loop);
    QFETCH(bool, answersSerialNumber);
    QFETCH(qint64, pullAfterMs);
    QFETCH(qint64, pulledForMs);
    QFETCH(QString, recordFile);
    const DeviceChoice choice = chosen(arguments);
    QCOMPARE(int(choice.source), source);
    QCOMPARE(choice.portName(), portName);
    QCOMPARE(choice.loop, loop);
    QCOMPARE(choice.simulation.answersSerialNumber, answersSerialNumber);
    QCOMPARE(choice.simulation.pullAfterMs, pullAfterMs);
    QCOMPARE(choice.simulation.pulledForMs, pulledForMs);
    QCOMPARE(choice.recordFile, recordFile);
    // The serial port has neither a factory nor a description; a replay and the simulator have
    // both. Other code can thus tell the real port by an empty factory.
    QCOMPARE(bool(choice.deviceFactory()), choice.source != DeviceChoice::Source::SerialPort);
    QCOMPARE(choice.describe().isEmpty(), choice.source == DeviceChoice::Source::SerialPort);
}

void tst_DeviceChoice::standsOnOnePortWithTheReceiversIds()
{
    const DeviceChoice choice = chosen({ QStringLiteral("--replay"), QStringLiteral("a.rec") });
    // ports() takes a lister and returns one, which is called here at once. The lister passed in
    // is empty, so the single port has to come from the choice itself.
    const QList<PortDescription> ports = choice.ports(PortLister())();
    QCOMPARE(ports.size(), 1);
    QCOMPARE(ports.first().portName, QStringLiteral("Replay: a.rec"));
    QCOMPARE(ports.first().systemLocation,
        QDir::toNativeSeparators(QFileInfo(QStringLiteral("a.rec")).absoluteFilePath()));
    const portdiscovery::Choice found = portdiscovery::chooseReceiver(ports);
    QCOMPARE(found.index, 0);
    QVERIFY(!ports.first().busy);
}

void tst_DeviceChoice::serialPortKeepsItsLister()
{
    int listed = 0;
    // Counts its calls through a reference. The total of 1 at the end shows that the returned
    // lister reaches this one, and that ports() did not already call it while building the result.
    const PortLister lister = [&listed] {
        ++listed;
        return QList<PortDescription>();
    };
    const PortLister kept = chosen({}).ports(lister);
    QVERIFY(kept().isEmpty());
    QCOMPARE(listed, 1);
}

void tst_DeviceChoice::windowShowsTheSource_data()
{
    QTest::addColumn<bool>("replay");
    QTest::addColumn<QString>("portText");
    QTest::newRow("the simulator") << false << "Simulated";
    QTest::newRow("a replay") << true << "Replay: session.rec";
}

void tst_DeviceChoice::windowShowsTheSource()
{
    QFETCH(bool, replay);
    QFETCH(QString, portText);
    // Declared before the window, so the folder with the recording is removed after the window is
    // gone, also when a failed check returns early.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList arguments { QStringLiteral("--simulate") };
    if (replay) {
        const QString file = writeRecording(dir.filePath(QStringLiteral("session.rec")));
        QVERIFY(!file.isEmpty());
        arguments = QStringList { QStringLiteral("--replay"), file };
    }
    const DeviceChoice choice = chosen(arguments);
    AcquisitionSource source;
    source.makeDevice = choice.deviceFactory();
    auto window = std::make_unique<BMainWindow>(
        choice.ports(PortLister()), true, choice.portName(), source);
    window->show();
    // The port name must be there as soon as the window is shown. The status depends on the
    // running worker, so the next check keeps processing events until the text matches or 10 s
    // have passed.
    QCOMPARE(portLabel(*window)->text(), portText);
    QTRY_COMPARE_WITH_TIMEOUT(
        statusLabel(*window)->text(), QStringLiteral("Acquring data - UART"), 10000);
    if (replay) {
        // Two seconds of recording, then the receiver is gone for good.
        QTRY_COMPARE_WITH_TIMEOUT(
            statusLabel(*window)->text(), QStringLiteral("No receiver"), 15000);
    }
    window.reset();
}

// The window test needs an application object with widget support, which QTEST_MAIN creates when
// the widgets module is linked.
QTEST_MAIN(tst_DeviceChoice)
#include "tst_devicechoice.moc"
