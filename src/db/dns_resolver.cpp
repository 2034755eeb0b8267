// SRV and TXT queries over libresolv: the answer's records of the type asked
// for, SRV targets expanded to full names, TXT strings joined.
#include "db/dns_resolver.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace quellith::db {
namespace {

constexpr int kAnswerBufferSize = 64 * 1024;
constexpr std::size_t kSrvFixedBytes = 6;  // priority, weight, port

// The target host of an SRV record, or nothing when its name does not expand.
bool srv_target(const ns_msg& message, const ns_rr& record, std::string& out) {
  if (ns_rr_rdlen(record) <= kSrvFixedBytes) return false;
  char name[NS_MAXDNAME];
  if (dn_expand(ns_msg_base(message), ns_msg_end(message), ns_rr_rdata(record) + kSrvFixedBytes, name,
                sizeof name) < 0) {
    return false;
  }
  out = name;
  return true;
}

// The character strings of a TXT record, joined; false when one overruns.
bool txt_text(const ns_rr& record, std::string& out) {
  const unsigned char* data = ns_rr_rdata(record);
  const std::size_t length = ns_rr_rdlen(record);
  out.clear();
  std::size_t pos = 0;
  while (pos < length) {
    const std::size_t size = data[pos++];
    if (size > length - pos) return false;
    out.append(reinterpret_cast<const char*>(data + pos), size);
    pos += size;
  }
  return true;
}

}  // namespace

SystemDnsResolver::SystemDnsResolver() : state_(std::make_unique<struct __res_state>()) {
  std::memset(state_.get(), 0, sizeof(struct __res_state));
  ready_ = res_ninit(state_.get()) == 0;
}

SystemDnsResolver::~SystemDnsResolver() {
  if (ready_) res_nclose(state_.get());
}

DnsAnswer SystemDnsResolver::query_srv(const std::string& name) { return query(name, ns_t_srv); }

DnsAnswer SystemDnsResolver::query_txt(const std::string& name) { return query(name, ns_t_txt); }

DnsAnswer SystemDnsResolver::query(const std::string& name, int type) {
  DnsAnswer answer;
  if (!ready_) {
    answer.reason = "resolver could not be initialised";
    return answer;
  }
  std::vector<unsigned char> buffer(kAnswerBufferSize);
  const int length =
      res_nquery(state_.get(), name.c_str(), ns_c_in, type, buffer.data(), static_cast<int>(buffer.size()));
  if (length < 0) {
    const int code = state_->res_h_errno;
    answer.reason = hstrerror(code);
    if (code == HOST_NOT_FOUND || code == NO_DATA) answer.outcome = DnsAnswer::Outcome::no_record;
    return answer;
  }
  // A length past the buffer means a truncated answer: read what arrived.
  const std::size_t received = std::min(static_cast<std::size_t>(length), buffer.size());
  return read_dns_answer(std::span<const unsigned char>(buffer.data(), received), type);
}

DnsAnswer read_dns_answer(std::span<const unsigned char> bytes, int type) {
  DnsAnswer answer;
  ns_msg message;
  if (ns_initparse(bytes.data(), static_cast<int>(bytes.size()), &message) != 0) {
    answer.reason = "malformed answer";
    return answer;
  }
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) {
      answer.records.clear();
      answer.reason = "malformed answer";
      return answer;
    }
    if (ns_rr_type(record) != type) continue;  // a CNAME on the way, for example
    std::string text;
    const bool read = type == ns_t_srv ? srv_target(message, record, text) : txt_text(record, text);
    if (!read) {
      answer.records.clear();
      answer.reason = "malformed answer";
      return answer;
    }
    answer.records.push_back(std::move(text));
  }
  if (answer.records.empty()) {
    answer.outcome = DnsAnswer::Outcome::no_record;
    answer.reason = "no records in the answer";
    return answer;
  }
  answer.outcome = DnsAnswer::Outcome::found;
  return answer;
}

}  // namespace quellith::db
