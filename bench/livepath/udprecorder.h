#pragma once

#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// Records every datagram that reaches a loopback UDP port, with the CLOCK_MONOTONIC time at
// which the kernel queued it on the socket (SO_TIMESTAMPNS; the time the receiving thread got
// it where the stamp is missing). The thread may ask for SCHED_FIFO, above the bridge's
// priority, so that it keeps up under load.
class UdpRecorder
{
public:
    struct Datagram
    {
        qint64 arrivalNs = 0;
        int size = 0;
        quint16 sourcePort = 0;
        float counter = 0.0f; // offset 24: the frame counter, values[5]
        float serialNumber = 0.0f; // offset 56
        bool constantsOk = false; // 5.0, 1.0, 2.0, 3.0 at offsets 0, 60, 64, 68
    };

    UdpRecorder() = default;
    ~UdpRecorder();
    UdpRecorder(const UdpRecorder &) = delete;
    UdpRecorder &operator=(const UdpRecorder &) = delete;

    // Binds 127.0.0.1:port (0 for any free port); false when the port is taken.
    bool bind(quint16 port);
    quint16 port() const { return boundPort; }
    bool start(bool realtime);
    void stop();
    bool gotRealtime() const { return realtimeGranted.load(); }

    std::vector<Datagram> take();
    qint64 bytesReceived() const { return bytes.load(); }

private:
    void loop();

    int fd = -1;
    quint16 boundPort = 0;
    bool wantRealtime = false;
    std::atomic<bool> realtimeGranted { false };
    std::atomic<bool> stopping { false };
    std::atomic<qint64> bytes { 0 };
    std::mutex mutex;
    std::vector<Datagram> datagrams;
    std::thread worker;
};

qint64 monotonicNs();
