// The store's video sources: the manager that keeps the video channels'
// sources open (applied from the inputs at every commit, polled at every
// turn, its openings run on one-off workers whose answers land at the next
// turn), their live rows in the present, and the listing. Defined in
// store_video.cpp.
#ifndef ZELMOR_PLANE_STORE_BODY
#error "store_video.hpp declares members of Store: include store.hpp"
#endif

public:
// ---- video sources (store_video.cpp) ----
// Follows the inputs' video channels; openings start on their workers.
void apply_videos(Instant now);
// Takes the openings' answers, notes a wake from sleep, and polls.
void videos_turn(Instant now);
zelmor_api::video::VideoStatuses video_status() const;
// The manager, for tests.
video::Videos& videos() {
  return videos_;
}

private:
void start_openings();
// The readers the engine names handed to the sources.
void hand_readers(const video_mixes::Readers& readers, Instant now);
void videos_present(Present& p) const;
