#include "allocation_failures.h"

#include <cstdlib>
#include <new>

namespace lu::sweep {

namespace {

struct ThreadFailures {
  bool Active = false;
  std::size_t Nth = 0;
  bool Sticky = false;
  std::size_t Counted = 0;
  std::size_t Failed = 0;
  std::size_t HeldOff = 0;
};

thread_local ThreadFailures failures;

bool NextAllocationFails() {
  ThreadFailures& f = failures;
  if (!f.Active || f.HeldOff > 0)
    return false;
  const std::size_t n = ++f.Counted;
  const bool fails = f.Nth != 0 && (n == f.Nth || (f.Sticky && n > f.Nth));
  f.Failed += fails ? 1 : 0;
  return fails;
}

void* Allocate(std::size_t size) {
  if (NextAllocationFails())
    throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size))
    return block;
  throw std::bad_alloc();
}

}  // namespace

AllocationFailures::AllocationFailures(std::size_t nth, bool sticky) {
  failures = ThreadFailures{true, nth, sticky, 0, 0, 0};
}

AllocationFailures::~AllocationFailures() {
  failures.Active = false;
}

std::size_t AllocationFailures::Counted() const {
  return failures.Counted;
}

std::size_t AllocationFailures::Failed() const {
  return failures.Failed;
}

UnfailedPlatform::Unguarded::Unguarded() {
  ++failures.HeldOff;
}

UnfailedPlatform::Unguarded::~Unguarded() {
  --failures.HeldOff;
}

}  // namespace lu::sweep

// The program's allocations, all of them through the thread's failures.
void* operator new(std::size_t size) {
  return lu::sweep::Allocate(size);
}
void* operator new[](std::size_t size) {
  return lu::sweep::Allocate(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
