// The framing checks on raw HTTP/1.1 bytes: transfer codings, line lengths,
// folded lines and bare line feeds.

#include "http/http1_framing.h"

#include <gtest/gtest.h>

namespace quellith::http {
namespace {

TEST(Http1Framing, transfer_codings_decide_how_a_body_is_read) {
  struct Case {
    // One element for each header line. A list split over two lines must give the same result as
    // one joined by commas.
    std::vector<std::string_view> values;
    TransferCoding expected;
  };
  // Chunked alone, in any case and with stray commas, is readable. Another coding before a final
  // chunked is unsupported; a list that does not end in chunked, or names it twice, is unreadable.
  const std::vector<Case> cases = {
      {{}, TransferCoding::none},
      {{"chunked"}, TransferCoding::chunked},
      {{"Chunked"}, TransferCoding::chunked},
      {{" chunked , "}, TransferCoding::chunked},
      {{"gzip"}, TransferCoding::unreadable},
      {{"identity"}, TransferCoding::unreadable},
      {{"xchunked"}, TransferCoding::unreadable},
      {{""}, TransferCoding::unreadable},
      {{"chunked, gzip"}, TransferCoding::unreadable},
      {{"chunked, chunked"}, TransferCoding::unreadable},
      {{"chunked", "chunked"}, TransferCoding::unreadable},
      {{"gzip, chunked"}, TransferCoding::unsupported},
      {{"gzip", "chunked"}, TransferCoding::unsupported},
      {{"gzip;q=1, chunked"}, TransferCoding::unsupported},
  };
  for (const Case& c : cases) {
    // The guard matters because front() on an empty vector is undefined.
    EXPECT_EQ(transfer_coding(c.values), c.expected) << (c.values.empty() ? "(none)" : c.values.front());
  }
}

TEST(Http1Framing, line_length_and_line_ends) {
  // The line end does not count: "abcd" is 4 long with or without CR LF. A last CR may still
  // belong to a line end, and only the first line is measured.
  EXPECT_FALSE(line_longer_than("abcd\r\n", 4));
  EXPECT_TRUE(line_longer_than("abcde\r\n", 4));
  EXPECT_FALSE(line_longer_than("abcd", 4));    // may still end in time
  EXPECT_FALSE(line_longer_than("abcd\r", 4));
  EXPECT_TRUE(line_longer_than("abcd\rx", 4));  // too long whatever comes
  EXPECT_FALSE(line_longer_than("ab\nccccccccc", 4));

  EXPECT_TRUE(first_line_ends_in_bare_lf("GET / HTTP/1.1\nHost: x\r\n"));
  EXPECT_FALSE(first_line_ends_in_bare_lf("GET / HTTP/1.1\r\nHost: x\n"));
  EXPECT_FALSE(first_line_ends_in_bare_lf("GET / HTTP/1.1"));
}

TEST(Http1Framing, folded_lines_are_found_across_reads) {
  // Carries over whether the previous read ended in a line feed. The space opening the next read
  // is a fold only because of that, so it is reset before each unrelated input.
  bool after_lf = false;
  EXPECT_FALSE(has_folded_line("Host: x\r\nX-A: 1\r\n", after_lf));
  EXPECT_TRUE(after_lf);
  EXPECT_TRUE(has_folded_line(" 2\r\n", after_lf));
  after_lf = false;
  EXPECT_TRUE(has_folded_line("X-A: 1\r\n\t2\r\n", after_lf));
  after_lf = false;
  EXPECT_FALSE(has_folded_line("X-A: 1 2\r\n\r\n", after_lf));
}

}  // namespace
}  // namespace quellith::http
