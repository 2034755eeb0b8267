#pragma once
// Permission: the five permissions a share can grant, with their stored names.

#include <optional>
#include <string_view>

namespace quellith {

enum class Permission { read = 0, write = 1, del = 2, share = 3, admin = 4 };

inline constexpr Permission kAllPermissions[] = {Permission::read, Permission::write, Permission::del,
                                                 Permission::share, Permission::admin};

// "read", "write", "delete", "share", "admin".
std::string_view permission_name(Permission p);
// Exact, byte-for-byte match of a stored name.
std::optional<Permission> permission_from_name(std::string_view name);

}  // namespace quellith
