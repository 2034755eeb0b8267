#pragma once
// The route table: patterns of literal segments and `:name` parameters, each
// with its handlers by method. Built once at start-up, then only read.
//
// Paths are matched exactly, with case, on the raw (still percent-encoded)
// path; a parameter takes exactly one non-empty segment, and a literal segment
// wins over a parameter at the same place. A match names the handler (HEAD
// falls back to GET), the raw parameters, and the path's "allow" value: its
// methods in registration order joined by ",", HEAD directly after GET.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"

namespace quellith::http {

class Router {
 public:
  using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

  struct Match {
    bool path_known = false;           // false: no route has this path (404)
    const Handler* handler = nullptr;  // null on a known path: another method (405)
    std::string_view allow;            // the path's "allow" value; empty when unknown
    std::vector<std::pair<std::string, std::string>> params;  // raw values
  };

  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Registers `handler` for `method` on `pattern` ("/api/shares/:id").
  // A pattern registered twice for one method, or two parameter names at the
  // same place, is a start-up bug and throws std::logic_error.
  void add(std::string_view method, std::string_view pattern, Handler handler);

  Match match(std::string_view method, std::string_view path) const;

  struct Node;  // one path segment; defined with the matcher

 private:
  std::unique_ptr<Node> root_;
};

}  // namespace quellith::http
