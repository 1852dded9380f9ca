/*
 * Turns the process's arguments into a checked SimOptions value, or ends the process with a
 * message. The options are declared and registered with one parser, the arguments are parsed, and
 * only then are values read, checked and copied into the result. The helpers above the main
 * function share the number checks, and since failUsage() does not return, code after a check can
 * rely on it having passed. Optional times that are not given keep their negative defaults from
 * SimOptions, so a negative number typed by the user has to be refused.
 */
#include "simoptions.h"

#include "simframes.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Being [[noreturn]], it lets callers go on without a fallback value or a return statement.
// std::exit() does not run the destructors of local objects, so nothing that relies on them may be
// pending when it is called.
[[noreturn]] void failUsage(const QString &message)
{
    std::fprintf(
        stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    std::exit(2);
}

// The option must be set or have a default: otherwise value() gives an empty string, which does
// not convert and ends in a usage error.
double parseNumber(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    const QString text = parser.value(option);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        failUsage(
            QStringLiteral("--%1: '%2' is not a number").arg(option.names().constFirst(), text));
    return value;
}

// A number of seconds, zero or more; needs names the option it only makes sense with.
double parseSeconds(const QCommandLineParser &parser, const QCommandLineOption &option,
    const QCommandLineOption *needs = nullptr)
{
    const QString name = option.names().constFirst();
    // Tested before the number itself, so --replug-after=x without --unplug-after reports the
    // missing option, not the bad value. Only the presence of the needed option counts here, not
    // its value.
    if (needs && !parser.isSet(*needs))
        failUsage(QStringLiteral("--%1 needs --%2").arg(name, needs->names().constFirst()));
    const double seconds = parseNumber(parser, option);
    // A negative result would read as "not set" in SimOptions. Zero passes and stays distinct from
    // the default of -1.
    if (seconds < 0.0)
        failUsage(QStringLiteral("--%1: %2 is negative").arg(name, parser.value(option)));
    return seconds;
}

} // namespace

