// Starting the driver's own threads. They block every signal: the
// application's handlers run on its own threads, and a signal can never
// interrupt a wait on the device (hidapi reports an interrupted poll as a
// failed read, which would mark a healthy link lost). Cancellation still
// works: the C library keeps its cancellation signal out of any mask.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace corvane {

// pthread_create with every signal blocked in the new thread; its result.
inline int start_thread_without_signals(pthread_t *thread, const pthread_attr_t *attributes,
                                        void *(*body)(void *), void *argument) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const int result = pthread_create(thread, attributes, body, argument);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

}  // namespace corvane
