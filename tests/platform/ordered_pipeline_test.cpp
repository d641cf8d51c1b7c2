// The ordered pipeline: items come back in the order handed over with every job of theirs done,
// whatever the threads; the items in flight stay within the bound of weight and of count, one
// item passing alone however heavy; a producer thread waits for room and stops when canceled.
#include "platform/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/threads.h"

namespace quentar::platform {
namespace {

struct Item {
    std::uint64_t index = 0;
    std::uint64_t weight = 0;
    std::vector<std::uint64_t> cells;  // each job writes the item's index into its own cell
    JobBatch work;
};

void runJob(void* context, std::uint32_t job, std::uint32_t) {
    auto& item = *static_cast<Item*>(context);
    std::uint64_t x = item.index + job;
    for (int i = 0; i < 500; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    volatile std::uint64_t sink = x;
    (void)sink;
    item.cells[job] = item.index;
}

// Weights of a run: light ones, then one far above the bound, then light again.
std::uint64_t weightOf(std::uint64_t index, std::uint64_t bound) {
    if (index % 37 == 20) return bound * 3;
    return 1 + index * 7919 % (bound / 3 + 1);
}

struct Flow {
    OrderedPipeline<Item> pipe;
    std::uint64_t count = 0;
    std::uint64_t bound = 0;
    std::uint32_t mostItems = 0;
    // As the test sees them: raised before a hand, lowered before a give-back, so never above
    // what the pipeline holds after the hand.
    std::atomic<std::uint64_t> weight{0};
    std::atomic<std::uint64_t> items{0};
    std::atomic<bool> overBound{false};
    std::atomic<bool> overCount{false};
    std::uint64_t produced = 0;
};

void produce(Flow& run, bool threaded) {
    for (std::uint64_t i = run.produced; i < run.count; ++i) {
        const std::uint64_t weight = weightOf(i, run.bound);
        if (threaded) {
            if (!run.pipe.waitForRoom(weight)) return;
        } else if (!run.pipe.fits(weight)) {
            return;
        }
        Item& item = run.pipe.next();
        item.index = i;
        item.weight = weight;
        item.cells.assign(1 + i % 9, UINT64_MAX);
        item.work = JobBatch{runJob, &item, static_cast<std::uint32_t>(item.cells.size())};
        const std::uint64_t items = run.items.fetch_add(1) + 1;
        const std::uint64_t held = run.weight.fetch_add(weight) + weight;
        if (held > run.bound && items > 1) run.overBound = true;
        if (items > run.mostItems) run.overCount = true;
        run.pipe.hand(weight, i % 5 == 4 ? nullptr : &item.work);
        run.produced = i + 1;
    }
}

void runProducer(void* context) {
    auto& run = *static_cast<Flow*>(context);
    produce(run, true);
    run.pipe.finish();
}

// The consumer's check of an item taken back: the next in order, its jobs done.
void check(Flow& run, const Item& item, std::uint64_t& expected) {
    EXPECT_EQ(item.index, expected);
    if (item.index % 5 != 4) {
        for (std::uint64_t cell : item.cells) EXPECT_EQ(cell, item.index);
    }
    ++expected;
    run.items.fetch_sub(1);
    run.weight.fetch_sub(item.weight);
}

TEST(OrderedPipeline, ItemsComeBackInOrderWithinTheBounds) {
    struct Case {
        std::uint32_t workers;
        std::uint64_t bound;
        std::uint32_t items;
        bool threaded;
    };
    const Case cases[] = {{0, 100, 1, false},  {0, 100, 4, false}, {3, 100, 8, false},
                          {3, 1000, 3, false}, {0, 100, 4, true},  {3, 100, 8, true},
                          {7, 50, 16, true},   {2, 1000, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.workers << " workers, bound " << c.bound << ", "
                                          << c.items << " items" << (c.threaded ? ", thread" : ""));
        JobPool pool;
        ASSERT_TRUE(openJobPool(pool, c.workers));
        Flow run;
        run.count = 300;
        run.bound = c.bound;
        run.mostItems = c.items;
        ASSERT_TRUE(run.pipe.open(pool, PipelineBounds{c.bound, c.items, 3, c.bound / 2}));
        std::uint64_t expected = 0;
        if (c.threaded) {
            Thread producer{runProducer, &run};
            ASSERT_TRUE(startThread(producer));
            while (Item* item = run.pipe.take()) {
                check(run, *item, expected);
                run.pipe.giveBack();
            }
            joinThread(producer);
        } else {
            // Ahead as far as the bounds let, then the oldest back.
            for (;;) {
                produce(run, false);
                Item* item = run.pipe.oldest();
                if (item == nullptr) break;
                check(run, *item, expected);
                run.pipe.giveBack();
            }
        }
        EXPECT_EQ(expected, run.count);
        EXPECT_FALSE(run.overBound);
        EXPECT_FALSE(run.overCount);
        EXPECT_EQ(run.pipe.inFlight(), 0u);
    }
}

TEST(OrderedPipeline, AHeavyItemPassesAloneAndOnlyAlone) {
    JobPool pool;
    ASSERT_TRUE(openJobPool(pool, 0));
    OrderedPipeline<Item> pipe;
    ASSERT_TRUE(pipe.open(pool, PipelineBounds{10, 4}));
    EXPECT_TRUE(pipe.fits(11));
    pipe.hand(4, nullptr);
    EXPECT_FALSE(pipe.fits(11));  // not beside another
    EXPECT_TRUE(pipe.fits(6));
    pipe.hand(6, nullptr);
    EXPECT_FALSE(pipe.fits(1));  // the bound is reached
    EXPECT_NE(pipe.oldest(), nullptr);
    pipe.giveBack();
    EXPECT_TRUE(pipe.fits(4));
    EXPECT_FALSE(pipe.fits(5));
    pipe.giveBack();
    EXPECT_TRUE(pipe.fits(UINT64_MAX));
    pipe.hand(UINT64_MAX, nullptr);
    EXPECT_FALSE(pipe.fits(0));
    pipe.giveBack();
    // The count bounds too, items of no weight among them.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(pipe.fits(0));
        pipe.hand(0, nullptr);
    }
    EXPECT_FALSE(pipe.fits(0));
    EXPECT_EQ(pipe.inFlight(), 4u);
}

struct Waiting {
    OrderedPipeline<Item> pipe;
    std::atomic<int> handed{0};
    bool lastWait = true;
};

void produceUntilCanceled(void* context) {
    auto& w = *static_cast<Waiting*>(context);
    for (;;) {
        w.lastWait = w.pipe.waitForRoom(1);
        if (!w.lastWait) break;
        w.pipe.next().index = static_cast<std::uint64_t>(w.handed.load());
        w.pipe.hand(1, nullptr);
        w.handed.fetch_add(1);
    }
    w.pipe.finish();
}

TEST(OrderedPipeline, AProducerThreadWaitsForRoomAndStopsWhenCanceled) {
    JobPool pool;
    ASSERT_TRUE(openJobPool(pool, 1));
    Waiting w;
    ASSERT_TRUE(w.pipe.open(pool, PipelineBounds{UINT64_MAX, 3}));
    Thread producer{produceUntilCanceled, &w};
    ASSERT_TRUE(startThread(producer));
    // Five items taken one by one: the producer goes on only as room is made.
    for (std::uint64_t i = 0; i < 5; ++i) {
        Item* item = w.pipe.take();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->index, i);
        EXPECT_LE(w.handed.load(), static_cast<int>(i) + 3);
        w.pipe.giveBack();
    }
    w.pipe.cancel();
    joinThread(producer);
    EXPECT_FALSE(w.lastWait);
    // What it handed over before it stopped is still there, in order, then nothing.
    std::uint64_t next = 5;
    while (Item* item = w.pipe.take()) {
        EXPECT_EQ(item->index, next++);
        w.pipe.giveBack();
    }
    EXPECT_EQ(next, static_cast<std::uint64_t>(w.handed.load()));
}

}  // namespace
}  // namespace quentar::platform
