// Discord as this hub has it: never linked. What the Discord operations
// answer without a link, and the order `discord_share` refuses in, which
// holds for any link the hub may one day have.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-api/error.hpp"
#include "zelmor-api/discord/discord.hpp"

namespace zelmor::plane::discord {

// A hub that cannot link: state `unavailable`, its error "this zelmor can't
// link to Discord", with ": " and `reason` when there is one.
zelmor_api::discord::DiscordLink unavailable(std::optional<std::string_view> reason);

// Why this hub cannot link.
extern const std::string_view kNotBuilt;

// `discord_share`'s refusals in their order: no link (`linked` false), a
// session not among `invited`, a link that does not read as that session's
// join link. None: the share may go.
std::optional<ovanti_api::ApiError> share_refusal(bool linked, const std::vector<std::string>& invited,
                                                  std::string_view session, std::string_view link);

}  // namespace zelmor::plane::discord
