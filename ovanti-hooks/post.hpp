// One HTTP POST and its answer: the transport the deliveries go through,
// behind an interface so that the delivery rules are tested without a
// network.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-hooks/url.hpp"

namespace ovanti_hooks {

struct Request {
  Url url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // For the whole exchange, from the name look-up to the last byte.
  std::chrono::milliseconds timeout{10000};
};

// The answer's HTTP status, or why none came, in words that never hold the
// URL.
using Answer = std::expected<unsigned, std::string>;

// Thread-safe: one poster serves every delivery worker.
class Post {
 public:
  virtual ~Post() = default;
  // Returns soon after `stop` is asked, with an error.
  virtual Answer post(const Request& request, std::stop_token stop) const = 0;
};

// Over TCP, and TLS for https (the system's certificates, the host name
// checked).
std::shared_ptr<const Post> http_post();

}  // namespace ovanti_hooks
