// The poll list and the answer cache of the multi-master scheme: de-duplication, copies for
// device connections, the failure rule, which device's answer a master gets, write
// forwarding, and all of it from several threads at once.

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gateways/modbus/pollcache.h"
#include "link/handshake.h"
#include "link/modbusframe.h"
#include "platform/testloopback.h"

namespace {

QByteArray bytes(std::initializer_list<int> v) {
    QByteArray out;
    for (int b : v) out.append(char(b));
    return out;
}

// A read of 10 holding registers at addr from unit.
QByteArray readReq(int unit, int addr) {
    return bytes({unit, 3, addr >> 8, addr & 0xFF, 0, 10});
}

// An answer from unit to a read (two bytes of data, the last one tags the answer).
QByteArray readAns(int unit, int tag) {
    return bytes({unit, 3, 2, 0, tag});
}

DeviceConnRef ref(uint64_t id) {
    DeviceConnRef r;
    r.connId = id;
    return r;
}

// A served device connection as the cache knows it, with the device end of its socket.
struct Device {
    testnet::ConnPair pair = testnet::connectionPair();
    std::shared_ptr<ServedDevice> item = std::make_shared<ServedDevice>();
    uint64_t id;

    explicit Device(uint64_t connId) : id(connId) {}
    DeviceConnRef ref() const { return {id, pair.server, item}; }

    // Reads one Modbus TCP request on the device end and answers it.
    QByteArray answerOne(const QByteArray& answer) {
        const QByteArray head = pair.peer->readExact(6);
        const QByteArray payload = pair.peer->readExact(uint8_t(head[5]));
        pair.peer->write(BuildMbapFrame(answer, uint8_t(head[0]), uint8_t(head[1])));
        return head + payload;
    }
};

TEST(PollList, KeyTextOfARequest) {
    EXPECT_EQ(BytesToHex(bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A})),
              QStringLiteral("01030000000A"));
}

TEST(PollList, AddingKeepsOneEntryPerRequest) {
    PollList poll;
    const QByteArray a = readReq(1, 0), b = readReq(1, 10);
    EXPECT_TRUE(poll.addRequest(a));
    EXPECT_TRUE(poll.addRequest(b));
    EXPECT_FALSE(poll.addRequest(a));
    EXPECT_FALSE(poll.addRequest(QByteArray(a)));
    // Differing in one byte is another request.
    EXPECT_TRUE(poll.addRequest(readReq(2, 0)));
    ASSERT_EQ(poll.count(), 3);
    EXPECT_EQ(poll.at(0).senddata, a);
    EXPECT_EQ(poll.at(1).senddata, b);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(poll.at(i).itemindex, i);
        EXPECT_EQ(poll.at(i).commerr, 0u);
    }
}

