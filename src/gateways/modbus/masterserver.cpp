/*
 * Serves Modbus masters: each connection gets a MasterConnItem, and each onExecute call reads one
 * request, authenticates it when the configuration requires, and answers it. Writes are forwarded
 * through pollCache to the devices. Reads are answered from pollCache, or added to its poll list
 * (bounded per master by masterPollMax) and then answered busy, left unanswered, or, with
 * masterMissWait, answered after waiting for the poll. Everything that differs between Modbus TCP
 * and RTU over TCP (port, parsing, answer and failure frames, bad input, the pause after a
 * refusal) goes through framing_, whose tables kModbusTcp and kModbusRtu are defined at the end.
 */
#include "gateways/modbus/masterserver.h"

#include <algorithm>
#include <cstring>
#include <QtGlobal>

#include "common/peerloglimiter.h"
#include "link/connectionend.h"
#include "link/modbusframe.h"
#include "link/modbuspdu.h"
#include "platform/net/tcpconnection.h"

MasterServerBase::~MasterServerBase() = default;

void MasterServerBase::initialize() {
    TcpServerBase::initialize();
}

bool MasterServerBase::startMasterServer(const ModbusGatewayConfig& cfg) {
    // A running server is taken down first, so a restart listens with the new configuration.
    deactivateServer();
    config_ = cfg;
    tcpipServerWorkInfo.listIp = cfg.masterListIp;
    tcpipServerWorkInfo.listPort = framing_.listenPort(cfg);
    activateServer(cfg.masterListIp, framing_.listenPort(cfg));
    serving_ = true;
    // Always true as written: a failure to listen is not reported through this value.
    return true;
}

bool MasterServerBase::stopService() {
    // Cleared first, so each connection still running ends at its next onExecute check.
    serving_ = false;
    return TcpServerBase::stopService();
}

void MasterServerBase::freeResources() {
    serving_ = false;
    deactivateServer();
}

void MasterServerBase::onConnect(platform::TcpConnection& conn) {
    // A connection accepted while the server is shutting down is closed at once.
    if (!tcpServer().isActive()) throw ConnectionEnd("disconnect");
    auto item = std::make_unique<MasterConnItem>(framing_.reader);
    // The authentication mode is fixed for the connection when it is accepted.
    item->setauthmode(config_.masterAuth == MasterAuthMode::Required);
    conn.setItem(std::move(item));
    // The row is written by the registry writer: the master is served meanwhile.
    masterRegistry->setItemOnline(conn);
}

void MasterServerBase::onDisconnect(platform::TcpConnection& conn) {
    masterRegistry->setItemOffline(conn);
}

void MasterServerBase::onExecute(platform::TcpConnection& conn) {
    // Checked before every request, so without the listening component's lock; stopping
    // the component closes the connections anyway.
    if (!serving_.load(std::memory_order_relaxed)) throw ConnectionEnd("disconnect");
    if (!conn.isOpen()) throw ConnectionEnd("TCP/IP error");
    auto* item = conn.itemAs<MasterConnItem>();
    if (!item) throw ConnectionEnd("Master itemdata error");
    // Authentication runs while the connection is waiting or refused; a refused master may try
    // again until authStep closes it.
    if (config_.masterAuth == MasterAuthMode::Required &&
        (item->authstate == MasterAuthState::Waiting ||
         item->authstate == MasterAuthState::Refused)) {
        // After a successful authentication the same call goes on to read and answer the next
        // request.
        if (!authStep(conn, *item)) return;
    }
    const StepResult r = requestStep(conn, *item);
    if (r.step == Step::Nothing) {
        // noDataCount counts empty reads in a row and is reset only by an answered request; a
        // refused write or a busy answer leaves it as it is. With mastertmoCntDisc 3, the third
        // empty read in a row closes the connection.
        ++item->noDataCount;
        if (config_.mastertmoCntDisc > 0 && item->noDataCount >= config_.mastertmoCntDisc)
            throw ConnectionEnd("Master Timeout");
    } else if (r.step == Step::Answered) {
        // The request frame's size, which is the length carried by an answered result.
        ntoCount += r.length;
        item->noDataCount = 0;
    }
}

