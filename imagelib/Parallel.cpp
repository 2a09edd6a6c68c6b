#include "imagelib/Parallel.h"

#include "imagelib/Trace.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#if defined(VARNOTH_PARALLEL_STD_THREAD)
#include <exception>
#include <thread>
#include <vector>
#else
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#endif

namespace imagelib {

namespace {

std::atomic<int> g_threadLimit{0};

// A limit is the size of a oneTBB task arena (and, in the plain-thread build, the threads each
// call starts); an arena of 10^7 slots crashes the next parallel call. Oversubscribing beyond
// four threads a core only adds switching, and the floor of 64 leaves room for the counts the
// thread checks run at (2 and 7) on any machine.
constexpr int kThreadsPerCoreCeiling = 4;
constexpr int kThreadCeilingFloor = 64;

int BoundedLimit(int threads) { return std::clamp(threads, 0, MaxThreadLimit()); }

// Runs a task with the trace capture of the call that started it, so a refusal traced on a
// worker thread is collected by that call (restored after: a worker serves many calls).
class AdoptedCapture {
public:
    explicit AdoptedCapture(TraceCapture* capture) : m_previous(TraceCapture::Adopt(capture)) {}
    ~AdoptedCapture() { TraceCapture::Adopt(m_previous); }
    AdoptedCapture(const AdoptedCapture&) = delete;
    AdoptedCapture& operator=(const AdoptedCapture&) = delete;

private:
    TraceCapture* m_previous;
};

// VARNOTH_THREADS, when set to a positive number, replaces the machine's cores as the limit
// of calls made without one: the thread-checking build runs every test at chosen counts.
int EnvironmentThreads() {
    const char* setting = std::getenv("VARNOTH_THREADS");
    const int threads = setting != nullptr ? std::atoi(setting) : 0;
    return BoundedLimit(threads);
}

}  // namespace

int MaxThreadLimit() {
    const int cores = static_cast<int>(std::min(std::thread::hardware_concurrency(), 1u << 20));
    return std::max(kThreadCeilingFloor, kThreadsPerCoreCeiling * cores);
}

#if defined(VARNOTH_PARALLEL_STD_THREAD)

// Fork/join on plain threads: every parallel call starts its workers and joins them before it
// returns. Slower than a pool, but every synchronisation is one a thread checker understands.
namespace {

int EffectiveLimit() {
    const int limit = g_threadLimit.load();
    if (limit > 0) return limit;
    const int fromEnvironment = EnvironmentThreads();
    if (fromEnvironment > 0) return fromEnvironment;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Runs work(i) for i in [0, count) on up to `threads` threads, the caller being one of them; the
// first exception is rethrown once all have finished, as the pool version does.
void RunOnThreads(int count, int threads, const std::function<void(int)>& work) {
    TraceCapture* capture = TraceCapture::Current();
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto drain = [&] {
        AdoptedCapture adopted(capture);
        for (int i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < std::min(threads, count); ++t) workers.emplace_back(drain);
    drain();
    for (std::thread& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void ParallelFor(int begin, int end, const RangeBody& body, int grain) {
    if (end <= begin) return;
    grain = std::max(grain, 1);
    const int threads = EffectiveLimit();
    const int64_t length = int64_t{end} - begin;
    if (threads == 1 || length <= grain) {
        body(begin, end);
        return;
    }
    const int chunks = static_cast<int>(std::min<int64_t>(threads, (length + grain - 1) / grain));
    RunOnThreads(chunks, threads, [&](int chunk) {
        const int first = static_cast<int>(begin + length * chunk / chunks);
        const int last = static_cast<int>(begin + length * (chunk + 1) / chunks);
        body(first, last);
    });
}

void SetThreadLimit(int threads) { g_threadLimit.store(BoundedLimit(threads)); }

int GetThreadLimit() { return EffectiveLimit(); }

// Tasks are kept until Wait, which runs them on up to the limit's threads; tasks added by
// running tasks are run in the same Wait.
struct TaskGroup::Impl {
    std::mutex mutex;
    std::vector<std::function<void()>> pending;
};

TaskGroup::TaskGroup() : m_impl(new Impl) {}

TaskGroup::~TaskGroup() {
    try {
        Wait();
    } catch (...) {
        // A destructor cannot report it; Wait is where callers see a task's exception.
    }
    delete m_impl;
}

void TaskGroup::Run(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->pending.push_back([task = std::move(task), capture = TraceCapture::Current()] {
        AdoptedCapture adopted(capture);
        task();
    });
}

void TaskGroup::Wait() {
    for (;;) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> lock(m_impl->mutex);
            batch.swap(m_impl->pending);
        }
        if (batch.empty()) return;
        RunOnThreads(static_cast<int>(batch.size()), EffectiveLimit(), [&](int i) { batch[static_cast<size_t>(i)](); });
    }
}

#else

namespace {

std::mutex g_arenaMutex;
std::shared_ptr<tbb::task_arena> g_arena;

// The arena that honours the current thread limit; rebuilt when the limit changes.
std::shared_ptr<tbb::task_arena> CurrentArena() {
    std::lock_guard<std::mutex> lock(g_arenaMutex);
    const int limit = g_threadLimit.load();
    const int fromEnvironment = EnvironmentThreads();
    const int wanted = limit > 0 ? limit : (fromEnvironment > 0 ? fromEnvironment : tbb::this_task_arena::max_concurrency());
    if (!g_arena || g_arena->max_concurrency() != wanted) g_arena = std::make_shared<tbb::task_arena>(wanted);
    return g_arena;
}

}  // namespace

void ParallelFor(int begin, int end, const RangeBody& body, int grain) {
    if (end <= begin) return;
    grain = std::max(grain, 1);
    const std::shared_ptr<tbb::task_arena> arena = CurrentArena();
    if (arena->max_concurrency() == 1 || end - begin <= grain) {
        body(begin, end);
        return;
    }
    TraceCapture* capture = TraceCapture::Current();
    arena->execute([&] {
        tbb::parallel_for(tbb::blocked_range<int>(begin, end, static_cast<size_t>(grain)),
                          [&](const tbb::blocked_range<int>& r) {
                              AdoptedCapture adopted(capture);
                              body(r.begin(), r.end());
                          });
    });
}

void SetThreadLimit(int threads) { g_threadLimit.store(BoundedLimit(threads)); }

int GetThreadLimit() {
    const int limit = g_threadLimit.load();
    if (limit > 0) return limit;
    const int fromEnvironment = EnvironmentThreads();
    return fromEnvironment > 0 ? fromEnvironment : tbb::this_task_arena::max_concurrency();
}

struct TaskGroup::Impl {
    std::shared_ptr<tbb::task_arena> arena = CurrentArena();
    tbb::task_group group;
};

TaskGroup::TaskGroup() : m_impl(new Impl) {}

TaskGroup::~TaskGroup() {
    Wait();
    delete m_impl;
}

void TaskGroup::Run(std::function<void()> task) {
    m_impl->arena->execute([&] {
        m_impl->group.run([task = std::move(task), capture = TraceCapture::Current()] {
            AdoptedCapture adopted(capture);
            task();
        });
    });
}

void TaskGroup::Wait() {
    m_impl->arena->execute([&] { m_impl->group.wait(); });
}

#endif

}  // namespace imagelib
