// TVaComm: line settings as the device sees them, opening and its failures,
// exclusive use, port number and modem lines.
#include "PtyPair.h"
#include "SerialLine.h"
#include "SerialTestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

// The _data slot stores these enums in QVariant columns and QFETCH takes them out again by type,
// which needs them registered as metatypes.
Q_DECLARE_METATYPE(TVaBaudrate)
Q_DECLARE_METATYPE(TVaParity)
Q_DECLARE_METATYPE(TVaStopbits)

namespace {

// Compares what the tty behind fd carries with the settings given. The pty
// driver forces CS8 and clears PARENB itself, so of the parity only PARODD
// can be read back; everything else is checked as the component sets it.
void VerifyLine(int fd, TVaBaudrate rate, TVaParity parity, TVaStopbits stop) {
    // A failed check returns from this helper only; the calling test records the failure and
    // carries on with its next statement.
    serial::LineSettings s;
    QCOMPARE(serial::ReadSettings(fd, &s), 0);
    const int bps = BaudrateBps(rate);

    // The real rate; 14400 alone has no Bnnn constant.
    QCOMPARE(s.format.baud, bps);
    QCOMPARE(s.customSpeed, bps == 14400);
    QVERIFY(s.inputFollowsOutput);

    // Compares two yes/no answers, so sb2 needs exactly 2 here, while sb1 accepts whatever is not
    // 2.
    QCOMPARE(s.format.stopBits == 2, stop == TVaStopbits::sb2);
    // Even and none both expect PARODD clear and so look the same here; only odd stands apart.
    QCOMPARE(s.oddParity, parity == TVaParity::paOdd);
    QVERIFY(s.eightBits);
    QVERIFY(s.modemStatusIgnored);
    QVERIFY(s.receiverOn);
    QVERIFY(!s.hardwareFlow);
    QVERIFY(!s.softwareFlow);
    QVERIFY(!s.inputChecked);
    QVERIFY(!s.inputTranslated);
    QVERIFY(!s.lineEditing);
    QVERIFY(!s.outputProcessed);
    // With both zero, a read in non-canonical mode returns at once with what is there, even if
    // that is nothing.
    QCOMPARE(s.vmin, 0);
    QCOMPARE(s.vtime, 0);
}

// A failed query counts as not exclusive, so a true result proves both that the state could be
// read and that the flag is set.
bool Exclusive(int fd) {
    bool exclusive = false;
    return serial::ExclusiveState(fd, &exclusive) == 0 && exclusive;
}

// The error a second opener of path meets while the component holds it:
// without root the kernel refuses the open itself (the exclusive flag,
// EBUSY); root gets through and meets the advisory lock (EWOULDBLOCK).
int SecondOpenerError(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the tty from
    // becoming the test's controlling terminal.
    const int probe = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
        return errno;
    ::close(probe);
    // The lock is not tried here: a successful open is taken to mean the caller is past the
    // exclusive flag. The answer therefore holds only while the component has the device open.
    return EWOULDBLOCK;
}

}  // namespace

// Qt Test runs the slots in the order declared, and a slot ending in _data fills the table for its
// namesake, which then runs once per row. The class has no fields; each test builds its own
// component and pty, so nothing carries over.
class SerialLineTest : public QObject {
    Q_OBJECT

private slots:
    void defaults();
    void settingsApplied_data();
    void settingsApplied();
    void reprogramWhileOpen();
    void settingsWhileClosedWaitForOpen();
    void openFailures_data();
    void openFailures();
    void secondOpenerRefused();
    void operationsWhileOpen();
    void portNumberDrivesNaming();
    void defaultDeviceNames();
    void modemLinesOnPty();
};

// Other tests lean on these values: reprogramWhileOpen opens without setting anything and expects
// 2400 baud, no parity and one stop bit on the line.
void SerialLineTest::defaults() {
    TVaComm comm;
    QCOMPARE(comm.PortNum(), 1);
    QCOMPARE(comm.Baudrate(), TVaBaudrate::br2400);
    QCOMPARE(comm.Parity(), TVaParity::paNone);
    QCOMPARE(comm.Stopbits(), TVaStopbits::sb1);
    QCOMPARE(comm.Databits(), 8);
    QVERIFY(!comm.Active());
    QCOMPARE(comm.InQueCount(), 0);
    QCOMPARE(comm.DeviceName(), TVaComm::DefaultDeviceName(1));
}

