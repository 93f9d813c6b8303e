// Discord sharing as clients see it: whether this machine is linked to a
// Discord member, the jams shared and not yet ended, and the data of the
// webhook events a share and its end post.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::discord {

// A jam shared to Discord and how its post went.
struct DiscordShare {
  std::string session;
  std::string title;
  std::string delivery;
  std::optional<std::string> why;
  bool operator==(const DiscordShare&) const = default;
};
OVANTI_DESCRIBED(DiscordShare)

struct DiscordLink {
  std::string state;
  std::optional<std::string> member;
  std::optional<std::string> device;
  std::optional<std::string> server;
  std::optional<std::string> error;
  std::vector<DiscordShare> shared;

  // The share of this session (byte for byte), if any.
  std::optional<DiscordShare> share(std::string_view session) const;
  bool operator==(const DiscordLink&) const = default;
};
OVANTI_DESCRIBED(DiscordLink)

// The data of "jam.shared" and "jam.ended": every value a string.
nlohmann::json shared_data(std::string_view product, std::string_view version, std::string_view link,
                           std::string_view title, std::string_view session);
nlohmann::json ended_data(std::string_view product, std::string_view session);

// A jam's title cleaned: control characters as spaces, white space runs as
// one space and none at the ends, at most 60 characters.
std::string title_of(std::string_view text);
// "A zelmor jam", or "<name>’s jam" cleaned.
std::string default_title(std::string_view name);

}  // namespace zelmor_api::discord
