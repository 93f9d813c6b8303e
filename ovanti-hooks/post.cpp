/*
 * Makes one blocking POST on a fresh connection by running a coroutine on an io_context local to
 * the call. The coroutine looks up the host, connects, opens TLS if the URL asks for it, and then
 * exchange() writes the request and reads the answer's header. Meanwhile post() runs the context
 * in short slices and closes the socket on a stop or at the deadline. Everything used is local to
 * the call, so one object can serve several threads at once.
 */
#include "ovanti-hooks/post.hpp"

#include <openssl/ssl.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <optional>

#include "ovanti-hooks/tls_library.hpp"

namespace ovanti_hooks {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Where a step of the exchange failed, for the words of its error.
struct Step {
  // Updated by the coroutine as it advances, and read when an error or a timeout is put into
  // words.
  const char* doing = "connecting";
};

std::string host_header(const Url& url) {
  // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" on port 8080
  // gives "[::1]:8080". The port is left out only when it is the scheme's default, so 443 is
  // written for plain http.
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != (url.tls ? 443 : 80)) host += fmt::format(":{}", url.port);
  return host;
}

template <class Stream>
asio::awaitable<unsigned> exchange(Stream& stream, const Request& r, Step& step) {
  http::request<http::string_body> request{http::verb::post, r.url.target, 11};
  request.set(http::field::host, host_header(r.url));
  request.set(http::field::user_agent, "zelmor");
  request.set(http::field::content_type, "application/json");
  request.set(http::field::connection, "close");
  // Set after the fixed headers, so a caller's header of the same name replaces one of them.
  for (const auto& [name, value] : r.headers) request.set(name, value);
  request.body() = r.body;
  // Sets Content-Length from the body, so it has to follow the body.
  request.prepare_payload();
  step.doing = "sending";
  co_await http::async_write(stream, request, asio::use_awaitable);
  // The status line and headers are the answer; a body is not waited for.
  step.doing = "waiting for the answer";
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  parser.skip(true);
  co_await http::async_read_header(stream, buffer, parser, asio::use_awaitable);
  co_return parser.get().result_int();
}

class HttpPost final : public Post {
 public:
  Answer post(const Request& r, std::stop_token stop) const override {
    asio::io_context io;
    std::optional<asio::ssl::context> tls;
    beast::tcp_stream plain(io);
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
    if (r.url.tls) {
      // Comes before the first TLS object is made; a failure ends the post with no connection
      // tried.
      if (auto loaded = tls_library::load(); !loaded) return std::unexpected("failed opening TLS: " + loaded.error());
      tls.emplace(asio::ssl::context::tls_client);
      boost::system::error_code ignored;
      // The error can be dropped because the peer is verified below: with no certificates to check
      // against, the handshake fails.
      tls->set_default_verify_paths(ignored);
      secure.emplace(io, *tls);
      secure->set_verify_mode(asio::ssl::verify_peer);
      secure->set_verify_callback(asio::ssl::host_name_verification(r.url.host));
      // Names the host in the handshake, so a server with several names can present the
      // certificate that the check above expects.
      SSL_set_tlsext_host_name(secure->native_handle(), r.url.host.c_str());
    }
    // The TCP layer in both cases: connecting and cutting work on it, beneath any TLS.
    beast::tcp_stream& lowest = secure ? beast::get_lowest_layer(*secure) : plain;
    tcp::resolver resolver(io);
    Step step;
    std::optional<Answer> answer;
    // Captures by reference, so this lambda and the locals it uses must outlive the coroutine; the
    // loop below sees to that.
    auto run = [&]() -> asio::awaitable<unsigned> {
      step.doing = "looking up its host";
      auto found =
          co_await resolver.async_resolve(r.url.host, std::to_string(r.url.port), asio::use_awaitable);
      step.doing = "connecting";
      co_await lowest.async_connect(found, asio::use_awaitable);
      if (secure) {
        step.doing = "opening TLS";
        co_await secure->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        co_return co_await exchange(*secure, r, step);
      }
      co_return co_await exchange(plain, r, step);
    };
    asio::co_spawn(io, run(), [&](std::exception_ptr failure, unsigned status) {
      if (!failure) {
        answer = status;
        return;
      }
      try {
        std::rethrow_exception(failure);
      } catch (const boost::system::system_error& e) {
        answer = std::unexpected(fmt::format("failed {}: {}", step.doing, e.code().message()));
      } catch (const std::exception& e) {
        answer = std::unexpected(fmt::format("failed {}: {}", step.doing, e.what()));
      }
    });
    // The exchange runs in slices so that a stop or the deadline can cut it.
    const auto deadline = std::chrono::steady_clock::now() + r.timeout;
    std::optional<std::string> cut;
    // Goes on after a cut too, until the coroutine has ended and filled in the answer; returning
    // sooner would destroy objects it still uses.
    while (!answer) {
      io.run_for(std::chrono::milliseconds(50));
      // An answer that came in the same slice as the deadline wins, and a cut is made only once.
      if (answer || cut) continue;
      if (stop.stop_requested())
        cut = "stopped before an answer came";
      else if (std::chrono::steady_clock::now() >= deadline)
        cut = fmt::format("no answer within {} s ({})", (r.timeout.count() + 999) / 1000, step.doing);
      if (cut) {
        // Any one of the look-up, the connection and the transfer may be pending, so all are
        // cancelled; closing the socket makes later steps fail as well.
        resolver.cancel();
        lowest.cancel();
        boost::system::error_code ignored;
        lowest.socket().close(ignored);
      }
    }
    // The cut's own reason is returned in place of the cancellation error it caused.
    if (cut) return std::unexpected(*cut);
    return *answer;
  }
};

}  // namespace

std::shared_ptr<const Post> http_post() {
  return std::make_shared<HttpPost>();
}

}  // namespace ovanti_hooks