TEST(PollList, CopyFollowsTheListInBothDirections) {
    PollCache qss;
    PollList copy;
    EXPECT_EQ(qss.copyPollList(copy), 0);
    EXPECT_EQ(copy.count(), 0);

    for (int i = 0; i < 3; ++i) qss.addToPoll(readReq(1, i));
    EXPECT_EQ(qss.copyPollList(copy), 3);  // grows
    ASSERT_EQ(copy.count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(copy.at(i).senddata, readReq(1, i));
        EXPECT_EQ(copy.at(i).itemindex, i);
    }

    PollList big;
    for (int i = 0; i < 5; ++i) big.addRequest(readReq(9, i));
    EXPECT_EQ(qss.copyPollList(big), 3);  // shrinks
    ASSERT_EQ(big.count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(big.at(i).senddata, readReq(1, i));
    EXPECT_FALSE(big.contains(readReq(9, 0)));

    // The list empties by the failure rule: the copy follows.
    for (int i = 0; i < 3; ++i)
        for (int n = 0; n < 10; ++n) qss.markPollFailed(i, readReq(1, i), {});
    EXPECT_EQ(qss.copyPollList(copy), 0);
    EXPECT_EQ(copy.count(), 0);
}

TEST(PollList, RemovedAtTheTenthConsecutiveFailure) {
    PollCache qss;
    const QByteArray r = readReq(5, 0);
    qss.addToPoll(r);
    for (int n = 1; n <= 9; ++n) {
        qss.markPollFailed(0, r, {});
        ASSERT_TRUE(qss.pollList().contains(r)) << n;
        EXPECT_EQ(qss.pollList().at(0).commerr, uint32_t(n));
    }
    // A success resets the count and records the unit that answered.
    qss.markPollAnswered(0, r, readAns(5, 1));
    EXPECT_EQ(qss.pollList().at(0).commerr, 0u);
    EXPECT_EQ(qss.pollList().at(0).slaveid, 5);
    for (int n = 1; n <= 9; ++n) qss.markPollFailed(0, r, {});
    EXPECT_TRUE(qss.pollList().contains(r));
    qss.markPollFailed(0, r, {});
    EXPECT_FALSE(qss.pollList().contains(r));
    EXPECT_EQ(qss.pollList().count(), 0);

    // A later master read adds it again, with a fresh count.
    qss.addToPoll(r);
    ASSERT_TRUE(qss.pollList().contains(r));
    EXPECT_EQ(qss.pollList().at(0).commerr, 0u);
}

// Entries are marked by their request: after a removal, the index a device connection
// took from its copy names another position, and still marks the right entry.
TEST(PollList, MarkingAfterARemovalHitsTheRightEntry) {
    PollCache qss;
    const QByteArray r0 = readReq(1, 0), r1 = readReq(1, 1), r2 = readReq(1, 2);
    for (const QByteArray& r : {r0, r1, r2}) qss.addToPoll(r);
    for (int n = 0; n < 10; ++n) qss.markPollFailed(0, r0, {});
    ASSERT_EQ(qss.pollList().count(), 2);

    for (int n = 0; n < 10; ++n) qss.markPollFailed(2, r2, {});
    ASSERT_EQ(qss.pollList().count(), 1);
    EXPECT_TRUE(qss.pollList().contains(r1));
    EXPECT_EQ(qss.pollList().at(0).commerr, 0u);

    qss.markPollFailed(1, r1, {});
    qss.markPollAnswered(0, readReq(1, 7), readAns(1, 0));  // not listed: nothing happens
    EXPECT_EQ(qss.pollList().at(0).commerr, 1u);
}

TEST(PollList, ABoundedListRefusesNewRequestsOnly) {
    PollList poll;
    EXPECT_EQ(poll.addRequest(readReq(1, 0), 2, 0), PollAdd::Added);
    EXPECT_EQ(poll.addRequest(readReq(1, 1), 2, 0), PollAdd::Added);
    EXPECT_EQ(poll.addRequest(readReq(1, 2), 2, 0), PollAdd::Full);
    EXPECT_EQ(poll.addRequest(readReq(1, 0), 2, 0), PollAdd::Listed);
    EXPECT_EQ(poll.count(), 2);
    EXPECT_FALSE(poll.contains(readReq(1, 2)));
    EXPECT_EQ(poll.addRequest(readReq(1, 2), 0, 0), PollAdd::Added);  // 0: no bound
}

// A request nobody asks for leaves the list and the cache; asking for it, by a miss or by
// a read served from the cache, keeps it.
TEST(PollList, IdleRequestsLeaveTheListAndTheCache) {
    PollCache qss;
    qss.setLimits(0, 600);
    const QByteArray asked = readReq(1, 0), cachedOnly = readReq(1, 1), idle = readReq(1, 2),
                     idleCached = readReq(1, 3);
    for (const QByteArray& r : {asked, cachedOnly, idle, idleCached}) qss.addToPoll(r);
    for (const QByteArray& r : {cachedOnly, idleCached}) qss.storeAnswer(r, readAns(1, 0), ref(1));
    PollList copy;
    EXPECT_EQ(qss.copyPollList(copy), 4);

    qss.setClockOffset(400);
    qss.addToPoll(asked);
    char answer[16];
    EXPECT_EQ(qss.answerRead(cachedOnly, answer, sizeof answer), 5);
    qss.setClockOffset(601);
    EXPECT_EQ(qss.expireIdle(true), 2);
    EXPECT_TRUE(qss.pollList().contains(asked));
    EXPECT_TRUE(qss.pollList().contains(cachedOnly));
    EXPECT_FALSE(qss.pollList().contains(idle));
    EXPECT_FALSE(qss.pollList().contains(idleCached));
    EXPECT_EQ(qss.answerCache().answerCount(), 1);
    EXPECT_FALSE(qss.answerRead(idleCached, answer, sizeof answer).has_value());
    // The device's copy follows.
    EXPECT_EQ(qss.copyPollList(copy), 2);
    EXPECT_EQ(copy.count(), 2);

    // An answer that comes in for a request that has just left is not kept.
    qss.storeAnswer(idle, readAns(1, 0), ref(1));
    qss.expireIdle(true);
    EXPECT_FALSE(qss.answerRead(idle, answer, sizeof answer).has_value());
    EXPECT_EQ(qss.answerCache().answerCount(), 1);
}

TEST(AnswerCache, FirstCreatedConnectionListWins) {
    PollCache qss;
    const QByteArray r = readReq(5, 0), other = readReq(6, 0);
    // Connection 1's list is created first, by an answer to another request.
    qss.storeAnswer(other, readAns(6, 0), ref(1));
    // Connection 2 answers r before connection 1 does.
    qss.storeAnswer(r, readAns(5, 2), ref(2));
    qss.storeAnswer(r, readAns(5, 1), ref(1));

    QByteArray answer;
    EXPECT_EQ(qss.findAnswer(r, answer), 0);
    EXPECT_EQ(answer, readAns(5, 1));

    // A newer answer replaces the cached one.
    qss.storeAnswer(r, readAns(5, 11), ref(1));
    EXPECT_EQ(qss.findAnswer(r, answer), 0);
    EXPECT_EQ(answer, readAns(5, 11));

    // Connection 1 stops answering: connection 2's answer is next.
    qss.forgetAnswer(r, 1);
    EXPECT_EQ(qss.findAnswer(r, answer), 1);
    EXPECT_EQ(answer, readAns(5, 2));
    // Its other answer is still there.
    EXPECT_EQ(qss.findAnswer(other, answer), 0);

    qss.forgetAnswer(r, 2);
    answer.clear();
    EXPECT_EQ(qss.findAnswer(r, answer), -1);
    EXPECT_TRUE(answer.isEmpty());
}

TEST(AnswerCache, SetqresReportsAnExistingList) {
    AnswerCache cache;
    EXPECT_EQ(cache.storeAnswer(readReq(1, 0), readAns(1, 0), ref(10)), -1);
    EXPECT_EQ(cache.storeAnswer(readReq(1, 1), readAns(1, 0), ref(20)), -1);
    EXPECT_EQ(cache.storeAnswer(readReq(1, 1), readAns(1, 0), ref(20)), 1);
    EXPECT_EQ(cache.storeAnswer(readReq(1, 2), readAns(1, 0), ref(10)), 0);
    EXPECT_EQ(cache.connectionCount(), 2);
    // Dropping an answer a connection never had, or of an unknown connection, is harmless.
    cache.forgetAnswer(readReq(7, 7), 10);
    cache.forgetAnswer(readReq(1, 0), 99);
    QByteArray answer;
    EXPECT_EQ(cache.findAnswer(readReq(1, 0), answer), 0);
}

TEST(AnswerCache, ClosedConnectionsAnswersGo) {
    PollCache qss;
    const QByteArray r = readReq(5, 0);
    qss.storeAnswer(r, readAns(5, 1), ref(1));
    qss.storeAnswer(readReq(5, 1), readAns(5, 1), ref(1));
    qss.storeAnswer(r, readAns(5, 2), ref(2));
    qss.storeAnswer(r, readAns(5, 3), ref(3));

    EXPECT_EQ(qss.dropConnection(1), 0);
    EXPECT_EQ(qss.answerCache().connectionCount(), 2);
    QByteArray answer;
    EXPECT_EQ(qss.findAnswer(readReq(5, 1), answer), -1);
    // The others keep their order of creation.
    EXPECT_EQ(qss.findAnswer(r, answer), 0);
    EXPECT_EQ(answer, readAns(5, 2));
    qss.dropConnection(2);
    EXPECT_EQ(qss.findAnswer(r, answer), 0);
    EXPECT_EQ(answer, readAns(5, 3));
    qss.dropConnection(3);
    qss.dropConnection(3);
    EXPECT_EQ(qss.findAnswer(r, answer), -1);
    EXPECT_EQ(qss.answerCache().connectionCount(), 0);
}

TEST(WriteForwarding, NoDeviceForTheUnitGivesNoAnswer) {
    PollCache qss;
    Device dev(1);
    qss.storeAnswer(readReq(5, 0), readAns(5, 0), dev.ref());

    const QByteArray write7 = bytes({7, 6, 0, 1, 0, 3});
    QByteArray answer;
    EXPECT_FALSE(qss.forwardWrite(write7, answer, 0, 2000));
    EXPECT_FALSE(qss.forwardWrite(QByteArray(), answer, 0, 2000));

    std::shared_ptr<platform::TcpConnection> conn;
    std::shared_ptr<ServedDevice> item;
    std::unique_lock<std::mutex> lock;
    EXPECT_FALSE(qss.answerCache().findDeviceForUnit(7, conn, item, lock));
    EXPECT_FALSE(lock.owns_lock());

    // The unit's only answer was dropped: no device serves it any more.
    qss.forgetAnswer(readReq(5, 0), 1);
    EXPECT_FALSE(qss.forwardWrite(bytes({5, 6, 0, 1, 0, 3}), answer, 0, 2000));
}

TEST(WriteForwarding, GoesToTheFirstLiveConnectionThatAnsweredForTheUnit) {
    PollCache qss;
    auto gone = std::make_unique<Device>(1);
    Device other(2), first(3), second(4);
    qss.storeAnswer(readReq(5, 0), readAns(5, 0), gone->ref());
    qss.storeAnswer(readReq(6, 0), readAns(6, 0), other.ref());
    qss.storeAnswer(readReq(5, 1), readAns(5, 0), first.ref());
    qss.storeAnswer(readReq(5, 2), readAns(5, 0), second.ref());
    gone.reset();  // its connection and device item are gone: skipped

    {
        std::shared_ptr<platform::TcpConnection> conn;
        std::shared_ptr<ServedDevice> item;
        std::unique_lock<std::mutex> lock;
        ASSERT_TRUE(qss.answerCache().findDeviceForUnit(5, conn, item, lock));
        EXPECT_EQ(conn, first.pair.server);
        EXPECT_EQ(item, first.item);
        EXPECT_TRUE(lock.owns_lock());
        EXPECT_EQ(lock.mutex(), &first.item->lock);
    }

    const QByteArray write = bytes({5, 6, 0, 1, 0, 3});
    const QByteArray reply = bytes({5, 6, 0, 1, 0, 3});
    QByteArray seen;
    std::thread device([&] { seen = first.answerOne(reply); });
    QByteArray answer;
    const bool answered = qss.forwardWrite(write, answer, 0, 10000);
    device.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, reply);
    // With a transaction id of its own, never 0.
    EXPECT_NE(MbapTransactionId(seen), 0);
    EXPECT_EQ(seen, BuildMbapFrame(write, MbapTransactionId(seen)));
    // The device's lock is free again for its poll pass.
    EXPECT_TRUE(first.item->lock.try_lock());
    first.item->lock.unlock();

    // An answer of another function is not the answer to this write.
    std::thread wrong([&] { first.answerOne(bytes({5, 3, 2, 0, 1})); });
    answer.clear();
    EXPECT_FALSE(qss.forwardWrite(write, answer, 0, 10000));
    wrong.join();
    EXPECT_TRUE(answer.isEmpty());

    // The device end is gone: no answer, and the lock is free again.
    first.pair.peer->close();
    EXPECT_FALSE(qss.forwardWrite(write, answer, 0, 2000));
    EXPECT_TRUE(first.item->lock.try_lock());
    first.item->lock.unlock();
}

