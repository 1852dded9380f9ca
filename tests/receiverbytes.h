#pragma once

#include "receiverprotocol.h"

#include <QByteArray>

namespace receiverbytes {

// A 42-byte serial-number reply as the receiver sends it: the marker, two bytes, then the
// 14-character text field whose last six characters are the serial number.
inline QByteArray serialReply(
    const QByteArray &text14 = "VELTRA-S123456", const QByteArray &marker = "F4")
{
    QByteArray reply(receiver::SerialReplySize, '-');
    reply.replace(0, 2, marker);
    reply.replace(4, 14, text14);
    return reply;
}

// A frame with its start and end markers, every other byte n: frames told apart by number.
inline QByteArray markedFrame(int n)
{
    QByteArray f(receiver::FrameSize, char(n));
    f[0] = 'V';
    f[1] = 'E';
    f[40] = 'Z';
    f[41] = 'Z';
    return f;
}

} // namespace receiverbytes
