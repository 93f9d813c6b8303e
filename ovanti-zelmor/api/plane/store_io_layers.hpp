// This machine's inputs and outputs files as layers: the store's part that
// switches, saves, locks, renames and reverts the inputs and outputs files
// of this machine's library (`parts_`, `io_renames_`, the armed and dirty
// marks of each file), landing a switch as a changed inputs list or a
// changed set of destinations. Defined in io_layers.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_io_layers.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- this machine's inputs and outputs files as layers (io_layers.cpp) ----
  // What switching to another inputs or outputs file would do.
  struct Landing {
    config::Config config;
    std::vector<zelmor_api::layers::LayerChange> changes;
    std::vector<std::string> skipped;
  };
  std::expected<layers::Library, ApiError> io_library(zelmor_api::layers::Layer layer) const;
  std::expected<Landing, ApiError> io_landing(zelmor_api::layers::Layer layer,
                                              const config::files::OpenedConfig& file) const;
  // Installs a landing's inputs; refused (nothing changed) when they do not hold.
  std::expected<void, ApiError> land_inputs(const Landing& landing);
  void land_outputs(const Landing& landing);
  // The configuration falls due 500 ms from now, when it can be written.
  void arm_machine();
  std::expected<std::string, ApiError> io_revert_text(zelmor_api::layers::Layer layer,
                                                      const std::optional<std::string>& name) const;
  zelmor_api::layers::LayerList io_list(zelmor_api::layers::Layer layer) const;
  std::expected<zelmor_api::layers::LayerReport, ApiError> io_load(zelmor_api::layers::Layer layer,
                                                                   const std::string& name) const;
  std::expected<zelmor_api::layers::LayerSwitch, ApiError> io_switch(zelmor_api::layers::Layer layer,
                                                                     const std::string& name,
                                                                     zelmor_api::layers::SwitchAt at,
                                                                     std::uint64_t now_us);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> io_save(zelmor_api::layers::Layer layer,
                                                                  const std::optional<std::string>& name);
  std::expected<StatePatch, ApiError> io_lock(zelmor_api::layers::Layer layer, bool locked,
                                              const std::optional<std::string>& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> io_rename(zelmor_api::layers::Layer layer,
                                                                    const std::string& name,
                                                                    const std::string& to);
  std::expected<void, ApiError> io_delete(zelmor_api::layers::Layer layer, const std::string& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> io_new(zelmor_api::layers::Layer layer,
                                                                 const std::string& name,
                                                                 const std::optional<std::string>& from);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> io_save_as(zelmor_api::layers::Layer layer,
                                                                     const std::string& name);
  std::expected<StatePatch, ApiError> io_revert(zelmor_api::layers::Layer layer,
                                                const std::optional<std::string>& name,
                                                std::optional<std::string> text);
  // The renames of the inputs (0) and outputs (1) files, old name to current.
  const std::array<std::map<std::string, std::string>, 2>& io_renames() const { return io_renames_; }
