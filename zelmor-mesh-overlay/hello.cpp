#include "zelmor-mesh-overlay/hello.hpp"

#include <cstring>

#include "ovanti-base/utf8.hpp"
#include "zelmor-mesh-overlay/link.hpp"

namespace zelmor_mesh_overlay {

namespace trust = zelmor_mesh::trust;
using namespace std::chrono_literals;

namespace hello {

namespace {

MeshError not_a_hello(std::string_view reason) {
  return MeshError::io("not a zelmor overlay hello: " + std::string(reason));
}

}  // namespace

std::vector<std::uint8_t> Hello::encode(const trust::Hello& body, const net::SockAddr& listen,
                                        std::uint16_t port, std::uint8_t purpose) {
  const std::string address = listen.to_string();
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  out.push_back(kVersion);
  out.push_back(purpose);
  out.push_back(static_cast<std::uint8_t>(port >> 8));
  out.push_back(static_cast<std::uint8_t>(port));
  out.push_back(static_cast<std::uint8_t>(address.size()));
  out.insert(out.end(), address.begin(), address.end());
  body.encode(out);
  return out;
}

std::expected<Hello, MeshError> Hello::read(trust::ByteSource& source) {
  Hello out;
  std::array<std::uint8_t, 9> head{};
  if (auto got = trust::read_exact(source, std::span(head).first(8)); !got)
    return std::unexpected(got.error());
  if (std::memcmp(head.data(), kMagic.data(), kMagic.size()) != 0)
    return std::unexpected(not_a_hello("magic"));
  if (head[4] != kVersion) return std::unexpected(not_a_hello("version " + std::to_string(head[4])));
  if (head[5] > kProbe) return std::unexpected(not_a_hello("purpose " + std::to_string(head[5])));
  out.purpose = head[5];
  out.port = static_cast<std::uint16_t>(head[6] << 8 | head[7]);
  if (auto got = trust::read_exact(source, std::span(head).subspan(8)); !got)
    return std::unexpected(got.error());
  std::vector<std::uint8_t> address(head[8]);
  if (auto got = trust::read_exact(source, address); !got) return std::unexpected(got.error());
  const std::string text(address.begin(), address.end());
  const auto listen = ovanti_base::utf8::valid(text) ? net::parse_sock_addr(text) : std::nullopt;
  if (!listen) return std::unexpected(not_a_hello("listen address"));
  out.listen = *listen;
  out.transcript.assign(head.begin(), head.end());
  out.transcript.insert(out.transcript.end(), text.begin(), text.end());
  auto body = trust::Hello::read(source, out.transcript);
  if (!body) return std::unexpected(body.error());
  out.hello = std::move(*body);
  return out;
}

}  // namespace hello

namespace {

// The handshake's pieces over one connection. What goes out waits until
// this side next reads, so that each turn of the exchange is one write.
class Wire final : public trust::HandshakeWire {
 public:
  Wire(net::Conn& conn, const net::SockAddr& listen, std::uint16_t port)
      : conn_(conn), listen_(listen), port_(port) {}

  std::optional<hello::Hello> theirs;
  // Handed out by the first `read_hello` in place of reading one.
  std::optional<hello::Hello> already_read;

  std::expected<std::vector<std::uint8_t>, MeshError> send_hello(const trust::Hello& body) override {
    std::vector<std::uint8_t> bytes = hello::Hello::encode(body, listen_, port_, hello::kLink);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return bytes;
  }

  std::expected<std::pair<trust::Hello, std::vector<std::uint8_t>>, MeshError> read_hello() override {
    if (auto sent = flush(); !sent) return std::unexpected(sent.error());
    if (already_read) {
      theirs = std::move(already_read);
      already_read.reset();
    } else {
      auto read = hello::Hello::read(conn_);
      if (!read) return std::unexpected(read.error());
      theirs = std::move(*read);
    }
    return std::pair{theirs->hello, theirs->transcript};
  }

  std::expected<void, MeshError> send(trust::Bytes bytes) override {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return flush();
  }

  std::expected<void, MeshError> read(std::span<std::uint8_t> into) override {
    if (auto sent = flush(); !sent) return std::unexpected(sent.error());
    return conn_.read_exact(into);
  }

 private:
  std::expected<void, MeshError> flush() {
    if (pending_.empty()) return {};
    auto sent = conn_.write_all(pending_);
    pending_.clear();
    return sent;
  }

