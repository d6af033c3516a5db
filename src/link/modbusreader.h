#pragma once
// Reads a master's Modbus requests off its connection one frame at a time, by the frame's own
// length: requests a master pipelines stay buffered for the next read, a request split across
// TCP segments is assembled within a deadline. Holds at most two frames' bytes, so a master
// that sends thousands of requests at once is read one frame at a time.

#include <array>

#include <QByteArray>

#include "link/modbusframe.h"

namespace platform {
class TcpConnection;
}

class ModbusRequestReader {
  public:
    enum class Framing { Tcp, Rtu };
    enum class Result {
        Frame,       // a whole request, in frame
        Nothing,     // no request began in time, or the wait was woken
        Malformed,   // bytes that are no request by their own header, or a bad RTU CRC
        Incomplete,  // a request began but did not end in time
    };

    explicit ModbusRequestReader(Framing framing) : framing_(framing) {}

    // Waits up to waitMs (0 = no limit) for a request to begin - a wake ends the wait - and
    // then up to assembleMs (0 = no limit) for the rest of it. Throws ConnectionClosed when
    // the master has closed.
    Result read(platform::TcpConnection& conn, int waitMs, int assembleMs, QByteArray& frame);
    // Drops what is buffered and what the socket holds now: after a malformed RTU frame the
    // next request starts after the line was quiet, as on a serial line.
    void discard(platform::TcpConnection& conn);

  private:
    FrameSpan scan() const;
    // Receives what the socket holds into the buffer; false when nothing came.
    bool fill(platform::TcpConnection& conn);

    Framing framing_;
    std::array<char, 2 * kMaxModbusFrame> buf_{};
    qsizetype size_ = 0;
};
