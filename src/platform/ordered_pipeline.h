// Work made in order, done on a job pool (job_pool.h) and taken back in the same order, within a
// bound of memory: the one shape of every reader and writer that overlaps its own work with the
// threads'. A producer makes items one behind the other, each with a weight (the bytes it holds,
// as its user counts them) and perhaps a batch of jobs; it hands them over while the items in
// flight (handed over and not given back) stay within a bound of weight and of count, one item
// always, even if it alone weighs more. The consumer takes them back oldest first, their jobs
// done, and gives each back once it is done with it, which makes room for the next.
//
// The producer is the consumer's own thread (it makes items ahead, then takes the oldest), or a
// thread of its own that waits for room while the consumer waits for items; the pipeline wakes
// whichever side sleeps. The items' records are the pipeline's, reused in turn: `bounds.items`
// of them.
//
// Use (one thread):
//   OrderedPipeline<Item> pipe;
//   pipe.open(pool, bounds);
//   while (more && pipe.fits(weight)) { Item& item = pipe.next(); ...; pipe.hand(weight, &work); }
//   while (Item* item = pipe.oldest()) { ...; pipe.giveBack(); }
// With a producer thread: it loops waitForRoom / next / hand and calls finish() at its end; the
// consumer loops take / giveBack, and cancel() stops the producer at its next wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "platform/job_pool.h"

namespace quentar::platform {

struct PipelineBounds {
    // The weight of the items in flight at most; more is handed over only while it fits.
    std::uint64_t bytes = UINT64_MAX;
    // Items in flight at most (at least 1): the records the pipeline keeps.
    std::uint32_t items = 1;
    // A consumer asleep is woken by a producer thread once this many items are ready, or by an
    // item of this weight or more; always when the producer has to wait or ends.
    std::uint32_t wakeItems = 1;
    std::uint64_t wakeWeight = 0;
};

template <typename Item>
class OrderedPipeline {
  public:
    OrderedPipeline() = default;
    OrderedPipeline(const OrderedPipeline&) = delete;
    OrderedPipeline& operator=(const OrderedPipeline&) = delete;
    // Every batch handed to the pool is waited for before the records go.
    ~OrderedPipeline() {
        while (oldest() != nullptr) giveBack();
    }

    // Prepares `bounds.items` records, their jobs to be run on `pool`; false when the memory
    // for them cannot be had.
    [[nodiscard]] bool open(JobPool& pool, const PipelineBounds& bounds) {
        while (oldest() != nullptr) giveBack();
        pool_ = &pool;
        bounds_ = bounds;
        if (bounds_.items == 0) bounds_.items = 1;
        slots_.reset(new (std::nothrow) Slot[bounds_.items]);
        handed_ = taken_ = weight_ = 0;
        finished_ = canceled_ = false;
        return slots_ != nullptr;
    }

    // The records, for what a user sets up in each once (its own buffers).
    std::uint32_t records() const { return bounds_.items; }
    Item& record(std::uint32_t index) { return slots_[index].item; }

    // ---- The producer ----

    // Whether an item of `weight` may be handed over now.
    bool fits(std::uint64_t weight) {
        std::lock_guard<std::mutex> lock(mutex_);
        return fitsLocked(weight);
    }

    // Waits until an item of `weight` fits; false once the consumer has canceled.
    bool waitForRoom(std::uint64_t weight) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!fitsLocked(weight) && consumerWaiting_) {
            // Woken once the lock is given up, so that it does not wake to wait for it.
            lock.unlock();
            ready_.notify_one();
            lock.lock();
        }
        producerWaiting_ = true;
        room_.wait(lock, [&] { return canceled_ || fitsLocked(weight); });
        producerWaiting_ = false;
        return !canceled_;
    }

    // The record of the next item to hand over; only while one fits.
    Item& next() { return slots_[handed_ % bounds_.items].item; }

    // Hands next() over with its `weight`, its `work` (null: none) given to the pool.
    void hand(std::uint64_t weight, JobBatch* work) {
        Slot& slot = slots_[handed_ % bounds_.items];
        slot.work = work;
        slot.weight = weight;
        slot.waited = work == nullptr;
        if (work != nullptr) submitJobs(*pool_, *work);
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++handed_;
            weight_ += weight;
            wake = consumerWaiting_ &&
                   (handed_ - taken_ >= bounds_.wakeItems || weight >= bounds_.wakeWeight);
        }
        if (wake) ready_.notify_one();
    }

    // The producer hands over no more.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        ready_.notify_one();
    }

    // ---- The consumer ----

    // Items handed over and not given back.
    std::uint64_t inFlight() {
        std::lock_guard<std::mutex> lock(mutex_);
        return handed_ - taken_;
    }

    // The oldest item in flight, its jobs done; null when none is in flight. Does not wait for
    // the producer.
    Item* oldest() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (handed_ == taken_) return nullptr;
        }
        return settled(slots_[taken_ % bounds_.items]);
    }

    // The oldest item, waiting for the producer to hand one over; null once it has finished and
    // every item was given back.
    Item* take() {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            consumerWaiting_ = true;
            ready_.wait(lock, [&] { return handed_ > taken_ || finished_; });
            consumerWaiting_ = false;
            if (handed_ == taken_) return nullptr;
        }
        return settled(slots_[taken_ % bounds_.items]);
    }

    // The oldest item is done with: its record and its weight free for the next.
    void giveBack() {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            weight_ -= slots_[taken_ % bounds_.items].weight;
            ++taken_;
            wake = producerWaiting_;
        }
        if (wake) room_.notify_one();
    }

    // A producer thread stops at its next wait for room.
    void cancel() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            canceled_ = true;
        }
        room_.notify_one();
    }

  private:
    struct Slot {
        Item item{};
        JobBatch* work = nullptr;
        std::uint64_t weight = 0;
        bool waited = true;  // its jobs are done (or it has none)
    };

    bool fitsLocked(std::uint64_t weight) const {
        const std::uint64_t count = handed_ - taken_;
        return count == 0 || (count < bounds_.items && weight <= bounds_.bytes &&
                              weight_ <= bounds_.bytes - weight);
    }

    // The consumer's oldest slot once its jobs are done.
    Item* settled(Slot& slot) {
        if (!slot.waited) {
            waitForJobs(*pool_, *slot.work);
            slot.waited = true;
        }
        return &slot.item;
    }

    JobPool* pool_ = nullptr;
    PipelineBounds bounds_;
    std::unique_ptr<Slot[]> slots_;
    std::mutex mutex_;
    std::condition_variable ready_;  // the consumer waits for an item
    std::condition_variable room_;   // the producer waits for room
    std::uint64_t handed_ = 0;       // items ever handed over
    std::uint64_t taken_ = 0;        // items ever given back
    std::uint64_t weight_ = 0;       // of the items in flight
    bool finished_ = false;
    bool canceled_ = false;
    bool consumerWaiting_ = false;
    bool producerWaiting_ = false;
};

}  // namespace quentar::platform
