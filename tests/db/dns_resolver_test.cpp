// Reading DNS response messages: SRV targets expanded (compressed names
// included), TXT strings joined, records of other types passed over, and a
// malformed message or record refused.
#include "db/dns_resolver.h"

#include <arpa/nameser.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quellith::db {
namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes& out, unsigned value) {
  out.push_back(static_cast<unsigned char>(value >> 8));
  out.push_back(static_cast<unsigned char>(value & 0xFF));
}

Bytes name(const std::vector<std::string>& labels) {
  Bytes out;
  for (const std::string& label : labels) {
    out.push_back(static_cast<unsigned char>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
  }
  out.push_back(0);
  return out;
}

// The name of the question, at offset 12, as a compression pointer.
const Bytes kQuestionName = {0xC0, 0x0C};

struct Record {
  unsigned type;
  Bytes rdata;
};

// A response to one question for `question` carrying `records`.
Bytes response(const std::vector<std::string>& question, unsigned qtype, const std::vector<Record>& records) {
  Bytes out;
  put16(out, 0x1234);  // id
  put16(out, 0x8180);  // a response, recursion available, no error
  put16(out, 1);
  put16(out, static_cast<unsigned>(records.size()));
  put16(out, 0);
  put16(out, 0);
  const Bytes qname = name(question);
  out.insert(out.end(), qname.begin(), qname.end());
  put16(out, qtype);
  put16(out, ns_c_in);
  for (const Record& r : records) {
    out.insert(out.end(), kQuestionName.begin(), kQuestionName.end());
    put16(out, r.type);
    put16(out, ns_c_in);
    put16(out, 0);
    put16(out, 60);  // ttl
    put16(out, static_cast<unsigned>(r.rdata.size()));
    out.insert(out.end(), r.rdata.begin(), r.rdata.end());
  }
  return out;
}

Record srv(const Bytes& target) {
  Bytes rdata;
  put16(rdata, 0);      // priority
  put16(rdata, 0);      // weight
  put16(rdata, 27017);  // port
  rdata.insert(rdata.end(), target.begin(), target.end());
  return {ns_t_srv, rdata};
}

Record txt(const std::vector<std::string>& strings) {
  Bytes rdata;
  for (const std::string& s : strings) {
    rdata.push_back(static_cast<unsigned char>(s.size()));
    rdata.insert(rdata.end(), s.begin(), s.end());
  }
  return {ns_t_txt, rdata};
}

const std::vector<std::string> kSrvName = {"_mongodb", "_tcp", "c", "example", "com"};

TEST(ReadDnsAnswer, ExpandsSrvTargetsAndSkipsOtherTypes) {
  // The second target ends in a pointer to "example.com" inside the question.
  Bytes compressed = {2, 'd', 'b', 0xC0, 12 + 1 + 8 + 1 + 4 + 1 + 1};
  const Bytes message = response(kSrvName, ns_t_srv,
                                 {srv(name({"a", "example", "com"})), {ns_t_cname, name({"x", "example", "com"})},
                                  srv(compressed)});
  const DnsAnswer answer = read_dns_answer(message, ns_t_srv);
  ASSERT_EQ(answer.outcome, DnsAnswer::Outcome::found) << answer.reason;
  EXPECT_EQ(answer.records, (std::vector<std::string>{"a.example.com", "db.example.com"}));
}

TEST(ReadDnsAnswer, JoinsTheStringsOfEachTxtRecord) {
  const Bytes message = response({"c", "example", "com"}, ns_t_txt,
                                 {txt({"authSource=admin&", "replicaSet=rs0"}), txt({""}), txt({})});
  const DnsAnswer answer = read_dns_answer(message, ns_t_txt);
  ASSERT_EQ(answer.outcome, DnsAnswer::Outcome::found) << answer.reason;
  EXPECT_EQ(answer.records, (std::vector<std::string>{"authSource=admin&replicaSet=rs0", "", ""}));
}

TEST(ReadDnsAnswer, RefusesMalformedMessagesAndReportsEmptyAnswers) {
  const DnsAnswer empty = read_dns_answer(response(kSrvName, ns_t_srv, {}), ns_t_srv);
  EXPECT_EQ(empty.outcome, DnsAnswer::Outcome::no_record);
  EXPECT_EQ(empty.reason, "no records in the answer");

  Bytes overrun = {5, 'a', 'b'};  // a string longer than its record
  const std::vector<Bytes> malformed = {
      {0x12, 0x34, 0x81},                                                  // shorter than a header
      response(kSrvName, ns_t_txt, {{ns_t_txt, overrun}}),                 // TXT string overruns
      response(kSrvName, ns_t_srv, {{ns_t_srv, {0, 0, 0, 0, 0x69, 0x89}}}),  // SRV without a target
      response(kSrvName, ns_t_srv, {srv({3, 'a', 'b'})}),                  // target name cut short
  };
  for (std::size_t i = 0; i < malformed.size(); ++i) {
    const int type = i == 1 ? ns_t_txt : ns_t_srv;
    const DnsAnswer answer = read_dns_answer(malformed[i], type);
    EXPECT_EQ(answer.outcome, DnsAnswer::Outcome::failed) << i;
    EXPECT_EQ(answer.reason, "malformed answer") << i;
    EXPECT_TRUE(answer.records.empty()) << i;
  }
}

}  // namespace
}  // namespace quellith::db