// ---- one device connection's exchanges: whose answer is whose ----

// The answer a device gives to readReq(unit, addr): register r holds addr + r.
QByteArray blockAns(int unit, int addr) {
    QByteArray a = bytes({unit, 3, 20});
    for (int r = 0; r < 10; ++r) a.append(char(0)).append(char(addr + r));
    return a;
}

// The device end of a connection, scripted by the test.
struct ScriptedDevice {
    testnet::ConnPair pair = testnet::connectionPair();
    DeviceExchange exchange;

    QByteArray takeRequest() {  // the whole frame
        const QByteArray head = pair.peer->readExact(6);
        return head + pair.peer->readExact(uint8_t(head[5]));
    }
    void send(const QByteArray& payload, uint16_t id) {
        pair.peer->write(BuildMbapFrame(payload, id));
    }
    ExchangeResult ask(const QByteArray& request, QByteArray& answer, int tmo = 50) {
        return exchange.exchange(*pair.server, request, answer, tmo);
    }
};

TEST(DeviceExchangeTest, ADeviceThatEchoesIdsIsMatchedByThem) {
    ScriptedDevice d;
    QByteArray answer;
    uint16_t lateId = 0;
    std::thread device([&] { lateId = MbapTransactionId(d.takeRequest()); });
    EXPECT_EQ(d.ask(readReq(1, 0), answer).status, ExchangeStatus::NoAnswer);
    device.join();
    // The late answer to the first request, then the second's: only the second is taken.
    device = std::thread([&] {
        const uint16_t id = MbapTransactionId(d.takeRequest());
        d.send(blockAns(1, 0), lateId);
        d.send(blockAns(1, 10), id);
    });
    EXPECT_EQ(d.ask(readReq(1, 10), answer, 5000).status, ExchangeStatus::Answered);
    device.join();
    EXPECT_EQ(answer, blockAns(1, 10));
    EXPECT_EQ(d.exchange.ids(), TransactionIds::Echoed);
    EXPECT_NE(lateId, 0);
}

