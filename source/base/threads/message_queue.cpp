/*
 * message_queue.cpp - the blocking message queue (B_QUEUE).
 *
 * Lock order: a queue's mtSem, then its exclSem. Writers and close take only
 * exclSem; a reader holds mtSem for its whole read, waiting included, and
 * takes exclSem around each look at the list. No lock of the queue is held
 * while anything outside it runs. Builds with assertions check the order
 * (ranks QueueReader, QueueExcl): a thread never enters mtSem while it
 * holds an exclSem.
 *
 * Waking: entrySem is a manual-reset event. The reader resets it under
 * exclSem, at the moment it finds the queue empty and open, and waits on it
 * after leaving exclSem; writes and the close signal it under exclSem. So a
 * message or a close that comes between the reader's look and its wait
 * leaves the event signalled, and the wait returns at once.
 */
#include "base/threads/message_queue.h"

#include "psp/kiv_assert.h"
#include "psp/psp.h"
#include "psp/psp_lock.h"

namespace {

using kiv::psp::LockRank;
using kiv::psp::SemLock;

bool usable(const B_QUEUE *queue) { return queue->exclSem != PSP_SEM_INVALID && queue->exclSem != nullptr; }

// Unlinks the head message; exclSem is held and the queue is not empty.
B_QUEMSG *takeHead(B_QUEUE *queue) {
    B_QUEMSG *message = queue->head;
    queue->head = message->next;
    if (queue->head == nullptr) queue->tail = nullptr;
    message->next = nullptr;
    queue->count.fetch_sub(1, std::memory_order_relaxed);
    KIV_ASSERT(queue->count.load(std::memory_order_relaxed) >= 0);
    return message;
}

void forgetSems(B_QUEUE *queue) {
    queue->entrySem = PSP_SEM_INVALID;
    queue->mtSem = PSP_SEM_INVALID;
    queue->exclSem = PSP_SEM_INVALID;
}

} // namespace

extern "C" {

KIV_EXPORT KIV_RETCODE b_queueInit(B_QUEUE *queue) {
    if (queue == nullptr) return eINVNULLARG;
    queue->head = nullptr;
    queue->tail = nullptr;
    queue->count.store(0, std::memory_order_relaxed);
    queue->status.store(B_QUEUE_OPEN, std::memory_order_relaxed);
    queue->entrySem = psp_syncCreate(PSP_SYNC_EVENT);
    queue->mtSem = psp_syncCreate(PSP_SYNC_MUTEX);
    queue->exclSem = psp_syncCreate(PSP_SYNC_MUTEX);
    if (queue->entrySem == PSP_SEM_INVALID || queue->mtSem == PSP_SEM_INVALID || queue->exclSem == PSP_SEM_INVALID) {
        b_queueTerm(queue); // deletes those that were made
        return ePSP_FAILURE;
    }
    return sOKAY;
}

KIV_EXPORT void b_queueTerm(B_QUEUE *queue) {
    if (queue == nullptr) return;
    // Deleting the invalid handle is ignored.
    psp_syncDelete(queue->exclSem);
    psp_syncDelete(queue->mtSem);
    psp_syncDelete(queue->entrySem);
    forgetSems(queue);
}

KIV_EXPORT KIV_RETCODE b_queueWrite(B_QUEUE *queue, B_QUEMSG *message) {
    if (queue == nullptr || message == nullptr) return eINVNULLARG;
    if (!usable(queue)) return eINVFCNSEQ;
    SemLock excl(queue->exclSem, LockRank::QueueExcl);
    message->next = nullptr;
    if (queue->tail != nullptr)
        queue->tail->next = message;
    else
        queue->head = message;
    queue->tail = message;
    queue->count.fetch_add(1, std::memory_order_relaxed);
    psp_syncResume(queue->entrySem);
    return sOKAY;
}

KIV_EXPORT KIV_RETCODE b_queueRead(B_QUEUE *queue, B_QUEMSG **message, uint32_t timeout) {
    if (queue == nullptr || message == nullptr) return eINVNULLARG;
    *message = nullptr;
    if (!usable(queue)) return eINVFCNSEQ;
    SemLock reader(queue->mtSem, LockRank::QueueReader);
    for (;;) {
        SemLock excl(queue->exclSem, LockRank::QueueExcl);
        if (queue->head != nullptr) {
            *message = takeHead(queue);
            return sOKAY;
        }
        KIV_RETCODE rc = sOKAY;
        if (queue->status.load(std::memory_order_relaxed) == B_QUEUE_CLOSED) {
            rc = sBASE_QUEUE_CLOSED;
        } else if (timeout == 0) {
            rc = sBASE_QUEUE_EMPTY;
        } else {
            psp_syncStart(queue->entrySem);
        }
        excl.release();
        if (rc == sOKAY) rc = psp_syncWait(queue->entrySem, timeout);
        if (rc != sOKAY) return rc;
        // Signalled: a message arrived or the queue closed (only this reader
        // takes messages, so one is still there). Look again.
    }
}

KIV_EXPORT void b_queueClose(B_QUEUE *queue) {
    if (queue == nullptr || !usable(queue)) return;
    // Under exclSem, so that the close cannot fall between a reader's look
    // at the status and its reset of the event, which would lose the wake-up.
    SemLock excl(queue->exclSem, LockRank::QueueExcl);
    queue->status.store(B_QUEUE_CLOSED, std::memory_order_relaxed);
    psp_syncResume(queue->entrySem);
}

int32_t b_queueCount(const B_QUEUE *queue) {
    return queue == nullptr ? 0 : queue->count.load(std::memory_order_relaxed);
}

} // extern "C"
