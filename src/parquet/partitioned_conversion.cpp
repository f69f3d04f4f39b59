/*
 * Cuts a file's rows into ranges, deals the ranges out to jobs, and runs jobs on a bounded set of
 * threads. Worker threads claim jobs by index from a shared counter, and each job drives one
 * reader through one or more output files. A failed job, a throwing poll or a thread that cannot
 * start sets one shared stop flag, which idle workers see before their next claim and running
 * readers see through their interrupt probe. Outputs stay owned by the runner until every thread
 * has been joined, and only a run without failure hands them to the caller.
 */
#include "parquet/partitioned_conversion.h"

#include "engine/quiet_thread.h"
#include "engine/reader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace parquet {

std::vector<RowRange> row_ranges(int64_t rows_total, int64_t rows_per_file) {
    if (rows_per_file < 1) {
        throw std::invalid_argument("rows_per_file must be at least 1.");
    }
    if (rows_total < 0) {
        throw std::invalid_argument("A file cannot have a negative number of rows.");
    }
    std::vector<RowRange> ranges;
    if (rows_total == 0) {
        ranges.push_back(RowRange{0, 0});
        return ranges;
    }
    // Rounds the division up without a sum that could overflow: 10 rows at 4 per file give 9 / 4 +
    // 1 = 3 ranges.
    ranges.reserve(static_cast<size_t>((rows_total - 1) / rows_per_file + 1));
    for (int64_t first = 0; first < rows_total;) {
        // Capping the count at the rows left keeps `first` from passing rows_total, so it cannot
        // overflow even for a huge rows_per_file. 10 rows at 4 give {0, 4}, {4, 4}, {8, 2}.
        const int64_t count = std::min(rows_per_file, rows_total - first);
        ranges.push_back(RowRange{first, count});
        first += count;
    }
    return ranges;
}

std::string part_file_name(size_t index, size_t part_count) {
    size_t width = 1;
    // Counts the digits of the largest index, not of the part count: 100000 parts end at 99999 and
    // need five digits, 100001 parts need six. The test for zero keeps the unsigned subtraction
    // from wrapping.
    for (size_t largest = part_count > 0 ? part_count - 1 : 0; largest >= 10; largest /= 10) {
        ++width;
    }
    std::string number = std::to_string(index);
    width = std::max<size_t>(width, 5);
    if (number.size() < width) {
        number.insert(0, width - number.size(), '0');
    }
    return "part-" + number + ".parquet";
}

void set_row_window(ReaderOptions &options, const RowRange &range) {
    if (range.first < 0 || range.count < 0) {
        throw std::invalid_argument("A row range cannot be negative.");
    }
    options.row_offset = range.first;
    options.row_limit = range.count;
}

