// The four fixed labels of the mesh, mixed into every signature and HMAC so
// that a signature or proof made for one purpose never passes for another.
// Every hub of a mesh uses these same bytes: changing one splits the mesh.
// (The outside checker in tests/oracle_test.py reads them from this file.)
//
// `labels` holds the four fixed labels.
#pragma once

#include <string_view>

namespace zelmor_mesh::labels {

// Opens the transcript of a link's two hellos, which both signatures cover.
inline constexpr std::string_view kTranscript = "ovanti-zelmor mesh hello 1";
// Opens the message of a token proof, ahead of the transcript of role 0.
inline constexpr std::string_view kToken = "ovanti-zelmor mesh token 1";
// Opens the message each link of a stream's provenance chain signs.
inline constexpr std::string_view kProvenance = "ovanti-zelmor mesh path 1";
// Opens the band's roster proof.
inline constexpr std::string_view kRoster = "ovanti-zelmor mesh band 01";

static_assert(kTranscript.size() == 26 && kToken.size() == 26);
static_assert(kProvenance.size() == 25 && kRoster.size() == 26);

}  // namespace zelmor_mesh::labels
