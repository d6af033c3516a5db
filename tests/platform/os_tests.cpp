#include "platform/os.h"

#include <atomic>
#include <csignal>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/testloopback.h"

namespace {

TEST(StopSignalWatcher, FirstSignalAsksToStopASecondOneIsToldApart) {
    platform::BlockStopSignals();  // as main does, before the watcher's thread starts
    std::atomic<int> first{0}, second{0}, lastSigno{0};
    {
        platform::StopSignalWatcher w([&](int) { ++first; },
                                      [&](int signo) {
                                          lastSigno = signo;  // before the count the test waits on
                                          ++second;
                                      });
        ASSERT_TRUE(w.ok());
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        ASSERT_TRUE(testnet::eventually([&] { return first == 1; }));
        EXPECT_EQ(second, 0);
        ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
        ASSERT_TRUE(testnet::eventually([&] { return second == 1; }));
        EXPECT_EQ(lastSigno, SIGINT);
        EXPECT_EQ(first, 1);
    }  // the destructor ends the thread without a signal
}

}  // namespace
