// The libcurl end-to-end client.

#include "support/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace quellith::test {

namespace {

// Performs one blocking HTTP exchange per call on a fresh libcurl handle and gathers the answer
// into an HttpReply. http_request sets the options and runs the transfer, during which libcurl
// hands header lines and body chunks to two callbacks that fill the same reply; status and
// protocol version are read from the handle afterwards. The lookup methods then search the
// collected headers, ignoring case in names.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<HttpReply*>(user)->body.append(data, size * count);
  return size * count;
}

// libcurl passes one complete header line per call. The split is at the first colon, so "x: a:b"
// gives the name "x" and the value "a:b"; the blank line that ends the headers has no colon and is
// dropped. Returning less than the full byte count would make libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<HttpReply*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    reply->headers.clear();  // a new answer (after 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    reply->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpReply::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) out.push_back(v);
  }
  return out;
}

HttpReply http_request(const HttpRequestSpec& spec) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  CURL* c = curl.get();
  HttpReply reply;

  curl_easy_setopt(c, CURLOPT_URL, spec.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, spec.version == HttpVersion::http2 ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE
                                                                               : CURL_HTTP_VERSION_1_1);
  // Without this libcurl would squash "/../" and "/./" before sending, and the server would not
  // see the path as the test wrote it.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);

  if (spec.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (spec.method != "GET" || spec.body) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
  }
  if (spec.body) {
    // libcurl keeps only the pointer, so spec.body must stay alive until the transfer ends. The
    // explicit size lets the body contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, spec.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body->size()));
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& h : spec.headers) {
    // On failure the old list is still owned by `headers` and gets freed. On success `longer` may
    // be the same head, so ownership is released before the reset, which would otherwise free the
    // list in use.
    curl_slist* longer = curl_slist_append(headers.get(), h.c_str());
    if (!longer) throw std::runtime_error("curl_slist_append failed");
    (void)headers.release();  // now owned by `longer`
    headers.reset(longer);
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(c);
  // An HTTP error such as 404 is no transfer failure: it comes back in reply.status.
  if (rc != CURLE_OK) throw std::runtime_error(std::string("curl: ") + curl_easy_strerror(rc) + " for " + spec.url);

  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  long version = 0;
  curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version);
  reply.http_version = version == CURL_HTTP_VERSION_2_0 ? "2" : "1.1";
  return reply;
}

}  // namespace quellith::test
