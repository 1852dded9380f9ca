#pragma once

#include <QByteArray>

// A symbolic link to the slave, so a host can be pointed at a fixed device path.
class SlaveLink
{
public:
    SlaveLink() = default;
    ~SlaveLink();
    SlaveLink(const SlaveLink &) = delete;
    SlaveLink &operator=(const SlaveLink &) = delete;

    // Makes linkPath point to target, replacing a link already there but never any other
    // kind of file. On failure returns false and leaves the reason in errorText().
    bool create(const QByteArray &linkPath, const QByteArray &target);

    // Removes the link, unless someone has meanwhile pointed it elsewhere.
    void remove();

    const QByteArray &errorText() const { return m_error; }

private:
    QByteArray m_linkPath;
    QByteArray m_target;
    QByteArray m_error;
};
