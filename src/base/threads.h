// Work split over threads: a range of records cut into one run per thread,
// each run handed to the same function. The functions run here never call
// R (R is not safe to call from any thread but its own), and their results
// must not depend on how the range is cut: integer counts, disjoint writes.
#ifndef QUADRIX_BASE_THREADS_H
#define QUADRIX_BASE_THREADS_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace threads {

// The number of runs worth cutting `records` into, with at least `minRun`
// records each and at most `wanted` runs.
inline int runs(int64_t records, int64_t minRun, int wanted) {
  if (wanted <= 1 || records < 2 * minRun) return 1;
  const int64_t most = records / minRun;
  return static_cast<int>(most < wanted ? most : wanted);
}

// Calls work(t, begin, end) for t from 0 to count - 1, on the runs that cut
// [0, records) into `count` near-equal runs in order. Run 0 is worked here,
// the others on threads of their own; every thread is joined before this
// returns or throws. When a thread cannot be started its run is worked
// here. The first exception of any run is thrown again once all are done.
template <class F>
void forRuns(int64_t records, int count, F&& work) {
  if (count <= 1) {
    work(0, int64_t(0), records);
    return;
  }
  auto begin = [&](int t) { return records * t / count; };
  std::vector<std::exception_ptr> failed(static_cast<size_t>(count));
  auto run = [&](int t) {
    try {
      work(t, begin(t), begin(t + 1));
    } catch (...) {
      failed[static_cast<size_t>(t)] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(count - 1));
  std::vector<int> here;
  here.reserve(static_cast<size_t>(count - 1));
  for (int t = 1; t < count; ++t) {
    // A thread that cannot be started (std::system_error, or no memory for
    // its state) leaves its run to this one: nothing may leave this loop
    // while started threads are not yet joined.
    try {
      pool.emplace_back(run, t);
    } catch (...) {
      here.push_back(t);
    }
  }
  run(0);
  for (int t : here) run(t);
  for (std::thread& th : pool) th.join();
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

// Calls work(t, c, begin, end) for every chunk c of `chunks` near-equal
// chunks cutting [0, records) in order, on `count` runs as forRuns makes
// them (t the run, 0 the calling thread): each run takes the next chunk
// not yet taken, so that a thread slowed by other work on the machine takes
// fewer. What a chunk gives must depend on the chunk alone, never on the
// run that works it.
template <class F>
void forChunks(int64_t records, int chunks, int count, F&& work) {
  auto begin = [&](int c) { return records * c / chunks; };
  if (count <= 1 || chunks <= 1) {
    for (int c = 0; c < chunks; ++c) work(0, c, begin(c), begin(c + 1));
    return;
  }
  std::atomic<int> next{0};
  forRuns(count, count, [&](int t, int64_t, int64_t) {
    for (int c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) work(t, c, begin(c), begin(c + 1));
  });
}

}  // namespace threads

#endif
