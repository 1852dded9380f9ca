#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal through a self-pipe, so that the handler itself
// does nothing but an async-signal-safe write().
class UnixSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalWatcher(QObject *parent = nullptr);
    ~UnixSignalWatcher() override;

    bool isWatching() const { return notifier != nullptr; }

signals:
    void signalReceived(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *notifier = nullptr;
};
