/*
 * Judges facts gathered beforehand and writes them up as a numbered text report with one exit
 * code; nothing here opens a port, a socket or a file. build() walks through the sections in a
 * fixed order and passes a ReportWriter along, which collects the text and keeps the first
 * failure. That makes the order of the checks part of the result: moving a section or a check can
 * change the exit code for the same facts. writeReceiver() covers the chosen port and stops early
 * when later checks would have nothing to judge; build() then goes on with the sections that
 * follow.
 */
#include "diagnosis.h"

#include "commandline.h"

#include <QDir>

namespace diagnosis {

namespace {

    // Bursts are said with the remedy; a latency timer at most this long is as it should be.
    constexpr int GoodLatencyTimerMs = 1;

    // The report as it is written: numbered sections, each check marked, and the first failure
    // kept for the exit code.
    class ReportWriter
    {
    public:
        // Numbers come from a running counter, so they depend on which sections a run writes:
        // "Serial ports" is 1 normally, but 2 when the section on a running Veltra comes before
        // it.
        void section(const QString &title)
        {
            ++sections;
            text += QStringLiteral("\n%1. %2\n").arg(sections).arg(title);
        }
        void ok(const QString &what) { text += QStringLiteral("  ok    ") + what + '\n'; }
        // Every failure is written, but only the first sets the exit code: PortBusy followed by
        // NoGame ends with 12, not 19. Usable doubles as the mark for no failure yet, so the code
        // passed in must not be Usable.
        void fail(int code, const QString &what)
        {
            text += QStringLiteral("  FAIL  ") + what + '\n';
            if (exitCode == Usable) {
                exitCode = code;
                firstFailure = what;
            }
        }
        void skipped(const QString &what) { text += QStringLiteral("  --    ") + what + '\n'; }
        void note(const QString &what) { text += QStringLiteral("        ") + what + '\n'; }
        // Text of several lines, indented under the section.
        void block(const QString &lines)
        {
            // Blank lines are dropped, and an empty text adds nothing, so callers need not test
            // for an empty remedy.
            for (const QString &line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                text += QStringLiteral("    ") + line + '\n';
        }

        QString text;
        int exitCode = Usable;
        QString firstFailure;

    private:
        int sections = 0;
    };

    // Names the holder as exactly as the facts allow: program and process id, then the id alone,
    // then the program alone, then a general phrase. An id of 0 or less counts as unknown.
    QString holder(const PortDescription &port)
    {
        if (port.holderPid > 0 && !port.holderProgram.isEmpty())
            return QStringLiteral("%1 (process %2)").arg(port.holderProgram).arg(port.holderPid);
        if (port.holderPid > 0)
            return QStringLiteral("process %1").arg(port.holderPid);
        if (!port.holderProgram.isEmpty())
            return port.holderProgram;
        return QStringLiteral("another program");
    }

    QString number(double value, int decimals = 1)
    {
        return QString::number(value, 'f', decimals);
    }

    QString latencyText(const latencytimer::Reading &latency)
    {
        // Without a value in ms, the source text stands alone after the label; with one, it
        // follows in brackets.
        if (!latency.ms)
            return QStringLiteral("latency timer: ") + latency.source;
        return QStringLiteral("latency timer: %1 ms (%2)").arg(*latency.ms).arg(latency.source);
    }

