/*
 * Tests a listen address with a throwaway server and returns its error text.
 */
#include "gateways/modbus/listenprobe.h"

#include "platform/net/tcpserver.h"

QString ListenProbe(const QString& ip, int port) {
    platform::TcpServer probe;
    QString error = probe.listen(ip, port);
    probe.stop();
    return error;
}
