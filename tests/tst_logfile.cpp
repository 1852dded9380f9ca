/*
 * Checks LogFile, which takes over as Qt's message handler, passes messages on to the handler
 * before it and writes them with a time stamp to a file that rotates by size. init() installs
 * capture() ahead of each test, so the captured list shows what was passed on while the files in a
 * temporary folder show what was written. Tests that create a LogFile do so in an inner block: its
 * end puts the earlier handler back and completes the file, and only then are the files read.
 * Sharing between processes is tested with a separate writer program, and the choice of the
 * default folder without any file being written.
 */
#include "logfile.h"
#include "processsetup.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcTest, "veltra.test")

namespace {

// Stands for the handler that was installed before the log file (Qt's default one in the
// program): what reaches it must be exactly what was logged.
struct Captured
{
    QtMsgType type;
    QString category;
    QString message;
};
// Needed because Qt calls a message handler on the thread that logs, and one test logs from eight
// at once.
QMutex capturedMutex;
// Filled by capture() and emptied by init(). The tests read it without the lock, which holds only
// as long as the threads that log have been joined by then.
QList<Captured> captured;

// Keeps the category as a string of its own, since the context carries only a bare pointer to it.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker lock(&capturedMutex);
    captured.append({ type, QString::fromUtf8(context.category), message });
}

// A file that is missing or cannot be opened gives the same empty result as an empty one, so tests
// that care about the difference ask QFile::exists() as well.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Splitting "a\nb\n" gives "a", "b" and an empty piece after the last newline; that piece is
// dropped, leaving two lines. An empty or missing file splits into one empty piece and so gives no
// lines. A last line without its newline is kept.
QStringList linesOf(const QString &path)
{
    QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// Captures the message type, the category and the message, in that order. It is anchored at both
// ends, so text in front of the time stamp makes the match fail.
const QRegularExpression linePattern(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (\\w+) (\\S+): (.*)$"));

// The message part of a line; empty when the line is not in the file's format.
QString messageOf(const QString &line)
{
    const QRegularExpressionMatch match = linePattern.match(line);
    return match.hasMatch() ? match.captured(3) : QString();
}

} // namespace

class tst_LogFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void forwardsUnchangedAndCopiesToFile();
    void rotationKeepsCapAndNewestLines_data();
    void rotationKeepsCapAndNewestLines();
    void continuesExistingFile_data();
    void continuesExistingFile();
    void overlongLineIsCutAtCharacterBoundary();
    void threadsWriteWholeLinesInOrder();
    void fileThatTakesNothingStallsNoLogger();
    void processesSharingTheFileWriteWholeLines_data();
    void processesSharingTheFileWriteWholeLines();
    void failedInstallLeavesHandlerAlone();
    void runStartStandsOutInTheFile();
    void folderChoice_data();
    void folderChoice();
    void defaultPathWithoutHome();

private:
    // The handler in force before init(), which cleanup() puts back.
    QtMessageHandler m_before = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The folder "sub" does not exist in a new temporary folder, so a LogFile opened on this path
    // has to create it. failedInstallLeavesHandlerAlone() relies on that by putting a plain file
    // in its place.
    QString logPath() const { return m_dir->filePath(QStringLiteral("sub/veltra.log")); }
};

// Every test gets an empty captured list and a folder of its own, so neither messages nor rotated
// files carry over from the test before.
void tst_LogFile::init()
{
    captured.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_before = qInstallMessageHandler(capture);
}

// Runs after each test, when the LogFile objects made in its inner blocks are gone. Resetting the
// pointer deletes the folder with everything in it.
void tst_LogFile::cleanup()
{
    qInstallMessageHandler(m_before);
    m_dir.reset();
}

