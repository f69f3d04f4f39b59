/*
 * Runs numbered tasks on a fixed set of threads while the caller waits and polls. run() publishes
 * the task and its count under the mutex; workers claim indexes by advancing next_, and running_
 * counts those in progress. A step is over when next_ has reached count_ and running_ is zero. A
 * failure in a task or in the poll moves next_ to count_, which drops the unclaimed tasks. There
 * is a single set of this state, so calls to run() must not overlap.
 */
#include "parquet/task_pool.h"

#include <chrono>

#if defined(__linux__)
#include <sched.h>
#endif

namespace parquet {

size_t default_worker_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the number is unknown.
    return cores == 0 ? 1 : cores;
}

size_t available_cores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // A process restricted to 2 of 8 cores gets 2; if the call fails, the machine's count is used.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<size_t>(count);
        }
    }
#endif
    return default_worker_count();
}

TaskPool::TaskPool(size_t threads) {
    if (threads == 0) {
        threads = 1;
    }
    workers_.reserve(threads);
    try {
        for (size_t i = 0; i < threads; ++i) {
            workers_.emplace_back([this] { work(); });
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (std::thread &worker : workers_) {
            worker.join();
        }
        throw;
    }
}

TaskPool::~TaskPool() {
    {
        // Setting the flag under the mutex keeps a worker from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &worker : workers_) {
        worker.join();
    }
}

void TaskPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return stopping_ || (task_ != nullptr && next_ < count_); });
        if (stopping_) {
            return;
        }
        // Claimed under the lock, so no two workers get the same index.
        const size_t index = next_++;
        // The reference stays valid without the lock because run() waits for running_ to reach
        // zero before it returns.
        const std::function<void(size_t)> &task = *task_;
        ++running_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            task(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        --running_;
        if (failure) {
            if (!failure_) {
                failure_ = failure;
            }
            next_ = count_;  // the tasks not yet started are dropped
        }
        if (next_ >= count_ && running_ == 0) {
            work_done_.notify_all();
        }
    }
}

void TaskPool::run(size_t count, const std::function<void(size_t)> &task, const std::function<void()> &poll,
                   int poll_ms) {
    if (count == 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = &task;
    next_ = 0;
    count_ = count;
    failure_ = nullptr;
    work_ready_.notify_all();
    std::exception_ptr failure;
    auto finished = [this] { return next_ >= count_ && running_ == 0; };
    while (!finished()) {
        // A false result means poll_ms passed with tasks still unfinished, so it is time to poll.
        if (work_done_.wait_for(lock, std::chrono::milliseconds(poll_ms), finished)) {
            break;
        }
        if (failure || failure_) {
            continue;  // failing already: only wait for the running tasks
        }
        // Workers need the mutex to claim and finish tasks, so it is released while poll() runs.
        lock.unlock();
        try {
            poll();
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) {
            next_ = count_;
        }
    }
    task_ = nullptr;
    if (!failure) {
        failure = failure_;
    }
    failure_ = nullptr;
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace parquet
