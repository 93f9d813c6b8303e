// A backend of programs that tests set by hand, which records what it was
// asked to open and close.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/audio/apps/backend.hpp"

namespace zelmor::apps::testing {

// Shared by the test and the fake backend, so the test can change programs and read the counts
// while the code under test owns the backend. Nothing here is locked, so both must run on one
// thread.
struct FakeState {
  std::vector<Proc> procs;
  std::uint32_t rate = 48000;
  std::optional<std::string> refuse;   // the next openings fail with this
  std::optional<std::string> problem;  // every open tap reports this
  // The targets of each attempt in order, refused ones included; the count of open taps rises only
  // on success.
  std::vector<std::vector<Target>> opened;
  int closed = 0;
  int open_now = 0;
  // Counts reads of a single program, and the next field counts reads of the object list. Reading
  // all programs at once raises neither.
  int reads = 0;
  int list_reads = 0;

  // The reference points into the vector, so it is valid only until the next add or remove.
  Proc& add(std::uint32_t object, std::int32_t pid, std::string path, bool running = true,
            std::vector<std::string> devices = {}) {
    procs.push_back(Proc{object, pid, std::nullopt, std::move(path), running, std::move(devices)});
    return procs.back();
  }
  Proc* find(std::int32_t pid) {
    for (auto& p : procs) {
      if (p.pid == pid) return &p;
    }
    return nullptr;
  }
  void remove(std::int32_t pid) {
    std::erase_if(procs, [&](const Proc& p) { return p.pid == pid; });
  }
};

class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}
  struct FakeTap final : Tap {
    Sink sink;
  };
  std::vector<Proc> processes() override { return s_->procs; }
  std::optional<std::uint32_t> translate(std::int32_t pid) override {
    if (auto* p = s_->find(pid)) return p->object;
    return std::nullopt;
  }
  // The mute wish is ignored. A refusal returns the sink, as the backend's contract has it, so the
  // caller can try again.
  std::expected<OpenedTap, Refused> open(const std::vector<Target>& targets, Mute, Sink sink) override {
    if (!sink) ADD_FAILURE() << "opened without a sink";
    s_->opened.push_back(targets);
    if (s_->refuse) return std::unexpected(Refused{Error{ErrorKind::Device, *s_->refuse}, std::move(sink)});
    auto tap = std::make_unique<FakeTap>();
    tap->sink = std::move(sink);
    ++s_->open_now;
    return OpenedTap{std::move(tap), s_->rate};
  }
  // The tap must be one this backend opened, as the cast is unchecked.
  Sink close(std::unique_ptr<Tap> tap) override {
    ++s_->closed;
    --s_->open_now;
    return std::move(static_cast<FakeTap&>(*tap).sink);
  }
  // The same answer goes to each tap, whether or not its program plays.
  std::optional<std::string> health(Tap&, bool) override { return s_->problem; }
  std::vector<std::uint32_t> objects() override {
    ++s_->list_reads;
    std::vector<std::uint32_t> out;
    for (const auto& p : s_->procs) out.push_back(p.object);
    return out;
  }
  std::optional<Proc> process(std::uint32_t object) override {
    ++s_->reads;
    for (const auto& p : s_->procs) {
      if (p.object == object) return p;
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<FakeState> s_;
};

}  // namespace zelmor::apps::testing
