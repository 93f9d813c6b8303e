// Mapping sets: the store's part that owns the running mapping set's name
// (`mapping_set_`) and the mapping set folders of the library, switched,
// saved, renamed and deleted as a layer. Defined in mapping_sets.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_mappings.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- mapping sets (mapping_sets.cpp) ----
  std::expected<layers::Library, ApiError> mapping_sets() const;
  zelmor_api::layers::LayerState mappings_state() const;
  static std::expected<void, ApiError> check_set(std::string_view name);
  std::expected<void, ApiError> write_set(const std::filesystem::path& folder) const;
  std::optional<std::filesystem::path> mappings_dir() const;
  // The running set's controller mapping files, sorted; none without a folder.
  std::vector<std::filesystem::path> running_set_files() const;
  zelmor_api::layers::LayerList mappings_list() const;
  std::expected<zelmor_api::layers::LayerSwitch, ApiError> mappings_switch(const std::string& name,
                                                                           zelmor_api::layers::SwitchAt at,
                                                                           std::uint64_t now_us);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> mappings_save(const std::optional<std::string>& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> mappings_save_as(const std::string& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> mappings_new(const std::string& name,
                                                                       const std::optional<std::string>& from);
  std::expected<void, ApiError> mappings_delete(const std::string& name);
  std::expected<zelmor_api::layers::LayerSaved, ApiError> mappings_rename(const std::string& name,
                                                                          const std::string& to);