// Together the rows pair none, odd and even parity with both one and two stop bits. 14400 comes
// twice because it takes the custom speed path.
void SerialLineTest::settingsApplied_data() {
    QTest::addColumn<TVaBaudrate>("rate");
    QTest::addColumn<TVaParity>("parity");
    QTest::addColumn<TVaStopbits>("stop");
    QTest::newRow("2400 N 1") << TVaBaudrate::br2400 << TVaParity::paNone << TVaStopbits::sb1;
    QTest::newRow("4800 O 2") << TVaBaudrate::br4800 << TVaParity::paOdd << TVaStopbits::sb2;
    QTest::newRow("9600 E 1") << TVaBaudrate::br9600 << TVaParity::paEven << TVaStopbits::sb1;
    QTest::newRow("14400 O 1") << TVaBaudrate::br14400 << TVaParity::paOdd << TVaStopbits::sb1;
    QTest::newRow("14400 E 2") << TVaBaudrate::br14400 << TVaParity::paEven << TVaStopbits::sb2;
    QTest::newRow("19200 N 2") << TVaBaudrate::br19200 << TVaParity::paNone << TVaStopbits::sb2;
    QTest::newRow("38400 E 2") << TVaBaudrate::br38400 << TVaParity::paEven << TVaStopbits::sb2;
    QTest::newRow("57600 O 1") << TVaBaudrate::br57600 << TVaParity::paOdd << TVaStopbits::sb1;
    QTest::newRow("115200 N 1") << TVaBaudrate::br115200 << TVaParity::paNone << TVaStopbits::sb1;
}

void SerialLineTest::settingsApplied() {
    QFETCH(TVaBaudrate, rate);
    QFETCH(TVaParity, parity);
    QFETCH(TVaStopbits, stop);

    PtyPair pty;
    QVERIFY(Cook(pty.slave));
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    comm.SetBaudrate(rate);
    comm.SetParity(parity);
    comm.SetStopbits(stop);
    comm.Open();
    QVERIFY(comm.Active());
    // Line settings belong to the tty and not to a descriptor, so the test's own slave descriptor
    // shows what the component set through its own.
    VerifyLine(pty.slave, rate, parity, stop);
}

// Changes one setting at a time and checks the whole line after nearly every step, so a setter
// that fell back to defaults for the rest would show: after SetStopbits(sb2) the rate must still
// be 14400.
void SerialLineTest::reprogramWhileOpen() {
    PtyPair pty;
    QVERIFY(Cook(pty.slave));
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    comm.Open();
    VerifyLine(pty.slave, TVaBaudrate::br2400, TVaParity::paNone, TVaStopbits::sb1);

    // Each change reaches the line at once and keeps the others.
    comm.SetBaudrate(TVaBaudrate::br14400);
    VerifyLine(pty.slave, TVaBaudrate::br14400, TVaParity::paNone, TVaStopbits::sb1);
    comm.SetStopbits(TVaStopbits::sb2);
    VerifyLine(pty.slave, TVaBaudrate::br14400, TVaParity::paNone, TVaStopbits::sb2);
    comm.SetParity(TVaParity::paOdd);
    VerifyLine(pty.slave, TVaBaudrate::br14400, TVaParity::paOdd, TVaStopbits::sb2);
    // Going from 14400 to a rate with a constant also has to take the line out of custom speed;
    // VerifyLine expects customSpeed false again.
    comm.SetBaudrate(TVaBaudrate::br19200);
    VerifyLine(pty.slave, TVaBaudrate::br19200, TVaParity::paOdd, TVaStopbits::sb2);
    comm.SetParity(TVaParity::paEven);
    comm.SetStopbits(TVaStopbits::sb1);
    VerifyLine(pty.slave, TVaBaudrate::br19200, TVaParity::paEven, TVaStopbits::sb1);

    QCOMPARE(comm.Baudrate(), TVaBaudrate::br19200);
    QCOMPARE(comm.Parity(), TVaParity::paEven);
    QCOMPARE(comm.Stopbits(), TVaStopbits::sb1);
}

