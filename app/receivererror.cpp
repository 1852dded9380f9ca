/*
 * Turns what is known of a failed start into one kind of problem, and that problem into the text
 * of a box and a line for the log. Facts go through problemOf() first; boxText() and logLine()
 * then work from its result alone, and the log line is built out of the box's text, so the two
 * agree. Nothing is kept between calls.
 */
#include "receivererror.h"

#include <QCoreApplication>

namespace receivererror {

namespace {

    QString tr(const char *text)
    {
        // These are free functions without a translation context of their own, so the context is
        // named here; the lookup finds a text only under this exact name.
        return QCoreApplication::translate("BAppController", text);
    }

} // namespace

// The order of the tests decides: a missing receiver outranks any open error, and an open error
// other than InUse outranks a port in use. The last branch takes whatever remains without looking
// at port.busy, so call this when there is a problem to tell.
ReceiverProblem problemOf(const ReceiverFacts &facts)
{
    ReceiverProblem problem;
    problem.portName = facts.port.portName;
    if (!facts.receiverFound) {
        problem.kind = ReceiverProblem::NoReceiver;
        if (!facts.namedPort.isEmpty()) {
            problem.kind = ReceiverProblem::NamedPortMissing;
            problem.portName = facts.namedPort;
        }
    } else if (facts.openFailed && facts.openError != SerialError::InUse) {
        problem.kind = ReceiverProblem::OpenFailed;
        problem.reason = facts.openReason;
        // One of three sources is enough: the worker's error, the listing, or the system's answer
        // about this user.
        problem.permissionDenied = facts.openError == SerialError::Permission
            || facts.port.permissionDenied || facts.lacksPermission;
    } else {
        // Held at discovery, or the open was refused because another program holds it.
        problem.kind = ReceiverProblem::PortInUse;
        // The holder comes from discovery even when the open was what failed, so it may be
        // unknown; holderText() then adds nothing.
        problem.holderPid = facts.port.holderPid;
        problem.holderProgram = facts.port.holderProgram;
    }
    return problem;
}

// Each form starts with its own space, so boxText() puts %2 directly after the word before it and
// an unknown holder leaves no gap. A pid of 0 or less counts as unknown.
QString holderText(qint64 pid, const QString &program)
{
    if (pid > 0 && !program.isEmpty())
        return tr(" (%1, process %2)").arg(program).arg(pid);
    if (pid > 0)
        return tr(" (process %1)").arg(pid);
    if (!program.isEmpty())
        return tr(" (%1)").arg(program);
    return QString();
}

QString boxText(const ReceiverProblem &problem)
{
    switch (problem.kind) {
    // Leaves the switch for the text at the end, which also serves a kind without a case.
    case ReceiverProblem::NoReceiver:
        break;
    case ReceiverProblem::NamedPortMissing:
        return tr("The port %1 does not exist.\n"
                  "Check the name given with --port; --list-ports shows the serial ports "
                  "there are.\n")
            .arg(problem.portName);
    case ReceiverProblem::PortInUse:
        // The receiver is fine: replugging it would not help, closing the other program does.
        return tr("The receiver's port %1 is in use by another program%2.\n"
                  "Close that program, then restart this one.\n")
            .arg(problem.portName, holderText(problem.holderPid, problem.holderProgram));
    case ReceiverProblem::OpenFailed: {
        const QString reason
            = problem.reason.isEmpty() ? tr("the system gave no reason") : problem.reason;
        QString text
            = tr("The receiver's port %1 could not be opened: %2.\n").arg(problem.portName, reason);
        if (problem.permissionDenied)
            text += tr("To get access, run: sudo usermod -aG dialout \"$USER\"\n"
                       "then log out, log in again and restart the program.\n");
        else
            text += tr("Please reconnect receiver and restart the program\n");
        return text;
    }
    }
    return tr("Receiver is missing.\nPlease reconnect receiver and restart the program\n");
}

QString logLine(const ReceiverProblem &problem)
{
    QString kind;
    switch (problem.kind) {
    case ReceiverProblem::NoReceiver:
        kind = QStringLiteral("receiver is missing");
        break;
    case ReceiverProblem::PortInUse:
        kind = QStringLiteral("port in use");
        break;
    case ReceiverProblem::OpenFailed:
        kind = QStringLiteral("cannot open the port");
        break;
    case ReceiverProblem::NamedPortMissing:
        kind = QStringLiteral("no such port");
        break;
    }
    // The box's text ends in a newline, which is trimmed before the inner ones become spaces. A
    // port COM3 with no known holder gives "port in use: The receiver's port COM3 is in use by
    // another program. Close that program, then restart this one."
    QString text = boxText(problem).trimmed();
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return kind + QStringLiteral(": ") + text;
}

} // namespace receivererror
