/*
 * Collects who runs the program and what the device node allows, from the user and group databases
 * and stat(). accessFacts gathers the group ids first, since the device's group is later looked up
 * in that same list. An id without a database entry is shown as its number. latencyRemedy only
 * composes text.
 */
#include "diagnosisplatform.h"

#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diagnosisplatform {

namespace {

    QString groupName(gid_t gid)
    {
        const group *entry = ::getgrgid(gid);
        return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
    }

    QString modeText(mode_t mode)
    {
        QString text = S_ISCHR(mode) ? QStringLiteral("c") : QStringLiteral("-");
        const char letters[] = "rwxrwxrwx";
        // Goes from bit 8, the owner's read permission, down to bit 0, execute for others: a
        // character device with mode 0660 gives "crw-rw----".
        for (int i = 0; i < 9; ++i)
            text += (mode & (mode_t(1) << (8 - i))) ? QLatin1Char(letters[i]) : QLatin1Char('-');
        return text;
    }

} // namespace

diagnosis::AccessFacts accessFacts(const QString &location)
{
    diagnosis::AccessFacts facts;
    facts.known = true;
    // The name is copied out at once, because the getpwuid() call for the owner below may
    // overwrite this entry.
    const passwd *user = ::getpwuid(::geteuid());
    facts.user = user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid());
    const int count = ::getgroups(0, nullptr);
    QVector<gid_t> groups(qMax(count, 0));
    if (count > 0 && ::getgroups(count, groups.data()) == count) {
        for (const gid_t gid : groups)
            facts.groups.append(groupName(gid));
    }
    // POSIX leaves open whether getgroups() lists the effective group, so it is added when absent.
    const gid_t primary = ::getegid();
    if (!groups.contains(primary)) {
        groups.prepend(primary);
        facts.groups.prepend(groupName(primary));
    }

    // Symbolic links are followed to the node itself. The result is empty when nothing exists
    // there; stat() on the location then fails too, and mode, owner and group stay unset.
    const QString canonical = QFileInfo(location).canonicalFilePath();
    facts.device = canonical.isEmpty() ? location : canonical;
    struct stat info;
    if (::stat(QFile::encodeName(facts.device).constData(), &info) == 0) {
        facts.mode = modeText(info.st_mode);
        const passwd *owner = ::getpwuid(info.st_uid);
        facts.owner = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(info.st_uid);
        facts.group = groupName(info.st_gid);
        facts.inDeviceGroup = groups.contains(info.st_gid);
    }
    return facts;
}

QString latencyRemedy(const latencytimer::Reading &reading)
{
    QString text = QStringLiteral(
        "Install the veltra package, whose udev rule sets the timer to 1 ms, then unplug the\n"
        "receiver and plug it in again (docs/receiver-on-linux.md).\n");
    if (reading.ms)
        text += QStringLiteral("For now: echo 1 | sudo tee %1\n").arg(reading.source);
    return text;
}

} // namespace diagnosisplatform
