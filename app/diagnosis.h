#pragma once

#include "latencytimer.h"
#include "portdiscovery.h"
#include "serialerror.h"
#include "streamprobe.h"

#include <QString>
#include <QStringList>

// --diagnose: what support asks for over the phone, as one plain report. The facts are
// gathered by diagnosisrunner.cpp; this part only judges them and writes the report.
namespace diagnosis {

// The exit code of --diagnose: 0, or the first check that failed, in the report's order.
enum ExitCode : int {
    Usable = 0,
    BridgeRunning = 4, // a Veltra runs: the receiver and the game's ports are its own

    NoReceiver = 10, // no port with the receiver's ids, or the port named does not exist
    NoAccess = 11, // this user may not open the receiver's port
    PortBusy = 12, // another program holds it
    OpenFailed = 13,
    NoFrames = 14, // the receiver sends no frames after 'S'
    NoSerialNumber = 15, // it did not give a usable serial number
    Bursts = 16, // frames come in bursts: the driver's latency timer is too long
    StatusPortTaken = 17, // UDP 127.0.0.1:65422, where the game's status comes, is taken
    GamePortUnreachable = 18, // nothing can be sent to UDP 127.0.0.1:65420
    NoGame = 19, // the game program is not found
    NoLogFile = 20, // the log file cannot be written
};

// Who the user is and what the port's device allows, where the system has such things.
struct AccessFacts
{
    bool known = false; // false where the system gives any user a port (Windows)
    QString user;
    QStringList groups;
    QString device; // the node the port leads to
    QString mode; // "crw-rw----"
    QString owner;
    QString group;
    bool inDeviceGroup = false;
};

struct Facts
{
    QString namedPort; // --port; empty: found by the USB ids
    // A Veltra of this user session runs (its process id, 0 when the system does not tell):
    // the receiver and the UDP ports are not touched.
    bool bridgeRunning = false;
    qint64 bridgePid = 0;
    QList<PortDescription> ports;
    AccessFacts access;
    bool opened = false;
    SerialError openError = SerialError::None;
    QString openReason;
    bool lost = false; // the port went away while it was probed
    StreamProbe::Result stream;
    latencytimer::Reading latency;
    QString latencyRemedy; // how to set the timer on this system, a few lines
    bool statusPortFree = false;
    QString statusPortError;
    bool gamePortReachable = false;
    QString gamePortError;
    bool gamePortListened = false; // a program (the game?) holds 65420 now
    QString gameProgram;
    QString gamePath; // empty: not found
    QStringList gameFolders; // searched, in order
    QString logPath; // empty: no home folder
    bool logWritable = false;
};

struct Report
{
    QString text;
    int exitCode = Usable;
};

Report build(const Facts &facts);

// The exit codes as --help and the README give them.
QString exitCodesText();

} // namespace diagnosis
