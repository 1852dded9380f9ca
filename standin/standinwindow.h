#pragma once

#include <QWidget>

class GameLink;
class QGridLayout;
class QLabel;
class TraceView;

// The stand-in game's window: what the bridge sends, redrawn at a steady frame rate.
class StandinWindow : public QWidget
{
    Q_OBJECT

public:
    explicit StandinWindow(GameLink *link, QWidget *parent = nullptr);

private:
    void refresh();
    QLabel *addReadout(const QString &name, int row, int column);

    GameLink *m_link;
    TraceView *m_traces;
    QLabel *m_rate;
    QLabel *m_noData;
    QGridLayout *m_readouts;
    QLabel *m_frame = nullptr;
    QLabel *m_signalA = nullptr;
    QLabel *m_signalB = nullptr;
    QLabel *m_activeA = nullptr;
    QLabel *m_activeB = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_aux = nullptr;
    QLabel *m_serial = nullptr;
    QLabel *m_ignored = nullptr;
};