// A device that answers id 0: a late answer that arrives before the next request of its unit
// and function is dropped, and that request's answer is taken.
TEST(DeviceExchangeTest, ALateAnswerOfIdZeroIsDroppedBeforeTheNextRequestOfItsShape) {
    ScriptedDevice d;
    QByteArray answer;
    std::thread device([&] {
        d.takeRequest();
        d.send(blockAns(1, 0), 0);  // answered, but in time
    });
    ASSERT_EQ(d.ask(readReq(1, 0), answer, 5000).status, ExchangeStatus::Answered);
    device.join();
    device = std::thread([&] { d.takeRequest(); });
    EXPECT_EQ(d.ask(readReq(1, 0), answer).status, ExchangeStatus::NoAnswer);
    device.join();
    EXPECT_EQ(d.exchange.ids(), TransactionIds::ZeroOnly);
    EXPECT_EQ(d.exchange.unansweredCount(), 1);
    d.send(blockAns(1, 0), 0);  // the late one
    device = std::thread([&] {
        d.takeRequest();
        d.send(blockAns(1, 10), 0);
    });
    EXPECT_EQ(d.ask(readReq(1, 10), answer, 5000).status, ExchangeStatus::Answered);
    device.join();
    EXPECT_EQ(answer, blockAns(1, 10));
    EXPECT_EQ(d.exchange.unansweredCount(), 0);
}