bool MasterServerBase::readRequest(platform::TcpConnection& conn, MasterConnItem& item,
                                   QByteArray& payload, QByteArray& frame, int ms, Step& failure) {
    // ms is how long to wait for a request to start, and assembleMs how long its remaining bytes
    // may take.
    const int assembleMs = config_.mastertmo > 0 ? config_.mastertmo : kFrameAssemblyFallbackMs;
    ModbusRequestReader::Result r = item.reader.read(conn, ms, assembleMs, frame);
    if (r == ModbusRequestReader::Result::Frame) {
        if (framing_.parseFrame(frame, payload)) return true;
        // A frame that arrives whole but does not parse is handled like malformed input: TCP
        // closes the connection, RTU drops what is on the line.
        r = ModbusRequestReader::Result::Malformed;
    }
    failure = r == ModbusRequestReader::Result::Nothing ? Step::Nothing
                                                        : framing_.readFailure(conn, item, r);
    return false;
}

bool MasterServerBase::authStep(platform::TcpConnection& conn, MasterConnItem& item) {
    // Held for the whole exchange, so the reader and the authentication state change for one
    // request at a time.
    std::lock_guard g(item.lock);
    QByteArray payload, frame;
    Step failure = Step::Nothing;
    if (!readRequest(conn, item, payload, frame, config_.mastertmo, failure)) return false;
    QByteArray answer;
    if (!masterAuthRegistry->authMasterTcpip(payload, answer)) {
        item.authstate = MasterAuthState::Refused;
        // authFalseCnt is not reset on success, so refusals count for the whole connection.
        ++item.authFalseCnt;
        conn.write(framing_.failureFrame(payload, frame));
        // A master that keeps guessing is not given more tries on this connection.
        if (item.authFalseCnt >= kMaxMasterAuthFailures) {
            PeerLogLimiter::process().warn(
                QStringLiteral("modbus-master-auth"), conn.peerAddress(),
                QStringLiteral(
                    "Modbus master %1:%2 closed after %3 refused authentication requests")
                    .arg(conn.peerAddress())
                    .arg(conn.peerPort())
                    .arg(item.authFalseCnt));
            throw ConnectionEnd("Master authentication failed");
        }
        framing_.afterAuthFailure(conn);
        return false;
    }
    item.authstate = MasterAuthState::Authenticated;
    conn.write(framing_.answerFrame(answer, frame));
    return true;
}

MasterServerBase::StepResult MasterServerBase::requestStep(platform::TcpConnection& conn,
                                                           MasterConnItem& item) {
    std::lock_guard g(item.lock);
    QByteArray payload, frame;
    Step failure = Step::Nothing;
    if (!readRequest(conn, item, payload, frame, config_.mastertmo, failure)) return {failure};
    // Carries the request frame's size, which onExecute adds to ntoCount.
    const StepResult answered{Step::Answered, int(frame.size())};
    const bool authenticated = item.authstate == MasterAuthState::Authenticated;
    QByteArray answer;
    // An authenticated master that repeats the authentication request gets the same answer, not a
    // forwarded read.
    if (authenticated && masterAuthRegistry->respAuthMaster(payload, answer)) {
        conn.write(framing_.answerFrame(answer, frame));
        return answered;
    }
    switch (FunctionCodeClass(payload)) {
        case FunctionClass::Write: {
            // The write permission is checked only on an authenticated connection; other writes
            // are forwarded unchecked.
            if (authenticated && !masterAuthRegistry->writeFunctionPermitted(payload)) {
                conn.write(framing_.failureFrame(payload, frame));
                return {Step::WriteRefused};
            }
            // When the device gives no answer within slaveWFidResptmo, nothing is written back to
            // the master.
            if (!pollCache->forwardWrite(payload, answer, 0, config_.slaveWFidResptmo)) {
                metrics->writeFailures.inc();
                return {Step::NoWriteAnswer};
            }
            metrics->writesForwarded.inc();
            conn.write(framing_.answerFrame(answer, frame));
            return answered;
        }
        case FunctionClass::Read:
            return readStep(conn, item, payload, frame);
        case FunctionClass::Other:
            break;
    }
    // Not forwarded: answered as a server without that function answers.
    framing_.sendAnswer(conn, ModbusExceptionPayload(payload, MbExIllegalFunction), frame);
    return {Step::OtherFunction};
}

