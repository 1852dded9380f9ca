/*
 * Reads USB ids out of device id strings by plain text search. parse runs findField once for each
 * tag, independently, so either id can be found without the other and in any order. firstOf tries
 * the strings in list order and stops at the first with a vendor id.
 */
#include "hardwareid.h"

namespace hardwareid {

namespace {

    constexpr int DigitCount = 4;

    // Letters and digits continue a field; anything else (\ & + _ #, the ends) bounds it.
    bool isSeparator(const QString &text, int at)
    {
        return at < 0 || at >= text.size() || !text.at(at).isLetterOrNumber();
    }

    bool isHexDigit(QChar c)
    {
        // toLatin1() gives 0 for a character outside Latin-1, so digits of other scripts are
        // refused.
        const char latin = c.toLatin1();
        return (latin >= '0' && latin <= '9') || (latin >= 'a' && latin <= 'f')
            || (latin >= 'A' && latin <= 'F');
    }

    // The four hex digits after the first free-standing tag ("VID_", "PID_") in text.
    bool findField(const QString &text, QLatin1String tag, quint16 &value)
    {
        for (int at = text.indexOf(tag, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(tag, at + 1, Qt::CaseInsensitive)) {
            // In USB\VID_0403&PID_77AA the vendor tag is at 4, its digits start at 8 and end is
            // 12, where the & bounds them: the value is 0x0403.
            const int digits = at + tag.size();
            const int end = digits + DigitCount;
            // The length is tested first, which keeps the digit loop below inside the text. A
            // rejected tag does not end the search; a later one may still fit.
            if (end > text.size() || !isSeparator(text, at - 1) || !isSeparator(text, end))
                continue;
            bool hex = true;
            for (int i = digits; i < end; ++i)
                hex = hex && isHexDigit(text.at(i));
            if (!hex)
                continue;
            value = quint16(text.mid(digits, DigitCount).toUInt(nullptr, 16));
            return true;
        }
        return false;
    }

} // namespace

UsbIds parse(const QString &deviceId)
{
    UsbIds ids;
    ids.hasVendorIdentifier = findField(deviceId, QLatin1String("VID_"), ids.vendorIdentifier);
    ids.hasProductIdentifier = findField(deviceId, QLatin1String("PID_"), ids.productIdentifier);
    return ids;
}

UsbIds firstOf(const QStringList &deviceIds)
{
    for (const QString &id : deviceIds) {
        const UsbIds ids = parse(id);
        // A string with only a product id is passed over, and ids from two strings are never
        // combined.
        if (ids.hasVendorIdentifier)
            return ids;
    }
    return {};
}

} // namespace hardwareid