  net::Conn& conn_;
  net::SockAddr listen_;
  std::uint16_t port_;
  std::vector<std::uint8_t> pending_;
};

MeshError another_hub(const trust::Hello&) {
  return MeshError::unreachable("");
}

std::expected<std::pair<net::Fd, std::uint16_t>, MeshError> datagram_socket(const net::IpAddr& ip) {
  auto udp = net::udp_bind(ip);
  if (!udp) return std::unexpected(udp.error());
  const auto local = net::local_of(udp->get());
  if (!local) return std::unexpected(net::io(errno));
  return std::pair{std::move(*udp), local->port};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, MeshError> Me::reply(net::Conn& conn, std::uint16_t port,
                                                              std::uint8_t purpose,
                                                              std::span<const std::uint8_t> caller) const {
  const auto own = trust::Hello::make(key, name, "");
  std::vector<std::uint8_t> bytes = hello::Hello::encode(own, listen, port, purpose);
  const auto signature = trust::prove(key, 1, caller, bytes);
  std::vector<std::uint8_t> out = bytes;
  out.insert(out.end(), signature.begin(), signature.end());
  if (auto sent = conn.write_all(out); !sent) return std::unexpected(sent.error());
  return bytes;
}

std::expected<std::unique_ptr<Link>, MeshError> Me::answer(net::Fd connection,
                                                           net::Clock::time_point deadline) const {
  net::Conn conn(std::move(connection));
  conn.set_read_timeout(3s);
  conn.set_deadline(deadline);
  auto caller = hello::Hello::read(conn);
  if (!caller) return std::unexpected(caller.error());
  if (caller->purpose == hello::kProbe) {
    if (auto replied = reply(conn, 0, hello::kProbe, caller->transcript); !replied)
      return std::unexpected(replied.error());
    return nullptr;
  }
  auto udp = datagram_socket(ip);
  if (!udp) return std::unexpected(udp.error());
  Wire wire(conn, listen, udp->second);
  wire.already_read = *caller;
  auto opened = trust::answer(wire, key, name, *admission);
  if (!opened) return std::unexpected(opened.error());

  net::SockAddr at = caller->listen;
  if (at.ip.is_unspecified()) {
    const auto far = net::peer_of(conn.fd());
    if (!far) return std::unexpected(net::io(errno));
    at.ip = far->ip;
    at.flowinfo = far->flowinfo;
    at.scope_id = far->scope_id;
  }
  {
    auto table = known->lock();
    Known& entry = (*table)[caller->hello.key];
    entry.name = caller->hello.name;
    entry.addr = at;
  }
  return OverlayLink::open(std::move(conn), std::move(udp->first), *caller);
}

std::optional<PeerInfo> Me::probe(const net::SockAddr& at) const {
  auto conn = net::tcp_connect(at, 500ms);
  if (!conn) return std::nullopt;
  conn->set_read_timeout(500ms);
  const auto own = trust::Hello::make(key, name, "");
  const std::vector<std::uint8_t> bytes = hello::Hello::encode(own, listen, 0, hello::kProbe);
  if (!conn->write_all(bytes)) return std::nullopt;
  auto theirs = hello::Hello::read(*conn);
  if (!theirs) return std::nullopt;
  std::array<std::uint8_t, 64> signature{};
  if (!conn->read_exact(signature)) return std::nullopt;
  if (!trust::check(theirs->hello.key, 1, bytes, theirs->transcript, signature)) return std::nullopt;
  return PeerInfo{theirs->hello.name, theirs->hello.key};
}

std::expected<std::unique_ptr<Link>, MeshError> dial(const Me& me, const PeerId& expected,
                                                     const net::SockAddr& at, std::string_view session,
                                                     const std::optional<Token>& token) {
  // From the IP the datagram socket is bound to, which the answerer sends
  // its datagrams to: the far end of this connection.
  auto conn = net::tcp_connect(at, 3s, me.ip);
  if (!conn) return std::unexpected(MeshError::unreachable(expected.segment(), conn.error().text()));
  conn->set_read_timeout(3s);
  auto udp = datagram_socket(me.ip);
  if (!udp) return std::unexpected(udp.error());
  Wire wire(*conn, me.listen, udp->second);
  auto opened = trust::dial(wire, me.key, me.name, session, token, expected, another_hub);
  if (!opened) {
    if (wire.theirs && wire.theirs->hello.key != expected)
      return std::unexpected(
          MeshError::unreachable("expected " + expected.segment() + ", met " + wire.theirs->hello.key.segment()));
    return std::unexpected(opened.error());
  }
  auto link = OverlayLink::open(std::move(*conn), std::move(udp->first), *wire.theirs);
  if (!link) return link;
  auto table = me.known->lock();
  if (const auto found = table->find(expected); found != table->end())
    found->second.name = wire.theirs->hello.name;
  return link;
}

}  // namespace zelmor_mesh_overlay
