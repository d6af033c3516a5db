// The database thread of the health probe and the operator's view: a stop does not wait for
// work that does not return, and the thread left running is counted until it ends.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "platform/stragglers.h"
#include "platform/testloopback.h"
#include "shell/maindbworker.h"

namespace {

using namespace std::chrono_literals;
using testnet::eventually;

TEST(MainDbWorker, AStopGivesUpOnWorkThatDoesNotReturnAndCountsTheThreadUntilItEnds) {
    const int before = platform::StragglersLeft();
    auto entered = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> release;
    // Owns what it touches: it runs on after the worker is gone.
    auto released = std::make_shared<std::shared_future<void>>(release.get_future().share());
    auto worker = std::make_unique<MainDbWorker<int>>(platform::DbSettings{},
                                                      [entered, released](platform::DbConnection&) {
                                                          *entered = true;
                                                          // Bounded, so that a failing test still
                                                          // ends.
                                                          released->wait_for(120s);
                                                          return 1;
                                                      });
    const auto reply = worker->ask(10ms, 0ms, MainDbWorker<int>::Overdue::Wait);
    EXPECT_FALSE(reply.answered);
    EXPECT_EQ(reply.answer, 0);
    ASSERT_TRUE(eventually([&] { return entered->load(); }));

    worker.reset();
    EXPECT_EQ(platform::StragglersLeft(), before + 1);
    release.set_value();
    EXPECT_TRUE(eventually([&] { return platform::StragglersLeft() == before; }));
}

TEST(MainDbWorker, AStopOfAnIdleThreadLeavesNothingRunning) {
    const int before = platform::StragglersLeft();
    {
        MainDbWorker<int> worker(platform::DbSettings{}, [](platform::DbConnection&) { return 7; });
        const auto reply = worker.ask(60s, 0ms, MainDbWorker<int>::Overdue::Wait);
        EXPECT_TRUE(reply.answered);
        EXPECT_EQ(reply.answer, 7);
    }
    EXPECT_EQ(platform::StragglersLeft(), before);
}

}  // namespace
