/*
 * Runs a loopback Telnet server on a thread of its own, one client at a time: a new connection
 * replaces the old one. The thread polls the sockets, feeds received bytes to libtelnet, and the
 * callback sends negotiation bytes, appends plain data or stores the terminal type. That state
 * sits behind mu_, which the test thread takes through the accessors. After each wake the thread
 * calls WakeEventLoop so a waiting test rechecks its condition; the destructor signals the
 * eventfd, joins the thread and only then closes the sockets.
 */
#pragma once
// A Telnet server on 127.0.0.1 for the console's tests, with a thread of its own: it asks
// for the terminal type and offers echo and go-ahead suppression, records the data a client
// sends (options removed) and its terminal type, and sends text when the test says so.

#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QString>

#include "support/qtwait.h"

class TelnetTestServer {
  public:
    // Binding port 0 lets the kernel choose a free port, read back with getsockname. The eventfd
    // exists before the thread starts because run polls it.
    TelnetTestServer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }
    // The eventfd write wakes poll and run returns; closing the client and sockets after join
    // keeps the thread from using a closed descriptor.
    ~TelnetTestServer() {
        const uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(wake_, &one, sizeof one);
        thread_.join();
        dropClient();
        ::close(listen_);
        ::close(wake_);
    }

    uint16_t port() const { return port_; }
    QByteArray data() {
        std::lock_guard lock(mu_);
        return data_;
    }
    QString terminalType() {
        std::lock_guard lock(mu_);
        return ttype_;
    }
    int connections() {
        std::lock_guard lock(mu_);
        return connections_;
    }
    bool clientConnected() {
        std::lock_guard lock(mu_);
        return client_ >= 0;
    }
    // Text to the client as Telnet data, in one write.
    void send(const QByteArray& text) {
        std::lock_guard lock(mu_);
        // With no client telnet_ is null and the text is dropped.
        if (telnet_) telnet_send(telnet_, text.constData(), size_t(text.size()));
    }

  private:
    // libtelnet's C callback; its user data is this server.
    static void onEvent(telnet_t*, telnet_event_t* ev, void* self) {
        static_cast<TelnetTestServer*>(self)->handle(ev);
    }
    // Called with mu_ held.
    void handle(telnet_event_t* ev) {
        switch (ev->type) {
            // Bytes libtelnet wants on the wire go straight to the client; MSG_NOSIGNAL keeps a
            // closed peer from raising SIGPIPE.
            case TELNET_EV_SEND: {
                [[maybe_unused]] const ssize_t n =
                    ::send(client_, ev->data.buffer, ev->data.size, MSG_NOSIGNAL);
                break;
            }
            case TELNET_EV_DATA:
                data_.append(ev->data.buffer, qsizetype(ev->data.size));
                break;
            // When the client agrees to the terminal type option, ask for it; the IS reply then
            // lands in ttype_.
            case TELNET_EV_WILL:
                if (ev->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_);
                break;
            case TELNET_EV_TTYPE:
                if (ev->ttype.cmd == TELNET_TTYPE_IS) ttype_ = QString::fromLatin1(ev->ttype.name);
                break;
            default:
                break;
        }
    }

    // Does nothing when no client exists, so the accept branch and the destructor can both call
    // it.
    void dropClient() {
        if (telnet_) telnet_free(telnet_);
        telnet_ = nullptr;
        if (client_ >= 0) ::close(client_);
        client_ = -1;
    }

    void run() {
        // The server asks the client for its terminal type (DO) and never offers one; echo and
        // go-ahead suppression it offers (WILL); the -1 entry ends the table.
        static const telnet_telopt_t opts[] = {{TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
                                               {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
                                               {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                               {-1, 0, 0}};
        for (;;) {
            int client;
            {
                // Copied under the lock because the accept branch replaces client_.
                std::lock_guard lock(mu_);
                client = client_;
            }
            pollfd p[3] = {{wake_, POLLIN, 0}, {listen_, POLLIN, 0}, {client, POLLIN, 0}};
            // Without a client only the eventfd and listener are polled; a poll error ends the
            // thread.
            if (::poll(p, client >= 0 ? 3 : 2, -1) < 0) return;
            // Any event on the eventfd means shutdown.
            if (p[0].revents) return;
            if (p[1].revents & POLLIN) {
                const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                std::lock_guard lock(mu_);
                // A new connection drops the previous client first; connections_ counts every
                // accepted one.
                dropClient();
                client_ = c;
                ++connections_;
                telnet_ = telnet_init(opts, &TelnetTestServer::onEvent, 0, this);
                // The server opens negotiation at once, without waiting for the client.
                telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
                telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
                telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
            } else if (client >= 0 && p[2].revents) {
                char buf[4096];
                // recv runs outside the lock; 0 (peer closed) or an error drops the client.
                const ssize_t n = ::recv(client, buf, sizeof buf, 0);
                std::lock_guard lock(mu_);
                if (n <= 0)
                    dropClient();
                else
                    telnet_recv(telnet_, buf, size_t(n));
            }
            // Lets a test waiting in its event loop see the change.
            WakeEventLoop();
        }
    }

    int listen_ = -1;
    int wake_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mu_;  // guards everything below
    int client_ = -1;
    telnet_t* telnet_ = nullptr;
    QByteArray data_;
    QString ttype_;
    int connections_ = 0;
};
