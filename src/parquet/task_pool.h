// A few worker threads that run the column tasks of one step of the conversion (encode
// a batch, finish a row group) while the calling thread waits and polls, so that it can
// act on a user interrupt. Plain C++, no R.
#ifndef VORLIQ_PARQUET_TASK_POOL_H
#define VORLIQ_PARQUET_TASK_POOL_H

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace parquet {

class TaskPool {
public:
    // `threads` workers (at least one).
    explicit TaskPool(size_t threads);
    // Joins the workers.
    ~TaskPool();
    TaskPool(const TaskPool &) = delete;
    TaskPool &operator=(const TaskPool &) = delete;

    // Runs task(0) ... task(count - 1) on the workers and returns once all have ended.
    // While waiting, calls `poll` every `poll_ms` milliseconds on this thread. The first
    // exception (of a task or of `poll`) is rethrown here, after the tasks that had
    // started have ended and the others were dropped: nothing still runs when this
    // returns or throws.
    void run(size_t count, const std::function<void(size_t)> &task, const std::function<void()> &poll,
             int poll_ms = 50);

private:
    void work();

    // All under mutex_.
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    const std::function<void(size_t)> *task_ = nullptr;
    size_t next_ = 0;
    size_t count_ = 0;
    size_t running_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;

    std::vector<std::thread> workers_;
};

// Worker threads for a conversion: one per core, at least one.
size_t default_worker_count();

// The cores this process may run on (its CPU affinity where the system tells it; else
// the machine's cores), at least one.
size_t available_cores();

}  // namespace parquet

#endif
