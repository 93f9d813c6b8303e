#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "ovanti-zelmor/setup/writers/machine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-serial/json.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-zelmor/setup/documents/halves.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/control_plane/oscquery/host.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/setup_text.hpp"
#include "ovanti-zelmor/shell/save/save.hpp"
#include "ovanti-zelmor/takes/record/control.hpp"
#include "zelmor-api/dispatch.hpp"
#include "zelmor-api/history/labels.hpp"

namespace zelmor::plane {
namespace {

using zelmor_api::history::class_of;
using zelmor_api::history::OperationClass;

// Edits that may take plug-ins out: the capture before them keeps each
// running plug-in's state, so that an undo brings it back as it was. A new
// source may drop a channel's chain; an audio mix takes its chain along.
bool drops_plugins(const ZelmorRequest& request) {
  using zelmor_api::Operation;
  switch (request.operation()) {
    case Operation::RemoveInput:
    case Operation::PluginLoad:
    case Operation::PluginUnload:
      return true;
    case Operation::UpdateInput:
      return request.get<static_cast<std::size_t>(Operation::UpdateInput)>().source.has_value();
    case Operation::RemoveMix:
      return request.get<static_cast<std::size_t>(Operation::RemoveMix)>().kind ==
             zelmor_api::shaders::MixKind::audio;
    default:
      return false;
  }
}

// The vibe document an edit names when that is not the running vibe: the
// history records the edit as made in it.
std::optional<std::string> named_document(const ZelmorRequest& request, std::string_view running) {
  using zelmor_api::Operation;
  using zelmor_api::layers::Layer;
  const auto other = [&](Layer layer, const std::optional<std::string>& name) -> std::optional<std::string> {
    if (layer != Layer::vibe || !name || *name == running) return std::nullopt;
    return name;
  };
  switch (request.operation()) {
    case Operation::LayerEdit: {
      const auto& p = request.get<static_cast<std::size_t>(Operation::LayerEdit)>();
      return other(p.layer, p.name);
    }
    case Operation::LayerLock: {
      const auto& p = request.get<static_cast<std::size_t>(Operation::LayerLock)>();
      return other(p.layer, p.name);
    }
    case Operation::LayerRevert: {
      const auto& p = request.get<static_cast<std::size_t>(Operation::LayerRevert)>();
      return other(p.layer, p.name);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// After an edit request ran: the edit it opened becomes an entry (or
// none), the clean position settles, and the state is committed again
// when what it shows is out of date: the entry came out otherwise than the
// request's own commits showed, or the vibe's unsaved-edits flag or the
// documents open beside it are not those it lists (an edit of a vibe
// opened for it that then failed commits nothing of its own).
void Store::begin_edit(std::string label, Author by, bool plugin_state, std::optional<std::string> document) {
  history_.begin_edit(history_host_, std::move(label), by, plugin_state, std::move(document));
}

void Store::finish_edit(bool accepted) {
  // The commits inside the request showed the entry it was about to make;
  // publish again when the entry turned out otherwise.
  const bool showed = history_.open() && !history_.open()->gesture && history_.open()->edited;
  bool pushed = false;
  if (accepted)
    pushed = history_.end_edit(history_host_);
  else
    history_.refuse_edit(history_host_);
  vibe_files_.settle_clean();
  const zelmor_api::layers::LayerState& shown = state().layers.vibe;
  if (showed != pushed || vibe_.dirty() != shown.dirty || vibe_files_.state().open != shown.open)
    commit_touching(Touch::nothing);
}

std::optional<Exec::AskJob> Exec::asks(const ZelmorRequest& request) {
  const std::string method(request.method());
  // An edit that may drop a plug-in keeps each running one's state as it
  // is now.
  const bool settle = class_of(method) == OperationClass::Edit && drops_plugins(request) &&
                      !lock()->plugins().state_reads(std::nullopt).empty();
  std::optional<AskJob> work = plugin_asks(request);
  if (!settle && !work) return std::nullopt;
  return AskJob([this, settle, work = std::move(work)]() mutable -> parts::Answer {
    if (settle) settle_states(std::nullopt, false);
    return work ? (*work)() : parts::Answer{};
  });
}

std::expected<ZelmorResponse, ApiError> Exec::execute(ZelmorRequest request, Author author) {
  parts::Answer answer;
  try {
    if (auto work = asks(request)) answer = (*work)();
  } catch (const std::exception& e) {
    return std::unexpected(ApiError::failed(std::string(request.method()) + " failed: " + e.what()));
  }
  return apply(std::move(request), author, std::move(answer));
}

std::expected<ZelmorResponse, ApiError> Exec::apply(ZelmorRequest request, Author author,
                                                    parts::Answer answer) {
  // The answer waits for the request's operation; what it leaves goes
  // however the request ends.
  const bool asked = !std::holds_alternative<std::monostate>(answer);
  if (asked) lock()->plugins().put_answer(std::move(answer));
  struct Ended {
    Exec& exec;
    bool asked;
    ~Ended() {
      if (asked) exec.lock()->end_answer();
    }
  } ended{*this, asked};
  const std::string method(request.method());
  const OperationClass kind = class_of(method).value_or(OperationClass::Read);
  const bool journaled = kind == OperationClass::Edit || kind == OperationClass::Gesture ||
                         kind == OperationClass::HistoryMove || kind == OperationClass::LayerFile;
  try {
    std::string vibe;
    {
      auto held = lock();
      Store& s = held.store;
      s.context().set_author(author);
      if (kind == OperationClass::Edit) {
        // Removing or replacing plug-ins captures their state, so that an
        // undo brings it back.
        const bool plugin_state = drops_plugins(request);
        // A vibe document the edit names is opened first, so that the
        // capture before the edit holds its text.
        std::optional<std::string> document = named_document(request, s.vibe().running().name);
        if (document) {
          if (auto opened = s.vibe_files().open_doc(*document); !opened) {
            s.context().set_author(Author::hub);
            return std::unexpected(opened.error());
          }
        }
        s.begin_edit(zelmor_api::history::label(request), author, plugin_state, std::move(document));
      }
      vibe = s.vibe().running().name;
      // A revert carries the text it goes back to, so that a replay of the
      // journal needs no file. One whose text cannot be read runs without
      // it: the revert reads it again and says why it cannot.
      if (request.operation() == zelmor_api::Operation::LayerRevert) {
        auto& p = request.get<static_cast<std::size_t>(zelmor_api::Operation::LayerRevert)>();
        if (!p.text) {
          if (auto text = s.layer_revert_text(p.layer, p.name)) p.text = std::move(*text);
        }
      }
    }

    if (request.operation() == zelmor_api::Operation::Reload) {
      auto held = lock();
      held->files().complete_reload(request.get<static_cast<std::size_t>(zelmor_api::Operation::Reload)>());
    }
    ZelmorRequest kept = journaled ? documents::redacted(request) : ZelmorRequest();
    auto call = zelmor_api::dispatch(std::move(request), *this);
    auto polled = call.poll(ovanti_api::Waker());
    std::expected<ZelmorResponse, ApiError> result =
        std::unexpected(ApiError::failed("a call on the store never waits"));
    if (polled)
      result = std::move(*polled);
    else
      logger::error(logs::store, "{}: a call on the store never waits", method);

    auto held = lock();
    Store& s = held.store;
    if (kind == OperationClass::Edit) s.finish_edit(result.has_value());
    if (result && journaled)
      s.history().journal(JournalEntry{s.history().entries().size(), author, vibe, std::move(kept)});
    s.context().set_author(Author::hub);
    return result;
  } catch (const std::exception& e) {
    auto held = lock();
    held->context().set_author(Author::hub);
    held->history().abandon_edit();
    return std::unexpected(ApiError::failed(method + " failed: " + e.what()));
  }
}

std::expected<std::uint64_t, ApiError> Exec::replay(const std::vector<JournalEntry>& entries) {
  for (const JournalEntry& entry : entries) {
    ZelmorRequest request = entry.request;
    if (request.operation() == zelmor_api::Operation::Reload) {
      auto& texts = request.get<static_cast<std::size_t>(zelmor_api::Operation::Reload)>();
      if (texts.config) {
        const std::string current = lock()->core().config_on_disk();
        texts.config = restore_secrets(*texts.config, current);
      }
    }
    auto done = execute(std::move(request), entry.author);
    if (!done)
      return std::unexpected(ApiError::failed("journal entry " + std::to_string(entry.seq) + " (" +
                                              std::string(entry.request.method()) +
                                              "): " + done.error().message));
  }
  return entries.size();
}

}  // namespace zelmor::plane

namespace zelmor::plane {

std::expected<std::optional<Exec::ApartJob>, ApiError> Exec::apart(const ZelmorRequest& request) {
  if (request.operation() == zelmor_api::Operation::VibeTry) {
    auto job = tryout(request.get<static_cast<std::size_t>(zelmor_api::Operation::VibeTry)>());
    if (!job) return std::unexpected(job.error());
    return std::optional<ApartJob>(ApartJob([job = std::move(*job)]() mutable -> std::expected<ZelmorResponse, ApiError> {
      auto tried = job();
      if (!tried) return std::unexpected(tried.error());
      return ZelmorResponse(std::in_place_index<static_cast<std::size_t>(zelmor_api::Operation::VibeTry)>,
                            std::move(*tried));
    }));
  }
  if (request.operation() != zelmor_api::Operation::MeasureOutputLatency) return std::nullopt;
  const auto& p = request.get<static_cast<std::size_t>(zelmor_api::Operation::MeasureOutputLatency)>();
  auto job = ping(p.output, p.input);
  if (!job) return std::unexpected(job.error());
  return std::optional<ApartJob>(std::move(*job));
}

}  // namespace zelmor::plane
