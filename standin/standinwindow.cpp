#include "standinwindow.h"

#include "gamelink.h"
#include "traceview.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

using namespace gamewire;

namespace {

constexpr int FrameIntervalMs = 40; // 25 frames a second whatever the datagram rate

// Rich text keeps its colour when the label is disabled, so a stale flag is greyed here.
QString activityText(float flag, bool stale)
{
    const auto coloured = [stale](const char *colour, const QString &text) {
        return QStringLiteral("<span style='color:%1'>%2</span>")
            .arg(QLatin1String(stale ? "#9e9e9e" : colour), text);
    };
    if (flag == 1.0f)
        return coloured("#2e7d32", QStringLiteral("\u25cf active"));
    if (flag == 0.0f)
        return coloured("#757575", QStringLiteral("\u25cb idle"));
    // Anything but 1.0 or 0.0 is a sender fault; show the raw number rather than guess.
    return coloured("#e65100", QStringLiteral("? ") + formatNumber(flag));
}

} // namespace

StandinWindow::StandinWindow(GameLink *link, QWidget *parent)
    : QWidget(parent)
    , m_link(link)
    , m_traces(new TraceView(this))
    , m_rate(new QLabel(this))
    , m_noData(new QLabel(this))
    , m_readouts(new QGridLayout)
{
    setWindowTitle(QStringLiteral("VeltraS \u2014 stand-in game"));

    QFont rateFont = font();
    rateFont.setPointSizeF(font().pointSizeF() * 1.8);
    rateFont.setBold(true);
    m_rate->setFont(rateFont);

    m_noData->setFont(rateFont);
    m_noData->setStyleSheet(QStringLiteral(
        "QLabel { background: #c62828; color: white; padding: 2px 12px; border-radius: 4px; }"));
    // Keeps the header from jumping when the warning comes and goes.
    QSizePolicy keepSpace = m_noData->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    m_noData->setSizePolicy(keepSpace);
    m_noData->hide();

    auto *header = new QHBoxLayout;
    header->addWidget(m_rate);
    header->addStretch();
    header->addWidget(m_noData);

    m_frame = addReadout(tr("Frame counter (value 5)"), 0, 0);
    m_serial = addReadout(tr("Serial number"), 0, 1);
    m_ignored = addReadout(tr("Ignored / wrong markers"), 0, 2);
    m_signalA = addReadout(tr("Signal A"), 1, 0);
    m_activeA = addReadout(tr("Activity A"), 1, 1);
    m_status = addReadout(tr("Status code"), 1, 2);
    m_signalB = addReadout(tr("Signal B"), 2, 0);
    m_activeB = addReadout(tr("Activity B"), 2, 1);
    m_aux = addReadout(tr("Aux code"), 2, 2);
    m_activeA->setTextFormat(Qt::RichText);
    m_activeB->setTextFormat(Qt::RichText);
    m_readouts->setHorizontalSpacing(18);
    for (int column = 0; column < 6; column += 2)
        m_readouts->setColumnStretch(column + 1, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_traces, 1);
    layout->addLayout(m_readouts);

    auto *frameTimer = new QTimer(this);
    connect(frameTimer, &QTimer::timeout, this, &StandinWindow::refresh);
    frameTimer->start(FrameIntervalMs);

    connect(m_link, &GameLink::stateReceived, m_traces,
        [this](const GameState &state, qint64 atMs) { m_traces->addSample(atMs, state.values); });

    refresh();
}

QLabel *StandinWindow::addReadout(const QString &name, int row, int column)
{
    auto *nameLabel = new QLabel(name + QLatin1Char(':'), this);
    auto *value = new QLabel(QStringLiteral("\u2014"), this);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(font().pointSizeF() * 1.25);
    value->setFont(digits);
    m_readouts->addWidget(nameLabel, row, column * 2, Qt::AlignRight);
    m_readouts->addWidget(value, row, column * 2 + 1);
    return value;
}

void StandinWindow::refresh()
{
    const int rate = m_link->datagramsLastSecond();
    m_rate->setText(tr("%1 datagrams/s").arg(rate));

    const qint64 silentMs = m_link->msSinceLastState();
    const bool stale = silentMs >= 1000;
    if (stale)
        m_noData->setText(tr("No data for %1 s").arg(silentMs / 1000));
    m_noData->setVisible(stale);

    m_traces->setNow(m_link->now());
    m_traces->update();

    m_ignored->setText(
        QStringLiteral("%1 / %2").arg(m_link->wrongSizeCount()).arg(m_link->wrongMarkerCount()));

    const auto &latest = m_link->latest();
    if (!latest)
        return;
    m_frame->setText(formatNumber(latest->values[5]));
    m_signalA->setText(formatNumber(latest->signalA));
    m_signalB->setText(formatNumber(latest->signalB));
    m_activeA->setText(activityText(latest->activeA, stale));
    m_activeB->setText(activityText(latest->activeB, stale));
    m_status->setText(formatNumber(latest->statusCode));
    m_aux->setText(formatNumber(latest->auxCode));
    m_serial->setText(formatNumber(latest->serialNumber));

    // Last known values stay readable but greyed, so nobody takes them for live ones.
    for (QLabel *value :
        { m_frame, m_signalA, m_signalB, m_activeA, m_activeB, m_status, m_aux, m_serial })
        value->setEnabled(!stale);
}
