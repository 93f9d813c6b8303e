/*
 * Looks up jam shares, builds the JSON data of the two webhook events and cleans jam titles; the
 * second half describes the Discord types for JSON and the schema. The event builders write their
 * arguments as given, so a title that must be clean has to pass through title_of first.
 * default_title ends in title_of itself, so a title made from a name gets the same cleaning and
 * the same length limit.
 */
#include "zelmor-api/discord/discord.hpp"

#include "ovanti-base/json.hpp"

#include "ovanti-base/utf8.hpp"
#include "zelmor-api/white_space.hpp"

namespace zelmor_api::discord {

// Scans in stored order and returns a copy of the first match, so the result stays valid when
// `shared` changes later.
std::optional<DiscordShare> DiscordLink::share(std::string_view session) const {
  for (const auto& s : shared)
    if (s.session == session) return s;
  return std::nullopt;
}

nlohmann::json shared_data(std::string_view product, std::string_view version, std::string_view link,
                           std::string_view title, std::string_view session) {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
  // an array. The strings are copied in, so the views need not outlive the call.
  return nlohmann::json{
      {"product", product}, {"version", version}, {"link", link}, {"title", title}, {"session", session}};
}

nlohmann::json ended_data(std::string_view product, std::string_view session) {
  return nlohmann::json{{"product", product}, {"session", session}};
}

// White space is only noted when met and written as one space once the next word starts, so "  a
// \t b" becomes "a b".
std::string title_of(std::string_view text) {
  constexpr std::size_t max_chars = 60;
  std::string out;
  std::size_t chars = 0;
  bool gap = false;  // white space seen since the last word
  // The limit counts characters, not bytes: 60 characters of four bytes each give 240 bytes.
  for (std::size_t i = 0; i < text.size() && chars < max_chars;) {
    char32_t c = 0;
    std::size_t len = ovanti_base::utf8::decode(text, i, c);
    if (len == 0) {
      // A byte that is not UTF-8 stays, as one character of a word.
      len = 1;
      // U+FFFD lies outside both control ranges tested below; what gets appended is the byte
      // itself, not this value.
      c = 0xFFFD;
    }
    const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    // One character is white space when trimming it leaves nothing.
    if (control || trim_white_space(text.substr(i, len)).empty()) {
      gap = true;
    } else {
      if (gap && !out.empty()) {
        out += ' ';
        if (++chars == max_chars) break;
      }
      gap = false;
      out.append(text.substr(i, len));
      ++chars;
    }
    i += len;
  }
  return out;
}

// The suffix is added before the cut and takes 6 of the 60 characters, so a name of up to 54
// characters keeps it whole.
std::string default_title(std::string_view name) {
  const auto trimmed = trim_white_space(name);
  if (trimmed.empty()) return "A zelmor jam";
  return title_of(std::string(trimmed) + "\u2019s jam");
}

}  // namespace zelmor_api::discord

// The descriptions from which JSON and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::discord {
using namespace ovanti_serial::declare;

constexpr auto describe(type<DiscordShare>) {
  using S = DiscordShare;
  return record<S>(
      "DiscordShare",
      "A jam shared to Discord: its session, the title it was shared with, and how the delivery went.",
      field("session", &S::session, "The session (`mesh_invite`'s `session`)."),
      field("title", &S::title, ""),
      field("delivery", &S::delivery,
            "\"sending\", \"sent\", \"retrying\" (`why` says why) or \"refused\" (`why` says Stelva's "
            "reason)."),
      field("why", &S::why, "").defaulted().omit_if_absent());
}
OVANTI_DEFINE(DiscordShare)

constexpr auto describe(type<DiscordLink>) {
  using L = DiscordLink;
  // Only `state` is written in every case. A client must read a missing `shared` as an empty list,
  // and the other missing keys as not known.
  return record<L>(
      "DiscordLink", "Whether this zelmor is linked to a Discord account, and as whom.",
      field("state", &L::state,
            "\"linked\"; \"linking\" (a code is being redeemed); \"unlinked\"; or \"unavailable\" (this hub "
            "cannot link: linking is not available here, or a test or an agent started the hub)."),
      field("member", &L::member, "The Discord member it is linked to, by name.")
          .defaulted()
          .omit_if_absent(),
      field("device", &L::device, "This install's device id (32 hex digits), as Stelva knows it.")
          .defaulted()
          .omit_if_absent(),
      field("server", &L::server, "The Discord server the link was made on (Stelva's key for it).")
          .defaulted()
          .omit_if_absent(),
      field("error", &L::error, "Why the last link or unlink failed, said with what to do.")
          .defaulted()
          .omit_if_absent(),
      field("shared", &L::shared,
            "The jams this hub shared to Discord (`discord_share`) and has not ended yet, each with how its "
            "post went.")
          .defaulted()
          .omit_if_empty());
}
OVANTI_DEFINE(DiscordLink)

}  // namespace zelmor_api::discord
