// The job pool: every job of every batch runs once, whatever thread takes it; a batch waited
// for is complete; the waiter does small work itself and no worker starts for it; workers that
// cannot be prepared are done without.
#include "platform/job_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace quentar::platform {
namespace {

// Each job writes its batch's value into its own cell and notes the thread that ran it.
struct Cells {
    std::vector<std::uint32_t> value;
    std::vector<std::uint32_t> thread;
    std::atomic<std::uint32_t> runs{0};
    std::uint32_t mark = 0;
};

void fill(void* context, std::uint32_t job, std::uint32_t thread) {
    auto& cells = *static_cast<Cells*>(context);
    // Some work, so that several threads get to take jobs.
    std::uint32_t x = job;
    for (int i = 0; i < 2000; ++i) x = x * 1664525u + 1013904223u;
    volatile std::uint32_t sink = x;
    (void)sink;
    cells.value[job] = cells.mark;
    cells.thread[job] = thread;
    cells.runs.fetch_add(1);
}

struct Prepared {
    std::atomic<std::uint32_t> calls{0};
    std::uint32_t allowed = 1000;
};

bool prepare(void* context, std::uint32_t thread) {
    auto& prepared = *static_cast<Prepared*>(context);
    EXPECT_GE(thread, 1u);
    return prepared.calls.fetch_add(1) < prepared.allowed;
}

TEST(JobPool, BatchesWaitedForInOrderAreComplete) {
    struct Case {
        std::uint32_t workers;
        std::uint32_t allowed;  // workers that may be prepared
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{7, 7}, Case{7, 2}, Case{7, 0}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.allowed << " allowed");
        Prepared prepared;
        prepared.allowed = c.allowed;
        JobPool pool;
        ASSERT_TRUE(openJobPool(pool, c.workers, prepare, &prepared));
        constexpr std::uint32_t kBatches = 40;
        std::vector<Cells> cells(kBatches);
        std::vector<JobBatch> batches(kBatches);
        // Batches of one job and of many, several handed over ahead of the one waited for.
        auto submit = [&](std::uint32_t b) {
            const std::uint32_t count = b % 5 == 0 ? 1 : (b % 7 == 0 ? 0 : 64 + b);
            cells[b].value.assign(count, 0);
            cells[b].thread.assign(count, 99);
            cells[b].mark = b + 1;
            batches[b] = JobBatch{fill, &cells[b], count};
            submitJobs(pool, batches[b]);
        };
        constexpr std::uint32_t kAhead = 6;
        for (std::uint32_t b = 0; b < kAhead; ++b) submit(b);
        for (std::uint32_t b = 0; b < kBatches; ++b) {
            waitForJobs(pool, batches[b]);
            EXPECT_EQ(cells[b].runs.load(), cells[b].value.size()) << "batch " << b;
            for (std::uint32_t j = 0; j < cells[b].value.size(); ++j) {
                EXPECT_EQ(cells[b].value[j], b + 1) << "batch " << b << " job " << j;
                EXPECT_LE(cells[b].thread[j], highestJobThread(pool));
            }
            if (b + kAhead < kBatches) submit(b + kAhead);
        }
        EXPECT_LE(startedWorkers(pool), c.allowed);
        EXPECT_LE(prepared.calls.load(), c.allowed + 1);
        closeJobPool(pool);
    }
}

TEST(JobPool, AJobOrTwoRunOnTheWaiterAndStartNoWorker) {
    Prepared prepared;
    JobPool pool;
    ASSERT_TRUE(openJobPool(pool, 8, prepare, &prepared));
    for (std::uint32_t count : {1u, 2u, 1u, 0u, 2u}) {
        Cells cells;
        cells.value.assign(count, 0);
        cells.thread.assign(count, 99);
        cells.mark = 7;
        JobBatch batch{fill, &cells, count};
        submitJobs(pool, batch);
        waitForJobs(pool, batch);
        for (std::uint32_t j = 0; j < count; ++j) {
            EXPECT_EQ(cells.value[j], 7u);
            EXPECT_EQ(cells.thread[j], 0u);
        }
    }
    EXPECT_EQ(startedWorkers(pool), 0u);
    EXPECT_EQ(prepared.calls.load(), 0u);
}

TEST(JobPool, ManyJobsStartWorkersUpToTheLimit) {
    Prepared prepared;
    JobPool pool;
    ASSERT_TRUE(openJobPool(pool, 3, prepare, &prepared));
    Cells cells;
    cells.value.assign(5000, 0);
    cells.thread.assign(5000, 99);
    cells.mark = 3;
    JobBatch batch{fill, &cells, 5000};
    submitJobs(pool, batch);
    waitForJobs(pool, batch);
    EXPECT_EQ(cells.runs.load(), 5000u);
    EXPECT_GE(startedWorkers(pool), 1u);
    EXPECT_LE(startedWorkers(pool), 3u);
    bool workerRan = false;
    for (std::uint32_t t : cells.thread) workerRan = workerRan || (t >= 1 && t <= 3);
    EXPECT_TRUE(workerRan);
}

}  // namespace
}  // namespace quentar::platform
