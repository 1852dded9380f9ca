#pragma once

#include <QObject>

// Turns the system's requests to end the program into a Qt signal in the thread that made the
// watcher, so that they end it the same orderly way as closing the window. On Unix these are
// SIGINT, SIGTERM and SIGHUP; on Windows Ctrl+C, Ctrl+Break, closing the console, logging off and
// shutting down, reported as SIGINT, SIGBREAK and SIGTERM. One watcher per process.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

    bool isWatching() const { return watching; }

signals:
    void signalReceived(int signalNumber);

private:
    bool watching = false;
};
