// What the hub observes live: the store's part that takes the router's
// events and which inputs and videos are live, reads the meters for
// `levels`, and holds the window's hooks. It owns no file; what it notes
// reaches the state at the next look or commit. Defined in observe.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_live.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- the router's live feed ----
  void observe(const router::Event& event);
  void observe_in_live(std::map<std::string, bool> live);

  // ---- live observations (observe.cpp) ----
  zelmor_api::state::Levels levels() const;
  void set_meters(MeterSource meters) { meters_ = std::move(meters); }
  void observe_video_live(std::vector<std::string> live);

  // ---- the window's hooks (observe.cpp) ----
  // Each replaces the hook held before.
  void set_show_window(std::function<void(std::string)> hook) { services_.set_show_window(std::move(hook)); }
  void set_open_link(std::function<void(std::string)> hook) { services_.set_open_link(std::move(hook)); }
  // Asks the window to open the link; a headless hub has no window to ask.
  std::expected<void, ApiError> open_link(std::string link);
