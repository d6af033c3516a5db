// parlino: the Telnet console. Usage: parlino [HOST PORT]
// With a host and a port it connects at once; otherwise it waits for the operator.

#include <QApplication>

#include "console/telnetterm.h"
#include "console/telnetwindow.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    TelnetWindow w;
    w.show();
    QString host, port;
    if (TelnetStartArgs(app.arguments(), host, port)) w.connectAtStart(host, port);
    return app.exec();
}
