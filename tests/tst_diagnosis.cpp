/*
 * Gives hand-made facts to diagnosis::build and checks the exit code and the text it returns, so
 * no receiver or game is needed. usable() describes a setup with nothing wrong, and withFault()
 * changes what one Fault stands for. A data row then pairs that Fault with the code and the
 * phrases expected. Because the rest of the facts stay good, a wrong code points to the check that
 * was changed.
 */
#include "diagnosis.h"

#include <QDir>
#include <QtTest>

// The --diagnose report judged from its facts: which check fails first, and what it says.
class tst_Diagnosis : public QObject
{
    Q_OBJECT
private slots:
    void firstFailingCheck_data();
    void firstFailingCheck();
};

namespace {

// The ids come from portdiscovery's own constants, so the port counts as a receiver by the same
// values the program uses. Both "has" flags are set along with them.
PortDescription receiverPort()
{
    PortDescription port;
    port.portName = QStringLiteral("ttyUSB0");
    port.systemLocation = QStringLiteral("/dev/ttyUSB0");
    port.description = QStringLiteral("Veltra Receiver");
    port.hasVendorIdentifier = true;
    port.vendorIdentifier = portdiscovery::ReceiverVendorId;
    port.hasProductIdentifier = true;
    port.productIdentifier = portdiscovery::UartProductId;
    return port;
}

// Everything usable: a receiver streaming 1000 frames/s with its latency timer at 1 ms.
diagnosis::Facts usable()
{
    // The figures have to agree with each other, as the report derives others from them: 3000
    // frames in 3000 ms give 1000.0 frames/s, and 600 fresh cycles out of 600 give 100.0%. 3000 ms
    // of 5 ms cycles are those 600 cycles.
    diagnosis::Facts facts;
    facts.ports = { receiverPort() };
    facts.opened = true;
    facts.latency.ms = 1;
    facts.latency.source = QStringLiteral("/sys/class/tty/ttyUSB0/device/latency_timer");
    // Set although the timer is already at 1 ms, so that the rows with a slow timer can expect
    // this text without setting it themselves.
    facts.latencyRemedy = QStringLiteral("echo 1 > it\n");
    facts.stream.framesSeen = true;
    facts.stream.serialNumberKnown = true;
    facts.stream.serialNumber = 123456;
    facts.stream.queries = 1;
    facts.stream.measuredMs = 3000;
    facts.stream.frames = 3000;
    facts.stream.cycles = 600;
    facts.stream.freshCycles = 600;
    facts.stream.meanSpacingMs = 5.0;
    facts.statusPortFree = true;
    facts.gamePortReachable = true;
    facts.gameProgram = QStringLiteral("VeltraS");
    facts.gamePath = QStringLiteral("/opt/veltra/VeltraS");
    facts.logPath = QStringLiteral("/home/a/.local/share/Veltra/veltra/veltra.log");
    facts.logWritable = true;
    return facts;
}

// Not every value is a failure: None and SlowTimerNoBursts both expect exit code 0.
// BusyAndGameMissing joins two faults to test which one decides the code.
enum class Fault {
    None,
    NoPorts,
    NoPermission,
    Busy,
    BusyAndGameMissing,
    OpenFails,
    NoFrames,
    NoSerial,
    Bursts,
    SlowTimerNoBursts,
    StatusPortTaken,
    GamePortUnreachable,
    NoLogFolder,
};

diagnosis::Facts withFault(Fault fault)
{
    diagnosis::Facts facts = usable();
    switch (fault) {
    case Fault::None:
        break;
    case Fault::NoPorts:
        // A port that cannot be used was not opened either, so opened is cleared along with it
        // here and in the next cases. Otherwise the facts would contradict each other.
        facts.ports.clear();
        facts.opened = false;
        break;
    case Fault::NoPermission:
        facts.ports[0].permissionDenied = true;
        facts.opened = false;
        break;
    // Stands before Busy so that it can fall through and take over the same holder details. Moving
    // the two cases apart would lose the busy half.
    case Fault::BusyAndGameMissing:
        facts.gamePath.clear();
        facts.gameFolders
            = QStringList { QStringLiteral("/opt/veltra"), QStringLiteral("/usr/bin") };
        Q_FALLTHROUGH();
    case Fault::Busy:
        facts.ports[0].busy = true;
        facts.ports[0].holderPid = 4242;
        facts.ports[0].holderProgram = QStringLiteral("minicom");
        facts.opened = false;
        break;
    case Fault::OpenFails:
        // The port itself stays free and permitted, so opening is the first check that can fail.
        facts.opened = false;
        facts.openError = SerialError::Other;
        facts.openReason = QStringLiteral("Input/output error");
        break;
    case Fault::NoFrames:
        // Replaces the whole result with an empty one, while opened stays true: the port works but
        // nothing came from it.
        facts.stream = StreamProbe::Result {};
        break;
    case Fault::NoSerial:
        // Frames and cycles keep their good values, so the report must fail the serial number and
        // still say "no bursts".
        facts.stream.serialNumberKnown = false;
        facts.stream.serialNumber = 0;
        facts.stream.queries = 3;
        break;
    case Fault::Bursts:
        facts.latency.ms = 16;
        // 200 fresh cycles out of 600 give the 33.3% the row expects. The bursting flag is set by
        // hand too, since the facts hold the probe's finished verdict.
        facts.stream.freshCycles = 200;
        facts.stream.meanSpacingMs = 16.0;
        facts.stream.bursting = true;
        facts.stream.burstSpacingMs = 16.0;
        break;
    case Fault::SlowTimerNoBursts:
        // The timer alone changes; the stream stays smooth, so the report may advise but must not
        // fail.
        facts.latency.ms = 16;
        break;
    case Fault::StatusPortTaken:
        facts.statusPortFree = false;
        facts.statusPortError = QStringLiteral("The bound address is already in use");
        break;
    case Fault::GamePortUnreachable:
        facts.gamePortReachable = false;
        facts.gamePortError = QStringLiteral("Network unreachable");
        break;
    case Fault::NoLogFolder:
        facts.logWritable = false;
        break;
    }
    return facts;
}

} // namespace