// An answer of id 0 that could be the late one or the current one, or that fits nothing asked:
// neither is guessed at.
TEST(DeviceExchangeTest, AnAnswerOfIdZeroThatFitsTwoRequestsOrNoneIsUnattributable) {
    ScriptedDevice d;
    QByteArray answer;
    std::thread device([&] {
        d.takeRequest();
        d.send(blockAns(1, 0), 0);
    });
    ASSERT_EQ(d.ask(readReq(1, 0), answer, 5000).status, ExchangeStatus::Answered);
    device.join();
    device = std::thread([&] { d.takeRequest(); });
    EXPECT_EQ(d.ask(readReq(1, 0), answer).status, ExchangeStatus::NoAnswer);
    device.join();
    // The device was quiet past the time-out: the next request of that shape goes out, and
    // the late answer then arrives during it.
    device = std::thread([&] {
        d.takeRequest();
        d.send(blockAns(1, 0), 0);
    });
    EXPECT_EQ(d.ask(readReq(1, 10), answer, 5000).status, ExchangeStatus::Unattributable);
    device.join();

    ScriptedDevice other;
    device = std::thread([&] {
        other.takeRequest();
        other.send(blockAns(2, 0), 0);  // another unit: nothing asked for it
    });
    EXPECT_EQ(other.ask(readReq(1, 0), answer, 5000).status, ExchangeStatus::Unattributable);
    device.join();
}

TEST(DeviceExchangeTest, AnAnswerThatIsNotModbusIsMalformed) {
    ScriptedDevice d;
    QByteArray answer;
    std::thread device([&] {
        QByteArray frame = d.takeRequest();
        frame[2] = 1;  // protocol id 256
        d.pair.peer->write(frame);
    });
    EXPECT_EQ(d.ask(readReq(1, 0), answer, 5000).status, ExchangeStatus::Malformed);
    device.join();
}

