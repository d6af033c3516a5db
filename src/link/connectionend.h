#pragma once
// The exception that ends a gateway connection: the handler's loop unwinds, the connection
// closes and what() is the reason the log shows.

#include <stdexcept>

class ConnectionEnd : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A frame check failed (gateway head, Modbus TCP length, handshake answer).
class FrameError : public ConnectionEnd {
  public:
    using ConnectionEnd::ConnectionEnd;
};
