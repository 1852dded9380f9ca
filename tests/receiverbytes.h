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

} // namespace receiverbytes
