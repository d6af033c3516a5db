/*
 * Buffers a master's bytes in a fixed array that holds two maximal frames, and cuts whole requests
 * off its front with the span function of the chosen framing. read first waits for a request to
 * begin, then keeps receiving until the span is complete or bad, or the assemble deadline passes.
 * Bytes left over stay in the buffer for the next call.
 */
#include "link/modbusreader.h"

#include <cstring>

#include "platform/net/tcpconnection.h"

FrameSpan ModbusRequestReader::scan() const {
    const QByteArrayView bytes(buf_.data(), size_);
    return framing_ == Framing::Tcp ? MbapRequestSpan(bytes) : RtuRequestSpan(bytes);
}

bool ModbusRequestReader::fill(platform::TcpConnection& conn) {
    // Receives only into the free tail of the buffer, so buf_ is never overrun.
    const qsizetype n = conn.receiveSome(buf_.data() + size_, qsizetype(buf_.size()) - size_);
    size_ += n;
    return n > 0;
}

ModbusRequestReader::Result ModbusRequestReader::read(platform::TcpConnection& conn, int waitMs,
                                                      int assembleMs, QByteArray& frame) {
    // Bytes left over from an earlier call skip the wait for a request to begin.
    if (size_ == 0) {
        if (conn.wait(waitMs) != platform::WaitResult::Readable) return Result::Nothing;
        // Readable with nothing to take is the master's close, which receiveSome reports.
        if (!fill(conn)) return Result::Nothing;
    }
    // The deadline starts once bytes are present, so assembleMs limits only the rest of the frame.
    const platform::Deadline deadline = platform::DeadlineIn(assembleMs);
    for (;;) {
        const FrameSpan span = scan();
        if (span.status == FrameSpan::Status::Bad) return Result::Malformed;
        if (span.status == FrameSpan::Status::Complete) {
            frame = QByteArray(buf_.data(), span.length);
            size_ -= span.length;
            // Moves the bytes that remain, such as a pipelined request, to the front of the
            // buffer.
            std::memmove(buf_.data(), buf_.data() + span.length, size_t(size_));
            return Result::Frame;
        }
        // A frame is never longer than half the buffer, so an incomplete one always has room.
        if (!conn.waitForData(deadline)) return Result::Incomplete;
        fill(conn);
    }
}

void ModbusRequestReader::discard(platform::TcpConnection& conn) {
    size_ = 0;
    conn.discardInput();
}