// Adding, copying, caching, dropping, looking up and clearing from several threads; the
// lists stay consistent.
TEST(QuerySlaveConcurrency, ListsStayConsistent) {
    PollCache qss;
    constexpr int kRequests = 40;
    constexpr int kCachers = 3;
    constexpr int kRounds = 30;
    std::atomic<int> bad{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round)
                for (int i = 0; i < kRequests; ++i) qss.addToPoll(readReq(1, i));
        });
    // Requests of their own, failed until they leave the list.
    threads.emplace_back([&] {
        for (int i = 0; i < kRequests; ++i) {
            const QByteArray r = readReq(2, i);
            qss.addToPoll(r);
            for (int n = 0; n < 10; ++n) qss.markPollFailed(i, r, {});
        }
    });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            PollList copy;
            for (int round = 0; round < kRounds * 4; ++round) {
                const int n = qss.copyPollList(copy);
                if (copy.count() != n) ++bad;
                std::set<QByteArray> seen;
                for (int i = 0; i < copy.count(); ++i)
                    if (!seen.insert(copy.at(i).senddata).second) ++bad;
                for (int i = 0; i < copy.count(); ++i) {
                    const PollEntry e = copy.at(i);
                    // Only the requests nobody fails, so the failing ones still leave.
                    if (e.senddata.isEmpty() || e.senddata[0] != 1) continue;
                    qss.markPollAnswered(e.itemindex, e.senddata, readAns(1, 0));
                }
            }
        });
    for (int c = 1; c <= kCachers; ++c)
        threads.emplace_back([&, c] {
            for (int round = 0; round < kRounds; ++round)
                for (int i = 0; i < kRequests; ++i) {
                    qss.storeAnswer(readReq(1, i), readAns(1, c), ref(uint64_t(c)));
                    if (i % 3 == round % 3) qss.forgetAnswer(readReq(1, i), uint64_t(c));
                }
            // Every answer cached at the end.
            for (int i = 0; i < kRequests; ++i)
                qss.storeAnswer(readReq(1, i), readAns(1, c), ref(uint64_t(c)));
        });
    // A connection that comes and goes.
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kRequests; i += 5)
                qss.storeAnswer(readReq(1, i), readAns(1, 99), ref(99));
            qss.dropConnection(99);
        }
    });
    // Answers handed out share their bytes with the cache; they are kept until the end, so
    // that no bytes are freed inside the uninstrumented Qt library while this thread holds
    // them (ThreadSanitizer cannot see Qt's reference counts).
    std::vector<QByteArray> handedOut;
    handedOut.reserve(kRounds * 4 * kRequests);
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds * 4; ++round)
            for (int i = 0; i < kRequests; ++i) {
                QByteArray& answer = handedOut.emplace_back();
                const int pos = qss.findAnswer(readReq(1, i), answer);
                if (pos >= 0 && (answer.size() != 5 || answer.at(0) != 1)) ++bad;
                if (pos >= kCachers + 1) ++bad;
            }
    });
    for (auto& t : threads) t.join();

    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(qss.pollList().count(), kRequests);
    std::set<QByteArray> listed;
    for (int i = 0; i < qss.pollList().count(); ++i) listed.insert(qss.pollList().at(i).senddata);
    EXPECT_EQ(int(listed.size()), kRequests);
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_TRUE(listed.count(readReq(1, i)));
        EXPECT_FALSE(qss.pollList().contains(readReq(2, i)));
    }
    EXPECT_EQ(qss.answerCache().connectionCount(), kCachers);
    for (int i = 0; i < kRequests; ++i) {
        QByteArray answer;
        EXPECT_EQ(qss.findAnswer(readReq(1, i), answer), 0);
    }
    // Each connection's list holds one answer per request: dropping it once leaves none.
    for (int c = 1; c <= kCachers; ++c)
        for (int i = 0; i < kRequests; ++i) qss.forgetAnswer(readReq(1, i), uint64_t(c));
    for (int i = 0; i < kRequests; ++i) {
        QByteArray answer;
        EXPECT_EQ(qss.findAnswer(readReq(1, i), answer), -1) << i;
    }
}

}  // namespace
