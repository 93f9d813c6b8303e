#include "zelmor-mesh/endpoint.hpp"

namespace zelmor_mesh {

namespace {

// A waiting call that comes back without an answer is a fault of its
// transport, which no caller can mend.
template <typename T>
T waited(std::optional<T> answer) {
  if (!answer) crypto::stop("a wait takes the lock");
  return std::move(*answer);
}

}  // namespace

std::string_view path_name(Path path) {
  switch (path) {
    case Path::Direct:
      return "direct";
    case Path::Relay:
      return "relay";
    case Path::Overlay:
      return "overlay";
    case Path::Memory:
      return "memory";
  }
  return "direct";
}

MeshEndpoint::Ticketed MeshEndpoint::invite(std::string_view session) {
  return waited(invite_by(session, true));
}

MeshEndpoint::Admitted MeshEndpoint::admit(std::string_view ticket) {
  return waited(admit_by(ticket, true));
}

std::optional<Join> MeshEndpoint::joins(const PeerId& key) {
  return waited(joins_by(key, true));
}

}  // namespace zelmor_mesh
