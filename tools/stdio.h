// Standard input and output for the command-line tools: the input read
// once at its size (mapped when it is a file, read into memory that grows in
// place otherwise), the output written as it is handed over.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace tools {

// The bytes of an input, standard input unless said otherwise: mapped when
// it is a regular file, else (a pipe, a terminal) read to its end into one
// anonymous mapping. That mapping is reserved large at once, so it is read
// into in place, and moved by the kernel (never copied) if it has to grow
// past that; it asks for large pages. Its pages are touched once, as the
// bytes arrive: page faults cost far more than the copying on some virtual
// machines, and a string grown by appends faulted in fresh pages at every
// growth.
class Input {
 public:
  // Address space set aside for input that is read; untouched, it costs no
  // memory.
  static constexpr std::size_t kReserve = std::size_t{1} << 30;

  explicit Input(std::size_t reserve = kReserve) : reserve_(reserve < kSmallest ? kSmallest : reserve) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (data_ != nullptr) munmap(data_, mapped_);
  }

  // Reads fd to its end once; false when it can't be read.
  bool open(int fd = STDIN_FILENO) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
      flags |= MAP_POPULATE;   // one call maps every page, instead of a fault for each
#endif
      void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, flags, fd, 0);
      if (p != MAP_FAILED) {
        data_ = p;
        size_ = mapped_ = static_cast<std::size_t>(st.st_size);
        return true;
      }
    }
    return read_all(fd);
  }

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  static constexpr std::size_t kSmallest = std::size_t{1} << 16;

  bool read_all(int fd) {
    // Less where address space is limited.
    std::size_t length = reserve_;
    void* p = MAP_FAILED;
    while ((p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                     0)) == MAP_FAILED) {
      if (length <= kSmallest) return false;
      length /= 2;
    }
    data_ = p;
    mapped_ = length;
    ask_for_large_pages(0);
    for (;;) {
      if (size_ == mapped_ && !grow()) return false;
      ssize_t n = read(fd, static_cast<char*>(data_) + size_, mapped_ - size_);
      if (n == 0) return true;
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      size_ += static_cast<std::size_t>(n);
    }
  }

  bool grow() {
    void* p = mremap(data_, mapped_, mapped_ * 2, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    data_ = p;
    mapped_ *= 2;
    ask_for_large_pages(mapped_ / 2);
    return true;
  }

  void ask_for_large_pages(std::size_t from) {
#ifdef MADV_HUGEPAGE
    madvise(static_cast<char*>(data_) + from, mapped_ - from, MADV_HUGEPAGE);   // a hint; may be refused
#else
    (void)from;
#endif
  }

  std::size_t reserve_;
  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
};

// Writes all of text to standard output; false on a failure.
inline bool write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tools
