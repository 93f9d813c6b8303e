// The store as the history's host: what runs, the names documents have now
// after their renames, which vibes and routings are there, the routings a
// move rewrites and a moved document put in place. The names and the files
// come from the parts that own them; capturing every part's documents and
// putting a capture back, part by part, is the store's own (`Captures`,
// doc_parts.cpp). Defined in doc_history.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ovanti-zelmor/control_plane/plane/store_commits.hpp"
#include "ovanti-zelmor/control_plane/plane/store_routing_files.hpp"
#include "ovanti-zelmor/control_plane/plane/store_vibe_files.hpp"

namespace zelmor::plane::parts {

// What only the store can do for the history: every part's slice of the
// documents captured, and a capture put back.
class Captures {
 public:
  virtual documents::Doc capture(bool plugin_state, bool texts) = 0;
  // Puts a capture in place whole; the answer lists in `skipped` what did
  // not go back.
  virtual std::expected<StatePatch, ApiError> install_doc(documents::Doc doc) = 0;
  // Puts back what a refused edit changed; only what that touches is written.
  virtual std::expected<StatePatch, ApiError> put_back(documents::Doc doc) = 0;
  // An entry made on the running vibe's document while another vibe played:
  // only that text goes back, and the vibe is put live from it.
  virtual std::expected<StatePatch, ApiError> install_vibe_document(const documents::Doc& to,
                                                                    const documents::Doc& left) = 0;
  // Why the replay routes of `to` cannot be put back, if they cannot.
  virtual std::optional<ApiError> replays_refused(const documents::Doc& left, const documents::Doc& to) = 0;

 protected:
  ~Captures() = default;
};

class DocsHost final : public documents::HistoryHost {
 public:
  DocsHost(Captures& captures, Commits& commits, Context& context, const Running& core,
           const VibeFiles& vibe_files, RoutingFiles& routing_files, const Vibe& vibe, const Routing& routing,
           const MappingSets& mappings, const IoLayers& io_layers)
      : captures_(captures),
        commits_(commits),
        context_(context),
        core_(core),
        vibe_files_(vibe_files),
        routing_files_(routing_files),
        vibe_(vibe),
        routing_(routing),
        mappings_(mappings),
        io_layers_(io_layers) {}

  // The running plug-ins' states are the ones last read, so a capture asks
  // no plug-in: an edit that wants them fresh has them read first, off the lock.
  documents::Doc capture(bool plugin_state, bool texts) override {
    return captures_.capture(plugin_state, texts);
  }
  documents::Running running() const override;
  std::optional<std::string> vibe_doc_text(std::string_view name) const override;
  std::string vibe_alias(std::string_view name) const override;
  std::string routing_alias(std::string_view name) const override;
  std::string inputs_alias(std::string_view name) const override;
  std::string outputs_alias(std::string_view name) const override;
  bool vibe_exists(std::string_view name) const override;
  bool routing_exists(std::string_view name) const override;
  void write_routings(const documents::Doc& to, const documents::Doc& left) override;
  std::optional<ApiError> replays_refused(const documents::Doc& left, const documents::Doc& to) override {
    return captures_.replays_refused(left, to);
  }
  std::expected<StatePatch, ApiError> install_walked(documents::Mode mode, documents::Doc to,
                                                     const documents::Doc& left) override;
  std::expected<StatePatch, ApiError> install_doc(documents::Doc doc) override {
    return captures_.install_doc(std::move(doc));
  }
  std::expected<StatePatch, ApiError> put_back(documents::Doc doc) override {
    return captures_.put_back(std::move(doc));
  }
  StatePatch commit() override { return commits_.commit_touching(Touch::nothing); }

 private:
  Captures& captures_;
  Commits& commits_;
  Context& context_;
  const Running& core_;
  const VibeFiles& vibe_files_;
  RoutingFiles& routing_files_;
  const Vibe& vibe_;
  const Routing& routing_;
  const MappingSets& mappings_;
  const IoLayers& io_layers_;
};

}  // namespace zelmor::plane::parts
