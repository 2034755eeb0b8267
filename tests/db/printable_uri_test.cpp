// The printable form of connection strings: user information removed, all
// else kept as configured.
#include <gtest/gtest.h>

#include <string>

#include "db/mongodb_impl.h"

namespace quellith {
namespace {

struct Case {
  const char* uri;
  const char* printable;
};

TEST(PrintableUri, RemovesUserInformationUpToTheLastAtSign) {
  const Case cases[] = {
      {"mongodb://alice:s3cret@db.example.com:27017/app?authSource=admin",
       "mongodb://db.example.com:27017/app?authSource=admin"},
      {"mongodb://alice@db.example.com", "mongodb://db.example.com"},
      {"mongodb+srv://alice:pw@cluster0.example.net/app?retryWrites=true",
       "mongodb+srv://cluster0.example.net/app?retryWrites=true"},
      // A password holding an at sign: the last one of the text ends it.
      {"mongodb://alice:p@ss@host:1", "mongodb://host:1"},
      // An at sign in the options after the user information counts as well.
      {"mongodb://u:p@host/db?appName=a@b", "mongodb://b"},
      {"mongodb://@host", "mongodb://host"},
      // No "://": everything up to the last at sign goes.
      {"alice:pw@host:27017", "host:27017"},
      {"a@b@c", "c"},
      // The only at sign before the first "://": nothing is removed.
      {"x@y://host", "x@y://host"},
      // The first "://" counts, not a later one.
      {"mongodb://u:p@h/?x=a://b", "mongodb://h/?x=a://b"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable_uri(c.uri), c.printable) << c.uri;
}

TEST(PrintableUri, WithoutAtSignIsUnchanged) {
  for (const char* uri : {"mongodb://localhost:27017", "mongodb+srv://cluster0.example.net/app?tls=true",
                          "http://x", "", "not a uri at all"}) {
    EXPECT_EQ(printable_uri(uri), uri);
  }
}

}  // namespace
}  // namespace quellith
