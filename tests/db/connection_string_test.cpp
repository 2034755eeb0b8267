// Reading connection strings: the driver's message unchanged for a string it
// refuses, a failed seed-list look-up or check named as a DNS look-up (seed
// lists answered by a resolver of the test's own), and the timeouts replaced
// whatever the string said.
#include "db/connection_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quellith::db {
namespace {

TEST(ParseConnectionString, RefusedStringAnswersTheDriverMessage) {
  for (const char* text : {"http://x", "mongodb://", "mongodb://host:notaport", ""}) {
    bson_error_t error{};
    mongoc_uri_t* direct = mongoc_uri_new_with_error(text, &error);
    ASSERT_EQ(direct, nullptr) << text;
    auto parsed = parse_connection_string(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error.message);
  }
}

TEST(ParseConnectionString, UnresolvableSeedListNamesTheDnsLookup) {
  auto parsed = parse_connection_string("mongodb+srv://nowhere.quellith.invalid/?srvServiceName=custom");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().rfind("DNS lookup of SRV record \"_custom._tcp.nowhere.quellith.invalid\" failed: ", 0),
            0u)
      << parsed.error();
}

// A resolver answering from the test: one SRV answer and one TXT answer.
class FakeResolver final : public DnsResolver {
 public:
  FakeResolver(DnsAnswer srv, DnsAnswer txt) : srv_(std::move(srv)), txt_(std::move(txt)) {}
  DnsAnswer query_srv(const std::string& name) override {
    asked.push_back("SRV " + name);
    return srv_;
  }
  DnsAnswer query_txt(const std::string& name) override {
    asked.push_back("TXT " + name);
    return txt_;
  }
  std::vector<std::string> asked;

 private:
  DnsAnswer srv_;
  DnsAnswer txt_;
};

DnsAnswer found(std::vector<std::string> records) { return {DnsAnswer::Outcome::found, std::move(records), ""}; }
const DnsAnswer kNoRecord{DnsAnswer::Outcome::no_record, {}, "Unknown host"};
const DnsAnswer kFailed{DnsAnswer::Outcome::failed, {}, "Host name lookup failure"};

TEST(ParseConnectionString, ChecksTheSeedListAsTheDriverDoes) {
  const std::string srv = R"(DNS lookup of SRV record "_mongodb._tcp.cluster0.example.com" failed: )";
  const std::string txt = R"(DNS lookup of TXT record "cluster0.example.com" failed: )";
  const std::string txt_refused = R"(" is not allowed in a TXT record (only authSource, replicaSet and loadBalanced))";
  const DnsAnswer hosts = found({"a.example.com", "b.shard.Example.COM."});
  struct Case {
    const char* name;
    DnsAnswer srv;
    DnsAnswer txt;
    std::string error;  // empty: the string parses
  };
  const std::vector<Case> cases = {
      {"hosts in the domain, no TXT record", hosts, kNoRecord, ""},
      {"the three TXT options in any case", hosts, found({"authSource=admin&REPLICASET=rs0&loadBalanced=false&"}), ""},
      {"an empty TXT record", hosts, found({""}), ""},
      {"no SRV record", kNoRecord, kNoRecord, srv + "Unknown host"},
      {"SRV look-up fails", kFailed, kNoRecord, srv + "Host name lookup failure"},
      {"host in another domain", found({"a.example.com", "db.evil.org"}), kNoRecord,
       srv + R"(host "db.evil.org" is not in the domain "example.com")"},
      {"the domain itself", found({"example.com"}), kNoRecord,
       srv + R"(host "example.com" is not in the domain "example.com")"},
      {"a suffix without a label boundary", found({"badexample.com"}), kNoRecord,
       srv + R"(host "badexample.com" is not in the domain "example.com")"},
      {"TXT look-up fails", hosts, kFailed, txt + "Host name lookup failure"},
      {"two TXT records", hosts, found({"authSource=admin", "replicaSet=rs0"}),
       txt + "2 records where at most one is allowed"},
      {"an option a TXT record may not set", hosts, found({"authSource=admin&ssl=false"}),
       txt + R"(option "ssl)" + txt_refused},
      {"an option without a value", hosts, found({"replicaSet"}), txt + R"(option "replicaSet" contains no "=" sign)"},
  };
  for (const Case& c : cases) {
    FakeResolver resolver(c.srv, c.txt);
    auto parsed = parse_connection_string("mongodb+srv://user:pw@cluster0.example.com/db?tls=false", resolver);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.name << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error(), c.error) << c.name;
      // A parse failure that names the DNS look-up, as the degraded start reports it.
      EXPECT_NE(parsed.error().find("DNS"), std::string::npos) << c.name;
    }
  }
}

TEST(ParseConnectionString, AsksForTheServiceRecordAndTheNameOnly) {
  FakeResolver resolver(found({"a.example.com"}), kNoRecord);
  ASSERT_TRUE(parse_connection_string("mongodb+srv://c.example.com/?srvServiceName=custom", resolver));
  EXPECT_EQ(resolver.asked, (std::vector<std::string>{"SRV _custom._tcp.c.example.com", "TXT c.example.com"}));

  FakeResolver unused(kFailed, kFailed);
  ASSERT_TRUE(parse_connection_string("mongodb://a.example.com,b.example.com/db", unused));
  EXPECT_TRUE(unused.asked.empty());
}

TEST(SetTimeouts, ReplacesWhatTheStringSaid) {
  auto parsed = parse_connection_string("mongodb://h/?connectTimeoutMS=500&serverSelectionTimeoutMS=300");
  ASSERT_TRUE(parsed) << parsed.error();
  set_timeouts(parsed->get(), 10000);
  EXPECT_EQ(mongoc_uri_get_option_as_int32(parsed->get(), MONGOC_URI_CONNECTTIMEOUTMS, 0), 10000);
  EXPECT_EQ(mongoc_uri_get_option_as_int32(parsed->get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, 0), 10000);
}

}  // namespace
}  // namespace quellith::db
