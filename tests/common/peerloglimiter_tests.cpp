// Lines peers cause: at most one per kind, address and minute, the next one naming how
// many were held back; the keys remembered are bounded.

#include <gtest/gtest.h>

#include "common/peerloglimiter.h"

namespace {

using namespace std::chrono_literals;

struct FakeClock {
    PeerLogLimiter::Clock::time_point now{};
};

TEST(PeerLogLimiter, OneLinePerKindAddressAndMinuteWithTheHeldCount) {
    FakeClock clock;
    PeerLogLimiter limiter([&] { return clock.now; }, 100);
    const QString a = QStringLiteral("10.0.0.1"), b = QStringLiteral("10.0.0.2");
    const QString busy = QStringLiteral("busy"), auth = QStringLiteral("auth");
    uint64_t held = 99;
    // A hostile master's 2,000 connections within the minute: one line.
    int written = 0;
    for (int i = 0; i < 2000; ++i) {
        clock.now += 10ms;
        if (limiter.admit(busy, a, held)) ++written;
    }
    EXPECT_EQ(written, 1);
    // Another kind or address has a line of its own.
    EXPECT_TRUE(limiter.admit(auth, a, held));
    EXPECT_TRUE(limiter.admit(busy, b, held));
    EXPECT_EQ(held, 0u);
    // After the minute: written again, with what was held back.
    clock.now += 41s;
    ASSERT_TRUE(limiter.admit(busy, a, held));
    EXPECT_EQ(held, 1999u);
    EXPECT_FALSE(limiter.admit(busy, a, held));
    clock.now += 60s;
    ASSERT_TRUE(limiter.admit(busy, a, held));
    EXPECT_EQ(held, 1u);
    EXPECT_EQ(PeerLogLimiter::withHeld(QStringLiteral("x"), 0), QStringLiteral("x"));
    EXPECT_TRUE(PeerLogLimiter::withHeld(QStringLiteral("x"), 7).contains(QStringLiteral("7")));
}

// Many addresses (IPv6, a spoofing peer): beyond the bound they share one line per kind and
// minute, and keys whose minute is over without held lines make room.
TEST(PeerLogLimiter, KeysAreBounded) {
    FakeClock clock;
    PeerLogLimiter limiter([&] { return clock.now; }, 4);
    const QString kind = QStringLiteral("refused");
    uint64_t held = 0;
    int written = 0;
    for (int i = 0; i < 1000; ++i)
        if (limiter.admit(kind, QStringLiteral("fd00::%1").arg(i), held)) ++written;
    EXPECT_EQ(written, 5);  // four addresses and the shared line of the others
    clock.now += 61s;
    EXPECT_TRUE(limiter.admit(kind, QStringLiteral("fd00::5000"), held));
    EXPECT_EQ(held, 0u);
}

}  // namespace
