#pragma once

#include "bridgesettings.h"
#include "monotonicclock.h"
#include "receiverdevice.h"
#include "recordingreader.h"

// Plays a recording as the receiver: each read hands out the recorded bytes whose recorded time
// has come, measured from the moment the device opened. A recorded loss makes reads fail as an
// unplugged receiver's do; the following recorded open lets open() succeed again, and the
// recording goes on from there. At the recording's end the device is lost for good, or starts
// over when it loops. Commands are taken and ignored: the recording already holds the
// receiver's answers to the commands of the recorded session.
class ReplayDevice : public ReceiverDevice
{
public:
    // A clear during replay stands for the recorded clear that lies at most this far ahead of
    // it: the recorded bridge discarded what came before, which the replay must not hand out.
    static constexpr qint64 ClearMatchWindowUs = 250000;
    // The recording waits at a recorded clear until the replaying bridge makes its own, at most
    // this long after the clear's time, and goes on from there at the recorded pace: what the
    // recorded bridge read after its clear (the serial-number reply, a few ms later) reaches the
    // replaying bridge after its clear too, however late its cycles run.
    static constexpr qint64 ClearHoldUs = 1000000;
    // Each read of the replay stands for one recorded read: the next recorded read is handed
    // out up to half the bridge's cycle before its time, and a second one in the same read only
    // once it is half a cycle late. The recorded reads were a cycle apart, so the two runs'
    // cycles may jitter against each other by that much and still meet read for read: no frame
    // is skipped by a cycle that came a little early, nor taken twice over by the next.
    static constexpr qint64 ReadMatchWindowUs = BridgeSettings::WorkIntervalMs * UsPerMs / 2;

    ReplayDevice(bool loop, MonotonicClockUs clock);
    // Plays fileName whatever name the device is opened by (the port's name is then only a
    // label).
    ReplayDevice(QString fileName, bool loop, MonotonicClockUs clock);

    // Reads the recording (named portName unless the constructor named it) at the first call. False
    // with error Other when the file cannot be read or is no recording; NotFound while the
    // recording's receiver is unplugged, or after its end.
    bool open(const QString &portName) override;
    void close() override;
    bool isOpen() const override { return opened; }
    QString portName() const override { return path; }
    qint64 read(char *out, qint64 maxBytes) override;
    bool write(const char *data, qint64 size) override;
    void clear() override;
    bool nameLeadsElsewhere() const override { return false; }
    // A replay keeps the recorded pace itself; there is no driver latency to worry about.
    bool lowLatency() const override { return true; }
    SerialError error() const override { return lastError; }
    QString errorString() const override { return lastErrorString; }

    // True once the recording has played to its end (never when looping): the receiver is gone
    // for good, and the run can end as after an unplug that nobody will undo.
    bool ended() const { return playedToEnd; }
    bool endedForGood() const override { return playedToEnd; }

    // The recording as read at the first open: where it stopped when it is damaged.
    const recording::Contents &contents() const { return recordingContents; }

private:
    bool load(const QString &fileName);
    // The latest due time at which a record of this type is taken by a read at nowUs.
    static qint64 handOutLimit(recording::RecordType type, bool handedARead, qint64 nowUs);
    qint64 dueUs(std::size_t index) const;
    void anchorAt(std::size_t index, qint64 nowUs);
    // At the last record: starts over when looping (false), else the device is lost (true).
    bool atEnd();
    void fail(SerialError error, const QString &text);

    const bool loop;
    const MonotonicClockUs clock;
    const QString fileName;
    QString path;
    bool loaded = false;
    recording::Contents recordingContents;

    bool opened = false;
    bool lost = false;
    bool playedToEnd = false;
    std::size_t cursor = 0;
    int cursorOffset = 0; // bytes of the cursor's record already handed out
    std::size_t clearsMatched = 0; // records before this index hold no unmatched clear
    // Recorded time anchorRecordedUs plays at anchorNowUs on the clock.
    qint64 anchorRecordedUs = 0;
    qint64 anchorNowUs = 0;
    SerialError lastError = SerialError::None;
    QString lastErrorString;
};
