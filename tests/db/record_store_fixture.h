#pragma once
// A fixture for the record store tests: one development store process per
// suite, a MongoDb on it, and a database of its own for each test, read back
// raw through a MongoInspector.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/mongodb_impl.h"
#include "db/store_test_support.h"
#include "support/devstore_process.h"

namespace quellith::test {

class RecordStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { devstore_ = std::make_unique<DevStore>(); }
  static void TearDownTestSuite() { devstore_.reset(); }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    database_ = std::string(info->test_suite_name()) + "_" + info->name();
    StderrCapture quiet;  // the store's "[MongoDB] " lines
    auto created = run_task(MongoDb::create(devstore_->uri() + "/?serverSelectionTimeoutMS=2000", database_));
    quiet.text();
    ASSERT_TRUE(created) << created.error();
    store_ = std::make_unique<MongoDb>(std::move(*created));
    inspector_ = std::make_unique<MongoInspector>(devstore_->uri(), database_);
  }

  template <class T>
  static T run(boost::asio::awaitable<T> task) {
    return run_task(std::move(task));
  }

  const MongoDb& store() const { return *store_; }
  const MongoInspector& inspector() const { return *inspector_; }
  static std::string uri() { return devstore_->uri(); }

  static inline std::unique_ptr<DevStore> devstore_;
  std::string database_;
  std::unique_ptr<MongoDb> store_;
  std::unique_ptr<MongoInspector> inspector_;
};

}  // namespace quellith::test
