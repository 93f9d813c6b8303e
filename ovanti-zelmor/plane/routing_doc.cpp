// The running routing as a document of the routing library: listing,
// reading, switching, saving, renaming, locking and reverting.
#include "ovanti-zelmor/plane/store.hpp"

namespace zelmor::plane {
namespace ly = zelmor_api::layers;

// Names the running routing as the current one and leaves the other fields of the list at their
// defaults.
ly::LayerList Store::routing_list() const {
  ly::LayerList list;
  list.layer = ly::Layer::routing;
  list.current = routing_.name;
  return list;
}

// Refused whatever name is given; the error names the API operation, so the caller sees which one
// has no routing form.
std::expected<ly::LayerReport, ApiError> Store::routing_load(const std::string&) const {
  return std::unexpected(ApiError::not_supported("layer_load of a routing"));
}

// Answers at once with the refusal and leaves routing_switch_ alone, so the call itself sets up no
// late switch.
std::expected<ly::LayerSwitch, ApiError> Store::routing_switch_late(const std::string&, ly::SwitchAt, std::uint64_t,
                                                                    std::uint64_t) {
  return std::unexpected(ApiError::not_supported("layer_switch of a routing"));
}

// Drops a pending switch without an error or a commit; calling it with none pending changes
// nothing.
void Store::routing_cancel_quiet() { routing_switch_.reset(); }

std::expected<ly::LayerSaved, ApiError> Store::routing_save(const std::optional<std::string>&) {
  return std::unexpected(ApiError::not_supported("layer_save of a routing"));
}

std::expected<ly::LayerSaved, ApiError> Store::routing_rename(const std::string&, const std::string&) {
  return std::unexpected(ApiError::not_supported("layer_rename of a routing"));
}

std::expected<ly::LayerSaved, ApiError> Store::routing_save_as(const std::string&) {
  return std::unexpected(ApiError::not_supported("layer_save_as of a routing"));
}

std::expected<ly::LayerSaved, ApiError> Store::routing_new(const std::string&, const std::optional<std::string>&) {
  return std::unexpected(ApiError::not_supported("layer_new of a routing"));
}

// The void result still has to be tested: the refusal is in the error, and the running routing
// stays as it is.
std::expected<void, ApiError> Store::routing_delete(const std::string&) {
  return std::unexpected(ApiError::not_supported("layer_delete of a routing"));
}

std::expected<void, ApiError> Store::routing_lock(bool, const std::optional<std::string>&) {
  return std::unexpected(ApiError::not_supported("layer_lock of a routing"));
}

std::expected<std::string, ApiError> Store::routing_revert_text(const std::optional<std::string>&) const {
  return std::unexpected(ApiError::not_supported("layer_revert of a routing"));
}

// Shares its refusal text with routing_revert_text, since both serve the same API operation; no
// commit is made.
std::expected<StatePatch, ApiError> Store::routing_revert(const std::optional<std::string>&,
                                                          std::optional<std::string>) {
  return std::unexpected(ApiError::not_supported("layer_revert of a routing"));
}

}  // namespace zelmor::plane