void tst_LogFile::forwardsUnchangedAndCopiesToFile()
{
    {
        LogFile log(logPath());
        QVERIFY2(log.install(), qPrintable(log.errorString()));
        qCDebug(lcTest) << "hello" << 42;
        qWarning("plain %d", 7);
        qCInfo(lcTest, "accents: \u00e9\u00e8");
    }
    // The handler from before is back in place, not merely chained to.
    QVERIFY(qInstallMessageHandler(capture) == &capture);
    // Logged with the LogFile gone, so it reaches capture() but not the file: four messages
    // captured, three lines written.
    qCDebug(lcTest) << "after";

    QCOMPARE(captured.size(), 4);
    QCOMPARE(captured.at(0).type, QtDebugMsg);
    QCOMPARE(captured.at(0).category, QStringLiteral("veltra.test"));
    QCOMPARE(captured.at(0).message, QStringLiteral("hello 42"));
    QCOMPARE(captured.at(1).type, QtWarningMsg);
    QCOMPARE(captured.at(1).category, QStringLiteral("default"));
    QCOMPARE(captured.at(1).message, QStringLiteral("plain 7"));
    QCOMPARE(captured.at(3).message, QStringLiteral("after"));

    const QStringList lines = linesOf(logPath());
    QCOMPARE(lines.size(), 3);
    const QStringList expected { "debug veltra.test: hello 42", "warning default: plain 7",
        QString::fromUtf8("info veltra.test: accents: \u00e9\u00e8") };
    // The line must match the whole format and also end in the expected text. The blank put in
    // front of that text makes it start right at the message type.
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(linePattern.match(lines.at(i)).hasMatch(), qPrintable(lines.at(i)));
        QVERIFY2(lines.at(i).endsWith(QLatin1Char(' ') + expected.at(i)), qPrintable(lines.at(i)));
    }
}

void tst_LogFile::rotationKeepsCapAndNewestLines_data()
{
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<int>("keptFiles");
    QTest::addColumn<int>("messages");

    // With these messages a line takes 73 bytes: 23 of time stamp, 48 from the blank behind it to
    // the end of the message less one, and the rest blank and newline. So 2048 bytes hold 28
    // lines, and four files hold 112 of the 400.
    QTest::newRow("default shape, many rotations") << 2048 << 3 << 400;
    // At 73 bytes a line, 1024 bytes hold 14 lines; three files keep 42 of the 60.
    QTest::newRow("more than the kept files hold") << 1024 << 2 << 60;
    QTest::newRow("no kept file: the one file starts afresh") << 512 << 0 << 100;
    QTest::newRow("below the cap: no rotation") << 65536 << 3 << 50;
}

void tst_LogFile::rotationKeepsCapAndNewestLines()
{
    QFETCH(int, maxBytes);
    QFETCH(int, keptFiles);
    QFETCH(int, messages);

    {
        LogFile log(logPath(), maxBytes, keptFiles);
        QVERIFY(log.install());
        for (int i = 0; i < messages; ++i)
            qCDebug(lcTest, "message %05d padding-padding", i);
    }

    // Rotated files are numbered from 1 up to keptFiles, so the next number would be one file too
    // many.
    QVERIFY(!QFile::exists(logPath() + QStringLiteral(".%1").arg(keptFiles + 1)));
    // Oldest first: path.N ... path.1, then the file being written.
    QStringList files;
    for (int i = keptFiles; i >= 1; --i) {
        const QString name = logPath() + QStringLiteral(".%1").arg(i);
        if (QFile::exists(name))
            files.append(name);
    }
    files.append(logPath());

    int lineBytes = 0;
    QList<int> numbers;
    for (const QString &file : files) {
        const QByteArray content = readAll(file);
        QVERIFY2(content.size() <= maxBytes, qPrintable(file));
        const QStringList lines = linesOf(file);
        QVERIFY(!lines.isEmpty());
        // The first line's length stands for all, since type, category and the five-digit number
        // have a fixed width. The 1 is the newline that linesOf() took off. Without a fixed width
        // the sums below would not come out exactly.
        lineBytes = lines.constFirst().toUtf8().size() + 1;
        for (const QString &line : lines) {
            const QString message = messageOf(line);
            QVERIFY2(message.startsWith(QLatin1String("message ")), qPrintable(line));
            numbers.append(message.mid(8, 5).toInt());
        }
        // A file was rotated only when the next line would not have fitted.
        if (file != logPath())
            QVERIFY2(content.size() + lineBytes > maxBytes, qPrintable(file));
    }
    // What is kept is the newest stretch, without gaps.
    QCOMPARE(numbers.constLast(), messages - 1);
    // Going through the files from oldest to newest, the numbers have to rise by one, also from
    // the last line of one file to the first of the next.
    for (int i = 1; i < numbers.size(); ++i)
        QCOMPARE(numbers.at(i), numbers.at(i - 1) + 1);
    // Whole lines per file, rounded down because a line is not split between files. In the first
    // row that is 2048 / 73 = 28. The 400 messages then fill 14 files and leave 8 lines in the
    // last; with the three kept files that makes 92 lines, so the oldest number left is 308.
    const int perFile = maxBytes / lineBytes;
    if (messages > perFile * (keptFiles + 1)) {
        QCOMPARE(files.size(), keptFiles + 1);
        QVERIFY(numbers.constFirst() > 0);
    } else {
        QCOMPARE(numbers.constFirst(), 0);
        // Division rounded up: 50 messages at 897 a file give (50 + 896) / 897 = 1 file.
        QCOMPARE(files.size(), (messages + perFile - 1) / perFile);
    }
}