    // The receiver's side, once its port is chosen: may it be opened, did it open, and how does
    // it stream.
    void writeReceiver(ReportWriter &report, const Facts &facts, const PortDescription &port)
    {
        const QString location
            = port.systemLocation.isEmpty() ? port.portName : port.systemLocation;
        report.section(QStringLiteral("Access to %1").arg(location));
        const AccessFacts &access = facts.access;
        if (access.known) {
            report.note(QStringLiteral("user %1, groups: %2")
                            .arg(access.user, access.groups.join(QLatin1Char(' '))));
            report.note(QStringLiteral("%1: %2 %3 %4%5")
                            .arg(access.device, access.mode, access.owner, access.group,
                                access.inDeviceGroup ? QStringLiteral(" (a group of this user)")
                                                     : QString()));
        }
        // Access is refused if either the port's description or the attempt to open it says so;
        // the description alone may not have shown it.
        const bool mayOpen = !port.permissionDenied && facts.openError != SerialError::Permission;
        if (mayOpen)
            report.ok(QStringLiteral("this user may open it"));
        else
            report.fail(NoAccess, QStringLiteral("this user may not open it"));
        // Judged apart from the permission, so a port can fail both checks. The exit code is then
        // NoAccess, which was recorded first.
        if (port.busy || facts.openError == SerialError::InUse)
            report.fail(PortBusy, QStringLiteral("busy: held by %1").arg(holder(port)));
        else
            report.ok(QStringLiteral("not busy"));

        report.section(QStringLiteral("The receiver"));
        // A port that did open is judged by its stream, whatever its description said about
        // permission. The line is a skip and not a failure, because the refusal has already been
        // recorded above.
        if (!mayOpen && !facts.opened) {
            report.skipped(QStringLiteral("not opened: no permission"));
            return;
        }
        if (port.busy && !facts.opened) {
            report.skipped(QStringLiteral("not opened: another program holds it"));
            return;
        }
        // An open that failed with InUse on a port not marked busy also arrives here. The report
        // then has two failures, and the exit code stays PortBusy from the check above.
        if (!facts.opened) {
            report.fail(
                OpenFailed, QStringLiteral("cannot open %1: %2").arg(location, facts.openReason));
            return;
        }
        report.ok(QStringLiteral("opened at 921600 baud"));
        report.note(latencyText(facts.latency));
        const StreamProbe::Result &s = facts.stream;
        // No return here: what was measured before the port went away is still reported. The exit
        // code is OpenFailed even if a later check fails as well.
        if (facts.lost)
            report.fail(OpenFailed, QStringLiteral("the port went away while it was probed"));
        // Without frames there is no serial number, rate or spacing worth judging, so the section
        // ends here.
        if (!s.framesSeen) {
            report.fail(NoFrames,
                QStringLiteral("no frame in %1 s after 'S': the receiver does not stream")
                    .arg(StreamProbe::SerialPhaseMs / 1000));
            return;
        }
        report.ok(QStringLiteral("frames come after 'S'"));
        // A missing serial number does not end the section, since the stream can still be
        // measured. If frames also come in bursts, NoSerialNumber comes first and sets the exit
        // code.
        if (s.serialNumberKnown)
            report.ok(
                QStringLiteral("serial number %1 (%2 %3)")
                    .arg(s.serialNumber)
                    .arg(s.queries)
                    .arg(s.queries == 1 ? QStringLiteral("query") : QStringLiteral("queries")));
        else
            report.fail(NoSerialNumber,
                QStringLiteral("no usable serial number in %1 %2 ('Y' unanswered or garbled)")
                    .arg(s.queries)
                    .arg(s.queries == 1 ? QStringLiteral("query") : QStringLiteral("queries")));

        // Both divisions are guarded, so a probe that measured nothing shows 0.0. With 1000 frames
        // in 2000 ms the line gives 500.0 frames/s; 180 fresh cycles out of 200 give 90.0%. The
        // factor 100.0 comes first to keep the division in floating point.
        const double seconds = double(s.measuredMs) / 1000.0;
        report.note(
            QStringLiteral("streaming for %1 s: %2 frames/s, %3% of the %4 ms cycles with a "
                           "new frame,")
                .arg(number(seconds), number(seconds > 0 ? double(s.frames) / seconds : 0.0),
                    number(s.cycles ? 100.0 * s.freshCycles / s.cycles : 0.0),
                    QString::number(StreamProbe::CycleMs)));
        report.note(QStringLiteral("reads with new frames %1 ms apart, %2 bytes discarded")
                        .arg(number(s.meanSpacingMs), QString::number(s.bytesDiscarded)));
        if (s.bursting) {
            report.fail(Bursts,
                QStringLiteral("frames come in bursts every %1 ms: the driver's latency timer "
                               "holds them back")
                    .arg(number(s.burstSpacingMs)));
            report.block(facts.latencyRemedy);
        } else {
            report.ok(QStringLiteral("no bursts"));
            // A long timer without bursts brings advice but no failure: at 16 ms the remedy is
            // printed and the exit code stays as it was. When the timer could not be read, ms is
            // empty and no advice is given.
            if (facts.latency.ms && *facts.latency.ms > GoodLatencyTimerMs) {
                report.note(
                    QStringLiteral("the latency timer should be %1 ms:").arg(GoodLatencyTimerMs));
                report.block(facts.latencyRemedy);
            }
        }
    }

} // namespace

Report build(const Facts &facts)
{
    ReportWriter report;
    report.text = QStringLiteral("Veltra diagnosis\n");

    // This comes before the other checks so that BridgeRunning is the first failure and the exit
    // code is 4, whatever the later sections find. The report still goes on, because the port
    // list, the game and the log file can be judged without touching the running bridge.
    if (facts.bridgeRunning) {
        // Probing now would send commands to a receiver that feeds a game, and the game's
        // ports are held by that run: what belongs to it is left alone.
        report.section(QStringLiteral("Veltra"));
        report.fail(BridgeRunning,
            (facts.bridgePid > 0
                    ? QStringLiteral("Veltra is running (process %1)").arg(facts.bridgePid)
                    : QStringLiteral("Veltra is running"))
                + QStringLiteral(": the receiver and the game's ports are in its hands and are "
                                 "not checked; end it to check them"));
    }

    report.section(QStringLiteral("Serial ports"));
    report.block(facts.namedPort.isEmpty()
            ? commandline::describePorts(facts.ports)
            : commandline::describeNamedPort(facts.namedPort, facts.ports));
    // The choice is an index into this same list, negative when nothing fits, so it must be tested
    // before at() is called.
    const portdiscovery::Choice choice = portdiscovery::chooseReceiver(facts.ports);
    if (choice.index < 0) {
        report.fail(NoReceiver,
            facts.namedPort.isEmpty()
                ? QStringLiteral("no receiver: no port with USB vendor 0403, product 77aa or 77a9")
                : QStringLiteral("no receiver: the port %1 does not exist").arg(facts.namedPort));
        // The section is written even without a receiver, so the reader sees that it was passed
        // over. The failure itself was recorded under the serial ports.
        report.section(QStringLiteral("The receiver"));
        report.skipped(QStringLiteral("not opened: no receiver"));
    } else {
        const PortDescription &port = facts.ports.at(choice.index);
        report.ok(QStringLiteral("receiver: %1").arg(port.portName));
        if (facts.bridgeRunning) {
            report.section(QStringLiteral("The receiver"));
            report.skipped(QStringLiteral("not opened: the running Veltra has it"));
        } else {
            writeReceiver(report, facts, port);
        }
    }

    report.section(QStringLiteral("The game's UDP ports"));
    if (facts.bridgeRunning) {
        report.skipped(QStringLiteral("not checked: the running Veltra holds them"));
    } else {
        // The two ports are checked independently, so both can fail in one report; StatusPortTaken
        // then gives the exit code. Whether a program listens on 65420 is told for information and
        // does not count as a failure.
        if (facts.statusPortFree)
            report.ok(QStringLiteral("127.0.0.1:65422 (the game's status) is free"));
        else
            report.fail(StatusPortTaken,
                QStringLiteral("127.0.0.1:65422 (the game's status) is taken: %1")
                    .arg(facts.statusPortError));
        if (facts.gamePortReachable)
            report.ok(QStringLiteral("127.0.0.1:65420 (the plate data) is reachable; %1")
                          .arg(facts.gamePortListened
                                  ? QStringLiteral("a program listens there now")
                                  : QStringLiteral("nothing listens there now")));
        else
            report.fail(GamePortUnreachable,
                QStringLiteral("127.0.0.1:65420 (the plate data) is not reachable: %1")
                    .arg(facts.gamePortError));
    }

    report.section(QStringLiteral("The game"));
    if (!facts.gamePath.isEmpty()) {
        report.ok(QStringLiteral("%1 found: %2")
                      .arg(facts.gameProgram, QDir::toNativeSeparators(facts.gamePath)));
    } else {
        report.fail(NoGame, QStringLiteral("%1 not found").arg(facts.gameProgram));
        report.note(QStringLiteral("looked in:"));
        // The folders are listed in the order they were searched, and only when the game was not
        // found.
        for (const QString &folder : facts.gameFolders)
            report.note(QStringLiteral("  ") + QDir::toNativeSeparators(folder));
    }

    report.section(QStringLiteral("The log file"));
    // The empty path is tested first, since there would be no file name to show. Both failures
    // share NoLogFile; the text tells them apart.
    if (facts.logPath.isEmpty())
        report.fail(NoLogFile, QStringLiteral("none: this user has no home folder"));
    else if (facts.logWritable)
        report.ok(QDir::toNativeSeparators(facts.logPath));
    else
        report.fail(NoLogFile,
            QStringLiteral("%1 cannot be written").arg(QDir::toNativeSeparators(facts.logPath)));

    // exitCode still being Usable means that no check failed; skipped lines and notes do not
    // count. Otherwise the line repeats the first failure, for example a busy port with exit code
    // 12, even if more failures stand below it in the report.
    if (report.exitCode == Usable)
        report.text += QStringLiteral("\nResult: everything is usable (exit code 0).\n");
    else
        report.text += QStringLiteral("\nResult: not usable. The first failing check: %1 "
                                      "(exit code %2).\n")
                           .arg(report.firstFailure)
                           .arg(report.exitCode);
    return Report { report.text, report.exitCode };
}

// The numbers are written out by hand here, so a change to ExitCode must be carried over to this
// text as well.
QString exitCodesText()
{
    return QStringLiteral("  0   everything is usable\n"
                          "  4   Veltra is running: its receiver and ports are left alone\n"
                          "  10  no receiver: no port with its ids, or the port named does not "
                          "exist\n"
                          "  11  this user may not open the receiver's port\n"
                          "  12  another program holds the receiver's port\n"
                          "  13  the receiver's port cannot be opened\n"
                          "  14  the receiver sends no frames\n"
                          "  15  the receiver gives no usable serial number\n"
                          "  16  frames come in bursts: set the latency timer to 1 ms\n"
                          "  17  UDP 127.0.0.1:65422 is taken by another program\n"
                          "  18  UDP 127.0.0.1:65420 cannot be reached\n"
                          "  19  the game is not found\n"
                          "  20  the log file cannot be written\n");
}

} // namespace diagnosis
