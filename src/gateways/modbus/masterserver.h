#pragma once
// The gateway's servers for SCADA masters: Modbus TCP (ModbusTcpMasterServer) and Modbus RTU
// framed in TCP (ModbusRtuMasterServer). Reads are answered from the answer cache, misses join
// the poll list, writes go to the device that serves the unit identifier.

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "gateways/modbus/deviceregistry.h"
#include "gateways/modbus/masterauthregistry.h"
#include "gateways/modbus/modbusgatewayconfig.h"
#include "gateways/modbus/pollcache.h"
#include "link/modbusreader.h"
#include "link/tcpserverbase.h"
#include "platform/db/dbconnection.h"

// Where a master connection stands with authentication.
enum class MasterAuthState {
    NotRequired,    // the module asks for none
    Waiting,        // no request accepted yet
    Authenticated,  // a request was accepted
    Refused,        // the last request was refused
};

// Per master connection.
struct MasterConnItem : platform::ConnectionItem {
    explicit MasterConnItem(ModbusRequestReader::Framing framing) : reader(framing) {}
    std::mutex lock;  // held while one request is read and answered; guards reader
    ModbusRequestReader reader;
    int noDataCount = 0;
    MasterAuthState authstate = MasterAuthState::NotRequired;
    int authFalseCnt = 0;
    void setauthmode(bool authRequired) {
        authstate = authRequired ? MasterAuthState::Waiting : MasterAuthState::NotRequired;
    }
    // Reads this master added to the poll list, bounded by MasterPollMax.
    std::unordered_set<QByteArray, RequestHash> learnt;
    bool busyLogged = false;  // a refusal for a full list has been logged
};

// Refused authentication requests after which a master connection is closed.
constexpr int kMaxMasterAuthFailures = 5;
// How long a miss waits when neither Mastertmo nor SlaveResptmo sets a limit.
constexpr int kMissWaitFallbackMs = 3000;
// How long the rest of a request that has begun may take when Mastertmo sets no limit.
constexpr int kFrameAssemblyFallbackMs = 3000;

// A master server: one class for both framings, which differ only in the framing table
// it holds (as libmodbus holds a backend per transport).
class MasterServerBase : public TcpServerBase {
  public:
    ~MasterServerBase() override;

    void initialize() override;
    // Binds MasterListIP and the server's port and activates; activation errors propagate.
    bool startMasterServer(const ModbusGatewayConfig& cfg);
    bool stopService() override;
    void freeResources();
    void setGZConnection(const platform::DbSettings& s) { mainDb_.setSettings(s); }

    PollCache* pollCache = nullptr;                    // not owned
    MasterAuthRegistry* masterAuthRegistry = nullptr;  // not owned
    MasterRegistry* masterRegistry = nullptr;          // not owned

    // How one request step ended.
    enum class Step {
        Answered,       // an answer went back (cached read, write, authentication, refusal
                        // of a read no device could answer)
        Nothing,        // no request in time
        Malformed,      // a malformed RTU frame, discarded (a malformed Modbus TCP frame
                        // ends its connection)
        NotCached,      // a read not cached yet, now polled; no answer (in time)
        NoWriteAnswer,  // a write no device answered; no answer
        OtherFunction,  // a function that is not forwarded, answered with an exception
        WriteRefused,   // a write the authentication records do not permit
        Busy,           // a new read refused by a full poll list, answered busy
    };
    struct StepResult {
        Step step = Step::Nothing;
        int length = 0;  // bytes of the request frame when Answered
    };

    // What sets Modbus TCP and Modbus RTU over TCP apart.
    struct Framing {
        ModbusRequestReader::Framing reader;
        int (*listenPort)(const ModbusGatewayConfig& cfg);
        // The payload of a whole request frame; false when the frame is malformed.
        bool (*parseFrame)(const QByteArray& frame, QByteArray& payload);
        // The frame that carries an answer payload back to this master.
        QByteArray (*answerFrame)(const QByteArray& payload, const QByteArray& request);
        // Sends an answer payload to this master, framed for the request.
        void (*sendAnswer)(platform::TcpConnection& conn, QByteArrayView payload,
                           const QByteArray& request);
        // The refusal: the request with the function code's top bit set.
        QByteArray (*failureFrame)(const QByteArray& payload, const QByteArray& request);
        // Result of a read that gave nothing usable; throws ConnectionEnd when the
        // connection cannot go on.
        Step (*readFailure)(platform::TcpConnection& conn, MasterConnItem& item,
                            ModbusRequestReader::Result read);
        // Pause after a refused authentication.
        void (*afterAuthFailure)(platform::TcpConnection& conn);
    };
    static const Framing kModbusTcp;
    static const Framing kModbusRtu;

  protected:
    explicit MasterServerBase(const Framing& framing) : framing_(framing) {}

    void onConnect(platform::TcpConnection& conn) override;
    void onExecute(platform::TcpConnection& conn) override;
    void onDisconnect(platform::TcpConnection& conn) override;

    ModbusGatewayConfig config_;  // written before the server listens
    platform::DbConnection mainDb_;

  private:
    const Framing& framing_;
    std::atomic<bool> serving_{false};  // between startMasterServer and StopService
    // Reads one request within ms; false with the step's result when none came. item.lock
    // held.
    bool readRequest(platform::TcpConnection& conn, MasterConnItem& item, QByteArray& payload,
                     QByteArray& frame, int ms, Step& failure);
    // Reads an authentication request and answers it; true once the master is authenticated.
    bool authStep(platform::TcpConnection& conn, MasterConnItem& item);
    StepResult requestStep(platform::TcpConnection& conn, MasterConnItem& item);
    StepResult readStep(platform::TcpConnection& conn, MasterConnItem& item,
                        const QByteArray& payload, const QByteArray& frame);
    // How long a miss waits for its first answer (MasterMissWait).
    int missWaitMs() const;
    // Adds a read missing from the cache to the poll list within the bounds; false when a
    // bound refuses it.
    bool learnRead(platform::TcpConnection& conn, MasterConnItem& item, const QByteArray& payload);
};

// The master server on MasterListPort.
class ModbusTcpMasterServer : public MasterServerBase {
  public:
    ModbusTcpMasterServer() : MasterServerBase(kModbusTcp) {}
    ~ModbusTcpMasterServer() override;
};

// The master server on MasterRTUPort.
class ModbusRtuMasterServer : public MasterServerBase {
  public:
    ModbusRtuMasterServer() : MasterServerBase(kModbusRtu) {}
    ~ModbusRtuMasterServer() override;
};