void tst_LogFile::continuesExistingFile_data()
{
    QTest::addColumn<int>("existingBytes");
    QTest::addColumn<bool>("rotatedFirst");

    QTest::newRow("small: appended to") << 100 << false;
    // Larger than the cap of 4096 bytes that the test sets, while 100 bytes leave plenty of room
    // for one more line.
    QTest::newRow("over the cap: moved aside first") << 5000 << true;
}

void tst_LogFile::continuesExistingFile()
{
    QFETCH(int, existingBytes);
    QFETCH(bool, rotatedFirst);

    QVERIFY(QDir().mkpath(QFileInfo(logPath()).absolutePath()));
    // One byte less of filling makes room for the newline, so the file has exactly existingBytes
    // bytes and ends in a complete line.
    const QByteArray earlier = QByteArray(existingBytes - 1, 'x') + '\n';
    {
        QFile file(logPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    {
        LogFile log(logPath(), 4096, 3);
        QVERIFY(log.install());
        qCDebug(lcTest, "new run");
    }
    const QByteArray current = readAll(logPath());
    QVERIFY(current.endsWith(": new run\n"));
    // Moved aside, the earlier content must be unchanged in path.1. The new line has no letter x
    // in its type, category or message, so an x in the current file could only be left over from
    // before.
    if (rotatedFirst) {
        QCOMPARE(readAll(logPath() + QStringLiteral(".1")), earlier);
        QVERIFY(!current.contains('x'));
    } else {
        QVERIFY(current.startsWith(earlier));
        QVERIFY(!QFile::exists(logPath() + QStringLiteral(".1")));
    }
}

// A message of 400 two-byte characters needs 800 bytes and cannot fit a file of 300, so it has to
// be shortened. The third message then finds no room beside it and causes a rotation, which is why
// the shortened line is looked for in path.1.
void tst_LogFile::overlongLineIsCutAtCharacterBoundary()
{
    const int maxBytes = 300;
    {
        LogFile log(logPath(), maxBytes, 1);
        QVERIFY(log.install());
        qCDebug(lcTest, "short");
        // Two-byte characters, so that some cut positions fall inside one.
        qCDebug(lcTest) << QString(400, QChar(0x00e9));
        qCDebug(lcTest, "short again");
    }
    const QByteArray cut = readAll(logPath() + QStringLiteral(".1"));
    QVERIFY(cut.size() <= maxBytes);
    // Dropping half of a two-byte character costs one byte at most, so a line cut no shorter than
    // necessary fills 299 or 300 bytes.
    QVERIFY(cut.size() >= maxBytes - 1);
    QVERIFY(cut.endsWith('\n'));
    // A character cut in two would decode to the replacement character.
    QVERIFY(!QString::fromUtf8(cut).contains(QChar::ReplacementCharacter));
    QVERIFY(readAll(logPath()).endsWith(": short again\n"));
    QVERIFY(!QFile::exists(logPath() + QStringLiteral(".2")));
}

void tst_LogFile::threadsWriteWholeLinesInOrder()
{
    const int threadCount = 8;
    const int perThread = 400;
    {
        // Rotating on the way, and keeping enough files to hold everything.
        LogFile log(logPath(), 8192, 40);
        QVERIFY(log.install());
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < threadCount; ++t) {
            // The thread number is captured by value because the loop goes on changing t while the
            // threads run. perThread needs no capture, being a const int with a constant
            // initialiser.
            threads.emplace_back(QThread::create([t] {
                for (int i = 0; i < perThread; ++i)
                    qCDebug(lcTest, "thread %d line %d", t, i);
            }));
            threads.back()->start();
        }
        // The threads must have ended before the block does, as they still log through the LogFile
        // that is destroyed there.
        for (auto &thread : threads)
            QVERIFY(thread->wait(60000));
    }

    QStringList lines;
    for (int i = 40; i >= 1; --i)
        lines += linesOf(logPath() + QStringLiteral(".%1").arg(i));
    lines += linesOf(logPath());
    QCOMPARE(lines.size(), threadCount * perThread);
    QCOMPARE(captured.size(), threadCount * perThread);

    const QRegularExpression message(QStringLiteral("^thread (\\d) line (\\d+)$"));
    // Holds, for each thread, the number its next line must have. Lines of different threads may
    // mix freely, but each thread's own lines must count up from 0 without a gap or a repeat.
    // Together with the total of 3200 this shows that nothing was lost or reordered.
    QVector<int> next(threadCount, 0);
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = message.match(messageOf(line));
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int t = match.captured(1).toInt();
        QCOMPARE(match.captured(2).toInt(), next[t]);
        ++next[t];
    }
}

