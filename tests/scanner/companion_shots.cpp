// companion_shots OUTDIR: shows the scanner window with a few devices, the Telnet console
// connected to a test server, its connecting dialog and its start error, and writes each as
// a PNG file, so that the layout can be looked at as an operator sees it. Run it inside a
// private network namespace: the scanner window searches when it is shown.

#include <QApplication>
#include <QMessageBox>
#include <QTreeWidget>

#include "support/shots.h"
#include "../console/telnettestserver.h"
#include "console/telnetwindow.h"
#include "scanner/devicescanner.h"
#include "support/qtwait.h"
#include "ui/scanner/scannerwindow.h"

namespace {

QByteArray device(const QString& name, uint8_t last, int mode, int ports, const char* fw) {
    ScannerDatagram i;
    i.msgType = MmtReply;
    const QByteArray n = platform::AnsiEncode(name);
    std::copy_n(n.constData(), std::min<qsizetype>(n.size(), 12), i.netHostname.begin());
    i.netMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last};
    i.netIpAddr = {192, 168, 1, last};
    i.netIpMask = {255, 255, 255, 0};
    i.workmodel = mode;
    i.portnum = ports;
    std::copy_n(fw, std::strlen(fw), i.firmware.begin());
    return MusterToBytes(i);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = shots::begin(argc, argv, "companion_shots");
    if (out.isEmpty()) return 2;

    ScannerWindow scanner;
    scanner.initialize();
    scanner.setEnMuster(true);
    scanner.show();
    const QByteArray devices[] = {device(QStringLiteral("设备一号"), 10, 1, 2, "V2.13 build 7"),
                                  device(QStringLiteral("ServerID"), 252, 2, 4, "V3.01"),
                                  device(QStringLiteral("泵房网关"), 31, 3, 1, "V1.8 2021-06-30"),
                                  device(QStringLiteral("LAB-7"), 77, 9, 8, "")};
    for (const QByteArray& d : devices) {
        DeviceScannerReplyEvent e(d);
        QApplication::sendEvent(&scanner, &e);
    }
    scanner.deviceList()->topLevelItem(1)->setSelected(true);
    shots::save(scanner, out + QStringLiteral("/muster.png"));

    TelnetTestServer server;
    TelnetWindow console;
    console.show();
    shots::save(console, out + QStringLiteral("/telnet-idle.png"));
    console.connectTo(QStringLiteral("127.0.0.1"), server.port(), true);
    WaitFor([&] { return console.isConnected(); });
    server.send(
        "\r\nWelcome to the serial device server\r\n\r\nlogin: admin\r\npassword: \r\n"
        "\xC9\xE8\xB1\xB8> show net\r\nIP 192.168.1.10  MASK 255.255.255.0\r\n> ");
    WaitFor([&] { return console.memo()->toPlainText().endsWith(QStringLiteral("> ")); });
    shots::save(console, out + QStringLiteral("/telnet.png"));

    TelnetConnectingDialog dialog;
    dialog.setTarget(QStringLiteral("192.168.1.10"), QStringLiteral("23"));
    dialog.show();
    shots::save(dialog, out + QStringLiteral("/connecting.png"));

    TelnetWindow starting;
    starting.show();
    starting.connectAtStart(QStringLiteral("192.168.1.10"), QStringLiteral("abc"));
    if (auto* box = starting.findChild<QMessageBox*>(QStringLiteral("starterror")))
        shots::save(*box, out + QStringLiteral("/starterror.png"));
    return 0;
}
