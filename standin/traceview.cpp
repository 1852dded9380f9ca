#include "traceview.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// A pause longer than this is drawn as a break in the line, so a stall of the bridge shows.
constexpr qint64 GapMs = 100;
constexpr int LabelWidth = 112;
constexpr int AxisHeight = 20;
constexpr int ScaleWidth = 52;
constexpr int Margin = 8;

const QColor &traceColour(int index)
{
    static const QColor colours[TraceView::TraceCount] = {
        QColor(0x1f, 0x77, 0xb4),
        QColor(0xd6, 0x27, 0x28),
        QColor(0x2c, 0xa0, 0x2c),
        QColor(0x94, 0x67, 0xbd),
        QColor(0xe0, 0x7b, 0x00),
    };
    return colours[index];
}

} // namespace

TraceView::TraceView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TraceView::addSample(qint64 atMs, const std::array<float, 6> &values)
{
    Sample sample { atMs, {} };
    std::copy_n(values.begin(), TraceCount, sample.values.begin());
    m_samples.push_back(sample);
    m_nowMs = std::max(m_nowMs, atMs);
    dropOldSamples();
}

void TraceView::setNow(qint64 nowMs)
{
    m_nowMs = nowMs;
    dropOldSamples();
}

void TraceView::dropOldSamples()
{
    // One sample just off the left edge is kept so the line reaches the edge.
    while (m_samples.size() > 1 && m_nowMs - m_samples[1].atMs > HistoryMs)
        m_samples.pop_front();
}

QSize TraceView::sizeHint() const
{
    return QSize(820, 5 * 70 + AxisHeight);
}

QSize TraceView::minimumSizeHint() const
{
    return QSize(LabelWidth + ScaleWidth + 200, 5 * 36 + AxisHeight);
}

void TraceView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());

    const QRect plotArea(
        LabelWidth, Margin, width() - LabelWidth - ScaleWidth, height() - Margin - AxisHeight);
    if (plotArea.width() < 10 || plotArea.height() < 10)
        return;
    const double laneHeight = double(plotArea.height()) / TraceCount;
    const auto xOf = [&](qint64 atMs) {
        return plotArea.right() - double(m_nowMs - atMs) * plotArea.width() / HistoryMs;
    };

    const QColor grid = palette().color(QPalette::Mid);
    const QColor faint = palette().color(QPalette::PlaceholderText);
    QFont small = font();
    small.setPointSizeF(font().pointSizeF() * 0.85);

    // Seconds grid, labelled along the bottom.
    p.setFont(small);
    for (int s = 0; s <= HistoryMs / 1000; ++s) {
        const double x = xOf(m_nowMs - s * 1000);
        p.setPen(QPen(grid, 0, Qt::DotLine));
        p.drawLine(QPointF(x, plotArea.top()), QPointF(x, plotArea.bottom()));
        p.setPen(palette().color(QPalette::Text));
        const QString label = s == 0 ? tr("now") : tr("\u2212%1 s").arg(s);
        const QRectF box(x - 40, plotArea.bottom() + 2, 80, AxisHeight - 2);
        p.drawText(box, Qt::AlignHCenter | Qt::AlignTop, label);
    }

    for (int i = 0; i < TraceCount; ++i) {
        const QRectF lane(
            plotArea.left(), plotArea.top() + i * laneHeight, plotArea.width(), laneHeight);
        const QRectF inner = lane.adjusted(0, 4, 0, -4);

        p.setPen(QPen(grid, 0));
        p.drawRect(lane);

        float lo = 0.0f;
        float hi = 0.0f;
        if (!m_samples.empty()) {
            lo = hi = m_samples.front().values[i];
            for (const Sample &s : m_samples) {
                lo = std::min(lo, s.values[i]);
                hi = std::max(hi, s.values[i]);
            }
        }
        // A flat trace gets a fixed band around it instead of a division by zero; a range
        // is padded so the line never sits on the lane's border.
        double bottom = lo;
        double top = hi;
        if (!(top - bottom > 1e-6)) {
            bottom -= 0.5;
            top += 0.5;
        } else {
            const double pad = (top - bottom) * 0.08;
            bottom -= pad;
            top += pad;
        }
        const auto yOf = [&](float v) {
            return inner.bottom() - (double(v) - bottom) * inner.height() / (top - bottom);
        };

        if (bottom < 0.0 && top > 0.0) {
            p.setPen(QPen(faint, 0, Qt::DashLine));
            p.drawLine(QPointF(inner.left(), yOf(0.0f)), QPointF(inner.right(), yOf(0.0f)));
        }

        QPainterPath path;
        qint64 previousMs = 0;
        bool first = true;
        for (const Sample &s : m_samples) {
            const QPointF point(xOf(s.atMs), yOf(s.values[i]));
            if (first || s.atMs - previousMs > GapMs)
                path.moveTo(point);
            else
                path.lineTo(point);
            previousMs = s.atMs;
            first = false;
        }
        p.save();
        p.setClipRect(lane);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(traceColour(i), 1.6));
        p.drawPath(path);
        p.restore();

        // The lane's range, beside its right edge so it never covers the line.
        if (!m_samples.empty()) {
            p.setFont(small);
            p.setPen(faint);
            const QRectF scaleBox(
                lane.right() + 4, lane.top() + 1, ScaleWidth - 6, lane.height() - 2);
            p.drawText(scaleBox, Qt::AlignLeft | Qt::AlignTop, QString::number(hi, 'f', 2));
            p.drawText(scaleBox, Qt::AlignLeft | Qt::AlignBottom, QString::number(lo, 'f', 2));
        }

        // Name and newest value to the left of the lane.
        const QRectF labelBox(Margin, lane.top(), LabelWidth - 2 * Margin, lane.height());
        QFont nameFont = font();
        nameFont.setBold(true);
        p.setFont(nameFont);
        p.setPen(traceColour(i));
        p.drawText(labelBox, Qt::AlignLeft | Qt::AlignTop, tr("value %1").arg(i));
        QFont valueFont = font();
        valueFont.setPointSizeF(font().pointSizeF() * 1.3);
        p.setFont(valueFont);
        p.setPen(palette().color(QPalette::Text));
        const QString newest = m_samples.empty()
            ? QStringLiteral("\u2014")
            : QString::number(double(m_samples.back().values[i]), 'f', 2);
        p.drawText(labelBox, Qt::AlignRight | Qt::AlignBottom, newest);
    }
}
