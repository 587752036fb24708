// message_queue_test.cpp - the blocking message queue: order and count, the
// three ways an empty read ends (empty, timeout, closed), draining after a
// close, readers blocked in a wait that a write or a close must wake (also
// when the close races with the start of the wait), several producers and
// consumers with every message delivered exactly once, and an init that
// fails for want of semaphores and gives back what it took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "file_test_util.h"
#include "kivtest.h"
#include "base/threads/message_queue.h"
#include "psp/psp.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Msg {
    B_QUEMSG link;
    int producer = 0;
    int seq = 0;
};

Msg *asMsg(B_QUEMSG *m) { return reinterpret_cast<Msg *>(m); }

// Waits up to five seconds for a reader. One that is still blocked is a
// failure; a message written to it sets it free, so that the test ends.
template <typename T>
bool finishes(std::future<T> &reader, B_QUEUE *q) {
    if (reader.wait_for(5s) == std::future_status::ready) return true;
    static B_QUEMSG rescue;
    EXPECT_EQ(sOKAY, b_queueWrite(q, &rescue));
    reader.wait();
    return false;
}

class QueueTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(sOKAY, b_queueInit(&q_)); }
    void TearDown() override { b_queueTerm(&q_); }

    // Reads with a timeout; the message (or nullptr) and the result.
    std::pair<KIV_RETCODE, Msg *> read(uint32_t timeout) {
        B_QUEMSG *m = reinterpret_cast<B_QUEMSG *>(0x1); // must be overwritten
        const KIV_RETCODE rc = b_queueRead(&q_, &m, timeout);
        return {rc, asMsg(m)};
    }

    B_QUEUE q_{};
};

TEST_F(QueueTest, FirstInFirstOutWithCount) {
    Msg a, b, c;
    // Links left over from an earlier use must not leak into the queue.
    a.link.next = &c.link;
    b.link.next = &a.link;
    EXPECT_EQ(0, b_queueCount(&q_));
    for (Msg *m : {&a, &b}) ASSERT_EQ(sOKAY, b_queueWrite(&q_, &m->link));
    EXPECT_EQ(2, b_queueCount(&q_));
    EXPECT_EQ(std::make_pair(sOKAY, &a), read(0));
    EXPECT_EQ(1, b_queueCount(&q_));
    ASSERT_EQ(sOKAY, b_queueWrite(&q_, &a.link)); // a message may be queued again once read
    EXPECT_EQ(std::make_pair(sOKAY, &b), read(0));
    EXPECT_EQ(std::make_pair(sOKAY, &a), read(PSP_WAIT_FOREVER));
    EXPECT_EQ(0, b_queueCount(&q_));
    EXPECT_EQ(std::make_pair(sBASE_QUEUE_EMPTY, static_cast<Msg *>(nullptr)), read(0));
}

TEST_F(QueueTest, EmptyOpenQueueAnswersEmptyAtOnceOrTimesOut) {
    auto t0 = Clock::now();
    EXPECT_EQ(sBASE_QUEUE_EMPTY, read(0).first);
    EXPECT_LT(Clock::now() - t0, 20ms);

    t0 = Clock::now();
    const auto [rc, m] = read(50);
    const auto waited = Clock::now() - t0;
    EXPECT_EQ(sTIMEOUT, rc);
    EXPECT_EQ(nullptr, m);
    EXPECT_GE(waited, 45ms);
    EXPECT_LT(waited, 2s);
    // The wait left nothing behind: the next look still finds the queue empty.
    EXPECT_EQ(sBASE_QUEUE_EMPTY, read(0).first);
}

TEST_F(QueueTest, ClosedQueueDeliversWhatIsLeftThenAnswersClosed) {
    Msg a, b, late;
    ASSERT_EQ(sOKAY, b_queueWrite(&q_, &a.link));
    ASSERT_EQ(sOKAY, b_queueWrite(&q_, &b.link));
    b_queueClose(&q_);
    EXPECT_EQ(std::make_pair(sOKAY, &a), read(0));
    EXPECT_EQ(std::make_pair(sOKAY, &b), read(PSP_WAIT_FOREVER));
    for (uint32_t timeout : {0u, 50u, PSP_WAIT_FOREVER}) {
        EXPECT_EQ(std::make_pair(sBASE_QUEUE_CLOSED, static_cast<Msg *>(nullptr)), read(timeout))
            << "timeout " << timeout;
    }
    // A message written after the close is still delivered.
    ASSERT_EQ(sOKAY, b_queueWrite(&q_, &late.link));
    EXPECT_EQ(std::make_pair(sOKAY, &late), read(PSP_WAIT_FOREVER));
    EXPECT_EQ(sBASE_QUEUE_CLOSED, read(PSP_WAIT_FOREVER).first);
}

