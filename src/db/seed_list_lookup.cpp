// The seed-list look-up and its checks, over any resolver.
#include "db/seed_list_lookup.h"

#include <boost/beast/core/string.hpp>

#include <array>
#include <string>

namespace quellith::db {
namespace {

using boost::beast::iequals;

// The options a TXT record may set; any other is refused.
constexpr std::array<std::string_view, 3> kTxtOptions{"authSource", "replicaSet", "loadBalanced"};

std::string failure(const char* record, const std::string& name, const std::string& reason) {
  return std::string("DNS lookup of ") + record + " record \"" + name + "\" failed: " + reason;
}

std::string_view without_final_dot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// The name without its first label: "example.com" for "cluster0.example.com".
std::string_view parent_domain(std::string_view host) {
  host = without_final_dot(host);
  const std::size_t dot = host.find('.');
  return dot == std::string_view::npos ? host : host.substr(dot + 1);
}

// Whether `target` is a host below `domain` (letter case aside).
bool in_domain(std::string_view target, std::string_view domain) {
  target = without_final_dot(target);
  if (target.size() <= domain.size() + 1) return false;
  const std::size_t dot = target.size() - domain.size() - 1;
  return target[dot] == '.' && iequals(target.substr(dot + 1), domain);
}

// The reason the TXT record's options are refused, or nothing.
std::string refused_txt_option(std::string_view text) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view option = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    const std::size_t eq = option.find('=');
    if (eq == std::string_view::npos) return "option \"" + std::string(option) + "\" contains no \"=\" sign";
    const std::string_view key = option.substr(0, eq);
    bool allowed = false;
    for (const std::string_view name : kTxtOptions) allowed = allowed || iequals(key, name);
    if (!allowed) {
      return "option \"" + std::string(key) +
             "\" is not allowed in a TXT record (only authSource, replicaSet and loadBalanced)";
    }
  }
  return {};
}

}  // namespace

Result<void> look_up_seed_list(std::string_view host, std::string_view service, DnsResolver& resolver) {
  std::string srv_name = "_";
  srv_name += service;
  srv_name += "._tcp.";
  srv_name += host;

  // The SRV record: at least one host, each inside the name's domain.
  const DnsAnswer srv = resolver.query_srv(srv_name);
  if (srv.outcome != DnsAnswer::Outcome::found) return err(failure("SRV", srv_name, srv.reason));
  const std::string_view domain = parent_domain(host);
  for (const std::string& target : srv.records) {
    if (!in_domain(target, domain)) {
      return err(failure("SRV", srv_name,
                         "host \"" + target + "\" is not in the domain \"" + std::string(domain) + "\""));
    }
  }

  // The TXT record is optional; a failing look-up is an error, and so are
  // several records or an option the record may not set.
  const std::string txt_name(host);
  const DnsAnswer txt = resolver.query_txt(txt_name);
  if (txt.outcome == DnsAnswer::Outcome::failed) return err(failure("TXT", txt_name, txt.reason));
  if (txt.outcome == DnsAnswer::Outcome::no_record) return ok;
  if (txt.records.size() > 1) {
    return err(failure("TXT", txt_name, std::to_string(txt.records.size()) + " records where at most one is allowed"));
  }
  if (std::string refused = refused_txt_option(txt.records.front()); !refused.empty()) {
    return err(failure("TXT", txt_name, refused));
  }
  return ok;
}

}  // namespace quellith::db
