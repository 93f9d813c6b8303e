// App taps: the store's part that splits the app-capture inputs into one
// channel per app. It owns the app channel rows and the splits that failed
// (`apps_`) and the app taps it follows (`app_taps_`); it writes no file.
// Defined in store_apps.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_apps.hpp declares members of Store: include store.hpp"
#endif

 public:
  // ---- app taps split into one channel per app (store_apps.cpp) ----
  // Starts and stops the splits the inputs want, names the app channels and
  // routes them; whether the app channel rows changed. Does not commit.
  bool follow_apps();
  // Whether the app taps changed since they were last followed.
  bool app_taps_changed() const;
  // The app channels and the splits that failed, into what runs now.
  void apps_present(Present& present) const;
  // The app taps the store follows (none: the process's own).
  void set_app_taps(std::shared_ptr<sources::AppTaps> taps) { app_taps_ = std::move(taps); }