// Works in a fixed order: declare, register, parse, answer help and version, then check the values
// one by one. The first failing check ends the process, so only one problem is reported per run
// and a returned object has passed them all.
SimOptions SimOptions::fromCommandLine(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stands in for the balance-plate receiver on a pseudo-terminal.\n"
        "\n"
        "Prints the slave's path as the first line of stdout, then one line per event:\n"
        "  cmd X          a command byte S, C, P or Y arrived\n"
        "  cmd 0xHH       any other byte arrived (upper-case hex)\n"
        "  reply serial   the F4 serial reply has been written\n"
        "  reply bad      the F5 reply has been written (--bad-serial-reply)\n"
        "  reply none     Y was left unanswered (--no-serial-reply)\n"
        "  unplug         the device side has been closed (--unplug-after)\n"
        "  replug PATH    a new pseudo-terminal, slave PATH, took the old one's place\n"
        "                 (--replug-after); --link points to it now\n"
        "  silent         frames and replies have stopped, the port stays (--silent-after)\n"
        "  resume         frames flow again after the silence (--silent-for)\n"
        "  stall          frames went out late: the line may have been empty meanwhile\n"
        "                 (--report-stalls)\n"
        "With --event-times each event line ends in \" @NS\", the CLOCK_REALTIME\n"
        "nanoseconds at which it happened.\n"
        "Runs until SIGTERM, SIGINT or SIGHUP, or until stdin reaches end of file.\n"
        "\n"
        "Frame n (n = 1 for the first frame ever written, counting across stop, start and\n"
        "replug):\n"
        "  values[0] = 12 sin(2 pi n/4000)    values[1] = 8 sin(2 pi n/5300)\n"
        "  values[2] = 5 sin(2 pi n/3100)     values[3] = 400 + 25 sin(2 pi n/6700)\n"
        "  values[4] = 3 sin(2 pi n/2300)     values[5] = n\n"
        "  signalA = 3n mod 65536             signalB = 32768 + round(16000 sin(2 pi n/3700))\n"
        "  statusCode = 1, auxCode = 7, bytes 26..33 zero.\n"
        "Frames that cannot start while the reader lags are skipped; n counts written frames."));
    parser.addHelpOption();
    parser.addVersionOption();

    // Each option object serves both for registration and for the later isSet() and value() calls,
    // so its name is spelled in one place.
    const QCommandLineOption link(QStringLiteral("link"),
        QStringLiteral("Also make PATH a symbolic link to the slave; "
                       "removed at exit and at unplug."),
        QStringLiteral("PATH"));
    // The limits in this text and in the error message further down are typed out by hand; they
    // have to change together with MinRateHz and MaxRateHz. The default given here is the one that
    // takes effect, since the rate is always read from the parser.
    const QCommandLineOption rate(QStringLiteral("rate"),
        QStringLiteral("Frames per second while streaming, 1..2194 "
                       "(default 1000)."),
        QStringLiteral("HZ"), QStringLiteral("1000"));
    const QCommandLineOption serial(QStringLiteral("serial"),
        QStringLiteral("Serial number, exactly six digits "
                       "(default 123456)."),
        QStringLiteral("NNNNNN"), QStringLiteral("123456"));
    const QCommandLineOption writeLog(QStringLiteral("write-log"),
        QStringLiteral("Append '<n> <CLOCK_MONOTONIC ns>' for each frame, timed when its last "
                       "byte was written."),
        QStringLiteral("FILE"));
    const QCommandLineOption startStreaming(QStringLiteral("start-streaming"),
        QStringLiteral("Stream from the start, without "
                       "waiting for S or C."));
    const QCommandLineOption noSerialReply(
        QStringLiteral("no-serial-reply"), QStringLiteral("Never answer Y."));
    const QCommandLineOption badSerialReply(QStringLiteral("bad-serial-reply"),
        QStringLiteral("Answer Y with a reply that starts "
                       "F5 instead of F4."));
    const QCommandLineOption serialReplyLineEnd(QStringLiteral("serial-reply-crlf"),
        QStringLiteral("Follow the serial reply with \"\\r\\n\" in the same write."));
    const QCommandLineOption ignoreStop(
        QStringLiteral("ignore-stop"), QStringLiteral("Keep streaming after P."));
    const QCommandLineOption garbage(QStringLiteral("garbage"),
        QStringLiteral("Write 0..20 noise bytes after each frame; "
                       "noise never holds 'Z' or 'V'."));
    const QCommandLineOption unplugAfter(QStringLiteral("unplug-after"),
        QStringLiteral("Close the device side SECONDS after streaming first starts, then idle."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption replugAfter(QStringLiteral("replug-after"),
        QStringLiteral("SECONDS after the unplug, open a new pseudo-terminal, point --link to it "
                       "and serve there as a receiver just switched on."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption replugSerial(QStringLiteral("replug-serial"),
        QStringLiteral("Serial number of the replugged receiver, exactly six digits "
                       "(default: --serial)."),
        QStringLiteral("NNNNNN"));
    const QCommandLineOption replugCount(QStringLiteral("replug-count"),
        QStringLiteral("Pull and replug N times, each unplug --unplug-after SECONDS after "
                       "streaming first starts on the new port (default 1), or 'forever'."),
        QStringLiteral("N"));

    const QCommandLineOption silentAfter(QStringLiteral("silent-after"),
        QStringLiteral("Stop sending anything (frames, replies) SECONDS after streaming first "
                       "starts, keeping the port, as a receiver whose battery or radio link "
                       "fails."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption silentFor(QStringLiteral("silent-for"),
        QStringLiteral("With --silent-after: send again after SECONDS of silence "
                       "(default: silent for good)."),
        QStringLiteral("SECONDS"));
    // A process on a loaded machine may not be scheduled when its next frame is due, which a
    // receiver's UART never does: tests that read a quiet line as the receiver's doing need
    // to know.
    const QCommandLineOption reportStalls(QStringLiteral("report-stalls"),
        QStringLiteral("Print 'stall' when frames go out more than MS milliseconds after their "
                       "time, or their slots are given up."),
        QStringLiteral("MS"));
    // A reader's own clock tells when it read a line, which a loaded machine may delay.
    const QCommandLineOption eventTimes(QStringLiteral("event-times"),
        QStringLiteral("End each event line in \" @NS\": when it happened, CLOCK_REALTIME ns."));

    const QCommandLineOption burst(QStringLiteral("burst-ms"),
        QStringLiteral("Hold the frames back and hand over those due every MS milliseconds "
                       "(1..64) in one go, as a USB-serial driver whose latency timer is MS."),
        QStringLiteral("MS"));

    // An option left out of this list would be rejected by parse() as unknown, even though it is
    // declared above.
    parser.addOptions({ link, rate, serial, writeLog, startStreaming, noSerialReply, badSerialReply,
        serialReplyLineEnd, ignoreStop, garbage, unplugAfter, replugAfter, replugSerial,
        replugCount, silentAfter, silentFor, burst, reportStalls, eventTimes });
    // parse() only records errors, whereas process() would print them and exit with code 1 by
    // itself. Using parse() keeps every usage error on exit code 2, but leaves help and version to
    // be handled here.
    if (!parser.parse(app.arguments()))
        failUsage(parser.errorText());
    // Comes after the syntax check but before any value is examined: --rate=0 --help shows the
    // help and exits with 0, while an unknown option next to --help still exits with 2.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    // Catches a value given to an option that takes none: in "--garbage 5" the 5 is left over as a
    // positional argument.
    if (!parser.positionalArguments().isEmpty())
        failUsage(QStringLiteral("unexpected argument '%1'")
                      .arg(parser.positionalArguments().constFirst()));

    SimOptions options;
    options.linkPath = parser.value(link);
    options.writeLogPath = parser.value(writeLog);
    // value() is also empty when the option is absent, so isSet() is what tells "--link=" from no
    // --link at all.
    if (parser.isSet(link) && options.linkPath.isEmpty())
        failUsage(QStringLiteral("--link: the path is empty"));
    if (parser.isSet(writeLog) && options.writeLogPath.isEmpty())
        failUsage(QStringLiteral("--write-log: the path is empty"));

    // Needs no isSet() test, because the option has a default, which goes through the same check
    // as a typed serial.
    const QString serialText = parser.value(serial);
    if (!receiversim::isSerialNumberText(serialText))
        failUsage(QStringLiteral("--serial: '%1' is not exactly six digits").arg(serialText));
    options.serialDigits = serialText.toLatin1();

    options.rateHz = parseNumber(parser, rate);
    // Fractions are allowed, so 999.5 is accepted and 0.5 is refused; both limits themselves are
    // valid.
    if (options.rateHz < MinRateHz || options.rateHz > MaxRateHz)
        failUsage(QStringLiteral("--rate: %1 is outside 1..2194").arg(parser.value(rate)));

    // Without the isSet() guard an absent option would reach parseNumber() as an empty string and
    // end the run.
    if (parser.isSet(unplugAfter))
        options.unplugAfterSeconds = parseSeconds(parser, unplugAfter);
    if (parser.isSet(replugAfter))
        options.replugAfterSeconds = parseSeconds(parser, replugAfter, &unplugAfter);
    // Asking for --replug-after is enough, since the step above has already insisted on
    // --unplug-after whenever that one is set.
    for (const QCommandLineOption *dependent : { &replugSerial, &replugCount }) {
        if (parser.isSet(*dependent) && !parser.isSet(replugAfter))
            failUsage(
                QStringLiteral("--%1 needs --replug-after").arg(dependent->names().constFirst()));
    }
    // Must follow the --serial check: it replaces the built-in default, so --serial 654321 alone
    // gives 654321 after a replug too.
    options.replugSerialDigits = options.serialDigits;
    if (parser.isSet(replugSerial)) {
        const QString text = parser.value(replugSerial);
        if (!receiversim::isSerialNumberText(text))
            failUsage(QStringLiteral("--replug-serial: '%1' is not exactly six digits").arg(text));
        options.replugSerialDigits = text.toLatin1();
    }
    if (parser.isSet(replugCount)) {
        const QString text = parser.value(replugCount);
        bool ok = false;
        const int count = text.toInt(&ok);
        // Forever is stored as 0, so a typed "0" must not get through as a count: it converts,
        // fails count >= 1 and ends in the error. Text too large for an int leaves ok false and
        // ends there as well.
        if (text == QLatin1String("forever"))
            options.replugCount = Forever;
        else if (ok && count >= 1)
            options.replugCount = count;
        else
            failUsage(QStringLiteral("--replug-count: '%1' is neither a count above 0 nor "
                                     "'forever'")
                          .arg(text));
    }
    if (parser.isSet(silentAfter))
        options.silentAfterSeconds = parseSeconds(parser, silentAfter);
    if (parser.isSet(silentFor))
        options.silentForSeconds = parseSeconds(parser, silentFor, &silentAfter);

    // The value is in milliseconds and is stored unconverted; parseSeconds() is used only for its
    // check that the number is finite and not negative. Zero is a valid threshold, unlike the
    // default of -1.
    if (parser.isSet(reportStalls))
        options.stallReportMs = parseSeconds(parser, reportStalls);

    options.startStreaming = parser.isSet(startStreaming);
    options.noSerialReply = parser.isSet(noSerialReply);
    options.badSerialReply = parser.isSet(badSerialReply);
    options.serialReplyLineEnd = parser.isSet(serialReplyLineEnd);
    if (options.noSerialReply && options.badSerialReply)
        failUsage(QStringLiteral("--no-serial-reply and --bad-serial-reply exclude each other"));
    options.ignoreStop = parser.isSet(ignoreStop);
    options.garbage = parser.isSet(garbage);
    if (parser.isSet(burst)) {
        const QString text = parser.value(burst);
        bool ok = false;
        // toInt() takes whole numbers only, so "8.5" is refused. So is 0, which in SimOptions
        // means that frames are not held back; leaving the option out is the way to get that.
        options.burstMs = text.toInt(&ok);
        if (!ok || options.burstMs < 1 || options.burstMs > MaxBurstMs)
            failUsage(QStringLiteral("--burst-ms: '%1' is not a whole number of 1..64").arg(text));
    }
    options.eventTimes = parser.isSet(eventTimes);
    return options;
}
