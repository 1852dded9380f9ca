/*
 * Feeds Windows device id strings to hardwareid::parse() and hardwareid::firstOf() and compares
 * the USB vendor and product ids they report. parse_data() supplies rows of an id string with the
 * two numbers expected from it, and Qt Test runs parse() once for each row. firstOf() has no rows:
 * it checks which entry of a list decides the result. Presence flags and values are compared
 * separately, so an absent id is told apart from an id of zero.
 */
#include "hardwareid.h"

#include <QtTest>

// The USB ids in Windows device ids, as the drivers write them for the receiver and for other
// devices found among the serial ports.
class tst_HardwareId : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void firstOf();
};

namespace {

// Lies outside the 16-bit range of a USB id, so it cannot be mistaken for an expected value; the
// columns are int rather than quint16 to hold it.
constexpr int None = -1;

} // namespace

void tst_HardwareId::parse_data()
{
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<int>("vendor"); // None: no vendor id
    QTest::addColumn<int>("product");

    QTest::newRow("FTDI driver's instance id, UART receiver")
        << QStringLiteral("FTDIBUS\\VID_0403+PID_77AA+FT9XQ2LBA\\0000") << 0x0403 << 0x77AA;
    QTest::newRow("FTDI driver's hardware id, other receiver")
        << QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_77A9") << 0x0403 << 0x77A9;
    QTest::newRow("generic USB serial driver, with revision")
        << QStringLiteral("USB\\VID_0403&PID_77AA&REV_0600") << 0x0403 << 0x77AA;
    QTest::newRow("generic USB serial driver, one function of a composite device")
        << QStringLiteral("USB\\VID_0403&PID_77AA&MI_00\\7&2B5F1E3C&0&0000") << 0x0403 << 0x77AA;
    QTest::newRow("lower case") << QStringLiteral("usb\\vid_0403&pid_77aa") << 0x0403 << 0x77AA;
    QTest::newRow("another vendor's adapter")
        << QStringLiteral("USB\\VID_067B&PID_2303&REV_0300") << 0x067B << 0x2303;
    // The first vendor id wins: 1234 stands in the serial number's place and must not replace
    // 0403.
    QTest::newRow("a serial number after the ids that looks like one")
        << QStringLiteral("FTDIBUS\\VID_0403+PID_77AA+VID_1234\\0000") << 0x0403 << 0x77AA;
    QTest::newRow("built-in port, no USB ids")
        << QStringLiteral("ACPI\\PNP0501\\1") << None << None;
    QTest::newRow("Bluetooth serial link: its VID& form is no USB id") << QStringLiteral(
        "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001005D_PID&223B"
        "\\8&1A2B3C4D&0&000000000000_00000000") << None << None;
    QTest::newRow("empty") << QString() << None << None;
    // The two ids are found independently, so either may be present without the other.
    QTest::newRow("cut short after the vendor id")
        << QStringLiteral("USB\\VID_0403") << 0x0403 << None;
    QTest::newRow("cut short inside the product id")
        << QStringLiteral("USB\\VID_0403&PID_77") << 0x0403 << None;
    // The run of digits must end after four: 04031 is refused whole, not read as 0403, and the
    // product id behind it still counts.
    QTest::newRow("five digits are no id")
        << QStringLiteral("USB\\VID_04031&PID_77AA") << None << 0x77AA;
    QTest::newRow("a letter that is no hex digit")
        << QStringLiteral("USB\\VID_04G3&PID_77AA") << None << 0x77AA;
    // QString's number conversions accept a leading sign or blank, so a successful conversion
    // alone would not prove four hex digits.
    QTest::newRow("a sign or a space is no digit")
        << QStringLiteral("USB\\VID_+403&PID_ 7AA") << None << None;
    QTest::newRow("inside a longer word")
        << QStringLiteral("ROOT\\XVID_0403&SPID_77AA") << None << None;
    // A rejected match must not end the search: XVID_1111 is passed over and 0403 is found behind
    // it.
    QTest::newRow("a later free-standing id after one inside a word")
        << QStringLiteral("ROOT\\XVID_1111&VID_0403&PID_77AA") << 0x0403 << 0x77AA;
}

void tst_HardwareId::parse()
{
    QFETCH(QString, deviceId);
    QFETCH(int, vendor);
    QFETCH(int, product);

    const hardwareid::UsbIds ids = hardwareid::parse(deviceId);
    QCOMPARE(ids.hasVendorIdentifier, vendor != None);
    QCOMPARE(ids.hasProductIdentifier, product != None);
    // The number is compared only where one is expected; what the field holds for an absent id is
    // left open.
    if (vendor != None)
        QCOMPARE(int(ids.vendorIdentifier), vendor);
    if (product != None)
        QCOMPARE(int(ids.productIdentifier), product);
}

void tst_HardwareId::firstOf()
{
    // A device's instance id first, then its hardware ids: the first that names a vendor
    // decides, even where a later one names another.
    const hardwareid::UsbIds ids = hardwareid::firstOf(
        { QStringLiteral("ACPI\\PNP0501\\1"), QStringLiteral("FTDIBUS\\COMPORT&VID_0403&PID_77A9"),
            QStringLiteral("USB\\VID_0403&PID_77AA") });
    QVERIFY(ids.hasVendorIdentifier);
    // 77A9 comes from the second entry; 77AA would mean that the third had been used.
    QCOMPARE(ids.productIdentifier, quint16(0x77A9));
    QVERIFY(!hardwareid::firstOf({ QStringLiteral("ACPI\\PNP0501\\1") }).hasVendorIdentifier);
    QVERIFY(!hardwareid::firstOf({}).hasVendorIdentifier);
}

QTEST_GUILESS_MAIN(tst_HardwareId)
#include "tst_hardwareid.moc"
