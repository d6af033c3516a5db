#pragma once
// The gateway's servers for SCADA masters: Modbus TCP (TServer_Master) and Modbus RTU
// framed in TCP (TServer_Master_RTU). Reads are answered from the answer cache, misses join
// the poll list, writes go to the device that serves the unit identifier.

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "gateways/modbus/icmdevpool.h"
#include "gateways/modbus/mauthpool.h"
#include "gateways/modbus/orvaneinfo.h"
#include "gateways/modbus/queryslaveclass.h"
#include "link/tcpserverbase.h"
#include "platform/db/dbconnection.h"

// Per master connection.
struct TThmasteritem : platform::ConnectionItem {
    std::mutex lock;  // held while one request is read and answered
    int NoDataCount = 0;
    int Authstate = 0;  // 0 none required, 1 waiting, 2 authenticated, 3 last attempt failed
    int AuthFalseCnt = 0;
    void setauthmode(int x) { Authstate = x == 1 ? 1 : 0; }
    // Reads this master added to the poll list, bounded by MasterPollMax.
    std::unordered_set<QByteArray, TRequestHash> learnt;
    bool busyLogged = false;  // a refusal for a full list has been logged
};

// Refused authentication requests after which a master connection is closed.
constexpr int kMaxMasterAuthFailures = 5;

// What the two master servers share; the framing is the derived class's.
class TServer_MasterBase : public TcpServerBase {
  public:
    ~TServer_MasterBase() override;

    void initself() override;
    // Binds MasterListIP and the server's port and activates; activation errors propagate.
    bool StartMasterServer(const TOrvane_Info& cfg);
    bool StopService() override;
    void freeself();
    void setGZConnection(const platform::DbSettings& s) { FGZConnection.setSettings(s); }

    TQuerySlaveService* SlaveQSS = nullptr;   // not owned
    TMAuthPool* MAuthPool = nullptr;          // not owned
    TMasterDevPool* MasterDevPool = nullptr;  // not owned

    // Results of one request step.
    enum : int {
        kNothing = -1,
        kMalformed = -2,
        kNotCached = -3,
        kNoWriteAnswer = -4,
        kOtherFunction = -5,
        kWriteRefused = -6,
        kBusy = -7,
    };

  protected:
    void OnConnect(platform::TcpConnection& conn) override;
    void OnExecute(platform::TcpConnection& conn) override;
    void OnDisconnect(platform::TcpConnection& conn) override;

    virtual int listenPort(const TOrvane_Info& cfg) const = 0;
    // Reads one request within ms; -1 nothing, -2 malformed, else the frame's length.
    virtual int readRequest(platform::TcpConnection& conn, QByteArray& payload, QByteArray& frame,
                            int ms) = 0;
    // The frame that carries an answer payload back to this master.
    virtual QByteArray answerFrame(const QByteArray& payload, const QByteArray& request) = 0;
    // Sends an answer payload to this master, framed for the request.
    virtual void sendAnswer(platform::TcpConnection& conn, QByteArrayView payload,
                            const QByteArray& request) = 0;
    // The refusal: the request with the function code's top bit set.
    virtual QByteArray failureFrame(const QByteArray& payload, const QByteArray& request) = 0;
    // Result of a read that gave nothing usable.
    virtual int readFailure(platform::TcpConnection& conn, int readResult) = 0;
    // Pause after a refused authentication.
    virtual void afterAuthFailure(platform::TcpConnection&) {}

    TOrvane_Info GOrvane_Info;  // written before the server listens
    platform::DbConnection FGZConnection;

  private:
    std::atomic<bool> serving_{false};  // between StartMasterServer and StopService
    int authStep(platform::TcpConnection& conn, TThmasteritem& item);
    int requestStep(platform::TcpConnection& conn, TThmasteritem& item);
    int readStep(platform::TcpConnection& conn, TThmasteritem& item, const QByteArray& payload,
                 const QByteArray& frame);
    // Adds a read missing from the cache to the poll list within the bounds; false when a
    // bound refuses it.
    bool learnRead(platform::TcpConnection& conn, TThmasteritem& item, const QByteArray& payload);
};

class TServer_Master : public TServer_MasterBase {
  public:
    ~TServer_Master() override;

  protected:
    int listenPort(const TOrvane_Info& cfg) const override { return cfg.MasterListPort; }
    int readRequest(platform::TcpConnection& conn, QByteArray& payload, QByteArray& frame,
                    int ms) override;
    QByteArray answerFrame(const QByteArray& payload, const QByteArray& request) override;
    void sendAnswer(platform::TcpConnection& conn, QByteArrayView payload,
                    const QByteArray& request) override;
    QByteArray failureFrame(const QByteArray& payload, const QByteArray& request) override;
    int readFailure(platform::TcpConnection& conn, int readResult) override;
};

class TServer_Master_RTU : public TServer_MasterBase {
  public:
    ~TServer_Master_RTU() override;

  protected:
    int listenPort(const TOrvane_Info& cfg) const override { return cfg.MasterRTUPort; }
    int readRequest(platform::TcpConnection& conn, QByteArray& payload, QByteArray& frame,
                    int ms) override;
    QByteArray answerFrame(const QByteArray& payload, const QByteArray& request) override;
    void sendAnswer(platform::TcpConnection& conn, QByteArrayView payload,
                    const QByteArray& request) override;
    QByteArray failureFrame(const QByteArray& payload, const QByteArray& request) override;
    int readFailure(platform::TcpConnection& conn, int readResult) override;
    void afterAuthFailure(platform::TcpConnection& conn) override;
};
