#include "realtimepolicy.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace {

QString describeCurrent()
{
    int policy = 0;
    sched_param param {};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
        return QStringLiteral("unknown policy");
    switch (policy) {
    case SCHED_FIFO:
        return QStringLiteral("SCHED_FIFO priority %1").arg(param.sched_priority);
    case SCHED_RR:
        return QStringLiteral("SCHED_RR priority %1").arg(param.sched_priority);
    case SCHED_OTHER:
        return QStringLiteral("SCHED_OTHER");
    default:
        return QStringLiteral("policy %1").arg(policy);
    }
}

} // namespace

void selectWorkerEventDispatcher()
{
    // Read by each QThread as it starts, and only for threads other than the main one (the
    // widgets keep glib's loop, which desktop integrations may rely on). A value the user set
    // stays.
    if (qEnvironmentVariableIsEmpty("QT_NO_THREADED_GLIB"))
        qputenv("QT_NO_THREADED_GLIB", "1");
}

QString applyRealtimePolicy()
{
    if (realtimeDisabledByEnvironment())
        return describeCurrent() + QStringLiteral(" (real-time disabled by VELTRA_NO_REALTIME)");

    sched_param param {};
    param.sched_priority = RealtimePriority;
    int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
#ifdef RLIMIT_RTPRIO
    if (error == EPERM) {
        // Without privileges the kernel allows priorities up to RLIMIT_RTPRIO.
        rlimit limit {};
        if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
            param.sched_priority = int(qMin<rlim_t>(limit.rlim_cur, RealtimePriority));
            error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        }
    }
#endif
    if (error == 0)
        return describeCurrent();
    return describeCurrent()
        + QStringLiteral(" (SCHED_FIFO not permitted: %1)")
              .arg(QString::fromLocal8Bit(std::strerror(error)));
}
