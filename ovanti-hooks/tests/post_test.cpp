/*
 * Posts to real sockets on the loopback address and checks both what goes out and what is reported
 * back. A test opens a Listener, aims a request at its port with `to`, and either answers from a
 * second thread or leaves the connection unanswered, since `post` holds the calling thread until
 * it has a status or a reason. The last test also watches the process's memory map for OpenSSL, so
 * it needs a process in which nothing has loaded the library before it.
 */
#include "ovanti-hooks/post.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace ovanti_hooks {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 at a port of the system's choice; the
// kernel takes connections on its own, so one that nobody answers hangs.
struct Listener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  Listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    // The address was bound with port 0, so the kernel picked the number; getsockname reads it
    // back.
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
  // Reads one request whole and answers `reply`; gives what was read.
  std::string answer(std::string_view reply) const {
    const int c = ::accept(fd, nullptr, nullptr);
    std::string got;
    char buf[4096];
    while (true) {
      const std::size_t head = got.find("\r\n\r\n");
      if (head != std::string::npos) {
        const std::size_t at = got.find("Content-Length: ");
        // 16 is the length of the header's name with its colon and space. The body that `to` sets
        // has 23 bytes, so reading goes on until 23 bytes follow the blank line; without this
        // header the blank line ends the request.
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
        if (got.size() >= head + 4 + length) break;
      }
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    (void)!::write(c, reply.data(), reply.size());
    ::close(c);
    return got;
  }
};

Request to(std::uint16_t port, std::chrono::milliseconds timeout = 5s) {
  Request r;
  r.url = Url{false, "127.0.0.1", port, "/in?x=1"};
  r.headers = {{"X-Signature", "sha256=00"}};
  r.body = R"({"event":"jam.started"})";
  r.timeout = timeout;
  return r;
}

TEST(HttpPost, SendsTheRequestAndReadsTheStatusAlone) {
  Listener receiver;
  std::string got;
  // The reply announces 1000000 bytes and brings two, so a post that insisted on the whole body
  // would not give a plain 503.
  std::jthread answering(
      [&] { got = receiver.answer("HTTP/1.1 503 Busy\r\nContent-Length: 1000000\r\n\r\nbu"); });
  EXPECT_EQ(http_post()->post(to(receiver.port), {}), Answer(503u));
  // The other thread writes `got`, so it may be read only after the join.
  answering.join();
  EXPECT_TRUE(got.starts_with("POST /in?x=1 HTTP/1.1\r\n")) << got;
  for (const std::string& line :
       {"Host: 127.0.0.1:" + std::to_string(receiver.port), std::string("X-Signature: sha256=00"),
        std::string("Content-Type: application/json")})
    EXPECT_NE(got.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\n{\"event\":\"jam.started\"}")) << got;
}

TEST(HttpPost, SaysWhyNoAnswerCame) {
  Listener silent;
  // The limit of 300 ms appears in the expected words as 1 s, a whole number of seconds.
  EXPECT_EQ(http_post()->post(to(silent.port, 300ms), {}),
            Answer(std::unexpected("no answer within 1 s (waiting for the answer)")));
  std::stop_source stop;
  // With a limit of 60 s, it is the stop after 100 ms that must end this post.
  std::jthread stopping([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  EXPECT_EQ(http_post()->post(to(silent.port, 60s), stop.get_token()),
            Answer(std::unexpected("stopped before an answer came")));
  std::uint16_t closed = 0;
  {
    // Closed at the end of this block, which leaves a port number where nobody listens.
    Listener gone;
    closed = gone.port;
  }
  EXPECT_EQ(http_post()->post(to(closed), {}),
            Answer(std::unexpected("failed connecting: Connection refused")));
}

bool mapped(std::string_view library) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(library) != std::string::npos) return true;
  return false;
}

TEST(HttpPost, LoadsOpenSslForItsFirstTlsDeliveryOnly) {
  Listener plain;
  std::jthread answering([&] { plain.answer("HTTP/1.1 204 No Content\r\n\r\n"); });
  EXPECT_EQ(http_post()->post(to(plain.port), {}), Answer(204u));
  answering.join();
  EXPECT_FALSE(mapped("libssl.so"));
  // A receiver that speaks no TLS: the handshake runs in the loaded library
  // and fails there, in its words.
  Request secure = to(plain.port);
  secure.url.tls = true;
  std::jthread refusing([&] {
    const int c = ::accept(plain.fd, nullptr, nullptr);
    char hello[4096];
    (void)!::read(c, hello, sizeof hello);
    constexpr std::string_view reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    (void)!::write(c, reply.data(), reply.size());
    ::close(c);
  });
  const Answer answer = http_post()->post(secure, {});
  refusing.join();
  ASSERT_FALSE(answer.has_value());
  // Only the prefix is compared, because the words after it come from OpenSSL.
  EXPECT_TRUE(answer.error().starts_with("failed opening TLS: ")) << answer.error();
  EXPECT_TRUE(mapped("libssl.so"));
}

}  // namespace
}  // namespace ovanti_hooks
