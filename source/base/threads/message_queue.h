/*
 * message_queue.h - B_QUEUE, the blocking first-in, first-out queue through
 * which threads hand each other work, and B_QUEMSG, the link a message
 * carries.
 *
 * A message is any caller record that begins with a B_QUEMSG; the queue
 * links messages through it and never allocates, copies or frees them. Any
 * number of threads write; readers are served one at a time, each waiting
 * (with or without a time limit) until a message arrives or the queue is
 * closed. A closed queue still delivers every message written before or
 * after the close; only an empty closed queue answers sBASE_QUEUE_CLOSED.
 *
 * The queue is used from C++ only: its counters are read without a lock and
 * are therefore std::atomic.
 */
#ifndef KIV_BASE_MESSAGE_QUEUE_H
#define KIV_BASE_MESSAGE_QUEUE_H

#include <atomic>

#include "kivtypes.h"
#include "psptypes.h"

KIV_EXTERN_C_BEGIN

/* The head of every message. */
typedef struct B_QUEMSG_S {
    struct B_QUEMSG_S *next;
} B_QUEMSG;

typedef enum B_QUEUE_STATUS_E { B_QUEUE_OPEN = 0, B_QUEUE_CLOSED = 1 } B_QUEUE_STATUS;

typedef struct B_QUEUE_S {
    B_QUEMSG *head;
    B_QUEMSG *tail;
    PSP_SEM entrySem;                   /* event: signalled when a message arrives or the queue closes */
    PSP_SEM mtSem;                      /* mutex: one reader at a time, for its whole read */
    PSP_SEM exclSem;                    /* mutex: the list, the counters and the status */
    std::atomic<int32_t> count;         /* messages queued; read without the lock */
    std::atomic<B_QUEUE_STATUS> status; /* B_QUEUE_OPEN or B_QUEUE_CLOSED */
} B_QUEUE;

/* Creates the event and the two mutexes and empties the queue. ePSP_FAILURE
 * when one of them cannot be made (those made are deleted again; the queue
 * is then as after b_queueTerm). eINVNULLARG for a NULL queue. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_queueInit(B_QUEUE *queue);
/* Deletes the mutexes and the event. The owner calls it only when no thread
 * uses the queue any more; queued messages are left to their owner. Calling
 * it again, or on a queue whose init failed, does nothing. */
KIV_EXPORT void b_queueTerm(B_QUEUE *queue);
/* Appends a message at the tail and wakes the waiting reader. Writing to a
 * closed queue is allowed: the message is still delivered. eINVNULLARG for a
 * NULL queue or message, eINVFCNSEQ for a queue not initialised. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_queueWrite(B_QUEUE *queue, B_QUEMSG *message);
/* Takes the head message into *message. On an empty queue: an open queue
 * waits up to timeout milliseconds (PSP_WAIT_FOREVER: without limit; 0: not
 * at all, sBASE_QUEUE_EMPTY); a closed one answers sBASE_QUEUE_CLOSED at
 * once, and so does a wait that the close ends. A wait that runs out is
 * sTIMEOUT; any other failure of the wait is returned as it is. *message is
 * NULL unless the result is sOKAY. eINVNULLARG for NULL arguments,
 * eINVFCNSEQ for a queue not initialised. */
KIV_NODISCARD KIV_EXPORT KIV_RETCODE b_queueRead(B_QUEUE *queue, B_QUEMSG **message, uint32_t timeout);
/* Marks the queue closed and wakes the waiting reader. */
KIV_EXPORT void b_queueClose(B_QUEUE *queue);
/* Messages queued, read without locking (0 for NULL). */
int32_t b_queueCount(const B_QUEUE *queue);

KIV_EXTERN_C_END

#endif /* KIV_BASE_MESSAGE_QUEUE_H */
