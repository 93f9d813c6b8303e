// The loopback web server of the download tests (http_fixture.py beside
// this file), started for one test: it serves a temporary folder on a free
// port of 127.0.0.1 and logs every request with its User-Agent.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zelmor_testing {

// A file's SHA-256 as an outside tool gives it.
inline std::string openssl_sha256(const std::filesystem::path& file) {
  const std::string command = "openssl dgst -sha256 -r '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::string(line, 64) : std::string();
}

class HttpFixture {
 public:
  // `root` is served; the log is written beside it.
  explicit HttpFixture(std::filesystem::path root) : root_(std::move(root)), log_(root_.string() + ".log") {
    std::filesystem::create_directories(root_);
    const std::string script = std::string(ZELMOR_TEST_SUPPORT_DIR) + "/http_fixture.py";
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    std::vector<std::string> args{"python3", script, "--root", root_.string(), "--log", log_.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) throw std::runtime_error("cannot start python3");
    FILE* out = ::fdopen(ends[0], "r");
    char line[64] = {};
    if (std::fgets(line, sizeof line, out) == nullptr || std::sscanf(line, "port %d", &port_) != 1)
      throw std::runtime_error("the fixture server did not start");
    std::fclose(out);
  }
  ~HttpFixture() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  const std::filesystem::path& root() const { return root_; }

  // Writes a file to serve, its folders first.
  void put(const std::string& path, const std::string& bytes) const {
    const std::filesystem::path file = root_ / path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  // Lets the requests waiting under /gate/ go on.
  void open_gate() const { put(".open", ""); }

  // Each request so far as "<path>\t<User-Agent>".
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zelmor_testing
