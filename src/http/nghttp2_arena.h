#pragma once
// Memory of one HTTP/2 connection: the nghttp2 session's allocations and the
// connection's own per-stream records. Small blocks come from free lists kept
// per size class, so each stream reuses the blocks of the streams before it
// instead of going through malloc and free several times per request; larger
// blocks go to malloc directly. The blocks are given back when the arena ends.
//
// One arena belongs to one connection and is used only from its executor:
// nothing in it is synchronised. Everything taken from it must be given back
// before it ends (a debug build checks); with AddressSanitizer, blocks on the
// free lists are poisoned, so a use after release is still caught.

#include <nghttp2/nghttp2.h>

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace quellith::http {

class Nghttp2Arena {
 public:
  Nghttp2Arena();
  ~Nghttp2Arena();
  Nghttp2Arena(const Nghttp2Arena&) = delete;
  Nghttp2Arena& operator=(const Nghttp2Arena&) = delete;

  // The allocator to hand to nghttp2_session_server_new3; valid as long as
  // the arena.
  nghttp2_mem* mem() { return &mem_; }

  // malloc, free, realloc and calloc over this arena's blocks, aligned as
  // malloc aligns. `release` and `reallocate` take only blocks of this arena.
  void* allocate(std::size_t size);
  void release(void* block);
  void* reallocate(void* block, std::size_t size);
  void* allocate_zeroed(std::size_t count, std::size_t size);

  // Blocks handed out and not yet given back.
  std::size_t live_blocks() const { return live_; }
  // Bytes the arena holds from malloc for its small blocks (slabs).
  std::size_t slab_bytes() const { return slab_bytes_; }
  // Usable bytes of a block: at least what was asked for.
  static std::size_t capacity(const void* block);

 private:
  static constexpr std::size_t kClasses = 8;  // 32 B .. 4 KB, doubling
  struct FreeBlock {
    FreeBlock* next;
  };

  void* take_small(std::size_t cls);

  nghttp2_mem mem_;
  std::array<FreeBlock*, kClasses> free_{};
  std::vector<std::unique_ptr<std::byte[]>> slabs_;
  std::byte* slab_next_ = nullptr;  // the unused rest of the newest slab
  std::byte* slab_end_ = nullptr;
  std::size_t slab_bytes_ = 0;
  std::size_t live_ = 0;
};

// Objects of the connection's own in its arena.
template <class T>
struct ArenaDelete {
  Nghttp2Arena* arena = nullptr;
  void operator()(T* object) const {
    object->~T();
    arena->release(object);
  }
};
template <class T>
using ArenaPtr = std::unique_ptr<T, ArenaDelete<T>>;

template <class T>
ArenaPtr<T> make_in_arena(Nghttp2Arena& arena) {
  static_assert(alignof(T) <= alignof(std::max_align_t));
  void* block = arena.allocate(sizeof(T));
  if (block == nullptr) throw std::bad_alloc();
  try {
    return ArenaPtr<T>(new (block) T(), ArenaDelete<T>{&arena});
  } catch (...) {
    arena.release(block);
    throw;
  }
}

// A standard allocator over an arena, for the connection's containers.
template <class T>
class ArenaAllocator {
 public:
  using value_type = T;

  explicit ArenaAllocator(Nghttp2Arena& arena) noexcept : arena_(&arena) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* block = arena_->allocate(n * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { arena_->release(block); }

  Nghttp2Arena* arena() const noexcept { return arena_; }
  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  Nghttp2Arena* arena_;
};

}  // namespace quellith::http
