#include "gamelink.h"

#include "standinlogging.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

using namespace gamewire;

GameLink::GameLink(QObject *parent)
    : QObject(parent)
    , m_in(new QUdpSocket(this))
    , m_out(new QUdpSocket(this))
{
    m_clock.start();
    connect(m_in, &QUdpSocket::readyRead, this, &GameLink::readPending);

    // Malformed traffic comes at the bridge's rate; summing it up once a second keeps the
    // log readable while still naming the problem.
    auto *reportTimer = new QTimer(this);
    connect(reportTimer, &QTimer::timeout, this, &GameLink::reportProblems);
    reportTimer->start(1000);
}

bool GameLink::listen()
{
    // DontShareAddress keeps SO_REUSEADDR off: with it, a second instance would bind too
    // and take part of the traffic instead of failing.
    return m_in->bind(QHostAddress::LocalHost, StatePort, QAbstractSocket::DontShareAddress);
}

QString GameLink::errorString() const
{
    return m_in->errorString();
}

void GameLink::sendStatus()
{
    const QByteArray status = encodeStatus();
    const qint64 written = m_out->writeDatagram(status, QHostAddress::LocalHost, StatusPort);
    if (written != status.size() && !m_sendFailureReported) {
        m_sendFailureReported = true;
        qCWarning(lcStandin) << "cannot send the status datagram:" << m_out->errorString();
    }
}

qint64 GameLink::now() const
{
    return m_clock.elapsed();
}

int GameLink::datagramsLastSecond()
{
    return keepLastSecond(m_arrivalsMs, now());
}

qint64 GameLink::msSinceLastState() const
{
    return now() - m_lastStateMs;
}

void GameLink::readPending()
{
    while (m_in->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_in->receiveDatagram();
        // An invalid datagram means the read failed; looping on would spin on the same error.
        if (!datagram.isValid())
            break;
        const QByteArray bytes = datagram.data();
        const std::optional<GameState> state = decodeState(bytes);
        if (!state) {
            ++m_wrongSize;
            m_lastWrongSize = bytes.size();
            continue;
        }
        if (!hasExpectedMarkers(*state))
            ++m_wrongMarkers;

        const qint64 at = now();
        m_arrivalsMs.push_back(at);
        keepLastSecond(m_arrivalsMs, at);
        m_lastStateMs = at;
        m_latest = state;
        emit stateReceived(*state, at);
    }
}

void GameLink::reportProblems()
{
    if (m_wrongSize != m_reportedWrongSize) {
        qCWarning(lcStandin).nospace()
            << "ignored " << m_wrongSize - m_reportedWrongSize << " datagram(s) not "
            << StateDatagramSize << " bytes long (last one " << m_lastWrongSize << " bytes)";
        m_reportedWrongSize = m_wrongSize;
    }
    if (m_wrongMarkers != m_reportedWrongMarkers) {
        qCWarning(lcStandin).nospace()
            << m_wrongMarkers - m_reportedWrongMarkers
            << " state datagram(s) without the constants 5.0 ... 1.0 2.0 3.0 around the payload";
        m_reportedWrongMarkers = m_wrongMarkers;
    }
}
