#include "framewritelog.h"
#include "pseudoterminal.h"
#include "receiversimulator.h"
#include "simoptions.h"
#include "slavelink.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

// A closed standard descriptor would be handed out again by the next open and mistaken for
// stdin or stdout; a closed stdin then simply reads as end of file.
void ensureStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            const int replacement = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (replacement >= 0 && replacement != fd) {
                ::dup2(replacement, fd);
                ::close(replacement);
            }
        }
    }
}

[[noreturn]] void failRuntime(const QByteArray &message)
{
    std::fprintf(stderr, "veltra-receiver-sim: %s\n", message.constData());
    std::exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    ensureStandardDescriptors();

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltra-receiver-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRA_VERSION));
    const SimOptions options = SimOptions::fromCommandLine(app);

    // Delivered only inside ppoll (see ReceiverSimulator::run), so a stop request always ends
    // the loop through its normal exit and the destructors below still clean up.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigset_t pollMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &pollMask);
    struct sigaction action
    {
    };
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The default 50 us timer slack is a tenth of a frame period at the highest rate.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    FrameWriteLog writeLog;
    if (!options.writeLogPath.isEmpty() && !writeLog.open(QFile::encodeName(options.writeLogPath)))
        failRuntime("--write-log: " + writeLog.errorText());

    PseudoTerminal terminal;
    if (!terminal.open())
        failRuntime(terminal.errorText());

    SlaveLink link;
    if (!options.linkPath.isEmpty()
        && !link.create(QFile::encodeName(options.linkPath), terminal.slavePath()))
        failRuntime("--link: " + link.errorText());

    std::printf("%s\n", terminal.slavePath().constData());
    std::fflush(stdout);

    ReceiverSimulator simulator(options, terminal, link, writeLog);
    simulator.run(&stopRequested, pollMask);

    std::fprintf(stderr, "veltra-receiver-sim: %u frames written, %llu slots skipped\n",
        uint(simulator.framesWritten()),
        static_cast<unsigned long long>(simulator.framesSkipped()));
    return 0;
}