// Lets a Fault travel through the data table as a QVariant. It stands outside the unnamed
// namespace because the macro specialises a Qt template and has to be used at global scope.
Q_DECLARE_METATYPE(Fault)

void tst_Diagnosis::firstFailingCheck_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("says");

    QTest::newRow("usable") << Fault::None << 0
                            << QStringList { "ok    receiver: ttyUSB0", "latency timer: 1 ms",
                                   "ok    serial number 123456 (1 query)",
                                   "streaming for 3.0 s: 1000.0 frames/s, 100.0% of the 5 ms",
                                   "Result: everything is usable (exit code 0)." };
    QTest::newRow("no ports") << Fault::NoPorts << 10
                              << QStringList { "No serial ports found.",
                                     "FAIL  no receiver: no port with USB vendor 0403",
                                     "--    not opened: no receiver" };
    QTest::newRow("no permission")
        << Fault::NoPermission << 11
        << QStringList { "FAIL  this user may not open it", "sudo usermod -aG dialout",
               "--    not opened: no permission" };
    QTest::newRow("busy: who holds it")
        << Fault::Busy << 12
        << QStringList { "FAIL  busy: held by minicom (process 4242)",
               "--    not opened: another program holds it" };
    // Busy gives 12 and the missing game would give a later code. The row expects 12, but also the
    // game's FAIL line and a folder that was searched, which shows that checking goes on after the
    // first failure.
    QTest::newRow("the first failure wins, the rest is still checked")
        << Fault::BusyAndGameMissing << 12
        << QStringList { "FAIL  VeltraS not found", "    /opt/veltra",
               "The first failing check: busy" };
    QTest::newRow("open fails") << Fault::OpenFails << 13
                                << QStringList {
                                       "FAIL  cannot open /dev/ttyUSB0: Input/output error"
                                   };
    QTest::newRow("no frames") << Fault::NoFrames << 14
                               << QStringList { "FAIL  no frame in 4 s after 'S'" };
    // "no bursts" is expected as well: a missing serial number must not keep the stream from being
    // judged.
    QTest::newRow("no serial number")
        << Fault::NoSerial << 15
        << QStringList { "FAIL  no usable serial number in 3 queries", "ok    no bursts" };
    QTest::newRow("bursts: with the remedy")
        << Fault::Bursts << 16
        << QStringList { "latency timer: 16 ms", "33.3% of the 5 ms cycles",
               "FAIL  frames come in bursts every 16.0 ms", "    echo 1 > it" };
    // Told apart from the row for bursts by the exit code: the timer is 16 ms in both, but only
    // actual bursts fail the check.
    QTest::newRow("a slow timer without bursts is told, not failed")
        << Fault::SlowTimerNoBursts << 0
        << QStringList { "ok    no bursts", "the latency timer should be 1 ms:", "echo 1 > it" };
    QTest::newRow("status port taken")
        << Fault::StatusPortTaken << 17
        << QStringList { "FAIL  127.0.0.1:65422 (the game's status) is taken: The bound" };
    QTest::newRow("game port unreachable")
        << Fault::GamePortUnreachable << 18
        << QStringList { "FAIL  127.0.0.1:65420 (the plate data) is not reachable" };
    // The two adjacent literals form one string, the full path of the log file.
    QTest::newRow("log file") << Fault::NoLogFolder << 20
                              << QStringList { "FAIL  /home/a/.local/share/Veltra/veltra/"
                                               "veltra.log cannot be written" };
}

void tst_Diagnosis::firstFailingCheck()
{
    QFETCH(Fault, fault);
    QFETCH(int, exitCode);
    QFETCH(QStringList, says);
    const diagnosis::Report report = diagnosis::build(withFault(fault));
    QCOMPARE(report.exitCode, exitCode);
    // Paths are given as the system writes them.
    const QString written = QDir::fromNativeSeparators(report.text);
    // The search uses the text with forward slashes, so paths match on a system that writes
    // backslashes; the failure message shows the report as it was.
    for (const QString &text : says)
        QVERIFY2(written.contains(text), qPrintable(text + "\nnot in:\n" + report.text));
    // With code 0 there is no failing check to name; the "usable" row expects its closing line
    // among its own phrases.
    if (exitCode != 0)
        QVERIFY2(report.text.contains(QStringLiteral("(exit code %1).").arg(exitCode)),
            qPrintable(report.text));
    // Every exit code it gives is documented.
    QVERIFY(diagnosis::exitCodesText().contains(QStringLiteral("  %1  ").arg(exitCode)));
}

// No application object is created, so the code tested here must get by without one.
QTEST_APPLESS_MAIN(tst_Diagnosis)
#include "tst_diagnosis.moc"
