/*
 * Serves Modbus masters that connect over TCP. Each connection gets an item that holds its
 * authentication state, its no-data count and the reads it added to the poll list. Every OnExecute
 * pass may first run an authentication step, then reads one request and does one of three things:
 * answers it from the slave cache, forwards a write, or adds an unknown read to the poll list. The
 * base class holds this flow. TServer_Master (MBAP frames that echo the transaction identifier)
 * and TServer_Master_RTU (CRC frames) supply the reading, framing and read-failure handling.
 */
#include "gateways/modbus/svr_mastercv2.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <QtGlobal>

#include "link/iotframe.h"
#include "link/modbuspdu.h"
#include "platform/net/tcpconnection.h"

namespace {
// Every refusal below leaves the connection callback through this exception instead of returning a
// status.
[[noreturn]] void fail(const char* text) {
    throw std::runtime_error(text);
}
}  // namespace

TServer_MasterBase::~TServer_MasterBase() = default;

void TServer_MasterBase::initself() {
    TcpServerBase::initself();
}

bool TServer_MasterBase::StartMasterServer(const TOrvane_Info& cfg) {
    // The old listener goes first, so a second call with a new configuration replaces it.
    // OnConnect and OnExecute read the copied cfg from then on.
    DeactivateServer();
    GOrvane_Info = cfg;
    GTCPIPServer_WorkInfo.ListIP = cfg.MasterListIP;
    GTCPIPServer_WorkInfo.ListPort = listenPort(cfg);
    ActivateServer(cfg.MasterListIP, listenPort(cfg));
    serving_ = true;
    return true;
}

bool TServer_MasterBase::StopService() {
    // Cleared before the base stops, so OnExecute passes refuse at once without taking the
    // server's lock.
    serving_ = false;
    return TcpServerBase::StopService();
}

void TServer_MasterBase::freeself() {
    serving_ = false;
    DeactivateServer();
}

void TServer_MasterBase::OnConnect(platform::TcpConnection& conn) {
    if (!TCPServer().isActive()) fail("disconnect");
    // The item carries the authentication mode before the pool marks the connection online.
    auto item = std::make_unique<TThmasteritem>();
    item->setauthmode(GOrvane_Info.MasterAuth);
    conn.setItem(std::move(item));
    // The row is written by the registry writer: the master is served meanwhile.
    MasterDevPool->setItemOnline(conn);
}

void TServer_MasterBase::OnDisconnect(platform::TcpConnection& conn) {
    MasterDevPool->SetItemOffline(conn);
}

void TServer_MasterBase::OnExecute(platform::TcpConnection& conn) {
    // Checked before every request, so without the listening component's lock; stopping
    // the component closes the connections anyway.
    if (!serving_.load(std::memory_order_relaxed)) fail("disconnect");
    if (!conn.isOpen()) fail("TCP/IP error");
    auto* item = conn.itemAs<TThmasteritem>();
    if (!item) fail("Master itemdata error");
    // Authentication runs only while Authstate is 1 or 3. A step that returns nonzero ends the
    // pass without serving a request. One that returns 0 goes on to read a request in the same
    // pass.
    if (GOrvane_Info.MasterAuth == 1 && (item->Authstate == 1 || item->Authstate == 3)) {
        if (authStep(conn, *item) != 0) return;
    }
    // kNothing means no request came. A positive r is the frame length of an answered request.
    // Other codes, such as refusals, busy or not cached, neither add to nor reset the no-data
    // count.
    const int r = requestStep(conn, *item);
    if (r == kNothing) {
        ++item->NoDataCount;
        // With MastertmoCntDisc 5, the fifth pass in a row with nothing read closes the
        // connection. A value of 0 never closes it.
        if (GOrvane_Info.MastertmoCntDisc > 0 && item->NoDataCount >= GOrvane_Info.MastertmoCntDisc)
            fail("Master Timeout");
    } else if (r > 0) {
        NTOCount += r;
        item->NoDataCount = 0;
    }
}

