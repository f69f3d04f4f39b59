// Starts a thread with asynchronous signals blocked (the threads it starts inherit the
// mask), so that the caller's signal handlers (R's among them) only ever run on the
// caller's thread. Faults stay deliverable. Plain C++, no R.
#ifndef VORLIQ_ENGINE_QUIET_THREAD_H
#define VORLIQ_ENGINE_QUIET_THREAD_H

#include <thread>
#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

template <typename Body>
std::thread start_quiet_thread(Body body) {
#ifdef _WIN32
    return std::thread(std::move(body));
#else
    sigset_t blocked;
    sigset_t previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        sigdelset(&blocked, fault);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    try {
        std::thread thread(std::move(body));
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return thread;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
#endif
}

#endif
