// An allocator for large arrays that are filled once and soon let go (the
// index of a big document). Past a mebibyte, memory is taken from the
// system in pieces aligned to 2 MiB and marked for large pages where the
// system has them, so that filling it costs a page fault for each 2 MiB
// instead of each 4 KiB: on some virtual machines those faults cost more
// than the work that fills the pages. Smaller arrays, and systems without
// the hint, use the ordinary heap.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace json {

template <class T>
class LargePageAllocator {
 public:
  using value_type = T;

  LargePageAllocator() noexcept = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > (SIZE_MAX - 2 * kAlign) / sizeof(T)) throw std::bad_alloc();   // room for rounding and alignment
    std::size_t bytes = n * sizeof(T);
    if (!large(bytes)) return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
#ifdef MADV_HUGEPAGE
    // Room for the rounded size and an aligned start; the rest goes back.
    std::size_t size = rounded(bytes);
    void* p = mmap(nullptr, size + kAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t aligned = (start + kAlign - 1) & ~(std::uintptr_t{kAlign} - 1);
    if (aligned != start) munmap(p, aligned - start);
    std::size_t tail = kAlign - (aligned - start);
    if (tail != 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);   // a hint; may be refused
    return reinterpret_cast<T*>(aligned);
#else
    return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
#endif
  }

  void deallocate(T* p, std::size_t n) noexcept {
    std::size_t bytes = n * sizeof(T);
    if (!large(bytes)) {
      ::operator delete(p, std::align_val_t{alignof(T)});
      return;
    }
    munmap(p, rounded(bytes));
  }

  template <class U>
  bool operator==(const LargePageAllocator<U>&) const noexcept { return true; }

 private:
  static constexpr std::size_t kAlign = std::size_t{2} << 20;
  static constexpr std::size_t kLarge = std::size_t{1} << 20;

  static constexpr bool large(std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    return bytes >= kLarge;
#else
    (void)bytes;
    return false;
#endif
  }
  static constexpr std::size_t rounded(std::size_t bytes) noexcept { return (bytes + kAlign - 1) & ~(kAlign - 1); }
};

}  // namespace json