std::vector<ConversionJob> part_jobs(const ConversionJob &base, const std::vector<RowRange> &ranges,
                                     const std::vector<std::string> &targets, size_t readers) {
    if (ranges.size() != targets.size()) {
        throw std::invalid_argument("Every row range needs its part target.");
    }
    std::vector<ConversionJob> jobs;
    // At least one run, so the divisions below never divide by zero; with no ranges the loop
    // condition ends the loop at once and no job is made.
    const size_t runs = std::max<size_t>(1, std::min(readers, ranges.size()));
    size_t next = 0;
    for (size_t r = 0; r < runs && next < ranges.size(); ++r) {
        // The first (size % runs) runs take one range more.
        const size_t length = ranges.size() / runs + (r < ranges.size() % runs ? 1 : 0);
        ConversionJob job = base;
        int64_t rows = 0;
        for (size_t k = next; k < next + length; ++k) {
            job.part_targets.push_back(targets[k]);
            job.part_rows.push_back(ranges[k].count);
            rows += ranges[k].count;
        }
        // One window covers the whole run, from its first range's start over the sum of its
        // counts. This is right only because the ranges are consecutive; a gap between them would
        // shift the rows of later parts.
        set_row_window(job.reader, RowRange{ranges[next].first, rows});
        next += length;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

ThreadPlan plan_threads(size_t jobs, size_t threads, size_t cores) {
    ThreadPlan plan;
    threads = std::max<size_t>(threads, 1);
    // Eight threads for three jobs on 16 cores give 3 conversions with 8 / 3 = 2 workers each; two
    // threads for five jobs give 2 conversions with 1 worker each.
    plan.conversions = std::max<size_t>(1, std::min(threads, jobs));
    plan.workers_per_conversion = std::max<size_t>(1, std::min(threads / plan.conversions, cores));
    return plan;
}

namespace {

// What a job's reader throws once the call is stopped; never reported, since it only
// follows a failure that is.
struct ConversionStopped : std::runtime_error {
    ConversionStopped() : std::runtime_error("The conversion was stopped.") {}
};

// Owns the jobs, their outputs and the threads of one call. Use it in the order start(), wait(),
// outcome(): outcome() reads the shared state without the lock, which is sound only after wait()
// has joined the threads.
class JobRunner {
public:
    // finished_ takes its size from jobs_ after the move into it, so jobs_ must stay declared
    // first. The slots are never resized, which lets threads fill different ones without a lock.
    explicit JobRunner(std::vector<ConversionJob> jobs) : jobs_(std::move(jobs)), finished_(jobs_.size()) {}

    // Stops and joins whatever still runs; unfinished and uncommitted outputs go with
    // `finished_`.
    ~JobRunner() {
        // Stopping comes first, or the join would wait for all remaining jobs to be converted.
        stop();
        join();
    }
    JobRunner(const JobRunner &) = delete;
    JobRunner &operator=(const JobRunner &) = delete;

    void start(size_t threads) {
        // With the space reserved, push_back need not allocate while it holds a running thread; a
        // throw there would destroy a joinable std::thread, which ends the process.
        threads_.reserve(threads);
        for (size_t t = 0; t < threads; ++t) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Counted before the thread exists, since a quick worker could otherwise decrement
                // running_ below zero.
                ++running_;
            }
            try {
                threads_.push_back(start_quiet_thread([this] { work(); }));
            } catch (...) {
                // Takes back the count of the thread that never started. Those already running are
                // joined by the destructor when the exception leaves run_conversions().
                std::lock_guard<std::mutex> lock(mutex_);
                --running_;
                stopping_ = true;
                throw;
            }
        }
    }

    // Waits for the threads, polling; returns the poll's failure, if any (the jobs are
    // stopped then).
    std::exception_ptr wait(const std::function<void()> &poll, int poll_ms) {
        std::exception_ptr poll_failure;
        std::unique_lock<std::mutex> lock(mutex_);
        auto done = [this] { return running_ == 0; };
        while (!done()) {
            if (all_done_.wait_for(lock, std::chrono::milliseconds(poll_ms), done)) {
                break;
            }
            if (stopping_) {
                continue;  // stopping already: only wait for the running jobs
            }
            // poll() runs unlocked so that workers can still claim jobs and check the stop flag
            // meanwhile.
            lock.unlock();
            try {
                poll();
            } catch (...) {
                // Held back instead of thrown, so that the loop goes on until no worker is
                // running.
                poll_failure = std::current_exception();
            }
            lock.lock();
            if (poll_failure) {
                stopping_ = true;
            }
        }
        lock.unlock();
        // A worker lowers running_ shortly before it really ends, so the threads still have to be
        // joined.
        join();
        return poll_failure;
    }

    ConversionsOutcome outcome() {
        ConversionsOutcome result;
        if (failure_) {
            result.failed = true;
            result.failed_job = failed_job_;
            result.failure = failure_;
            return result;  // the finished outputs are removed with the runner
        }
        for (std::vector<FinishedConversion> &outputs : finished_) {
            for (FinishedConversion &output : outputs) {
                result.finished.push_back(std::move(output));
            }
        }
        return result;
    }

private:
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }

    void join() {
        for (std::thread &thread : threads_) {
            // wait() has usually joined the threads already; the test makes the destructor's
            // second pass harmless.
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    void work() {
        for (;;) {
            size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_ || next_ >= jobs_.size()) {
                    break;
                }
                index = next_++;
            }
            try {
                // The conversion runs without the lock; only claiming a job and recording a
                // failure take it.
                finished_[index] = convert(jobs_[index]);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                // The first failure wins; a stopped job's exception only follows it.
                if (!stopping_) {
                    failure_ = std::current_exception();
                    failed_job_ = index;
                }
                stopping_ = true;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Reached on every way out of the loop, as wait() would never return if a worker left
        // without lowering the count.
        --running_;
        all_done_.notify_all();
    }

    bool stopping() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }

    std::vector<FinishedConversion> convert(ConversionJob &job) {
        // Set before the options are moved into the reader, replacing any probe the job carried.
        // Throwing from the probe is how a stop reaches a conversion under way.
        job.reader.interrupt_probe = [this] {
            if (stopping()) {
                throw ConversionStopped();
            }
        };
        auto reader = std::make_unique<Reader>(std::move(job.reader));
        reader->open();
        if (!job.kinds.empty()) {
            if (job.kinds.size() != reader->columns.size()) {
                throw std::logic_error("A conversion job's column kinds do not match its columns.");
            }
            for (size_t c = 0; c < job.kinds.size(); ++c) {
                reader->columns[c].kind = job.kinds[c];
            }
        }
        // If a later part throws, this vector is destroyed and the earlier parts' temporary files
        // are removed with it.
        std::vector<FinishedConversion> outputs;
        if (job.part_targets.empty()) {
            outputs.push_back(write_one(*reader, job.conversion, job.target, -1));
        } else {
            if (job.part_rows.size() != job.part_targets.size()) {
                throw std::logic_error("A conversion job's part rows do not match its part targets.");
            }
            for (size_t k = 0; k < job.part_targets.size(); ++k) {
                // The last part takes what is left of the window, so that the reader is
                // driven to its end and reports anything wrong found there.
                const bool last = k + 1 == job.part_targets.size();
                outputs.push_back(write_one(*reader, job.conversion, job.part_targets[k], last ? -1 : job.part_rows[k]));
            }
        }
        return outputs;
    }

    static FinishedConversion write_one(Reader &reader, const ConversionOptions &conversion, const std::string &target,
                                        int64_t rows) {
        FinishedConversion done;
        done.file = std::make_unique<OutputFile>(target);
        done.summary = write_parquet(reader, conversion, *done.file, rows);
        done.file->finish();
        // The counter belongs to the reader, which a job's parts share, so a later part's figure
        // includes what was read for earlier ones; adding them up would count bytes twice.
        done.bytes_read = reader.counters().bytes_read.load();
        return done;
    }

    std::vector<ConversionJob> jobs_;
    std::vector<std::vector<FinishedConversion>> finished_;  // slot i written by the thread of job i only
    std::vector<std::thread> threads_;

    // All under mutex_.
    std::mutex mutex_;
    std::condition_variable all_done_;
    size_t next_ = 0;
    // Threads still in work(), not jobs.
    size_t running_ = 0;
    bool stopping_ = false;
    std::exception_ptr failure_;
    size_t failed_job_ = 0;
};

}  // namespace

ConversionsOutcome run_conversions(std::vector<ConversionJob> jobs, size_t threads,
                                   const std::function<void()> &poll, int poll_ms) {
    if (jobs.empty()) {
        return ConversionsOutcome{};
    }
    // Taken before the jobs are moved away; more threads than jobs would find nothing to claim.
    const size_t thread_count = std::max<size_t>(1, std::min(threads, jobs.size()));
    JobRunner runner(std::move(jobs));
    runner.start(thread_count);
    if (std::exception_ptr poll_failure = runner.wait(poll, poll_ms)) {
        // Leaving by exception destroys the runner, and with it every output finished so far. A
        // poll failure takes precedence over a job's failure, which is then not reported.
        std::rethrow_exception(poll_failure);
    }
    return runner.outcome();
}

}  // namespace parquet
