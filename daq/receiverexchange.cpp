#include "receiverexchange.h"

char ReceiverExchange::byteOf(Command command)
{
    switch (command) {
    case Command::Stop:
    case Command::StopPass:
        return receiver::StopCommand;
    case Command::AskSerialNumber:
        return receiver::SerialNumberCommand;
    case Command::Resume:
    case Command::Restart:
        return receiver::StartCommand;
    case Command::None:
        break;
    }
    return 0;
}

ReceiverExchange::Commands ReceiverExchange::querySerialNumber(qint64 nowMs)
{
    scanner.stop();
    current = Phase::Settling;
    phaseSinceMs = nowMs;
    return { false, Command::Stop };
}

ReceiverExchange::Commands ReceiverExchange::stopAndDrain(qint64 nowMs)
{
    scanner.stop();
    current = Phase::Stopping;
    phaseSinceMs = nowMs;
    stopPass = 1;
    return { false, Command::StopPass };
}

void ReceiverExchange::reset()
{
    scanner.stop();
    current = Phase::Idle;
    stopPass = 0;
}

ReceiverExchange::Step ReceiverExchange::step(receiver::ReadView read, qint64 nowMs)
{
    Step step;
    Commands &commands = step.commands;
    Observations &observed = step.observed;
    const qint64 elapsed = nowMs - phaseSinceMs;
    switch (current) {
    case Phase::Idle:
        observed.reply = scanner.scan(read);
        break;
    case Phase::Settling:
        // What came before the clear is never looked at as the reply. The clock counts whole
        // milliseconds, so a difference of SettleMs may be up to one short of it in real time;
        // only a larger one guarantees the receiver its full wait.
        if (elapsed > SettleMs) {
            commands.clearPort = true;
            commands.command = Command::AskSerialNumber;
            current = Phase::AwaitingReply;
            phaseSinceMs = nowMs;
            lastBytesMs = nowMs;
            scanner.start();
        }
        break;
    case Phase::AwaitingReply:
        // Bytes read in the cycle that closes the window came within it.
        observed.reply = scanner.scan(read);
        if (read.count > 0)
            lastBytesMs = nowMs;
        if (!observed.reply
            && (elapsed >= ReplyWindowMs
                || (scanner.isWaiting() && nowMs - lastBytesMs >= ReplyQuietMs)))
            observed.reply = scanner.settle();
        if (observed.reply || elapsed >= ReplyWindowMs) {
            observed.windowClosed = true;
            observed.bytesSinceQuery = scanner.bytesSinceStart();
            commands.command = Command::Resume;
            current = Phase::Idle;
        }
        break;
    case Phase::Stopping:
        if (elapsed >= StopQuietAfterMs && read.count == 0) {
            observed.stopped = true;
            current = Phase::Stopped;
        } else if (elapsed >= StopPassMs) {
            if (stopPass < StopPasses) {
                ++stopPass;
                phaseSinceMs = nowMs;
                commands.command = Command::StopPass;
            } else {
                observed.stopped = true;
                current = Phase::Stopped;
            }
        }
        break;
    case Phase::Stopped:
        break;
    }
    return step;
}
