// The route tree: one node per path segment, literal children beside at most
// one parameter child. Matching walks the raw path segment by segment without
// copying it; only a matched parameter's value is copied out.

#include "http/router.h"

#include <stdexcept>

namespace quellith::http {

struct Router::Node {
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> literals;
  std::unique_ptr<Node> param;
  std::string param_name;  // on a parameter node: its name without ':'

  std::vector<std::pair<std::string, Handler>> methods;  // registration order
  std::string allow;

  Node* literal(std::string_view segment) const {
    for (const auto& [name, child] : literals) {
      if (name == segment) return child.get();
    }
    return nullptr;
  }

  const Handler* handler(std::string_view method) const {
    for (const auto& [name, h] : methods) {
      if (name == method) return &h;
    }
    return nullptr;
  }
};

namespace {

using ParamStack = std::vector<std::pair<std::string_view, std::string_view>>;

// The segments of a path after its leading '/': "/" has none, "/a/" has "a"
// and "". Calls `f(segment)` for each; stops early when `f` answers false.
template <class F>
bool for_each_segment(std::string_view path, F f) {
  if (path.size() <= 1) return true;
  std::string_view rest = path.substr(1);
  while (true) {
    auto slash = rest.find('/');
    if (!f(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// The "allow" value: methods in registration order, HEAD right after GET
// (GET always answers HEAD too).
std::string allow_value(const std::vector<std::pair<std::string, Router::Handler>>& methods) {
  bool has_get = false;
  for (const auto& m : methods) has_get = has_get || m.first == "GET";
  std::string out;
  auto append = [&](std::string_view name) {
    if (!out.empty()) out += ',';
    out += name;
  };
  for (const auto& m : methods) {
    if (m.first == "HEAD" && has_get) continue;
    append(m.first);
    if (m.first == "GET") append("HEAD");
  }
  return out;
}

// Depth-first match: a literal child first, then the parameter child, so a
// literal wins but a parameter still catches a path the literal branch cannot
// finish. `rest` is the unmatched remainder after a '/'; `at_end` when none.
const Router::Node* find(const Router::Node& node, std::string_view rest, bool at_end, ParamStack& params) {
  if (at_end) return node.methods.empty() ? nullptr : &node;

  auto slash = rest.find('/');
  std::string_view segment = rest.substr(0, slash);
  bool next_at_end = slash == std::string_view::npos;
  std::string_view next = next_at_end ? std::string_view() : rest.substr(slash + 1);

  if (const Router::Node* child = node.literal(segment)) {
    if (const Router::Node* found = find(*child, next, next_at_end, params)) return found;
  }
  if (node.param && !segment.empty()) {
    params.emplace_back(node.param->param_name, segment);
    if (const Router::Node* found = find(*node.param, next, next_at_end, params)) return found;
    params.pop_back();
  }
  return nullptr;
}

}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::add(std::string_view method, std::string_view pattern, Handler handler) {
  if (pattern.empty() || pattern.front() != '/') throw std::logic_error("route pattern must start with '/'");

  Node* node = root_.get();
  for_each_segment(pattern, [&](std::string_view segment) {
    if (segment.size() > 1 && segment.front() == ':') {
      std::string_view name = segment.substr(1);
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->param->param_name = std::string(name);
      } else if (node->param->param_name != name) {
        throw std::logic_error("conflicting parameter names in route " + std::string(pattern));
      }
      node = node->param.get();
    } else {
      Node* child = node->literal(segment);
      if (!child) {
        node->literals.emplace_back(std::string(segment), std::make_unique<Node>());
        child = node->literals.back().second.get();
      }
      node = child;
    }
    return true;
  });

  if (node->handler(method)) {
    throw std::logic_error(std::string(method) + " " + std::string(pattern) + " registered twice");
  }
  node->methods.emplace_back(std::string(method), std::move(handler));
  node->allow = allow_value(node->methods);
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match m;
  if (path.empty() || path.front() != '/') return m;

  ParamStack params;
  std::string_view rest = path.substr(1);
  const Node* node = find(*root_, rest, path.size() == 1, params);
  if (!node) return m;

  m.path_known = true;
  m.allow = node->allow;
  m.handler = node->handler(method);
  if (!m.handler && method == "HEAD") m.handler = node->handler("GET");
  m.params.reserve(params.size());
  for (const auto& [name, value] : params) m.params.emplace_back(std::string(name), std::string(value));
  return m;
}

}  // namespace quellith::http