void SerialLineTest::settingsWhileClosedWaitForOpen() {
    PtyPair pty;  // holds the slave, so its settings outlive our close
    QVERIFY(Cook(pty.slave));
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    // Opening and closing once puts the defaults on the tty, a known state that the check after
    // the setters can compare with.
    comm.Open();
    comm.Close();

    comm.SetBaudrate(TVaBaudrate::br9600);
    comm.SetParity(TVaParity::paOdd);
    comm.SetStopbits(TVaStopbits::sb2);
    // Still the old values: setters on a closed port only store, and the next Open carries all
    // three to the line together.
    VerifyLine(pty.slave, TVaBaudrate::br2400, TVaParity::paNone, TVaStopbits::sb1);

    comm.Open();
    VerifyLine(pty.slave, TVaBaudrate::br9600, TVaParity::paOdd, TVaStopbits::sb2);
}

// A missing device has a wording of its own without a number. The others carry the Linux errno and
// its English text: 21 is EISDIR, 25 is ENOTTY.
void SerialLineTest::openFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");  // %1 = device path
    QTest::newRow("missing") << "missing" << "Specified device not found (%1).";
    QTest::newRow("directory") << "directory"
                               << "Can't open specified device %1 (Error 21, Is a directory)";
    QTest::newRow("not a tty") << "file"
                               << "Can't open specified device %1 (Error 25, Inappropriate ioctl for device)";
}

