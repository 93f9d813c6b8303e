// PipeWire's library, opened by the first connection rather than at every
// start: the layers call its functions by their own names (see
// ovanti-base/module.hpp), listed here.
#pragma once

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include "ovanti-base/module.hpp"

#define OVANTI_PIPEWIRE_FUNCTIONS(F)                                                                       \
  F(pw_init) F(pw_context_new) F(pw_context_connect) F(pw_context_destroy) F(pw_core_disconnect)           \
  F(pw_thread_loop_new) F(pw_thread_loop_destroy) F(pw_thread_loop_start) F(pw_thread_loop_stop)           \
  F(pw_thread_loop_get_loop) F(pw_thread_loop_get_time) F(pw_thread_loop_lock) F(pw_thread_loop_unlock)    \
  F(pw_thread_loop_signal) F(pw_thread_loop_timed_wait_full)                                               \
  F(pw_properties_new) F(pw_properties_free) F(pw_properties_set) F(pw_properties_setf)                    \
  F(pw_proxy_add_object_listener) F(pw_proxy_destroy)                                                      \
  F(pw_stream_new) F(pw_stream_add_listener) F(pw_stream_connect) F(pw_stream_destroy)                     \
  F(pw_stream_dequeue_buffer) F(pw_stream_queue_buffer) F(pw_stream_get_node_id) F(pw_stream_get_time_n)   \
  F(pw_stream_update_properties)                                                                           \
  F(pw_filter_new) F(pw_filter_add_listener) F(pw_filter_add_port) F(pw_filter_remove_port)                \
  F(pw_filter_connect) F(pw_filter_destroy) F(pw_filter_dequeue_buffer) F(pw_filter_queue_buffer)          \
  F(pw_filter_get_node_id)

namespace ovanti_platform {
namespace pipewire_library {
OVANTI_SYSTEM_FUNCTIONS(OVANTI_PIPEWIRE_FUNCTIONS)
}  // namespace pipewire_library
using namespace pipewire_library;
}  // namespace ovanti_platform
