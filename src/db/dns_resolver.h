#pragma once
// DNS queries for SRV and TXT records: the interface the seed-list look-up
// asks, and the system's resolver (libresolv) behind it. Tests answer with a
// resolver of their own.

#include <resolv.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quellith::db {

// What one query answered.
struct DnsAnswer {
  enum class Outcome { found, no_record, failed };
  Outcome outcome = Outcome::failed;
  // SRV: each record's target host name; TXT: each record's character
  // strings joined into one text. Records of other types are left out.
  std::vector<std::string> records;
  // Why nothing was found (for no_record and failed).
  std::string reason;
};

// The records of `type` (ns_t_srv or ns_t_txt) in the answer section of a
// DNS response message.
DnsAnswer read_dns_answer(std::span<const unsigned char> message, int type);

class DnsResolver {
 public:
  virtual DnsAnswer query_srv(const std::string& name) = 0;
  virtual DnsAnswer query_txt(const std::string& name) = 0;

 protected:
  ~DnsResolver() = default;
};

// The system's resolver with a resolver state of its own, so that
// concurrent look-ups never share one. Blocks: use it on the store threads.
class SystemDnsResolver final : public DnsResolver {
 public:
  SystemDnsResolver();
  ~SystemDnsResolver();
  SystemDnsResolver(const SystemDnsResolver&) = delete;
  SystemDnsResolver& operator=(const SystemDnsResolver&) = delete;

  DnsAnswer query_srv(const std::string& name) override;
  DnsAnswer query_txt(const std::string& name) override;

 private:
  DnsAnswer query(const std::string& name, int type);

  std::unique_ptr<struct __res_state> state_;
  bool ready_ = false;
};

}  // namespace quellith::db