MasterServerBase::StepResult MasterServerBase::readStep(platform::TcpConnection& conn,
                                                        MasterConnItem& item,
                                                        const QByteArray& payload,
                                                        const QByteArray& frame) {
    const StepResult answered{Step::Answered, int(frame.size())};
    // A read no device could answer in one piece is refused here and never polled.
    if (const uint8_t error = ModbusReadRequestError(payload)) {
        framing_.sendAnswer(conn, ModbusExceptionPayload(payload, error), frame);
        // The exception counts as answered, so it also resets noDataCount.
        return answered;
    }
    // Large enough for any Modbus answer payload; answerRead returns how many bytes it filled.
    char answer[256];
    if (const std::optional<int> n = pollCache->answerRead(payload, answer, int(sizeof answer))) {
        metrics->masterCacheReads.inc();
        framing_.sendAnswer(conn, QByteArrayView(answer, *n), frame);
        return answered;
    }
    metrics->masterCacheMisses.inc();
    if (!learnRead(conn, item, payload)) {
        framing_.sendAnswer(conn, ModbusExceptionPayload(payload, MbExServerBusy), frame);
        // Neither this master's share nor the module's poll list had room, so the read is not
        // polled.
        return {Step::Busy};
    }
    if (config_.masterMissWait) {
        if (const std::optional<int> got =
                pollCache->awaitRead(payload, conn, answer, int(sizeof answer), missWaitMs())) {
            framing_.sendAnswer(conn, QByteArrayView(answer, *got), frame);
            return answered;
        }
    }
    // Nothing is sent; the read stays in the poll list, so a later request for it can be answered
    // from the cache.
    return {Step::NotCached};
}

int MasterServerBase::missWaitMs() const {
    // The master's own time-out; without one, the device's exchange in progress and the
    // one for this read.
    if (config_.mastertmo > 0) return config_.mastertmo;
    // With slaveResptmo 500 the wait is 1000 ms.
    return config_.slaveResptmo > 0 ? 2 * config_.slaveResptmo : kMissWaitFallbackMs;
}

bool MasterServerBase::learnRead(platform::TcpConnection& conn, MasterConnItem& item,
                                 const QByteArray& payload) {
    // A masterPollMax of 0 or below lifts the per-master limit.
    const size_t masterMax = size_t(std::max(config_.masterPollMax, 0));
    const char* refusal = nullptr;
    // The limit is checked only when this master's set is full and the payload is not already in
    // it. With masterPollMax 2, learnt {A, B} and a request for C: if A has left the poll list,
    // learnt becomes {B} and C may be added.
    if (masterMax > 0 && item.learnt.size() >= masterMax && !item.learnt.count(payload)) {
        // Reads that have left the list no longer count against this master.
        std::erase_if(item.learnt,
                      [&](const QByteArray& r) { return !pollCache->pollList().contains(r); });
        // A read already in the poll list costs nothing and is not refused.
        if (item.learnt.size() >= masterMax && !pollCache->pollList().contains(payload))
            refusal = "reads of this master";
    }
    if (!refusal) {
        switch (pollCache->addToPoll(payload)) {
            case PollAdd::Added:
                if (masterMax > 0)
                    item.learnt.insert(QByteArray(payload.constData(), payload.size()));
                return true;
            case PollAdd::Listed:
                // Already polled for some master: accepted without counting.
                return true;
            case PollAdd::Full:
                refusal = "poll list of the module";
                break;
        }
    }
    // Logged once per connection, and PeerLogLimiter further limits the messages per peer address.
    if (!item.busyLogged) {
        item.busyLogged = true;
        PeerLogLimiter::process().warn(
            QStringLiteral("modbus-master-busy"), conn.peerAddress(),
            QStringLiteral("Modbus master %1:%2: new reads answered busy, the %3 is full")
                .arg(conn.peerAddress())
                .arg(conn.peerPort())
                .arg(QLatin1String(refusal)));
    }
    return false;
}

ModbusTcpMasterServer::~ModbusTcpMasterServer() {
    // Stops the server while the derived object still exists, before the base part is destroyed.
    shutdownServer();
}

ModbusRtuMasterServer::~ModbusRtuMasterServer() {
    shutdownServer();
}

// ---- Modbus TCP ----

