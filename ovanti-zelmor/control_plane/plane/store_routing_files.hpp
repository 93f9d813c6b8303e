// The routing's files: the running routing's text as it would be written
// (with its plug-ins' states), its file written in place, the library's
// entries made, copied, renamed and deleted, its lock, and the text a revert
// goes back to. It works on the routing part (store_routing.hpp) with the
// plug-in slots whose states the routing writes, and commits through the
// store's commit; the autosave that asks the plug-ins first, the revert that
// reloads and the routing switches on the beat stay with the store. Defined
// in routing_doc.cpp.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/control_plane/plane/store_commits.hpp"

namespace zelmor::plane::parts {

class RoutingFiles {
 public:
  using SaveAnswer = std::expected<zelmor_api::layers::LayerSaved, ApiError>;

  RoutingFiles(Commits& commits, Routing& routing, const Running& core, Plugins& plugins, Files& files,
               const Switches& switches, const Patches& patches)
      : commits_(commits),
        routing_(routing),
        core_(core),
        plugins_(plugins),
        files_(files),
        switches_(switches),
        patches_(patches) {}

  // ---- the running routing on disk ----
  bool autosaves() const;
  // The routing's text as it would be written now, with the plug-in states
  // written under `folder` when one is given.
  std::expected<std::string, std::string> rendered(const std::optional<std::filesystem::path>& folder);
  std::expected<std::filesystem::path, std::string> write();
  // The states just read answer the routing's write; a slot they do not
  // cover (loaded since, or not read) gives the state it was last read at.
  Plugins::StateAsk states_read(const std::vector<StateRead>& reads) const;
  // Records the running routing's file as last seen on disk.
  void note();
  // The configuration's text with `[layers] routing` naming the running routing.
  std::expected<std::string, std::string> with_routing_name(std::string_view config) const;
  // The routing's part of a capture, and that part put back (written at
  // `at` plus the autosave delay when its text moved).
  void save_doc(documents::Doc& doc, bool texts);
  void restore_doc(const documents::Doc& doc, const documents::Doc& now, Instant at);
  // Rewrites the routings a history move changed, but the running one.
  void write_others(const std::map<std::string, std::string>& to,
                    const std::map<std::string, std::string>& left);

  // ---- the routing library ----
  // Whether the library holds a file of that name.
  bool exists(std::string_view name) const;
  zelmor_api::layers::LayerList list() const;
  // Reads a routing of the library without switching to it.
  std::expected<zelmor_api::layers::LayerReport, ApiError> load(const std::string& name) const;
  SaveAnswer save(const std::optional<std::string>& name);
  SaveAnswer make_new(const std::string& name, const std::optional<std::string>& from);
  SaveAnswer save_as(const std::string& name);
  SaveAnswer rename(const std::string& name, const std::string& to);
  std::expected<void, ApiError> remove(const std::string& name);
  // Sets the lock of the running routing or of another routing's file; no commit.
  std::expected<void, ApiError> lock(bool locked, const std::optional<std::string>& name);
  std::expected<std::string, ApiError> revert_text(const std::optional<std::string>& name) const;

 private:
  // Removes the state files the routing's last text named and `now` does not.
  void forget_states(const std::filesystem::path& path, const std::string& before,
                     const std::vector<routing::RoutingPlugin>& now);
  template <class Write>
  auto with_states_read(Write write);
  // The running routing as the text of a new library entry in `folder`: never locked.
  std::expected<std::string, std::string> as_new(const std::filesystem::path& folder);

  Commits& commits_;
  Routing& routing_;
  const Running& core_;
  Plugins& plugins_;
  Files& files_;
  const Switches& switches_;
  const Patches& patches_;
};

}  // namespace zelmor::plane::parts
