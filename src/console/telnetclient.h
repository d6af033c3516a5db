#pragma once
// A Telnet client on a QTcpSocket with libtelnet for the protocol: option negotiation
// (terminal type "dumb", the server's echo and go-ahead suppression accepted) stays in
// here; the console sees connect, data and send.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

struct telnet_t;
union telnet_event_t;

class TelnetClient : public QObject {
    Q_OBJECT
  public:
    explicit TelnetClient(QObject* parent = nullptr);
    ~TelnetClient() override;

    int connectTimeoutMs() const { return connectTimeoutMs_; }
    void setConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }

    // Starts connecting; ends with connected() or connectFailed(reason) within the time-out.
    void connectToHost(const QString& host, int port);
    bool isConnected() const;
    bool isConnecting() const;
    // notifyPeer: a graceful close after what was written; else the socket is dropped.
    void disconnectFromHost(bool notifyPeer);
    // Sends bytes as Telnet data; false with the reason when it cannot.
    bool send(const QByteArray& bytes, QString* error = nullptr);

  signals:
    void connected();
    void connectFailed(const QString& reason);
    void dataAvailable(const QByteArray& bytes);
    void disconnected();

  private:
    static void onEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void handleEvent(telnet_event_t* event);
    void onConnected();
    void onError();
    void onReadyRead();
    void fail(const QString& reason);
    void freeTelnet();

    QTcpSocket socket_;
    QTimer connectTimer_;
    telnet_t* telnet_ = nullptr;
    int connectTimeoutMs_ = 1000;
    bool connecting_ = false;
    bool inRecv_ = false;
    bool freePending_ = false;
    QString writeError_;
};