int TServer_MasterBase::authStep(platform::TcpConnection& conn, TThmasteritem& item) {
    // The item's lock is held across the read and the reply, so passes on one item do not
    // interleave.
    std::lock_guard g(item.lock);
    QByteArray payload, frame;
    const int r = readRequest(conn, payload, frame, GOrvane_Info.Mastertmo);
    if (r < 0) {
        conn.discardInput();
        return r;
    }
    QByteArray answer;
    if (MAuthPool->AuthMaster_TCPIP(payload, answer) != 0) {
        // State 3 keeps authentication on for the next pass, so the master can try again until the
        // failure limit.
        item.Authstate = 3;
        ++item.AuthFalseCnt;
        conn.write(failureFrame(payload, frame));
        // A master that keeps guessing is not given more tries on this connection.
        if (item.AuthFalseCnt >= kMaxMasterAuthFailures) {
            qWarning("Modbus master %s:%u closed after %d refused authentication requests",
                     qUtf8Printable(conn.peerAddress()), unsigned(conn.peerPort()),
                     item.AuthFalseCnt);
            fail("Master authentication failed");
        }
        afterAuthFailure(conn);
        return -1;
    }
    // From state 2 on, requests may carry authentication responses, and writes are checked against
    // the master's write permissions.
    item.Authstate = 2;
    conn.write(answerFrame(answer, frame));
    return 0;
}

int TServer_MasterBase::requestStep(platform::TcpConnection& conn, TThmasteritem& item) {
    std::lock_guard g(item.lock);
    QByteArray payload, frame;
    const int r = readRequest(conn, payload, frame, GOrvane_Info.Mastertmo);
    if (r < 0) return readFailure(conn, r);
    const int length = int(frame.size());
    QByteArray answer;
    if (item.Authstate == 2 && MAuthPool->RespAuthMaster(payload, answer) == 0) {
        conn.write(answerFrame(answer, frame));
        return length;
    }
    switch (FunctionCodeClass(payload)) {
        case 1: {  // write
            if (item.Authstate == 2 && MAuthPool->验证写功能码权限(payload) != 0) {
                conn.write(failureFrame(payload, frame));
                return kWriteRefused;
            }
            // A result of 0 or less means the slave gave no answer. Pending input is discarded and
            // no frame is sent.
            if (SlaveQSS->execwrfuncid(payload, answer, 0, GOrvane_Info.SlaveWFidResptmo) <= 0) {
                conn.discardInput();
                return kNoWriteAnswer;
            }
            conn.write(answerFrame(answer, frame));
            return length;
        }
        case 0:  // read
            return readStep(conn, item, payload, frame);
        default:
            // Not forwarded: answered as a server without that function answers.
            sendAnswer(conn, ModbusExceptionPayload(payload, kMbExIllegalFunction), frame);
            return kOtherFunction;
    }
}

int TServer_MasterBase::readStep(platform::TcpConnection& conn, TThmasteritem& item,
                                 const QByteArray& payload, const QByteArray& frame) {
    const int length = int(frame.size());
    // A read no device could answer in one piece is refused here and never polled.
    if (const uint8_t error = ModbusReadRequestError(payload)) {
        sendAnswer(conn, ModbusExceptionPayload(payload, error), frame);
        return length;
    }
    // answerRead returns a negative count when the read is not cached. That case falls through to
    // learning the read.
    char answer[256];
    const int n = SlaveQSS->answerRead(payload, answer, int(sizeof answer));
    if (n >= 0) {
        sendAnswer(conn, QByteArrayView(answer, n), frame);
        return length;
    }
    // Once learnt, the read is not answered on this pass; it is reported as kNotCached.
    if (!learnRead(conn, item, payload)) {
        sendAnswer(conn, ModbusExceptionPayload(payload, kMbExServerBusy), frame);
        return kBusy;
    }
    return kNotCached;
}

