#pragma once

#include <QString>

#include <memory>

// The claim to be the one bridge of this user session, held for as long as the object lives and
// given up by the system when the process ends however it ends (no stale claim after a crash):
// on Unix a lock held on a file in the user's runtime folder, on Windows a named mutex in the
// session's namespace.
class SingleInstance
{
public:
    enum class Outcome {
        Claimed, // this process is the one bridge
        AlreadyRunning, // another bridge of this user session holds the claim
        Unavailable, // the system offers no place for the claim; errorString() says why
    };

    SingleInstance();
    ~SingleInstance();

    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Tries once, without waiting. Claimed only once per object.
    Outcome claim();
    // Where the claim is held: the lock file's path, or the mutex's name.
    QString location() const;
    // For AlreadyRunning, the holder's process id where the system tells (0 otherwise).
    qint64 holderPid() const;
    QString errorString() const;

    // The folder for the lock file on Unix: the runtime folder the session gives
    // (XDG_RUNTIME_DIR) when it names one that is usable, else a folder of this user's own in
    // the temporary folder, named after the user id.
    static QString lockFolder(const QString &runtimeDirectory, bool runtimeDirectoryUsable,
        const QString &tempDirectory, uint userId);

    struct Holder;

private:
    std::unique_ptr<Holder> holder;
    QString lockLocation;
    qint64 otherPid = 0;
    QString error;
};