// A disk that stops taking lines, as a pipe nobody reads: the threads that log go on (the
// acquisition thread is one of them), what does not fit the queue is dropped and counted, and
// what was queued arrives whole once the file takes lines again.
void tst_LogFile::fileThatTakesNothingStallsNoLogger()
{
#ifdef Q_OS_WIN
    QSKIP("needs a named pipe that blocks its writer");
#else
    const QByteArray fifo = QFile::encodeName(m_dir->filePath(QStringLiteral("stuck.log")));
    // A named pipe takes the place of the log file: once its buffer is full, a blocking write
    // waits until somebody reads.
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    // Open for reading, so that the log file opens; read nothing yet.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    // Four times the queue, in lines of some 200 bytes: more than the queue, the lines the
    // writer holds and the pipe take together.
    const int lineCount = int(4 * LogFile::QueueBytes / 200);
    // Each line that arrives is checked for this ending, so one that lost its tail shows up.
    const QByteArray padding(150, 'p');
    // Set on the logger thread and polled on this one, hence atomic. The byte array below needs no
    // such care: only the drain thread appends to it, and it is read after that thread is joined.
    std::atomic<bool> logged { false };
    qint64 dropped = 0;
    QByteArray got;
    {
        // Held by pointer so that it can be destroyed in the middle of the block, while the drain
        // thread is still reading. The cap is 64 times the queue and the test logs only about four
        // times the queue, so no rotation gets in the way of the pipe.
        auto log = std::make_unique<LogFile>(
            QString::fromLocal8Bit(fifo), LogFile::QueueBytes * 64, 0);
        QVERIFY(log->install());
        std::thread logger([&] {
            for (int i = 0; i < lineCount; ++i)
                qCDebug(lcTest, "line %06d %s", i, padding.constData());
            logged = true;
        });
        // Were the lines written where they are logged, the logger would wait on the pipe for
        // as long as nobody reads it.
        const bool loggerWentOn = QTest::qWaitFor([&] { return logged.load(); }, 60000);
        // Now the file takes lines again: everything queued is written, and the end of the
        // log file's writer closes the pipe.
        std::thread drain([&] {
            ::fcntl(reader, F_SETFL, 0);
            char buffer[65536];
            for (;;) {
                // With the non-blocking flag cleared, read() waits for data instead of failing
                // when the pipe is empty. It returns 0 once the pipe is empty and no writer has it
                // open, which ends the loop.
                const ssize_t n = ::read(reader, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                got.append(buffer, int(n));
            }
        });
        // The order matters. After the logger is joined no further line can be dropped, so the
        // count is final. Destroying the log writes out what is queued and closes its end of the
        // pipe, and that gives the drain thread its end of file. Joining the drain thread before
        // the reset would wait forever.
        logger.join();
        dropped = log->droppedLines();
        log.reset();
        drain.join();
        // Checked only after both joins: a failing QVERIFY returns from the function, and
        // destroying a std::thread that is still joinable terminates the program.
        QVERIFY(loggerWentOn);
        QVERIFY2(dropped > 0, "the queue is bounded");
    }
    ::close(reader);
    const QList<QByteArray> lines = got.split('\n');
    // The last line must end in a newline, which leaves an empty piece at the end of the split;
    // the count below leaves it out.
    QCOMPARE(lines.constLast(), QByteArray());
    // Each logged line is accounted for once, as arrived or as dropped.
    QCOMPARE(lines.size() - 1 + dropped, qint64(lineCount));
    for (int i = 0; i < lines.size() - 1; ++i)
        QVERIFY2(lines.at(i).endsWith(padding), lines.at(i).constData());
#endif
}

// Two runs given the same --log-file, writing at once: every line of both arrives whole, once,
// whether the file rotates under them or not.
void tst_LogFile::processesSharingTheFileWriteWholeLines_data()
{
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("keptFiles");
    // Two runs of 2000 short lines stay far below 64 MiB, so this row tests shared appending
    // alone.
    QTest::newRow("one file") << qint64(64 * 1024 * 1024) << 0;
    // About every 50 lines; kept files enough to hold everything.
    QTest::newRow("rotating under both") << qint64(8 * 1024) << 400;
}

void tst_LogFile::processesSharingTheFileWriteWholeLines()
{
    QFETCH(qint64, maxBytes);
    QFETCH(int, keptFiles);
    // Both runs with their start lines make 4002 lines. At about 50 lines a file that is some 80
    // files, well within the 400 kept, so a missing line was not rotated away.
    constexpr int Lines = 2000;
    const QStringList names { QStringLiteral("first"), QStringLiteral("second") };
    QVERIFY(QDir().mkpath(QFileInfo(logPath()).absolutePath()));

    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString &name : names) {
        writers.push_back(std::make_unique<QProcess>());
        QProcess &writer = *writers.back();
        writer.setStandardErrorFile(QProcess::nullDevice());
        // Both writers are started before either is waited for, so that they can overlap.
        // VELTRA_LOGWRITER has to expand to a string literal, and the arguments go by position:
        // path, name, lines, cap, kept files.
        writer.start(QStringLiteral(VELTRA_LOGWRITER),
            { logPath(), name, QString::number(Lines), QString::number(maxBytes),
                QString::number(keptFiles) });
    }
    for (auto &writer : writers) {
        QVERIFY2(writer->waitForFinished(120000), qPrintable(writer->errorString()));
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer->exitCode(), 0);
    }

    QStringList lines;
    for (int i = keptFiles; i >= 1; --i)
        lines += linesOf(logPath() + QStringLiteral(".%1").arg(i));
    lines += linesOf(logPath());
    const QRegularExpression message(QStringLiteral("^(first|second) (\\d+) x{120}$"));
    // One flag per run and line number: set twice means a duplicate, never set means a lost line.
    // The order of the lines is not checked.
    QHash<QString, QVector<bool>> seen;
    for (const QString &name : names)
        seen[name] = QVector<bool>(Lines, false);
    int starts = 0;
    for (const QString &line : qAsConst(lines)) {
        // Start lines have a form of their own that linePattern does not match, so they are
        // counted and passed over before the check for torn lines.
        if (line.startsWith(QLatin1String("==== "))
            && line.endsWith(QLatin1String(" started ===="))) {
            ++starts;
            continue;
        }
        const QRegularExpressionMatch match = message.match(messageOf(line));
        QVERIFY2(match.hasMatch(), qPrintable(QStringLiteral("torn: ") + line));
        // QVector<bool> stores real bools, so a reference to one works; std::vector<bool> would
        // not allow it.
        bool &was = seen[match.captured(1)][match.captured(2).toInt()];
        QVERIFY2(!was, qPrintable(QStringLiteral("twice: ") + line));
        was = true;
    }
    // Both start lines, and every line of both runs.
    QCOMPARE(starts, names.size());
    for (const QString &name : names)
        QVERIFY2(!seen[name].contains(false), qPrintable(name));
}

