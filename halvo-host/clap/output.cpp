#include "halvo-host/clap/output.hpp"

namespace halvo_host::clap::output {

std::optional<notice::Notice> notice_of(const clap_event_header_t* e) {
  if (e == nullptr || e->space_id != CLAP_CORE_EVENT_SPACE_ID) return std::nullopt;
  switch (e->type) {
    case CLAP_EVENT_PARAM_VALUE: {
      if (e->size != sizeof(clap_event_param_value_t)) return std::nullopt;
      const auto* v = reinterpret_cast<const clap_event_param_value_t*>(e);
      if (v->param_id == CLAP_INVALID_ID) return std::nullopt;
      return notice::ParamValue{v->param_id, v->value};
    }
    case CLAP_EVENT_PARAM_GESTURE_BEGIN:
    case CLAP_EVENT_PARAM_GESTURE_END: {
      if (e->size != sizeof(clap_event_param_gesture_t)) return std::nullopt;
      const auto* g = reinterpret_cast<const clap_event_param_gesture_t*>(e);
      if (g->param_id == CLAP_INVALID_ID) return std::nullopt;
      if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN) return notice::GestureBegin{g->param_id};
      return notice::GestureEnd{g->param_id};
    }
    default:
      return std::nullopt;
  }
}

NoticeWriter::NoticeWriter(notice::NoticeSender* sender)
    : events_{this, &NoticeWriter::try_push}, sender_(sender) {}

bool NoticeWriter::try_push(const clap_output_events_t* list, const clap_event_header_t* event) {
  auto* self = static_cast<NoticeWriter*>(list->ctx);
  auto n = notice_of(event);
  if (!n) return true;
  return self->sender_->push(*n);
}

PendingWriter::PendingWriter(notice::Pending* pending)
    : events_{this, &PendingWriter::try_push}, pending_(pending) {}

bool PendingWriter::try_push(const clap_output_events_t* list, const clap_event_header_t* event) {
  auto* self = static_cast<PendingWriter*>(list->ctx);
  auto n = notice_of(event);
  if (!n) return true;
  return self->pending_->push(*n);
}

}  // namespace halvo_host::clap::output
