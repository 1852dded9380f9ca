/*
 * Runs applyRealtimePolicy() under different rights and environment settings and compares the text
 * it returns with the policy the system reports. Each call gets a fresh thread, so the policy of
 * the test's own thread is not changed. Reduced rights are tried in a forked child, because they
 * cannot be taken back, and the child answers through its exit code. The last test checks which
 * event dispatcher a worker thread gets.
 */
#include "realtimepolicy.h"

#include <QAbstractEventDispatcher>
#include <QThread>
#include <QtTest>

#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// applyRealtimePolicy() on a thread of its own: the policy the thread really has afterwards
// and the line the worker logs about it must agree.
class tst_RealtimePolicy : public QObject
{
    Q_OBJECT

private slots:
    void reportsWhatTheThreadGot_data();
    void reportsWhatTheThreadGot();
    void withoutPrivileges_data();
    void withoutPrivileges();
    void workerThreadsGetQtsOwnDispatcher();
};

namespace {

// The -1 is neither a policy nor a priority, so a failed query cannot pass for a normal result.
struct Outcome
{
    QString description;
    int policy = -1;
    int priority = -1;
};

Outcome applyOnNewThread()
{
    Outcome outcome;
    std::thread worker([&outcome] {
        outcome.description = applyRealtimePolicy();
        sched_param param {};
        pthread_getschedparam(pthread_self(), &outcome.policy, &param);
        outcome.priority = param.sched_priority;
    });
    worker.join();
    return outcome;
}

bool mayUseRealtime()
{
    rlimit limit {};
    return ::geteuid() == 0 || (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0);
}

// Meaningful only when mayUseRealtime() is true. A soft limit below RealtimePriority is itself the
// highest priority allowed and so the expected one.
int expectedPriority()
{
    rlimit limit {};
    if (::geteuid() == 0 || getrlimit(RLIMIT_RTPRIO, &limit) != 0
        || limit.rlim_cur >= rlim_t(RealtimePriority))
        return RealtimePriority;
    return int(limit.rlim_cur);
}

// Without root, with RLIMIT_RTPRIO at `limit`. Done in a child process, which reports
// through its exit code: 0 when the thread got what the limit grants and said so.
int applyWithoutPrivilegesInChild(int limit)
{
    const pid_t pid = ::fork();
    // The child leaves through _exit(), which skips exit handlers and buffers inherited from the
    // parent. Codes 10 and 11 mean that the preparation failed, 12 to 15 that policy, priority or
    // text was wrong.
    if (pid == 0) {
        // Raising the hard limit needs CAP_SYS_RESOURCE, which a sandbox may withhold.
        const rlimit grant { rlim_t(limit), rlim_t(limit) };
        if (setrlimit(RLIMIT_RTPRIO, &grant) != 0)
            _exit(10);
        // This has to follow setrlimit(), since raising the hard limit takes privileges that are
        // gone afterwards. The group goes first, because setuid() gives up the right to change it.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            _exit(11);
        const Outcome o = applyOnNewThread();
        if (limit == 0) {
            if (o.policy != SCHED_OTHER)
                _exit(12);
            if (!o.description.startsWith(QLatin1String("SCHED_OTHER (SCHED_FIFO not permitted")))
                _exit(13);
        } else {
            const int granted = qMin(limit, RealtimePriority);
            if (o.policy != SCHED_FIFO || o.priority != granted)
                _exit(14);
            if (o.description != QStringLiteral("SCHED_FIFO priority %1").arg(granted))
                _exit(15);
        }
        _exit(0);
    }
    int status = 0;
    // -1 covers a failed fork or wait and a child ended by a signal; no exit code can be negative.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

void tst_RealtimePolicy::reportsWhatTheThreadGot_data()
{
    QTest::addColumn<QByteArray>("noRealtime");
    QTest::newRow("as the system permits") << QByteArray();
    QTest::newRow("VELTRA_NO_REALTIME=0 changes nothing") << QByteArray("0");
    QTest::newRow("VELTRA_NO_REALTIME=1 keeps the normal policy") << QByteArray("1");
}

void tst_RealtimePolicy::reportsWhatTheThreadGot()
{
    QFETCH(QByteArray, noRealtime);
    if (noRealtime.isNull())
        qunsetenv("VELTRA_NO_REALTIME");
    else
        qputenv("VELTRA_NO_REALTIME", noRealtime);
    const Outcome o = applyOnNewThread();
    // Cleared before the checks, because a failing one returns at once and would leave the
    // variable set for later tests.
    qunsetenv("VELTRA_NO_REALTIME");

    if (noRealtime == "1") {
        QCOMPARE(o.policy, SCHED_OTHER);
        QCOMPARE(o.description,
            QStringLiteral("SCHED_OTHER (real-time disabled by VELTRA_NO_REALTIME)"));
    } else if (mayUseRealtime()) {
        QCOMPARE(o.policy, SCHED_FIFO);
        QCOMPARE(o.priority, expectedPriority());
        QCOMPARE(o.description, QStringLiteral("SCHED_FIFO priority %1").arg(expectedPriority()));
    } else {
        QCOMPARE(o.policy, SCHED_OTHER);
        QVERIFY2(o.description.startsWith(QLatin1String("SCHED_OTHER (SCHED_FIFO not permitted")),
            qPrintable(o.description));
    }
}

void tst_RealtimePolicy::withoutPrivileges_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("RLIMIT_RTPRIO 0: falls back quietly") << 0;
    QTest::newRow("RLIMIT_RTPRIO 5: takes what is granted") << 5;
}

void tst_RealtimePolicy::withoutPrivileges()
{
    QFETCH(int, limit);
    const int result = applyWithoutPrivilegesInChild(limit);
    // Being unable to set the limit depends on the surroundings and not on the code under test, so
    // it skips.
    if (result == 10)
        QSKIP("this process may not raise its RLIMIT_RTPRIO that far");
    QCOMPARE(result, 0);
}

void tst_RealtimePolicy::workerThreadsGetQtsOwnDispatcher()
{
    const QByteArray mainDispatcher
        = QAbstractEventDispatcher::instance()->metaObject()->className();
    // Must come before start(), because a thread creates its dispatcher while starting.
    selectWorkerEventDispatcher();
    QThread worker;
    worker.start();
    QTRY_VERIFY(QAbstractEventDispatcher::instance(&worker) != nullptr);
    const QByteArray workerDispatcher
        = QAbstractEventDispatcher::instance(&worker)->metaObject()->className();
    // Stopped before the comparisons: a failing one returns, and destroying a QThread that still
    // runs aborts the program.
    worker.quit();
    QVERIFY(worker.wait(5000));
    QCOMPARE(workerDispatcher, QByteArray("QEventDispatcherUNIX"));
    QCOMPARE(QByteArray(QAbstractEventDispatcher::instance()->metaObject()->className()),
        mainDispatcher);
}

// The core application created here gives the main thread the dispatcher that the last test asks
// for.
QTEST_GUILESS_MAIN(tst_RealtimePolicy)
#include "tst_realtimepolicy.moc"
