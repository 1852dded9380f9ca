// One of several processes writing the same log file at once, for tst_logfile: installs a
// LogFile on the path and logs a numbered line after another, as a run of the bridge would.
//   veltra-test-logwriter PATH NAME LINES MAX_BYTES KEPT_FILES
#include "logfile.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QStringList>

Q_LOGGING_CATEGORY(lcWriter, "veltra.writer")

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 6)
        return 2;
    LogFile log(arguments.at(1), arguments.at(4).toLongLong(), arguments.at(5).toInt());
    if (!log.install())
        return 3;
    log.markRunStart(QStringLiteral("writer %1 started").arg(arguments.at(2)));
    const int lines = arguments.at(3).toInt();
    // Long enough that a torn line could not pass for a whole one.
    const QString filler(120, QLatin1Char('x'));
    for (int i = 0; i < lines; ++i)
        qCInfo(lcWriter).noquote() << arguments.at(2) << i << filler;
    return 0;
}