namespace {

int TcpListenPort(const ModbusGatewayConfig& cfg) {
    return cfg.masterListPort;
}

bool TcpParseFrame(const QByteArray& frame, QByteArray& payload) {
    // A positive return from ParseMbapBuffer means a complete frame with its payload.
    return ParseMbapBuffer(frame, payload) > 0;
}

QByteArray TcpAnswerFrame(const QByteArray& payload, const QByteArray& request) {
    // The master's own transaction identifier.
    return BuildMbapFrame(payload, uint8_t(request[0]), uint8_t(request[1]));
}

void TcpSendAnswer(platform::TcpConnection& conn, QByteArrayView payload,
                   const QByteArray& request) {
    // Built on the stack: the cached-read path allocates nothing of its own.
    char out[6 + 256];
    // Capped at 255 so the length fits in one header byte; out has room for the header and that
    // many bytes.
    const qsizetype n = std::min<qsizetype>(payload.size(), 255);
    // The MBAP header: the master's transaction identifier, protocol identifier 0, length high
    // byte 0, and the length in byte 5.
    out[0] = request[0];
    out[1] = request[1];
    out[2] = out[3] = out[4] = 0;
    out[5] = char(n);
    std::memcpy(out + 6, payload.data(), size_t(n));
    conn.write(QByteArrayView(out, 6 + n));
}

QByteArray TcpFailureFrame(const QByteArray&, const QByteArray& request) {
    // Built from the request frame alone; the payload is not used.
    return BuildMbapFailureFrame(request);
}

MasterServerBase::Step TcpReadFailure(platform::TcpConnection&, MasterConnItem&,
                                      ModbusRequestReader::Result read) {
    // Without a valid header the next frame's start is unknown: the connection cannot go on.
    if (read == ModbusRequestReader::Result::Incomplete)
        throw FrameError("Modbus TCP frame incomplete");
    throw FrameError("Modbus TCP DataSize error");
}

// Modbus TCP makes no pause after a refused authentication.
void TcpAfterAuthFailure(platform::TcpConnection&) {}

// ---- Modbus RTU over TCP ----

int RtuListenPort(const ModbusGatewayConfig& cfg) {
    // RTU over TCP listens on its own port, masterRtuPort.
    return cfg.masterRtuPort;
}

bool RtuParseFrame(const QByteArray& frame, QByteArray& payload) {
    return ParseRtuBuffer(frame, payload) > 0;
}

QByteArray RtuAnswerFrame(const QByteArray& payload, const QByteArray&) {
    // RTU has no transaction identifier, so the answer is the payload with its CRC and the request
    // is not used.
    return AppendRtuCrc(payload);
}

void RtuSendAnswer(platform::TcpConnection& conn, QByteArrayView payload, const QByteArray&) {
    // Unlike the TCP path, this builds a new array for the CRC.
    conn.write(AppendRtuCrc(payload));
}

QByteArray RtuFailureFrame(const QByteArray& payload, const QByteArray&) {
    // The failure frame is built from the payload; the request frame is not used.
    return BuildRtuFailureFrame(payload);
}

MasterServerBase::Step RtuReadFailure(platform::TcpConnection& conn, MasterConnItem& item,
                                      ModbusRequestReader::Result) {
    // As on a serial line: what is on the line is dropped, the next request starts afresh.
    item.reader.discard(conn);
    return MasterServerBase::Step::Malformed;
}

void RtuAfterAuthFailure(platform::TcpConnection& conn) {
    // The pause of the RTU refusal, on the connection's wait so that a stop ends it.
    conn.waitForWake(10);
}

}  // namespace

// Aggregate initialization: the entries follow the member order of Framing, so a reordered member
// needs these lists changed too.
const MasterServerBase::Framing MasterServerBase::kModbusTcp{ModbusRequestReader::Framing::Tcp,
                                                             TcpListenPort,
                                                             TcpParseFrame,
                                                             TcpAnswerFrame,
                                                             TcpSendAnswer,
                                                             TcpFailureFrame,
                                                             TcpReadFailure,
                                                             TcpAfterAuthFailure};

// The same member order as kModbusTcp, with the RTU functions.
const MasterServerBase::Framing MasterServerBase::kModbusRtu{ModbusRequestReader::Framing::Rtu,
                                                             RtuListenPort,
                                                             RtuParseFrame,
                                                             RtuAnswerFrame,
                                                             RtuSendAnswer,
                                                             RtuFailureFrame,
                                                             RtuReadFailure,
                                                             RtuAfterAuthFailure};
