/*
 * Turns what one mesh keeps into TOML text and back, and moves that text to and from disk. Reading
 * goes from `load` through `decode`, where the serializer first fills rows of plain strings and a
 * second pass turns their hex into keys and tokens, so a bad entry ends the call before a caller
 * sees a half-filled `Kept`. Writing goes from `save` through `encode`, which builds the text by
 * hand and not from the rows. The key names therefore stand twice, in `describe` and in `encode`,
 * and must change together. The calls share no mutable state.
 */
#include "ovanti-zelmor/mesh/service/admission.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-serial/define.hpp"
#include "ovanti-serial/toml.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"

namespace zelmor::mesh::admission {

// The file as it is written, before its keys and tokens are checked.
namespace rows {

struct SessionRow {
  std::string name;
  std::string token;
  bool operator==(const SessionRow&) const = default;
};
OVANTI_READ_ONLY(SessionRow)

struct PeerRow {
  std::string key;
  std::optional<std::string> session;
  bool operator==(const PeerRow&) const = default;
};
OVANTI_READ_ONLY(PeerRow)

struct JoinedRow {
  std::string ticket;
  bool operator==(const JoinedRow&) const = default;
};
OVANTI_READ_ONLY(JoinedRow)

struct File {
  // Empty when the key is absent, which lets `decode` tell a file without a port from one that
  // says `port = 0`.
  std::optional<std::uint16_t> port;
  std::vector<std::string> barred;
  std::vector<SessionRow> session;
  std::vector<PeerRow> peer;
  std::vector<JoinedRow> joined;
  bool operator==(const File&) const = default;
};
OVANTI_READ_ONLY(File)

using namespace ovanti_serial::declare;

constexpr auto describe(type<SessionRow>) {
  return record<SessionRow>("SessionRow", "A session invited to.", field("name", &SessionRow::name, ""),
                            field("token", &SessionRow::token, ""));
}
OVANTI_DEFINE_READ_ONLY(SessionRow)

constexpr auto describe(type<PeerRow>) {
  return record<PeerRow>("PeerRow", "An admitted peer.", field("key", &PeerRow::key, ""),
                         field("session", &PeerRow::session, ""));
}
OVANTI_DEFINE_READ_ONLY(PeerRow)

constexpr auto describe(type<JoinedRow>) {
  return record<JoinedRow>("JoinedRow", "A session joined.", field("ticket", &JoinedRow::ticket, ""));
}
OVANTI_DEFINE_READ_ONLY(JoinedRow)

constexpr auto describe(type<File>) {
  // The four lists are defaulted because `encode` leaves out an empty one: a `Kept` that holds
  // nothing is written as the header alone and still has to read back.
  return record<File>(
      "File", "One mesh's admission file.", field("port", &File::port, ""),
      field("barred", &File::barred, "").defaulted(), field("session", &File::session, "").defaulted(),
      field("peer", &File::peer, "").defaulted(), field("joined", &File::joined, "").defaulted());
}
OVANTI_DEFINE_READ_ONLY(File)

}  // namespace rows

// Every non-empty line starts with `#`, so the TOML reader skips the header. `encode` also
// measures against its length to see whether anything has been written yet.
const std::string_view kHeader =
    "# Who may link to this hub's mesh and whom it joined, kept by zelmor (the\n"
    "# hub key is the config's [mesh] key). A session's token is its tickets' secret.\n"
    "\n";

namespace {

using ovanti_base::Error;
using ovanti_base::text::q;

// Invalid UTF-8 is replaced, not refused: `load` turns down a whole file that is not UTF-8, so one
// odd name or ticket written raw would lose everything else at the next start. Such a string reads
// back changed; hex is plain ASCII and is unaffected.
std::string toml_text(std::string_view s) {
  return ovanti_toml::basic_string(ovanti_base::utf8::valid(s) ? std::string(s)
                                                               : ovanti_base::utf8::lossy(s));
}

Error not_a_hub_key(std::string_view text) {
  return Error(q(text) + " is not a hub key (64 hex digits)");
}

}  // namespace

std::filesystem::path path_for(const std::filesystem::path& config_path, std::string_view mesh_id) {
  // `stem` drops just the last extension: "/srv/hub.toml" gives "/srv/hub.mesh.toml" for the mesh
  // "default" and "/srv/hub.mesh.attic.toml" for "attic", while "a.b.toml" keeps "a.b".
  const std::string stem_bytes = config_path.stem().string();
  const std::string stem =
      stem_bytes.empty() || !ovanti_base::utf8::valid(stem_bytes) ? "zelmor" : stem_bytes;
  const std::string name = mesh_id == "default" ? fmt::format("{}.mesh.toml", stem)
                                                : fmt::format("{}.mesh.{}.toml", stem, mesh_id);
  return config_path.parent_path() / name;
}

std::string encode(const Kept& kept) {
  std::string out(kHeader);
  // `port` and `barred` must come before the first row: TOML gives a bare key that follows a
  // `[[...]]` header to that row, not to the file.
  if (kept.port) out += fmt::format("port = {}\n", *kept.port);
  if (!kept.admission.barred.empty()) {
    out += "barred = [";
    const char* gap = "";
    for (const auto& key : kept.admission.barred) {
      out += gap + toml_text(key.to_hex());
      gap = ", ";
    }
    out += "]\n";
  }
  // Every row header stands after an empty line, but one at the very top.
  auto header = [&](std::string_view name) {
    if (out.size() > kHeader.size()) out += '\n';
    out += fmt::format("[[{}]]\n", name);
  };
  for (const auto& [name, token] : kept.admission.sessions) {
    header("session");
    out += "name = " + toml_text(name) + "\ntoken = " + toml_text(token.to_hex()) + "\n";
  }
  for (const auto& [key, session] : kept.admission.peers) {
    header("peer");
    out += "key = " + toml_text(key.to_hex()) + "\n";
    // A peer without a session gets no key at all, so it reads back as none and not as an empty
    // name.
    if (session) out += "session = " + toml_text(*session) + "\n";
  }
  for (const auto& ticket : kept.joined) {
    header("joined");
    out += "ticket = " + toml_text(ticket) + "\n";
  }
  return out;
}

Result<Kept> decode(std::string_view text) {
  auto file = ovanti_serial::from_toml<rows::File>(text, ovanti_serial::TomlWords::toml);
  if (!file) return std::unexpected(std::move(file.error()));
  const rows::File& f = file->value;
  Kept kept;
  for (const auto& text : f.barred) {
    auto key = zelmor_mesh::PeerId::from_hex(text);
    if (!key) return std::unexpected(not_a_hub_key(text));
    kept.admission.barred.insert(*key);
  }
  for (const auto& row : f.session) {
    // The token is checked before the name, so a row with both wrong is reported for its token,
    // with an empty quoted name.
    auto token = zelmor_mesh::Token::from_hex(row.token);
    if (!token) return std::unexpected(Error("session " + q(row.name) + ": its token is not 32 hex digits"));
    if (row.name.empty()) return std::unexpected(Error("a session without a name"));
    // Of two rows with the same name the later one wins, without an error; peers with the same key
    // below are treated alike.
    kept.admission.sessions.insert_or_assign(row.name, *token);
  }
  for (const auto& row : f.peer) {
    auto key = zelmor_mesh::PeerId::from_hex(row.key);
    if (!key) return std::unexpected(not_a_hub_key(row.key));
    kept.admission.peers.insert_or_assign(*key, row.session);
  }
  // Tickets are taken as they stand, neither parsed nor sorted, because their order in the file is
  // the order of joining.
  for (const auto& row : f.joined) kept.joined.push_back(row.ticket);
  // An absent port does not compare equal to 0, so this refuses a written zero and lets a missing
  // key through.
  if (f.port == 0) return std::unexpected(Error("port = 0: a port the system picked is never 0"));
  kept.port = f.port;
  return kept;
}

Result<Kept> load(const std::filesystem::path& path) {
  auto text = ovanti_base::read_all(path);
  if (!text) {
    // No other failure counts as empty: a file that exists but cannot be opened, taken for a
    // missing one, would silently drop its barred keys and tokens.
    if (text.error() == Error::from_errno(ENOENT)) return Kept{};
    return std::unexpected(std::move(text.error()));
  }
  if (!ovanti_base::utf8::valid(*text)) return std::unexpected(Error("the file is not UTF-8 text"));
  return decode(*text);
}

Result<void> save(const std::filesystem::path& path, const Kept& kept) {
  // Created owner-only before a token is in it, and kept so whatever mode an
  // earlier file had.
  return save::write_atomic(path, encode(kept), 0600, 0700);
}

}  // namespace zelmor::mesh::admission
