#include "receiverexchange.h"

ReceiverExchange::Step ReceiverExchange::querySerialNumber(qint64 nowMs)
{
    scanner.stop();
    current = Phase::Settling;
    phaseSinceMs = nowMs;
    Step step;
    step.command = receiver::StopCommand;
    return step;
}

ReceiverExchange::Step ReceiverExchange::stopAndDrain(qint64 nowMs)
{
    scanner.stop();
    current = Phase::Stopping;
    phaseSinceMs = nowMs;
    stopPass = 1;
    Step step;
    step.command = receiver::StopCommand;
    step.stopPass = true;
    return step;
}

void ReceiverExchange::reset()
{
    scanner.stop();
    current = Phase::Idle;
    stopPass = 0;
}

ReceiverExchange::Step ReceiverExchange::cycle(qint64 nowMs, const char *bytes, int count)
{
    Step step;
    const qint64 elapsed = nowMs - phaseSinceMs;
    switch (current) {
    case Phase::Idle:
        step.reply = scanner.scan(bytes, count, false);
        break;
    case Phase::Settling:
        // What came before the clear is never looked at as the reply. The clock counts whole
        // milliseconds, so a difference of SettleMs may be up to one short of it in real time;
        // only a larger one guarantees the receiver its full wait.
        if (elapsed > SettleMs) {
            step.clearPort = true;
            step.command = receiver::SerialNumberCommand;
            current = Phase::AwaitingReply;
            phaseSinceMs = nowMs;
            scanner.start();
        }
        break;
    case Phase::AwaitingReply:
        // Bytes read in the cycle that closes the window came within it.
        step.reply = scanner.scan(bytes, count, true);
        if (step.reply || elapsed >= ReplyWindowMs) {
            step.windowClosed = true;
            step.bytesSinceQuery = scanner.bytesSinceStart();
            step.command = receiver::StartCommand;
            step.resume = true;
            current = Phase::Idle;
        }
        break;
    case Phase::Stopping:
        if (elapsed >= StopQuietAfterMs && count == 0) {
            step.stopped = true;
            current = Phase::Stopped;
        } else if (elapsed >= StopPassMs) {
            if (stopPass < StopPasses) {
                ++stopPass;
                phaseSinceMs = nowMs;
                step.command = receiver::StopCommand;
                step.stopPass = true;
            } else {
                step.stopped = true;
                current = Phase::Stopped;
            }
        }
        break;
    case Phase::Stopped:
        break;
    }
    return step;
}
