// What the NDI tests share: a private registry folder for the stand-in
// runtime, and senders started as processes of their own.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ndi_test {

// Points $XDG_RUNTIME_DIR at a fresh folder for as long as it lives.
class Registry {
 public:
  Registry() {
    char tmpl[] = "/tmp/zelmor-ndi-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~Registry() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// One stand-in sender process, ended when this goes.
class SenderProcess {
 public:
  explicit SenderProcess(std::vector<std::string> args) {
    args.insert(args.begin(), ZELMOR_NDI_SENDER);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, ZELMOR_NDI_SENDER, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  SenderProcess(const SenderProcess&) = delete;
  ~SenderProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Polls `done` every 10 ms for at most `limit`.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace ndi_test
