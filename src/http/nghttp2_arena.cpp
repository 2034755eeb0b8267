// The connection's arena: a 16-byte header before every block names its size
// class (or, for a block from malloc, its size); small blocks are carved from
// slabs and, once released, wait on their class's free list for the next
// request of that class.

#include "http/nghttp2_arena.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define QUELLITH_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELLITH_ARENA_ASAN 1
#endif
#endif

#ifdef QUELLITH_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace quellith::http {

namespace {

constexpr std::size_t kHeader = alignof(std::max_align_t);
constexpr std::size_t kSmallest = 32;
constexpr std::size_t kLarge = static_cast<std::size_t>(-1);  // the header's class of a malloc block
constexpr std::size_t kSlabBytes = 16 * 1024;

struct Header {
  std::size_t cls;   // size class, or kLarge
  std::size_t size;  // a large block's usable size
};
static_assert(sizeof(Header) <= kHeader);

constexpr std::size_t class_bytes(std::size_t cls) { return kSmallest << cls; }

void poison(const void* p, std::size_t n) {
#ifdef QUELLITH_ARENA_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

void unpoison(const void* p, std::size_t n) {
#ifdef QUELLITH_ARENA_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

// The header of a block handed out; it stays poisoned while the block is in use.
Header read_header(const void* block) {
  const auto* at = static_cast<const std::byte*>(block) - kHeader;
  unpoison(at, sizeof(Header));
  Header h;
  std::memcpy(&h, at, sizeof h);
  poison(at, sizeof(Header));
  return h;
}

void write_header(std::byte* at, Header h) {
  unpoison(at, sizeof(Header));
  std::memcpy(at, &h, sizeof h);
  poison(at, kHeader);
}

// nghttp2's entry points; they never throw.
void* mem_malloc(std::size_t size, void* arena) { return static_cast<Nghttp2Arena*>(arena)->allocate(size); }
void mem_free(void* block, void* arena) { static_cast<Nghttp2Arena*>(arena)->release(block); }
void* mem_calloc(std::size_t count, std::size_t size, void* arena) {
  return static_cast<Nghttp2Arena*>(arena)->allocate_zeroed(count, size);
}
void* mem_realloc(void* block, std::size_t size, void* arena) {
  return static_cast<Nghttp2Arena*>(arena)->reallocate(block, size);
}

}  // namespace

Nghttp2Arena::Nghttp2Arena() : mem_{this, &mem_malloc, &mem_free, &mem_calloc, &mem_realloc} {}

Nghttp2Arena::~Nghttp2Arena() {
  // A block still out here is a leak of the session or of a stream record.
  assert(live_ == 0);
  for (auto& slab : slabs_) unpoison(slab.get(), kSlabBytes);
}

std::size_t Nghttp2Arena::capacity(const void* block) {
  Header h = read_header(block);
  return h.cls == kLarge ? h.size : class_bytes(h.cls);
}

void* Nghttp2Arena::allocate(std::size_t size) {
  std::size_t cls = 0;
  while (cls < kClasses && class_bytes(cls) < size) ++cls;
  if (cls < kClasses) return take_small(cls);

  if (size > static_cast<std::size_t>(-1) - kHeader) return nullptr;
  auto* at = static_cast<std::byte*>(std::malloc(kHeader + size));
  if (at == nullptr) return nullptr;
  write_header(at, {kLarge, size});
  ++live_;
  return at + kHeader;
}

void* Nghttp2Arena::take_small(std::size_t cls) {
  const std::size_t bytes = class_bytes(cls);
  std::byte* at;
  if (FreeBlock* block = free_[cls]) {
    unpoison(block, sizeof(FreeBlock));
    free_[cls] = block->next;
    at = reinterpret_cast<std::byte*>(block) - kHeader;
  } else {
    if (static_cast<std::size_t>(slab_end_ - slab_next_) < kHeader + bytes) {
      // The rest of the old slab is too small for this class: give it to the
      // smaller classes' free lists rather than lose it.
      while (slab_next_ != nullptr && static_cast<std::size_t>(slab_end_ - slab_next_) >= kHeader + kSmallest) {
        std::size_t rest_cls = kClasses - 1;
        while (kHeader + class_bytes(rest_cls) > static_cast<std::size_t>(slab_end_ - slab_next_)) --rest_cls;
        write_header(slab_next_, {rest_cls, 0});
        auto* rest = reinterpret_cast<FreeBlock*>(slab_next_ + kHeader);
        unpoison(rest, sizeof(FreeBlock));
        rest->next = free_[rest_cls];
        poison(rest, class_bytes(rest_cls));
        free_[rest_cls] = rest;
        slab_next_ += kHeader + class_bytes(rest_cls);
      }
      // Out of memory is a null block, as from malloc: nghttp2 calls this
      // from C, where no exception may pass.
      std::unique_ptr<std::byte[]> slab(new (std::nothrow) std::byte[kSlabBytes]);
      if (!slab) return nullptr;
      try {
        slabs_.push_back(std::move(slab));
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
      slab_bytes_ += kSlabBytes;
      slab_next_ = slabs_.back().get();
      slab_end_ = slab_next_ + kSlabBytes;
      poison(slab_next_, kSlabBytes);
    }
    at = slab_next_;
    slab_next_ += kHeader + bytes;
    write_header(at, {cls, 0});
  }
  ++live_;
  unpoison(at + kHeader, bytes);
  return at + kHeader;
}

void Nghttp2Arena::release(void* block) {
  if (block == nullptr) return;
  Header h = read_header(block);
  --live_;
  if (h.cls == kLarge) {
    auto* at = static_cast<std::byte*>(block) - kHeader;
    unpoison(at, kHeader);
    std::free(at);
    return;
  }
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = free_[h.cls];
  poison(block, class_bytes(h.cls));
  free_[h.cls] = freed;
}

void* Nghttp2Arena::reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  if (size == 0) {
    release(block);
    return nullptr;
  }
  const std::size_t had = capacity(block);
  if (size <= had) return block;
  void* moved = allocate(size);
  if (moved == nullptr) return nullptr;  // the old block stays valid, as with realloc
  std::memcpy(moved, block, std::min(had, size));
  release(block);
  return moved;
}

void* Nghttp2Arena::allocate_zeroed(std::size_t count, std::size_t size) {
  if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
  void* block = allocate(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

}  // namespace quellith::http
