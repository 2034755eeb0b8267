// The stored names of the five permissions, and the exact reading of a name.

#include "models/permission.h"

namespace quellith {

std::string_view permission_name(Permission p) {
  switch (p) {
    case Permission::read: return "read";
    case Permission::write: return "write";
    case Permission::del: return "delete";
    case Permission::share: return "share";
    case Permission::admin: return "admin";
  }
  return "read";
}

std::optional<Permission> permission_from_name(std::string_view name) {
  for (const Permission p : kAllPermissions) {
    if (permission_name(p) == name) return p;
  }
  return std::nullopt;
}

}  // namespace quellith
