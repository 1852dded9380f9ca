#pragma once

#include <QWidget>

#include <array>
#include <deque>

// Scrolling traces of the first five plate values over the last few seconds, one lane each,
// every lane scaled to what it shows.
class TraceView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int TraceCount = 5;
    static constexpr qint64 HistoryMs = 5000;

    explicit TraceView(QWidget *parent = nullptr);

    void addSample(qint64 atMs, const std::array<float, 6> &values);
    // Moves the time axis without repainting: the owner picks the frame rate, not the
    // datagram rate.
    void setNow(qint64 nowMs);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Sample
    {
        qint64 atMs;
        std::array<float, TraceCount> values;
    };

    void dropOldSamples();

    std::deque<Sample> m_samples;
    qint64 m_nowMs = 0;
};
