#pragma once

#include "gamewire.h"

#include <QElapsedTimer>
#include <QObject>

#include <deque>
#include <optional>

class QUdpSocket;

// The game's end of the UDP link: receives state datagrams, answers with status datagrams.
class GameLink : public QObject
{
    Q_OBJECT

public:
    explicit GameLink(QObject *parent = nullptr);

    // Takes the state port exclusively, so a second game cannot silently share it.
    bool listen();
    QString errorString() const;

    void sendStatus();

    // Milliseconds since the link was made, on the clock that stamps every arrival.
    qint64 now() const;

    int datagramsLastSecond();
    // Counted from the start while nothing has come yet.
    qint64 msSinceLastState() const;
    const std::optional<gamewire::GameState> &latest() const { return m_latest; }
    qint64 wrongSizeCount() const { return m_wrongSize; }
    qint64 wrongMarkerCount() const { return m_wrongMarkers; }

signals:
    void stateReceived(const gamewire::GameState &state, qint64 atMs);

private:
    void readPending();
    void reportProblems();

    QUdpSocket *m_in;
    QUdpSocket *m_out;
    QElapsedTimer m_clock;
    std::deque<qint64> m_arrivalsMs;
    std::optional<gamewire::GameState> m_latest;
    qint64 m_lastStateMs = 0;
    qint64 m_wrongSize = 0;
    qint64 m_wrongMarkers = 0;
    qint64 m_reportedWrongSize = 0;
    qint64 m_reportedWrongMarkers = 0;
    int m_lastWrongSize = 0;
    bool m_sendFailureReported = false;
};
