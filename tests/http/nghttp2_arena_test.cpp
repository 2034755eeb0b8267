/*
 * Exercises an allocator that serves blocks by size class and can stand in for malloc inside
 * nghttp2. The tests take blocks through allocate, reallocate and release, reading live_blocks to
 * see that they were given back and slab_bytes to see whether more memory was taken. Each test
 * builds its own arena, so the counts start afresh and the order of tests does not matter. The
 * last one hands arena.mem() to a real server session, runs one request and answer through it, and
 * expects no live block once the session is deleted.
 */
#include "http/nghttp2_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace quellith::http {
namespace {

// The strictest alignment of the standard scalar types, which callers may expect of any malloc
// replacement.
bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) == 0; }

TEST(Nghttp2Arena, released_block_is_reused_by_the_next_of_its_class) {
  Nghttp2Arena arena;
  void* a = arena.allocate(100);
  arena.release(a);
  void* b = arena.allocate(90);  // same class as 100
  EXPECT_EQ(a, b);
  void* c = arena.allocate(90);
  // b is still in use, so c must be another block. The count is then 2, not 3, because a and b are
  // the same block.
  EXPECT_NE(b, c);
  EXPECT_EQ(arena.live_blocks(), 2u);
  arena.release(b);
  arena.release(c);
  EXPECT_EQ(arena.live_blocks(), 0u);
}

TEST(Nghttp2Arena, blocks_of_every_size_are_aligned_writable_and_apart) {
  Nghttp2Arena arena;
  // Holds sizes on both sides of a power of two, such as 32 and 33 or 4096 and 4097. Size 0 must
  // still give a real pointer.
  const std::vector<std::size_t> sizes{0, 1, 16, 32, 33, 511, 1024, 4095, 4096, 4097, 70000};
  std::vector<unsigned char*> blocks;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto* p = static_cast<unsigned char*>(arena.allocate(sizes[i]));
    ASSERT_NE(p, nullptr) << sizes[i];
    EXPECT_TRUE(aligned(p)) << sizes[i];
    EXPECT_GE(Nghttp2Arena::capacity(p), sizes[i]);
    // Each block gets its own fill byte, 1 to 11, and is checked only after all have been written,
    // so an overlap shows up as a foreign value.
    std::memset(p, static_cast<int>(i + 1), sizes[i]);
    blocks.push_back(p);
  }
  // No block was overwritten by a later one.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    for (std::size_t j = 0; j < sizes[i]; ++j) ASSERT_EQ(blocks[i][j], i + 1) << sizes[i];
    arena.release(blocks[i]);
  }
  EXPECT_EQ(arena.live_blocks(), 0u);
}

TEST(Nghttp2Arena, reallocate_keeps_the_contents_across_classes_and_into_malloc) {
  Nghttp2Arena arena;
  auto* p = static_cast<char*>(arena.reallocate(nullptr, 20));
  std::memcpy(p, "0123456789abcdefghij", 20);
  EXPECT_EQ(arena.reallocate(p, 10), p);  // fits: stays in place
  // Each size outgrows the one before. Only the first 20 bytes are compared, since nothing else
  // was written.
  for (std::size_t size : {200u, 5000u, 100000u}) {
    p = static_cast<char*>(arena.reallocate(p, size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 20), "0123456789abcdefghij") << size;
  }
  // Still one block after the moves, so the outgrown ones were released on the way.
  EXPECT_EQ(arena.live_blocks(), 1u);
  EXPECT_EQ(arena.reallocate(p, 0), nullptr);  // as realloc: the block is given back
  EXPECT_EQ(arena.live_blocks(), 0u);
}

TEST(Nghttp2Arena, allocate_zeroed_clears_a_reused_block_and_refuses_an_overflow) {
  Nghttp2Arena arena;
  void* dirty = arena.allocate(64);
  std::memset(dirty, 0xab, 64);
  arena.release(dirty);
  auto* p = static_cast<unsigned char*>(arena.allocate_zeroed(8, 8));
  // Without the same dirty block back, finding zeros below would prove nothing.
  ASSERT_EQ(static_cast<void*>(p), dirty);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0) << i;
  // Half the range of size_t times 4 does not fit in size_t, so the request must fail instead of
  // using the wrapped product.
  EXPECT_EQ(arena.allocate_zeroed(static_cast<std::size_t>(-1) / 2, 4), nullptr);
  arena.release(p);
}

