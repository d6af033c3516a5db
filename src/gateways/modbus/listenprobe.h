#pragma once
// Whether the gateway's servers could listen on an address now.

#include <QString>

// Binds ip:port the way the servers bind and lets it go again: an empty text when the port is
// free, else the reason it cannot be bound.
QString ListenProbe(const QString& ip, int port);
