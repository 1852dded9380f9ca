#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records the messages the test process logs, from any thread, for as long as it lives, and
// hands each on to the handler before it, so that the test's own output keeps them. One at a
// time.
class LogCapture
{
public:
    // withDebug false: debug messages are handed on but not recorded.
    explicit LogCapture(bool withDebug = true)
    {
        QMutexLocker lock(&state().mutex);
        state().lines.clear();
        state().withDebug = withDebug;
        state().previous = qInstallMessageHandler(&LogCapture::record);
    }
    ~LogCapture() { qInstallMessageHandler(state().previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&state().mutex);
        return state().lines;
    }
    QStringList matching(const QString &fragment) const { return lines().filter(fragment); }
    int count(const QString &fragment) const { return int(matching(fragment).size()); }
    bool saw(const QString &fragment) const { return count(fragment) > 0; }
    void clear()
    {
        QMutexLocker lock(&state().mutex);
        state().lines.clear();
    }

private:
    struct State
    {
        QMutex mutex;
        QStringList lines;
        bool withDebug = true;
        QtMessageHandler previous = nullptr;
    };
    static State &state()
    {
        static State shared;
        return shared;
    }
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler previous;
        {
            QMutexLocker lock(&state().mutex);
            if (type != QtDebugMsg || state().withDebug)
                state().lines.append(text);
            previous = state().previous;
        }
        if (previous)
            previous(type, context, text);
    }
};