bool TServer_MasterBase::learnRead(platform::TcpConnection& conn, TThmasteritem& item,
                                   const QByteArray& payload) {
    // A negative MasterPollMax is clamped to 0, which sets no per-master limit.
    const size_t masterMax = size_t(std::max(GOrvane_Info.MasterPollMax, 0));
    const char* refusal = nullptr;
    // With masterMax 10 and 10 learnt reads, a new payload first prunes entries no longer in
    // QSSPoll. If 10 are still left and the payload is not listed, it is refused.
    if (masterMax > 0 && item.learnt.size() >= masterMax && !item.learnt.count(payload)) {
        // Reads that have left the list no longer count against this master.
        std::erase_if(item.learnt,
                      [&](const QByteArray& r) { return !SlaveQSS->QSSPoll.contains(r); });
        if (item.learnt.size() >= masterMax && !SlaveQSS->QSSPoll.contains(payload))
            refusal = "reads of this master";
    }
    if (!refusal) {
        // Listed means another master already added the read, so it does not count against this
        // one.
        switch (SlaveQSS->adddatatopoll(payload)) {
            case TPollAdd::Added:
                if (masterMax > 0)
                    item.learnt.insert(QByteArray(payload.constData(), payload.size()));
                return true;
            case TPollAdd::Listed:
                return true;
            case TPollAdd::Full:
                refusal = "poll list of the module";
                break;
        }
    }
    // Logged once per connection; busyLogged is never reset here.
    if (!item.busyLogged) {
        item.busyLogged = true;
        qWarning("Modbus master %s:%u: new reads answered busy, the %s is full",
                 qUtf8Printable(conn.peerAddress()), unsigned(conn.peerPort()), refusal);
    }
    return false;
}

// ---- Modbus TCP ----

TServer_Master::~TServer_Master() {
    ShutdownServer();
}

int TServer_Master::readRequest(platform::TcpConnection& conn, QByteArray& payload,
                                QByteArray& frame, int ms) {
    return ReadMbapFrame(conn, payload, frame, ms);
}

QByteArray TServer_Master::answerFrame(const QByteArray& payload, const QByteArray& request) {
    // The master's own transaction identifier.
    return BuildMbapFrame(payload, uint8_t(request[0]), uint8_t(request[1]));
}

void TServer_Master::sendAnswer(platform::TcpConnection& conn, QByteArrayView payload,
                                const QByteArray& request) {
    // Built on the stack: the cached-read path allocates nothing of its own.
    char out[6 + 256];
    // Bytes 0–1 echo the transaction identifier, 2–3 hold protocol 0 and 4–5 hold the length.
    // Clamping to 255 keeps the length in byte 5 with byte 4 zero; a 300-byte payload would be cut
    // to 255.
    const qsizetype n = std::min<qsizetype>(payload.size(), 255);
    out[0] = request[0];
    out[1] = request[1];
    out[2] = out[3] = out[4] = 0;
    out[5] = char(n);
    std::memcpy(out + 6, payload.data(), size_t(n));
    conn.write(QByteArrayView(out, 6 + n));
}

QByteArray TServer_Master::failureFrame(const QByteArray&, const QByteArray& request) {
    return BuildMbapFailureFrame(request);
}

int TServer_Master::readFailure(platform::TcpConnection&, int) {
    // The read result is ignored, so a failed MBAP read counts toward the no-data timeout like an
    // empty pass.
    return kNothing;  // a malformed frame counts as a pass without a request
}

// ---- Modbus RTU over TCP ----

TServer_Master_RTU::~TServer_Master_RTU() {
    ShutdownServer();
}

int TServer_Master_RTU::readRequest(platform::TcpConnection& conn, QByteArray& payload,
                                    QByteArray& frame, int ms) {
    return ReadRtuFrame(conn, payload, frame, ms);
}

QByteArray TServer_Master_RTU::answerFrame(const QByteArray& payload, const QByteArray&) {
    return AppendRtuCrc(payload);
}

void TServer_Master_RTU::sendAnswer(platform::TcpConnection& conn, QByteArrayView payload,
                                    const QByteArray&) {
    conn.write(AppendRtuCrc(payload));
}

QByteArray TServer_Master_RTU::failureFrame(const QByteArray& payload, const QByteArray&) {
    return BuildRtuFailureFrame(payload);
}

int TServer_Master_RTU::readFailure(platform::TcpConnection& conn, int readResult) {
    // The buffered input is dropped, and the negative result goes back, so OnExecute neither
    // counts the pass nor resets the no-data count.
    conn.discardInput();
    return readResult;
}

void TServer_Master_RTU::afterAuthFailure(platform::TcpConnection& conn) {
    // The pause of the RTU refusal, on the connection's wait so that a stop ends it.
    conn.waitForWake(10);
}
