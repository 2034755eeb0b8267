// DNS seed-list look-up over libresolv, with a resolver state of its own per
// call so that concurrent look-ups never share one.
#include "db/seed_list_lookup.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <memory>
#include <vector>

namespace quellith::db {
namespace {

constexpr int kAnswerBufferSize = 64 * 1024;

using ResolverState = struct __res_state;

// A resolver state closed on destruction.
class Resolver {
 public:
  Resolver() : state_(std::make_unique<ResolverState>()) {
    std::memset(state_.get(), 0, sizeof(ResolverState));
    ready_ = res_ninit(state_.get()) == 0;
  }
  ~Resolver() {
    if (ready_) res_nclose(state_.get());
  }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  bool ready() const { return ready_; }
  res_state get() { return state_.get(); }

 private:
  std::unique_ptr<ResolverState> state_;
  bool ready_ = false;
};

std::string failure(const char* record, const std::string& name, const std::string& reason) {
  return std::string("DNS lookup of ") + record + " record \"" + name + "\" failed: " + reason;
}

enum class Outcome { found, no_record, failed };

// Queries `name` for records of `type`; answers how many came back, or the
// reason of the failure in `reason`.
Outcome query(Resolver& resolver, const std::string& name, int type, int& count, std::string& reason) {
  std::vector<unsigned char> answer(kAnswerBufferSize);
  const int length = res_nquery(resolver.get(), name.c_str(), ns_c_in, type, answer.data(),
                                static_cast<int>(answer.size()));
  if (length < 0) {
    const int code = resolver.get()->res_h_errno;
    reason = hstrerror(code);
    return (code == HOST_NOT_FOUND || code == NO_DATA) ? Outcome::no_record : Outcome::failed;
  }
  ns_msg message;
  if (ns_initparse(answer.data(), length, &message) != 0) {
    reason = "malformed answer";
    return Outcome::failed;
  }
  count = 0;
  const int answers = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < answers; ++i) {
    ns_rr record;
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) {
      reason = "malformed answer";
      return Outcome::failed;
    }
    if (ns_rr_type(record) == type) ++count;
  }
  if (count == 0) {
    reason = "no records in the answer";
    return Outcome::no_record;
  }
  return Outcome::found;
}

}  // namespace

Result<void> look_up_seed_list(std::string_view host, std::string_view service) {
  std::string srv_name = "_";
  srv_name += service;
  srv_name += "._tcp.";
  srv_name += host;
  Resolver resolver;
  if (!resolver.ready()) return err(failure("SRV", srv_name, "resolver could not be initialised"));

  int count = 0;
  std::string reason;
  if (query(resolver, srv_name, ns_t_srv, count, reason) != Outcome::found) {
    return err(failure("SRV", srv_name, reason));
  }

  // The TXT record is optional; only a failing look-up is an error.
  const std::string txt_name(host);
  if (query(resolver, txt_name, ns_t_txt, count, reason) == Outcome::failed) {
    return err(failure("TXT", txt_name, reason));
  }
  return ok;
}

}  // namespace quellith::db