void tst_LogFile::failedInstallLeavesHandlerAlone()
{
    // A regular file where the folder should be.
    QFile blocker(m_dir->filePath(QStringLiteral("sub")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        LogFile blocked(logPath());
        // After a refused install the earlier handler must still be in force, so the message below
        // is captured once and goes to no file.
        QVERIFY(!blocked.install());
        QVERIFY(!blocked.errorString().isEmpty());
        qCDebug(lcTest, "still captured");
    }
    QCOMPARE(captured.size(), 1);

    const QString first = m_dir->filePath(QStringLiteral("first.log"));
    const QString second = m_dir->filePath(QStringLiteral("second.log"));
    {
        LogFile one(first);
        QVERIFY(one.install());
        LogFile two(second);
        // Only one LogFile can be installed at a time. The second is refused, its error names the
        // path of the first, and its own file is not even created.
        QVERIFY(!two.install());
        QVERIFY(two.errorString().contains(first));
        qCDebug(lcTest, "to the first");
    }
    // Both objects are gone, the refused one first. The count of 3 covers the message from the
    // block above, the one to the first file and this one.
    qCDebug(lcTest, "to nobody's file");
    QCOMPARE(captured.size(), 3);
    QCOMPARE(linesOf(first).size(), 1);
    QVERIFY(linesOf(first).constFirst().endsWith(QLatin1String("to the first")));
    QVERIFY(!QFile::exists(second));
}

void tst_LogFile::runStartStandsOutInTheFile()
{
    {
        LogFile log(logPath());
        QVERIFY(log.install());
        qCDebug(lcTest, "the run before");
    }
    {
        LogFile log(logPath());
        // Without an installed handler the call leaves no trace: the file ends up with three
        // lines, not four.
        log.markRunStart(QStringLiteral("not yet installed: nowhere"));
        QVERIFY(log.install());
        log.markRunStart(QStringLiteral("veltra 1.2.3 started, pid 42"));
        qCDebug(lcTest, "the new run");
    }
    const QStringList lines = linesOf(logPath());
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).endsWith(QLatin1String("the run before")));
    QVERIFY2(QRegularExpression(QStringLiteral("^==== \\d{4}-\\d\\d-\\d\\dT[\\d:.]+ "
                                               "veltra 1\\.2\\.3 started, pid 42 ====$"))
                 .match(lines.at(1))
                 .hasMatch(),
        qPrintable(lines.at(1)));
    QVERIFY(lines.at(2).endsWith(QLatin1String("the new run")));
    // Only in the file: the handler before the log file saw the two messages alone.
    QCOMPARE(captured.size(), 2);
}

