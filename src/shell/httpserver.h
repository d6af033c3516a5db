#pragma once
// A small HTTP server for local clients that may be hostile: every connection is served
// from a few event threads (an idle or slow client holds no thread), a request's headers
// live in a fixed memory pool per connection (a larger header block is answered 431), a
// whole request must arrive within a deadline, and connections are bounded in all and per
// address. The routes are plain handlers (httproutes.h); nothing of the library leaks out.

#include <chrono>
#include <memory>
#include <string>

#include "shell/httproutes.h"

namespace http {

struct Limits {
    unsigned threads = 4;  // event threads
    // In all; the library gives each event thread an equal share of it.
    unsigned maxConnections = 512;
    unsigned maxPerAddress = 128;                 // per client address
    size_t connectionMemory = size_t(32) * 1024;  // request line, headers and answer head
    std::chrono::seconds idleTimeout{3};          // nothing received
    // A whole request, from the connection's start or the end of its previous request.
    std::chrono::milliseconds requestDeadline{5000};
};

class Server {
  public:
    Server();
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds ip:port (SO_REUSEADDR only: a port in use is refused) and serves routes;
    // false with the system's reason in error.
    bool start(const std::string& ip, int port, Routes routes, const Limits& limits,
               std::string& error);
    // Closes every connection and joins the threads; bounded by the longest handler
    // running at that moment.
    void stop();
    bool running() const;
    int port() const;  // the bound port (useful with port 0)

    struct Impl;

  private:
    std::unique_ptr<Impl> d_;
};

}  // namespace http
