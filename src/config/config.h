#pragma once
// Config: where to listen, which database, how to sign tokens; read once from
// the environment after `.env` has been loaded.

#include <cstdint>
#include <string>

#include "auth/jwt_config.h"
#include "util/result.h"

namespace quellith {

struct ServerConfig {
  std::string host;
  std::uint16_t port = 0;
};

struct DatabaseConfig {
  std::string uri;
  std::string database_name;
};

inline constexpr const char* kDefaultMongoUri = "mongodb://localhost:27017";

struct Config {
  ServerConfig server;
  DatabaseConfig database;
  JwtConfig jwt;

  static Result<Config> from_env();
};

}  // namespace quellith
