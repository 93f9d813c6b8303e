// The output-event lists the host gives a CLAP plug-in: what it pushes
// becomes notices (parameter values and edit gestures); anything else is
// accepted and ignored.
#pragma once

#include <optional>

#include "halvo-host/clap/abi.hpp"
#include "halvo-host/notice.hpp"

namespace halvo_host::clap::output {

// The notice an output event stands for, or none for an event the host
// ignores (another space or type, a size that is not the type's own, the
// invalid id).
std::optional<notice::Notice> notice_of(const clap_event_header_t* event);

// The processor's output list, over the notice ring. A full ring refuses the
// event and counts it.
class NoticeWriter {
 public:
  explicit NoticeWriter(notice::NoticeSender* sender);
  NoticeWriter(const NoticeWriter&) = delete;
  NoticeWriter& operator=(const NoticeWriter&) = delete;

  const clap_output_events_t* events() const { return &events_; }
  static bool try_push(const clap_output_events_t* list, const clap_event_header_t* event);

 private:
  clap_output_events_t events_;
  notice::NoticeSender* sender_;
};

// The list `flush` gets while the plug-in is inactive: notices go straight
// into the pending list.
class PendingWriter {
 public:
  explicit PendingWriter(notice::Pending* pending);
  PendingWriter(const PendingWriter&) = delete;
  PendingWriter& operator=(const PendingWriter&) = delete;

  const clap_output_events_t* events() const { return &events_; }

 private:
  static bool try_push(const clap_output_events_t* list, const clap_event_header_t* event);
  clap_output_events_t events_;
  notice::Pending* pending_;
};

}  // namespace halvo_host::clap::output
