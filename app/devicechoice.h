#pragma once

#include "portdiscovery.h"
#include "receiverdevice.h"
#include "simulateddevice.h"

#include <QList>
#include <QString>

class QCommandLineParser;

// Where a run's receiver data comes from, as the command line chose it: the serial port, a
// recording played back (--replay) or the built-in simulated receiver (--simulate); and the
// file the run is recorded to (--record).
struct DeviceChoice
{
    enum class Source { SerialPort, Replay, Simulate };

    // How long the simulated cable stays out after --simulate-unplug, unless told.
    static constexpr qint64 DefaultUnpluggedForMs = 3000;

    Source source = Source::SerialPort;
    QString replayFile;
    bool loop = false;
    SimulatedReceiverOptions simulation;
    QString recordFile; // empty: not recorded

    // Takes the choice from a parser that has checked the arguments.
    static DeviceChoice fromCommandLine(const QCommandLineParser &parser);

    // The name the port label shows and the worker opens for a replay or the simulator; empty
    // for the serial port, which discovery names.
    QString portName() const;
    // The one port a replay or the simulator stands on, as discovery would list it (the
    // receiver's ids, free), so that the run goes as with a receiver; for the serial port,
    // what the lister finds.
    PortLister ports(PortLister serialPorts) const;
    // The device a replay or the simulator plays; empty for the serial port. Its clock starts
    // now.
    ReceiverDeviceFactory deviceFactory() const;
    // For the first line of the log.
    QString describe() const;
};
