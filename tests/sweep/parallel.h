// The sweeps' runs are independent machines: they share nothing, so they run
// on every core at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace lu::sweep {

// Calls work(i) for every i below count, spread over the machine's cores.
template <typename Work>
void ForEachInParallel(std::size_t count, Work&& work) {
  const std::size_t threads =
      std::max<std::size_t>(1, std::min<std::size_t>(std::thread::hardware_concurrency(), count));
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++)
        work(i);
    });
  }
  for (std::thread& thread : pool)
    thread.join();
}

}  // namespace lu::sweep
