#pragma once
// The JSON of an access token's two signed parts: writing the header and
// the claims compactly in their fixed key order, and strictly reading them
// back when a token is verified. Local to the token service.

#include <optional>
#include <string>
#include <string_view>

#include "auth/jwt.h"

namespace quellith::claims_json {

// {"typ":"JWT","alg":"HS256"}
std::string_view header();

// {"sub":..,"exp":..,"iat":..,"user_id":..,"email":..,"token_version":..}
std::string write(const Claims& claims);

// True when `json` is one JSON object whose "alg" is the string "HS256"
// and which has no "crit" key; other keys are ignored.
bool header_is_hs256(std::string_view json);

// The six fields, each exactly once with its JSON type (exp and iat
// unsigned 64-bit integers, token_version a 32-bit signed integer); keys
// that are not fields are skipped. nullopt for anything else.
std::optional<Claims> read(std::string_view json);

}  // namespace quellith::claims_json
