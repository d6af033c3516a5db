#pragma once
// What the link layer's tests share: bytes from a list, and a loopback connection pair whose
// peer may write on a thread of its own.

#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>

#include "platform/net/tcpconnection.h"
#include "platform/testloopback.h"

namespace linktest {

inline QByteArray bytes(std::initializer_list<int> v) {
    QByteArray out;
    for (int b : v) out.append(char(b));
    return out;
}

class FrameReadTest : public ::testing::Test {
  protected:
    void SetUp() override { pair_ = testnet::connectionPair(); }
    void TearDown() override {
        if (peerThread_.joinable()) peerThread_.join();
    }
    platform::TcpConnection& server() { return *pair_.server; }
    platform::TcpConnection& peer() { return *pair_.peer; }

    void sendLater(std::vector<QByteArray> parts) {
        peerThread_ = std::thread([this, parts = std::move(parts)] {
            for (const QByteArray& p : parts) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                peer().write(p);
            }
        });
    }

    testnet::ConnPair pair_;
    std::thread peerThread_;
};

}  // namespace linktest