void tst_LogFile::folderChoice_data()
{
    QTest::addColumn<QString>("dataLocation");
    QTest::addColumn<bool>("userFoldersKnown");
    // Matters only where the user folders are not known; the rows that know them leave it empty.
    QTest::addColumn<QString>("accountHome");
    QTest::addColumn<QString>("expected");

    const QString app = QStringLiteral("Veltra/veltra");
    QTest::newRow("Linux, HOME set") << "/home/ann/.local/share/" + app << true << ""
                                     << "/home/ann/.local/share/" + app;
    // Qt built the location on "/" for want of a HOME.
    QTest::newRow("Linux, no HOME: the account's home")
        << "/.local/share/" + app << false << "/home/ann"
        << "/home/ann/.local/share/" + app;
    // Doubled and trailing slashes must be gone from the result.
    QTest::newRow("Linux, no HOME, an untidy account home")
        << "/.local/share/" + app << false << "/home//ann/"
        << "/home/ann/.local/share/" + app;
    QTest::newRow("no HOME, no account home") << "/.local/share/" + app << false << ""
                                              << "";
    // A home of "/" would lead back to /.local/share, the very location to be avoided, so no
    // folder is chosen.
    QTest::newRow("no HOME, the account's home is the root")
        << "/.local/share/" + app << false << "/"
        << "";
    QTest::newRow("no HOME, a relative account home")
        << "/.local/share/" + app << false << "home/ann"
        << "";
    // Qt takes the folder from the user's profile: no HOME is needed, none is set.
    QTest::newRow("Windows: the profile's application data")
        << "C:/Users/Ann/AppData/Roaming/" + app << true << ""
        << "C:/Users/Ann/AppData/Roaming/" + app;
    QTest::newRow("no location at all") << "" << true << ""
                                        << "";
}

