// The layer operations: the store's part that answers every layer call
// (list, load, switch, save, open, edit, lock, revert, ...) by sending it to
// the layer kind it names (store_vibe.hpp, store_routing.hpp,
// store_mappings.hpp, store_io_layers.hpp), the `[layers]` table of the
// configuration, and what the vibe and routing switches on the beat share:
// the pending switch, its ticket and its landing on a line of the hub
// clock. Defined in layer_ops.cpp and switches.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_layers.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- the layer operations, one branch per layer kind (layer_ops.cpp) ----
  zelmor_api::layers::LayerLists list_layers(std::optional<zelmor_api::layers::Layer> layer) const;
  std::expected<zelmor_api::layers::LayerReport, ApiError> layer_load(zelmor_api::layers::Layer layer,
                                                                      const std::string& name);
  std::expected<zelmor_api::layers::LayerSwitch, ApiError> layer_switch(zelmor_api::layers::Layer layer,
                                                                        const std::string& name,
                                                                        zelmor_api::layers::SwitchAt at,
                                                                        std::uint64_t now_us);
  std::expected<StatePatch, ApiError> layer_cancel(zelmor_api::layers::Layer layer);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> layer_save(zelmor_api::layers::Layer layer,
                                                                     const std::optional<std::string>& name);
  std::expected<zelmor_api::layers::OpenDoc, ApiError> layer_open(zelmor_api::layers::Layer layer,
                                                                  const std::string& name);
  std::expected<StatePatch, ApiError> layer_close(zelmor_api::layers::Layer layer, const std::string& name,
                                                  bool discard);
  std::expected<StatePatch, ApiError> layer_edit(zelmor_api::layers::Layer layer, const std::string& name,
                                                 const zelmor_api::layers::LayerEdit& edit);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> layer_rename(zelmor_api::layers::Layer layer,
                                                                       const std::string& name,
                                                                       const std::string& to);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> layer_save_as(zelmor_api::layers::Layer layer,
                                                                        const std::string& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> layer_new(zelmor_api::layers::Layer layer,
                                                                    const std::string& name,
                                                                    const std::optional<std::string>& from);
  std::expected<void, ApiError> layer_delete(zelmor_api::layers::Layer layer, const std::string& name);
  std::expected<StatePatch, ApiError> layer_lock(zelmor_api::layers::Layer layer, bool locked,
                                                 const std::optional<std::string>& name);
  std::expected<StatePatch, ApiError> layer_revert(zelmor_api::layers::Layer layer,
                                                   const std::optional<std::string>& name,
                                                   std::optional<std::string> text);
  // The text a revert goes back to; the plane core puts it into a request
  // that came without one, so that the journal replays without the file.
  std::expected<std::string, ApiError> layer_revert_text(zelmor_api::layers::Layer layer,
                                                         const std::optional<std::string>& name) const;
  // The refusal of an operation a mapping set does not take.
  static ApiError mappings_cannot(std::string_view operation);

  // ---- what vibe and routing switches share (switches.cpp) ----
  // A switch whose document must be read, with a new ticket: on its line
  // when there is one, else as soon as read.
  PendingSwitch pend(const std::string& name, zelmor_api::layers::SwitchAt at,
                     const std::optional<layers::switching::Landing>& line, std::uint64_t now_us);
  // Shows the switch whose document is being read; the answer to it.
  zelmor_api::layers::LayerSwitch reading(std::string_view noun, const PendingSwitch& pending,
                                          std::optional<std::string> reason);
  // Whether the worker's answer `ticket` is for the pending switch and read
  // well; a failed read drops the switch and keeps why in `failed_note`.
  bool answer_counts(std::string_view noun, std::optional<PendingSwitch>& pending, bool prepared,
                     std::uint64_t ticket, const std::optional<std::string>& error,
                     std::optional<std::string>& failed_note);
  // At its moment a prepared switch lands (`land`); one not prepared by its
  // line rolls to the next line.
  void tick_pending(std::string_view noun, std::optional<PendingSwitch>& pending, bool prepared,
                    std::uint64_t now_us, const std::function<void()>& land);
  // Microseconds on the hub clock; tests step it.
  std::function<std::uint64_t()> hub_now = [] { return router::now_us(); };

 private:
  // `[layers]`: which document of each layer runs.
  void put_layers(ovanti_toml::Table& root) const;
