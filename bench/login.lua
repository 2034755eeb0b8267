-- wrk script for bench/login_bench.sh: POST /api/auth/login, each wrk thread
-- (one connection each) logging in as an account of its own,
-- "bench-<n>-<tag>@example.com" with the password given after "--".
local next_index = 0

function setup(thread)
  thread:set("index", next_index)
  next_index = next_index + 1
end

function init(args)
  local tag, password = args[1], args[2]
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.body = string.format('{"email":"bench-%d-%s@example.com","password":"%s"}', index, tag, password)
end