// chooseFolder() gets all it depends on as arguments, so the Windows and Linux rows run on either
// system.
void tst_LogFile::folderChoice()
{
    QFETCH(QString, dataLocation);
    QFETCH(bool, userFoldersKnown);
    QFETCH(QString, accountHome);
    QFETCH(QString, expected);
    QCOMPARE(LogFile::chooseFolder(
                 dataLocation, userFoldersKnown, accountHome, QStringLiteral("Veltra/veltra")),
        expected);
}

void tst_LogFile::defaultPathWithoutHome()
{
    const QByteArray home = qgetenv("HOME");
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // qgetenv() returns an empty array both for an unset variable and for an empty one. The flags
    // keep the two apart, so that a variable that was unset is not put back as an empty one.
    const bool hadHome = qEnvironmentVariableIsSet("HOME");
    const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // Qt appends the organization and application names to the data location, which is where the
    // Veltra/veltra in the expected path comes from.
    QCoreApplication::setApplicationName(QStringLiteral("veltra"));
    QCoreApplication::setOrganizationName(QStringLiteral("Veltra"));
    qunsetenv("HOME");
    qunsetenv("XDG_DATA_HOME");
    // Everything that depends on the environment is read into locals while the variables are
    // unset. They are restored before the first check, since a failing check returns at once and
    // would leave later code without a HOME.
    const QString path = LogFile::defaultPath();
    const QString dataLocation = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString accountHome = processsetup::accountHome();
    const bool foldersKnown = processsetup::userFoldersKnown();
    if (hadHome)
        qputenv("HOME", home);
    if (hadDataHome)
        qputenv("XDG_DATA_HOME", dataHome);

    qInfo("without HOME the log file is %s", qPrintable(path));
    if (foldersKnown) {
        // Windows: the application data folder of the user's profile (%APPDATA%).
        QVERIFY(!dataLocation.isEmpty());
        QCOMPARE(path, dataLocation + QStringLiteral("/veltra.log"));
    } else if (accountHome.isEmpty() || QDir(accountHome).isRoot()) {
        // With no usable home the path is empty instead of pointing below the root.
        QVERIFY2(path.isEmpty(), qPrintable(path));
    } else {
        // The account's home may be written untidily, so it is cleaned before the comparison, as
        // in the rows of folderChoice_data().
        QCOMPARE(path,
            QDir::cleanPath(accountHome)
                + QStringLiteral("/.local/share/Veltra/veltra/veltra.log"));
    }
}

// No application object is created; the name setters used above are static and work without one.
QTEST_APPLESS_MAIN(tst_LogFile)
#include "tst_logfile.moc"