void SerialLineTest::openFailures() {
    QFETCH(QString, kind);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // This name is never created in the fresh directory, so it serves the "missing" row as it
    // stands.
    QString path = dir.filePath(QStringLiteral("ttyGONE0"));
    if (kind == QLatin1String("directory")) {
        path = dir.path();
    } else if (kind == QLatin1String("file")) {
        path = dir.filePath(QStringLiteral("plain"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    TVaComm comm;
    comm.SetDeviceNaming([path](int) { return path; });
    // Counted after the directory and file are set up, so only Open can change it. The plain file
    // matters most: it can be opened and fails only as a terminal, so its descriptor has to be
    // closed again.
    const int fdsBefore = OpenFdCount();
    QCOMPARE(RaisedMessage([&] { comm.Open(); }), expected.arg(path));
    QVERIFY(!comm.Active());
    QCOMPARE(OpenFdCount(), fdsBefore);  // nothing left open
    // After a failed open the port acts as closed: the write takes 0 bytes.
    QCOMPARE(comm.WriteBuf(reinterpret_cast<const std::uint8_t*>("x"), 1), 0);
}

void SerialLineTest::secondOpenerRefused() {
    PtyPair pty;
    TVaComm first;
    TVaComm second;
    first.SetDeviceNaming(NameIs(pty.slavePath));
    second.SetDeviceNaming(NameIs(pty.slavePath));
    first.Open();

    // Which error comes depends on the user running the test, so it is measured first and the
    // expected message is built from it.
    const int err = SecondOpenerError(pty.slavePath);
    if (::geteuid() != 0)
        QCOMPARE(err, EBUSY);
    QVERIFY(err == EBUSY || err == EWOULDBLOCK);
    const QString text = err == EBUSY ? QStringLiteral("Device or resource busy")
                                      : QStringLiteral("Resource temporarily unavailable");
    const int fdsBefore = OpenFdCount();
    QCOMPARE(RaisedMessage([&] { second.Open(); }),
             QStringLiteral("Can't open specified device %1 (Error %2, %3)")
                 .arg(QString::fromStdString(pty.slavePath))
                 .arg(err)
                 .arg(text));
    QVERIFY(!second.Active());
    QVERIFY(first.Active());
    QCOMPARE(OpenFdCount(), fdsBefore);
    // The refused opener left the owner's claim on the tty alone.
    QVERIFY(Exclusive(pty.slave));

    // The claim ends with the first owner's close.
    first.Close();
    // The test's slave descriptor keeps the tty alive past the close, so the flag would stay set
    // unless the component cleared it.
    QVERIFY(!Exclusive(pty.slave));
    QCOMPARE(RaisedMessage([&] { second.Open(); }), QStringLiteral("<no error>"));
    QVERIFY(second.Active());
    // Roles are now swapped: second holds the device. Only the start of the message is compared,
    // since the error depends on the user.
    QVERIFY(RaisedMessage([&] { first.Open(); }).startsWith(QStringLiteral("Can't open specified device ")));
}

void SerialLineTest::operationsWhileOpen() {
    const QString busy = QStringLiteral("Can't perform this operation while port is open");
    PtyPair pty;
    TVaComm comm;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    comm.Open();

    QCOMPARE(RaisedMessage([&] { comm.Open(); }), busy);
    QVERIFY(comm.Active());  // the first open stands
    QCOMPARE(RaisedMessage([&] { comm.SetPortNum(2); }), busy);
    // The refused change must leave the old number in place.
    QCOMPARE(comm.PortNum(), 1);

    comm.Close();
    QCOMPARE(RaisedMessage([&] { comm.SetPortNum(2); }), QStringLiteral("<no error>"));
    QCOMPARE(comm.PortNum(), 2);
    comm.Close();  // closing a closed port does nothing
    QVERIFY(!comm.Active());
}

void SerialLineTest::portNumberDrivesNaming() {
    PtyPair pty;
    QList<int> asked;
    TVaComm comm;
    // The callback holds references to asked and pty. Both are declared before comm, so they
    // outlive it.
    comm.SetDeviceNaming([&](int port) {
        asked.append(port);
        return port == 3 ? QString::fromStdString(pty.slavePath) : QStringLiteral("/nonexistent/tty");
    });
    comm.SetPortNum(3);
    QCOMPARE(comm.DeviceName(), QString::fromStdString(pty.slavePath));
    comm.Open();
    QVERIFY(comm.Active());
    QVERIFY(asked.contains(3));
    // The component starts at port 1, so this shows that installing the callback does not ask for
    // a name right away; it is asked only once port 3 is set.
    QVERIFY(!asked.contains(1));
    comm.Close();

    // An empty callback brings back the default names, for the current port 3 and not for port 1.
    comm.SetDeviceNaming(nullptr);
    QCOMPARE(comm.DeviceName(), TVaComm::DefaultDeviceName(3));
    // 9 and 0 lie just outside the range 1 to 8, and a rejected number leaves port 3 set.
    QCOMPARE(RaisedMessage([&] { comm.SetPortNum(9); }), QStringLiteral("Invalid port number (9)"));
    QCOMPARE(RaisedMessage([&] { comm.SetPortNum(0); }), QStringLiteral("Invalid port number (0)"));
    QCOMPARE(comm.PortNum(), 3);
}

// The answer depends on the devices present on the machine, so the expected name is worked out the
// same way. Later stems overwrite earlier ones: port 3 gives /dev/ttyUSB2 if that exists, else
// /dev/ttyACM2, else /dev/ttyS2, which is used without checking that it exists.
void SerialLineTest::defaultDeviceNames() {
    for (int port = 1; port <= 8; ++port) {
        const QString n = QString::number(port - 1);
        QString expected = QStringLiteral("/dev/ttyS") + n;
        for (const QString& stem : {QStringLiteral("/dev/ttyACM"), QStringLiteral("/dev/ttyUSB")})
            if (QFileInfo::exists(stem + n))
                expected = stem + n;
        QCOMPARE(TVaComm::DefaultDeviceName(port), expected);
    }
}

void SerialLineTest::modemLinesOnPty() {
    TVaComm comm;
    // Closed: nothing happens.
    QCOMPARE(RaisedMessage([&] { comm.SetDTR(true); comm.SetRTS(true); }), QStringLiteral("<no error>"));

    // A pty has no modem lines; raising and lowering them is not an error.
    PtyPair pty;
    comm.SetDeviceNaming(NameIs(pty.slavePath));
    comm.Open();
    QCOMPARE(RaisedMessage([&] {
                 comm.SetDTR(true);
                 comm.SetRTS(true);
                 comm.SetDTR(false);
                 comm.SetRTS(false);
             }),
             QStringLiteral("<no error>"));
    QVERIFY(comm.Active());

    // And the line still carries bytes afterwards.
    const std::uint8_t ping[] = {0x01, 0x03, 0x00};
    // The trailing zero byte must count as data like the others, so all 3 are accepted and read at
    // the far end.
    QCOMPARE(comm.WriteBuf(ping, 3), 3);
    QCOMPARE(pty.Read(3, 2000), std::vector<std::uint8_t>(ping, ping + 3));
}

// Supplies main. As the Q_OBJECT class is defined in a .cpp, its moc output has to be included
// after it, or the meta-object code would be missing at link time.
QTEST_MAIN(SerialLineTest)
#include "VaCommLineTest.moc"