// A reader blocked on an empty queue: a write hands it the message, a close
// ends its wait, whatever its time limit.
TEST_F(QueueTest, BlockedReaderWakesOnWriteAndOnClose) {
    Msg a;
    for (uint32_t timeout : {10000u, PSP_WAIT_FOREVER}) {
        auto reader = std::async(std::launch::async, [&] { return read(timeout); });
        EXPECT_EQ(std::future_status::timeout, reader.wait_for(50ms)) << "the reader did not block";
        const auto t0 = Clock::now();
        ASSERT_EQ(sOKAY, b_queueWrite(&q_, &a.link));
        ASSERT_TRUE(finishes(reader, &q_)) << "the write did not wake the reader";
        EXPECT_EQ(std::make_pair(sOKAY, &a), reader.get());
        EXPECT_LT(Clock::now() - t0, 1s);
    }
    for (uint32_t timeout : {10000u, PSP_WAIT_FOREVER}) {
        auto reader = std::async(std::launch::async, [&] { return read(timeout); });
        EXPECT_EQ(std::future_status::timeout, reader.wait_for(50ms)) << "the reader did not block";
        b_queueClose(&q_);
        ASSERT_TRUE(finishes(reader, &q_)) << "close did not wake the reader";
        EXPECT_EQ(sBASE_QUEUE_CLOSED, reader.get().first);
        b_queueTerm(&q_);
        ASSERT_EQ(sOKAY, b_queueInit(&q_));
    }
}

// The close lands at every moment of a reader's way into its wait: before
// its look, between the look and the wait, during the wait. Each must end
// the read. One reader walks through many queues, each closed as soon as the
// reader says it is about to read it, after a pause that differs from queue
// to queue; a reader still blocked once the walk should be over missed a
// close, and a message written to its queue sets it free.
TEST(QueueRace, CloseNeverLosesTheWakeUp) {
    constexpr size_t kQueues = 10000;
    std::vector<B_QUEUE> queues(kQueues);
    for (B_QUEUE &q : queues) ASSERT_EQ(sOKAY, b_queueInit(&q));
    std::vector<KIV_RETCODE> results(kQueues, sOKAY);
    std::atomic<int> reading{-1}; // the queue the reader is about to read
    std::atomic<int> done{0};     // the reads that have returned
    std::thread reader([&] {
        for (size_t i = 0; i < kQueues; ++i) {
            reading.store(static_cast<int>(i));
            B_QUEMSG *m = nullptr;
            results[i] = b_queueRead(&queues[i], &m, PSP_WAIT_FOREVER);
            done.fetch_add(1);
        }
    });
    B_QUEMSG rescue[kQueues];
    size_t closed = 0;
    auto deadline = Clock::now() + 2s;
    while (done.load() < static_cast<int>(kQueues)) {
        if (static_cast<int>(closed) <= reading.load()) {
            for (size_t spin = 0; spin < closed % 32 * 8; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
            b_queueClose(&queues[closed++]);
            deadline = Clock::now() + 2s;
        } else if (Clock::now() > deadline) {
            const auto stuck = static_cast<size_t>(done.load());
            ADD_FAILURE() << "the reader missed the close of queue " << stuck;
            EXPECT_EQ(sOKAY, b_queueWrite(&queues[stuck], &rescue[stuck]));
            deadline = Clock::now() + 2s;
        }
    }
    reader.join();
    int notClosed = 0;
    for (KIV_RETCODE rc : results) notClosed += rc != sBASE_QUEUE_CLOSED;
    EXPECT_EQ(0, notClosed);
    for (B_QUEUE &q : queues) b_queueTerm(&q);
}

// Producers write numbered messages while consumers read them with every
// kind of wait; at the end each message was delivered exactly once, and each
// consumer saw each producer's messages in the order they were written.
TEST(QueueStress, ManyProducersAndConsumersDeliverEachMessageOnce) {
    constexpr size_t kProducers = 4;
    constexpr size_t kConsumers = 4;
    constexpr size_t kPerProducer = 50000;
    const uint32_t waits[kConsumers] = {PSP_WAIT_FOREVER, 0, 3, PSP_WAIT_FOREVER};

    B_QUEUE q{};
    ASSERT_EQ(sOKAY, b_queueInit(&q));
    std::vector<std::vector<Msg>> sent(kProducers, std::vector<Msg>(kPerProducer));
    std::vector<std::vector<Msg *>> received(kConsumers);
    std::vector<KIV_RETCODE> lastRc(kConsumers, sOKAY);

    std::vector<std::thread> consumers;
    for (size_t c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&, c] {
            for (;;) {
                B_QUEMSG *m = nullptr;
                const KIV_RETCODE rc = b_queueRead(&q, &m, waits[c]);
                if (rc == sOKAY) {
                    received[c].push_back(asMsg(m));
                } else if (rc == sBASE_QUEUE_EMPTY || rc == sTIMEOUT) {
                    std::this_thread::yield();
                } else {
                    lastRc[c] = rc;
                    return;
                }
            }
        });
    }
    std::vector<std::thread> producers;
    for (size_t p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (size_t i = 0; i < kPerProducer; ++i) {
                Msg &m = sent[p][i];
                m.producer = static_cast<int>(p);
                m.seq = static_cast<int>(i);
                ASSERT_EQ(sOKAY, b_queueWrite(&q, &m.link));
            }
        });
    }
    for (auto &t : producers) t.join();
    b_queueClose(&q);
    for (auto &t : consumers) t.join();

    std::vector<std::vector<int>> times(kProducers, std::vector<int>(kPerProducer, 0));
    size_t total = 0;
    for (size_t c = 0; c < kConsumers; ++c) {
        EXPECT_EQ(sBASE_QUEUE_CLOSED, lastRc[c]) << "consumer " << c;
        std::vector<int> lastSeq(kProducers, -1);
        for (Msg *m : received[c]) {
            ASSERT_GE(m->producer, 0);
            ASSERT_LT(m->producer, static_cast<int>(kProducers));
            EXPECT_LT(lastSeq[static_cast<size_t>(m->producer)], m->seq) << "consumer " << c << " out of order";
            lastSeq[static_cast<size_t>(m->producer)] = m->seq;
            ++times[static_cast<size_t>(m->producer)][static_cast<size_t>(m->seq)];
        }
        total += received[c].size();
    }
    EXPECT_EQ(kProducers * kPerProducer, total);
    int wrong = 0;
    for (const auto &perProducer : times)
        for (int n : perProducer) wrong += n != 1;
    EXPECT_EQ(0, wrong) << "messages lost or delivered twice";
    EXPECT_EQ(0, b_queueCount(&q));
    b_queueTerm(&q);
}

