#pragma once

#include <QByteArray>
#include <QString>

class QCoreApplication;

// Everything the command line decides about one run of the simulator.
struct SimOptions
{
    QString linkPath;
    QString writeLogPath;
    QByteArray serialDigits = "123456";
    QByteArray replugSerialDigits = "123456"; // the receiver's serial after each replug
    double rateHz = 1000.0;
    double unplugAfterSeconds = -1.0; // negative: never unplug
    double replugAfterSeconds = -1.0; // negative: stay unplugged
    int replugCount = 1; // pulls followed by a replug; Forever: no end
    double silentAfterSeconds = -1.0; // negative: never fall silent
    double silentForSeconds = -1.0; // negative: silent for good once silent
    double stallReportMs = -1.0; // negative: stalls go unreported
    bool startStreaming = false;
    bool noSerialReply = false;
    bool badSerialReply = false;
    bool serialReplyLineEnd = false;
    bool ignoreStop = false;
    bool garbage = false;
    bool eventTimes = false;
    int burstMs = 0; // above 0: frames are held back and handed over together this often

    static constexpr int MaxBurstMs = 64;

    static constexpr int Forever = 0;
    static constexpr double MinRateHz = 1.0;
    // 921600 baud carries 92160 bytes/s, i.e. this many 42-byte frames back to back.
    static constexpr double MaxRateHz = 2194.0;

    // Parses the process's arguments. Handles --help and --version itself (exit 0); on a bad
    // value prints the reason to stderr and exits with code 2.
    static SimOptions fromCommandLine(const QCoreApplication &app);
};