TEST(Nghttp2Arena, grows_by_slabs_and_reuses_them_once_released) {
  Nghttp2Arena arena;
  auto round = [&] {
    std::vector<void*> blocks;
    // All 500 blocks are held at once, so none can be reused within a round: 250 of 200 bytes and
    // 250 of 3000.
    for (int i = 0; i < 500; ++i) blocks.push_back(arena.allocate(i % 2 ? 200 : 3000));
    for (void* b : blocks) arena.release(b);
  };
  round();
  const std::size_t after_first = arena.slab_bytes();
  // The 200-byte blocks count as 256 and the 3000-byte ones as 4096, at least 1,088,000 bytes
  // together.
  EXPECT_GE(after_first, 250u * (256 + 4096));
  round();
  EXPECT_EQ(arena.slab_bytes(), after_first);
}

#if defined(__SANITIZE_ADDRESS__)
// A block waiting on a free list, and the header before a block in use, are
// out of bounds to AddressSanitizer: a use after release is still caught.
TEST(Nghttp2Arena, released_blocks_and_headers_are_poisoned) {
  Nghttp2Arena arena;
  auto* a = static_cast<char*>(arena.allocate(100));
  EXPECT_EQ(__asan_region_is_poisoned(a, 100), nullptr);
  EXPECT_TRUE(__asan_address_is_poisoned(a - 1));
  arena.release(a);
  EXPECT_TRUE(__asan_address_is_poisoned(a));
  EXPECT_TRUE(__asan_address_is_poisoned(a + 99));
  auto* b = static_cast<char*>(arena.allocate(100));
  ASSERT_EQ(a, b);
  EXPECT_EQ(__asan_region_is_poisoned(b, 100), nullptr);
  arena.release(b);
}
#endif

TEST(Nghttp2Arena, an_nghttp2_session_gives_back_every_block) {
  Nghttp2Arena arena;
  nghttp2_session_callbacks* callbacks = nullptr;
  ASSERT_EQ(nghttp2_session_callbacks_new(&callbacks), 0);
  nghttp2_session* session = nullptr;
  ASSERT_EQ(nghttp2_session_server_new3(&session, callbacks, nullptr, nullptr, arena.mem()), 0);
  // The session keeps its own copy of the callbacks, so they can go at once.
  nghttp2_session_callbacks_del(callbacks);

  // A client's preface, SETTINGS and a GET on stream 1, then our answer.
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  // HEADERS with END_STREAM and END_HEADERS: GET, http, "/", ":authority: a".
  const unsigned char frames[] = {
      0, 0, 0, 4, 0, 0, 0, 0, 0,  // SETTINGS, empty
      0, 0, 6, 1, 5, 0, 0, 0, 1, 0x82, 0x86, 0x84, 0x41, 0x01, 'a',
  };
  const std::string input = preface + std::string(reinterpret_cast<const char*>(frames), sizeof frames);
  ASSERT_EQ(nghttp2_session_mem_recv(session, reinterpret_cast<const uint8_t*>(input.data()), input.size()),
            static_cast<ssize_t>(input.size()));
  ASSERT_NE(nghttp2_session_find_stream(session, 1), nullptr);
  const nghttp2_nv status{reinterpret_cast<uint8_t*>(const_cast<char*>(":status")),
                          reinterpret_cast<uint8_t*>(const_cast<char*>("204")), 7, 3, NGHTTP2_NV_FLAG_NONE};
  ASSERT_EQ(nghttp2_submit_response(session, 1, &status, 1, nullptr), 0);
  const uint8_t* out = nullptr;
  // Each call yields the next piece of output; the loop drains it until nothing is left.
  while (nghttp2_session_mem_send(session, &out) > 0) {
  }
  // Shows that the session really drew on the arena; otherwise the zero below would mean little.
  EXPECT_GT(arena.live_blocks(), 0u);
  nghttp2_session_del(session);
  EXPECT_EQ(arena.live_blocks(), 0u);
}

}  // namespace
}  // namespace quellith::http