TEST(QueueArgs, RefusesNullAndUninitialisedQueues) {
    B_QUEUE q{};
    Msg a;
    B_QUEMSG *m = &a.link;
    EXPECT_EQ(eINVNULLARG, b_queueInit(nullptr));
    ASSERT_EQ(sOKAY, b_queueInit(&q));
    EXPECT_EQ(eINVNULLARG, b_queueWrite(&q, nullptr));
    EXPECT_EQ(eINVNULLARG, b_queueWrite(nullptr, &a.link));
    EXPECT_EQ(eINVNULLARG, b_queueRead(&q, nullptr, 0));
    EXPECT_EQ(eINVNULLARG, b_queueRead(nullptr, &m, 0));
    EXPECT_EQ(0, b_queueCount(&q));
    b_queueTerm(&q);
    // After term (twice is harmless) the queue refuses work instead of
    // touching deleted semaphores.
    b_queueTerm(&q);
    EXPECT_EQ(eINVFCNSEQ, b_queueWrite(&q, &a.link));
    EXPECT_EQ(eINVFCNSEQ, b_queueRead(&q, &m, 0));
    EXPECT_EQ(nullptr, m);
    b_queueClose(&q);
    EXPECT_EQ(0, b_queueCount(nullptr));
}

// Exhausts the semaphore table, so it runs in a child. With fewer than the
// three semaphores a queue needs, init fails and returns the ones it took.
TEST(QueueInit, FailsForWantOfSemaphoresAndGivesThemBack) {
    kivtest::TempDir tmp;
    KIV_EXPECT_CHILD_OK([&] {
        filetest::Redirect quiet(STDOUT_FILENO, tmp.file("log")); // "Insufficient number of semaphores"
        std::vector<PSP_SEM> held;
        PSP_SEM s;
        while ((s = psp_syncCreate(PSP_SYNC_MUTEX)) != PSP_SEM_INVALID) held.push_back(s);
        for (size_t free = 0; free < 3; ++free) {
            for (size_t i = 0; i < free; ++i) {
                psp_syncDelete(held.back());
                held.pop_back();
            }
            B_QUEUE q{};
            EXPECT_EQ(ePSP_FAILURE, b_queueInit(&q)) << free << " free";
            b_queueTerm(&q); // harmless after a failed init
            for (size_t i = 0; i < free; ++i) {
                s = psp_syncCreate(PSP_SYNC_MUTEX);
                EXPECT_NE(PSP_SEM_INVALID, s) << "init kept a semaphore after failing";
                held.push_back(s);
            }
            EXPECT_EQ(PSP_SEM_INVALID, psp_syncCreate(PSP_SYNC_MUTEX));
        }
        for (int i = 0; i < 3; ++i) {
            psp_syncDelete(held.back());
            held.pop_back();
        }
        B_QUEUE q{};
        EXPECT_EQ(sOKAY, b_queueInit(&q));
        b_queueTerm(&q);
        for (PSP_SEM h : held) psp_syncDelete(h);
    });
}

} // namespace
