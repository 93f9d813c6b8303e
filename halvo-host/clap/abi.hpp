// The C interface of CLAP plug-ins, declared here from the published
// interface (version 1.x): the entry, the plug-in factory, the plug-in and
// host objects, process data, events, and the extensions this host speaks.
// Only what the host uses is declared; every layout is pinned below so that
// a wrong field breaks the build, not a plug-in.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Three 32-bit numbers make 12 bytes with 4-byte alignment. A struct that goes on with a pointer
// therefore has 4 bytes of padding after it: the pointer lands at 16, not 12.
struct clap_version_t {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t revision;
};

inline constexpr clap_version_t kClapVersion{1, 1, 1};

using clap_id = std::uint32_t;
// All bits set means no id. Zero is an ordinary id, so a zeroed field does not read as absent.
inline constexpr clap_id CLAP_INVALID_ID = 0xFFFFFFFFu;
// Sizes in bytes of the text arrays held inside the info structs, the closing zero included: a
// name has at most 255 bytes of text. A change here moves each field behind such an array.
inline constexpr std::uint32_t CLAP_NAME_SIZE = 256;
inline constexpr std::uint32_t CLAP_PATH_SIZE = 1024;

// Named ahead of their definitions because the tables point at one another: the factory returns a
// clap_plugin_t and takes a clap_host_t before either is laid out.
struct clap_host_t;
struct clap_plugin_t;
struct clap_process_t;

// The way into a loaded bundle. init must have returned true before get_factory is called, and
// what the factory hands out lives in the bundle, so none of it may be used after deinit or once
// the library is unloaded.
struct clap_plugin_entry_t {
  clap_version_t clap_version;
  bool (*init)(const char* plugin_path);
  void (*deinit)();
  const void* (*get_factory)(const char* factory_id);
};

// The strings belong to the plug-in: copy what has to outlive the loaded bundle. features carries
// no count; it is an array of strings closed by a null pointer.
struct clap_plugin_descriptor_t {
  clap_version_t clap_version;
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features;
};

// get_factory returns an untyped pointer, so this id is what justifies the cast to
// clap_plugin_factory_t; the compiler cannot check the pair.
inline constexpr const char* CLAP_PLUGIN_FACTORY_ID = "clap.plugin-factory";

// Descriptors are read by index, from 0 to count - 1, but a plug-in is created by the id string in
// its descriptor. The host object passed to create_plugin must outlive the plug-in, which keeps
// calling through it.
struct clap_plugin_factory_t {
  std::uint32_t (*get_plugin_count)(const clap_plugin_factory_t* factory);
  const clap_plugin_descriptor_t* (*get_plugin_descriptor)(const clap_plugin_factory_t* factory,
                                                           std::uint32_t index);
  const clap_plugin_t* (*create_plugin)(const clap_plugin_factory_t* factory, const clap_host_t* host,
                                        const char* plugin_id);
};

// The host's side of the conversation, filled in by the host. Each callback receives only this
// struct, so host_data is the way back to the host's own object.
struct clap_host_t {
  clap_version_t clap_version;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  // The answer is one of the clap_host_*_t tables as an untyped pointer, or null for an extension
  // the host does not offer. The table must match the id asked for and stay valid while the
  // plug-in lives.
  const void* (*get_extension)(const clap_host_t* host, const char* extension_id);
  // The three requests only ask: the host does the work later, on the thread where it belongs.
  // request_callback is answered by the plug-in's on_main_thread.
  void (*request_restart)(const clap_host_t* host);
  void (*request_process)(const clap_host_t* host);
  void (*request_callback)(const clap_host_t* host);
};

using clap_process_status = std::int32_t;
// Error is zero, the reverse of the usual exit code convention. The standard has further success
// values above CONTINUE, so test for the error, not for equality with CONTINUE.
inline constexpr clap_process_status CLAP_PROCESS_ERROR = 0;
inline constexpr clap_process_status CLAP_PROCESS_CONTINUE = 1;

// The order of calls is init, activate, start_processing, any number of process calls,
// stop_processing, deactivate, destroy. Each step is undone by its partner before the one outside
// it: a plug-in still active must not be destroyed.
struct clap_plugin_t {
  const clap_plugin_descriptor_t* desc;
  void* plugin_data;
  bool (*init)(const clap_plugin_t* plugin);
  void (*destroy)(const clap_plugin_t* plugin);
  // The two frame counts bound the process calls that follow: activated with a maximum of 512, the
  // plug-in may size its buffers for 512 frames, so a longer block has to be split.
  bool (*activate)(const clap_plugin_t* plugin, double sample_rate, std::uint32_t min_frames_count,
                   std::uint32_t max_frames_count);
  void (*deactivate)(const clap_plugin_t* plugin);
  bool (*start_processing)(const clap_plugin_t* plugin);
  void (*stop_processing)(const clap_plugin_t* plugin);
  void (*reset)(const clap_plugin_t* plugin);
  clap_process_status (*process)(const clap_plugin_t* plugin, const clap_process_t* process);
  const void* (*get_extension)(const clap_plugin_t* plugin, const char* id);
  void (*on_main_thread)(const clap_plugin_t* plugin);
};

// ---- events

struct clap_event_header_t {
  // The size of the whole event, header included: a clap_event_note_t says 40, not 16. A reader
  // can thus copy or step over an event whose type it does not know.
  std::uint32_t size;
  // Frames from the start of the current block, so in a block of 256 frames it runs from 0 to 255.
  std::uint32_t time;
  // A type number has a meaning only within its space. Check both fields before casting the header
  // to a larger event, since another space may reuse the same number.
  std::uint16_t space_id;
  std::uint16_t type;
  std::uint32_t flags;
};

inline constexpr std::uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// These values go into the 16-bit type field and are part of the binary interface, so none may be
// renumbered.
enum : std::uint16_t {
  CLAP_EVENT_NOTE_ON = 0,
  CLAP_EVENT_NOTE_OFF = 1,
  CLAP_EVENT_NOTE_CHOKE = 2,
  CLAP_EVENT_NOTE_END = 3,
  CLAP_EVENT_NOTE_EXPRESSION = 4,
  CLAP_EVENT_PARAM_VALUE = 5,
  CLAP_EVENT_PARAM_MOD = 6,
  CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
  CLAP_EVENT_PARAM_GESTURE_END = 8,
  CLAP_EVENT_TRANSPORT = 9,
  CLAP_EVENT_MIDI = 10,
  CLAP_EVENT_MIDI_SYSEX = 11,
  CLAP_EVENT_MIDI2 = 12,
};

// The four address fields are signed because -1 stands for unspecified or any. The key ends at
// byte 26, and 6 bytes of padding bring the double to 32.
struct clap_event_note_t {
  clap_event_header_t header;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double velocity;
};

// Unlike in clap_event_note_t, another id comes first, so note_id sits at 20 instead of 16. The
// two structs are both 40 bytes long but cannot be read as one another.
struct clap_event_note_expression_t {
  clap_event_header_t header;
  std::int32_t expression_id;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double value;
};

// The cookie is the pointer the plug-in gave in clap_param_info_t, handed back untouched so that
// it can find the parameter faster; param_id still names the parameter.
struct clap_event_param_value_t {
  clap_event_header_t header;
  clap_id param_id;
  void* cookie;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double value;
};

// Same shape as clap_event_param_value_t, so only the header's type tells them apart. The amount
// is an offset added to the parameter's value, not a new value.
struct clap_event_param_mod_t {
  clap_event_header_t header;
  clap_id param_id;
  void* cookie;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double amount;
};

// Only 20 bytes, not a multiple of 8. Events packed one after another need rounding up to 24 here,
// or a following parameter event would have its pointer and double misaligned.
struct clap_event_param_gesture_t {
  clap_event_header_t header;
  clap_id param_id;
};

using clap_beattime = std::int64_t;
using clap_sectime = std::int64_t;
inline constexpr double CLAP_BEATTIME_FACTOR = static_cast<double>(1LL << 31);
inline constexpr double CLAP_SECTIME_FACTOR = static_cast<double>(1LL << 31);

// The HAS bits say which fields of the transport may be read: without CLAP_TRANSPORT_HAS_TEMPO,
// tempo holds nothing to rely on. The others are states, and the bits combine freely.
enum : std::uint32_t {
  CLAP_TRANSPORT_HAS_TEMPO = 1u << 0,
  CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1u << 1,
  CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1u << 2,
  CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1u << 3,
  CLAP_TRANSPORT_IS_PLAYING = 1u << 4,
  CLAP_TRANSPORT_IS_RECORDING = 1u << 5,
  CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1u << 6,
  CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1u << 7,
};

// Positions in beats and in seconds are both fixed-point integers, so mixing them up still
// compiles. The tempo is a plain double, with tempo_inc the change for each frame.
struct clap_event_transport_t {
  clap_event_header_t header;
  std::uint32_t flags;
  clap_beattime song_pos_beats;
  clap_sectime song_pos_seconds;
  double tempo;
  double tempo_inc;
  clap_beattime loop_start_beats;
  clap_beattime loop_end_beats;
  clap_sectime loop_start_seconds;
  clap_sectime loop_end_seconds;
  clap_beattime bar_start;
  std::int32_t bar_number;
  std::uint16_t tsig_num;
  std::uint16_t tsig_denom;
};

// The three bytes start at 18 and end at 21; the header's 4-byte alignment rounds the struct up to
// 24.
struct clap_event_midi_t {
  clap_event_header_t header;
  std::uint16_t port_index;
  std::uint8_t data[3];
};

// The 32-bit words need 4-byte alignment, so 2 bytes of padding follow port_index and data begins
// at 20.
struct clap_event_midi2_t {
  clap_event_header_t header;
  std::uint16_t port_index;
  std::uint32_t data[4];
};

// A list the plug-in reads through callbacks. Each call gets the list itself, so ctx leads to the
// real container. Events come sorted by time, and a returned header is the front of a larger
// event.
struct clap_input_events_t {
  void* ctx;
  std::uint32_t (*size)(const clap_input_events_t* list);
  const clap_event_header_t* (*get)(const clap_input_events_t* list, std::uint32_t index);
};

// False means the event was not taken, for instance because the receiver is full, so the result
// must be checked.
struct clap_output_events_t {
  void* ctx;
  bool (*try_push)(const clap_output_events_t* list, const clap_event_header_t* event);
};

// ---- process

struct clap_audio_buffer_t {
  // An array of channel pointers, not interleaved samples: data32[1][0] is the first sample of the
  // second channel. A port uses either the 32-bit or the 64-bit array.
  float** data32;
  double** data64;
  std::uint32_t channel_count;
  std::uint32_t latency;
  // One bit for each channel: 0b10 says that the second channel holds one value throughout the
  // block. It is a hint, and the buffer must still be filled.
  std::uint64_t constant_mask;
};

// Input buffers are const while output buffers are not, as the plug-in sets the constant_mask of
// what it writes. A null transport means there is no timeline. The buffer counts are of ports, not
// channels.
struct clap_process_t {
  std::int64_t steady_time;
  std::uint32_t frames_count;
  const clap_event_transport_t* transport;
  const clap_audio_buffer_t* audio_inputs;
  clap_audio_buffer_t* audio_outputs;
  std::uint32_t audio_inputs_count;
  std::uint32_t audio_outputs_count;
  const clap_input_events_t* in_events;
  const clap_output_events_t* out_events;
};

// ---- streams

struct clap_istream_t {
  // The stream's own context. read may give fewer bytes than asked, so the caller loops; 0 is the
  // end and a negative result an error, which is why the return type is signed.
  void* ctx;
  std::int64_t (*read)(const clap_istream_t* stream, void* buffer, std::uint64_t size);
};

// write may also take only part of the data: if 100 bytes are offered and 60 accepted, the caller
// goes on with the remaining 40.
struct clap_ostream_t {
  void* ctx;
  std::int64_t (*write)(const clap_ostream_t* stream, const void* buffer, std::uint64_t size);
};

// ---- extensions

inline constexpr const char* CLAP_EXT_LOG = "clap.log";
// Extension ids are compared by their text, never by address, because the plug-in's binary holds
// its own copies of these strings.
inline constexpr const char* CLAP_EXT_GUI = "clap.gui";
inline constexpr const char* CLAP_EXT_PARAMS = "clap.params";
inline constexpr const char* CLAP_EXT_LATENCY = "clap.latency";
inline constexpr const char* CLAP_EXT_THREAD_CHECK = "clap.thread-check";
inline constexpr const char* CLAP_EXT_AUDIO_PORTS = "clap.audio-ports";
inline constexpr const char* CLAP_EXT_NOTE_PORTS = "clap.note-ports";
inline constexpr const char* CLAP_EXT_STATE = "clap.state";
inline constexpr const char* CLAP_EXT_VOICE_INFO = "clap.voice-info";
inline constexpr const char* CLAP_EXT_TIMER_SUPPORT = "clap.timer-support";
inline constexpr const char* CLAP_EXT_POSIX_FD_SUPPORT = "clap.posix-fd-support";

inline constexpr const char* CLAP_WINDOW_API_X11 = "x11";

using clap_log_severity = std::int32_t;
enum : clap_log_severity {
  CLAP_LOG_DEBUG = 0,
  CLAP_LOG_INFO = 1,
  CLAP_LOG_WARNING = 2,
  CLAP_LOG_ERROR = 3,
  CLAP_LOG_FATAL = 4,
  CLAP_LOG_HOST_MISBEHAVING = 5,
  CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};

// The message belongs to the caller, so a host that logs later has to copy it. Plug-ins may call
// this from any thread, the audio thread included.
struct clap_host_log_t {
  void (*log)(const clap_host_t* host, clap_log_severity severity, const char* msg);
};

// Both questions are about the calling thread, not about the host object, so the answer differs
// from one caller to the next.
struct clap_host_thread_check_t {
  bool (*is_main_thread)(const clap_host_t* host);
  bool (*is_audio_thread)(const clap_host_t* host);
};

struct clap_host_gui_t {
  void (*resize_hints_changed)(const clap_host_t* host);
  bool (*request_resize)(const clap_host_t* host, std::uint32_t width, std::uint32_t height);
  bool (*request_show)(const clap_host_t* host);
  bool (*request_hide)(const clap_host_t* host);
  void (*closed)(const clap_host_t* host, bool was_destroyed);
};

// A native window: the API's name and its handle (an X11 window id here).
struct clap_window_t {
  // Selects the union member that may be read: with CLAP_WINDOW_API_X11 it is x11. The members
  // share the same 8 bytes.
  const char* api;
  union {
    unsigned long x11;
    void* win32;
    void* cocoa;
    void* ptr;
  };
};

// Three one-byte flags, then a byte of padding before the ratio. The ratio counts only with
// preserve_aspect_ratio: 16 and 9 keep a window 16:9.
struct clap_gui_resize_hints_t {
  bool can_resize_horizontally;
  bool can_resize_vertically;
  bool preserve_aspect_ratio;
  std::uint32_t aspect_ratio_width;
  std::uint32_t aspect_ratio_height;
};

// create comes before the sizing, parenting and showing calls, and destroy ends the editor but not
// the plug-in. An embedded editor is given its window by set_parent; set_transient is for a
// floating one.
struct clap_plugin_gui_t {
  bool (*is_api_supported)(const clap_plugin_t* plugin, const char* api, bool is_floating);
  bool (*get_preferred_api)(const clap_plugin_t* plugin, const char** api, bool* is_floating);
  bool (*create)(const clap_plugin_t* plugin, const char* api, bool is_floating);
  void (*destroy)(const clap_plugin_t* plugin);
  bool (*set_scale)(const clap_plugin_t* plugin, double scale);
  bool (*get_size)(const clap_plugin_t* plugin, std::uint32_t* width, std::uint32_t* height);
  bool (*can_resize)(const clap_plugin_t* plugin);
  bool (*get_resize_hints)(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
  // Both pointers are read and written: they bring in the wanted size and carry back the nearest
  // size the editor can take, which is then the one for set_size.
  bool (*adjust_size)(const clap_plugin_t* plugin, std::uint32_t* width, std::uint32_t* height);
  bool (*set_size)(const clap_plugin_t* plugin, std::uint32_t width, std::uint32_t height);
  bool (*set_parent)(const clap_plugin_t* plugin, const clap_window_t* window);
  bool (*set_transient)(const clap_plugin_t* plugin, const clap_window_t* window);
  void (*suggest_title)(const clap_plugin_t* plugin, const char* title);
  bool (*show)(const clap_plugin_t* plugin);
  bool (*hide)(const clap_plugin_t* plugin);
};

struct clap_plugin_timer_support_t {
  void (*on_timer)(const clap_plugin_t* plugin, clap_id timer_id);
};
// The id comes back through timer_id and the return value says only whether it worked, so timer_id
// is to be read only after true. The same id is later passed to on_timer.
struct clap_host_timer_support_t {
  bool (*register_timer)(const clap_host_t* host, std::uint32_t period_ms, clap_id* timer_id);
  bool (*unregister_timer)(const clap_host_t* host, clap_id timer_id);
};

using clap_posix_fd_flags_t = std::uint32_t;
// These bits are not poll's and need translating both ways. On Linux, WRITE is 2, which poll reads
// as POLLPRI, and ERROR is 4, which poll reads as POLLOUT.
enum : clap_posix_fd_flags_t {
  CLAP_POSIX_FD_READ = 1 << 0,
  CLAP_POSIX_FD_WRITE = 1 << 1,
  CLAP_POSIX_FD_ERROR = 1 << 2,
};
struct clap_plugin_posix_fd_support_t {
  void (*on_fd)(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
};
struct clap_host_posix_fd_support_t {
  bool (*register_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
  bool (*modify_fd)(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
  bool (*unregister_fd)(const clap_host_t* host, int fd);
};

// The notice carries no number: the host asks for the new latency through clap_plugin_latency_t.
struct clap_host_latency_t {
  void (*changed)(const clap_host_t* host);
};

struct clap_plugin_latency_t {
  std::uint32_t (*get)(const clap_plugin_t* plugin);
};

// Bits 6 to 9 belong to other flags of the standard, so the step from 5 to 10 must stay.
enum : std::uint32_t {
  CLAP_PARAM_IS_STEPPED = 1u << 0,
  CLAP_PARAM_IS_PERIODIC = 1u << 1,
  CLAP_PARAM_IS_HIDDEN = 1u << 2,
  CLAP_PARAM_IS_READONLY = 1u << 3,
  CLAP_PARAM_IS_BYPASS = 1u << 4,
  CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
  CLAP_PARAM_IS_MODULATABLE = 1u << 10,
};

enum : std::uint32_t {
  CLAP_PARAM_RESCAN_VALUES = 1u << 0,
  CLAP_PARAM_RESCAN_TEXT = 1u << 1,
  CLAP_PARAM_RESCAN_INFO = 1u << 2,
  CLAP_PARAM_RESCAN_ALL = 1u << 3,
};

// The texts are arrays inside the struct, so one record takes 1320 bytes, and the plug-in fills in
// the caller's copy.
struct clap_param_info_t {
  clap_id id;
  std::uint32_t flags;
  void* cookie;
  char name[CLAP_NAME_SIZE];
  char module[CLAP_PATH_SIZE];
  double min_value;
  double max_value;
  double default_value;
};

// get_info goes by index, the other calls by the id found in that info. The two need not be equal:
// index 0 may well have id 4000.
struct clap_plugin_params_t {
  std::uint32_t (*count)(const clap_plugin_t* plugin);
  bool (*get_info)(const clap_plugin_t* plugin, std::uint32_t param_index, clap_param_info_t* param_info);
  bool (*get_value)(const clap_plugin_t* plugin, clap_id param_id, double* out_value);
  bool (*value_to_text)(const clap_plugin_t* plugin, clap_id param_id, double value, char* out_buffer,
                        std::uint32_t out_buffer_capacity);
  bool (*text_to_value)(const clap_plugin_t* plugin, clap_id param_id, const char* param_value_text,
                        double* out_value);
  // Carries parameter events in both directions without audio, for when process is not being
  // called. The two must never run at the same time.
  void (*flush)(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
};

struct clap_host_params_t {
  void (*rescan)(const clap_host_t* host, std::uint32_t flags);
  void (*clear)(const clap_host_t* host, clap_id param_id, std::uint32_t flags);
  void (*request_flush)(const clap_host_t* host);
};

struct clap_plugin_state_t {
  bool (*save)(const clap_plugin_t* plugin, const clap_ostream_t* stream);
  bool (*load)(const clap_plugin_t* plugin, const clap_istream_t* stream);
};

// in_place_pair names the port on the other side that may share its buffer, or is CLAP_INVALID_ID
// when there is none.
struct clap_audio_port_info_t {
  clap_id id;
  char name[CLAP_NAME_SIZE];
  std::uint32_t flags;
  std::uint32_t channel_count;
  const char* port_type;
  clap_id in_place_pair;
};

// is_input picks the side, and indices start at 0 on each side, so input 0 and output 0 are
// different ports.
struct clap_plugin_audio_ports_t {
  std::uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
  bool (*get)(const clap_plugin_t* plugin, std::uint32_t index, bool is_input, clap_audio_port_info_t* info);
};

struct clap_host_audio_ports_t {
  bool (*is_rescan_flag_supported)(const clap_host_t* host, std::uint32_t flag);
  void (*rescan)(const clap_host_t* host, std::uint32_t flags);
};

enum : std::uint32_t {
  CLAP_NOTE_DIALECT_CLAP = 1u << 0,
  CLAP_NOTE_DIALECT_MIDI = 1u << 1,
  CLAP_NOTE_DIALECT_MIDI_MPE = 1u << 2,
  CLAP_NOTE_DIALECT_MIDI2 = 1u << 3,
};

// supported_dialects is a mask of the bits above, while preferred_dialect is one of them: 3 and 1
// mean CLAP and MIDI, with CLAP preferred.
struct clap_note_port_info_t {
  clap_id id;
  std::uint32_t supported_dialects;
  std::uint32_t preferred_dialect;
  char name[CLAP_NAME_SIZE];
};

struct clap_plugin_note_ports_t {
  std::uint32_t (*count)(const clap_plugin_t* plugin, bool is_input);
  bool (*get)(const clap_plugin_t* plugin, std::uint32_t index, bool is_input, clap_note_port_info_t* info);
};

struct clap_host_note_ports_t {
  std::uint32_t (*supported_dialects)(const clap_host_t* host);
  void (*rescan)(const clap_host_t* host, std::uint32_t flags);
};

struct clap_voice_info_t {
  std::uint32_t voice_count;
  std::uint32_t voice_capacity;
  std::uint64_t flags;
};

struct clap_plugin_voice_info_t {
  bool (*get)(const clap_plugin_t* plugin, clap_voice_info_t* info);
};

}  // extern "C"

// The layouts, on the 64-bit targets this host runs on.
static_assert(sizeof(void*) == 8, "the CLAP layouts below are those of a 64-bit target");
static_assert(sizeof(clap_version_t) == 12);
static_assert(sizeof(clap_plugin_entry_t) == 40 && offsetof(clap_plugin_entry_t, init) == 16 &&
              offsetof(clap_plugin_entry_t, get_factory) == 32);
static_assert(sizeof(clap_plugin_descriptor_t) == 88 && offsetof(clap_plugin_descriptor_t, id) == 16 &&
              offsetof(clap_plugin_descriptor_t, version) == 64 &&
              offsetof(clap_plugin_descriptor_t, features) == 80);
static_assert(sizeof(clap_plugin_factory_t) == 24);
static_assert(sizeof(clap_host_t) == 88 && offsetof(clap_host_t, host_data) == 16 &&
              offsetof(clap_host_t, get_extension) == 56 && offsetof(clap_host_t, request_callback) == 80);
static_assert(sizeof(clap_plugin_t) == 96 && offsetof(clap_plugin_t, activate) == 32 &&
              offsetof(clap_plugin_t, process) == 72 && offsetof(clap_plugin_t, on_main_thread) == 88);
// Alignment is pinned too: at 4, it lets an event without 8-byte fields end on a multiple of 4, as
// the 20-byte gesture does.
static_assert(sizeof(clap_event_header_t) == 16 && alignof(clap_event_header_t) == 4 &&
              offsetof(clap_event_header_t, space_id) == 8 && offsetof(clap_event_header_t, type) == 10 &&
              offsetof(clap_event_header_t, flags) == 12);
static_assert(sizeof(clap_event_note_t) == 40 && offsetof(clap_event_note_t, note_id) == 16 &&
              offsetof(clap_event_note_t, key) == 24 && offsetof(clap_event_note_t, velocity) == 32);
static_assert(sizeof(clap_event_note_expression_t) == 40 &&
              offsetof(clap_event_note_expression_t, note_id) == 20 &&
              offsetof(clap_event_note_expression_t, value) == 32);
// The id ends at 20 and the cookie needs a multiple of 8, hence 24; the key ends at 42, so the
// value moves up to 48.
static_assert(sizeof(clap_event_param_value_t) == 56 && offsetof(clap_event_param_value_t, cookie) == 24 &&
              offsetof(clap_event_param_value_t, note_id) == 32 &&
              offsetof(clap_event_param_value_t, key) == 40 &&
              offsetof(clap_event_param_value_t, value) == 48);
static_assert(sizeof(clap_event_param_mod_t) == 56 && offsetof(clap_event_param_mod_t, amount) == 48);
static_assert(sizeof(clap_event_param_gesture_t) == 20);
// The flags end at 20, so the first 64-bit position is at 24. Nine 8-byte fields follow it, the
// last at 88, and the three small ones fill 96 to 104 exactly.
static_assert(sizeof(clap_event_transport_t) == 104 && offsetof(clap_event_transport_t, flags) == 16 &&
              offsetof(clap_event_transport_t, song_pos_beats) == 24 &&
              offsetof(clap_event_transport_t, tempo) == 40 &&
              offsetof(clap_event_transport_t, bar_start) == 88 &&
              offsetof(clap_event_transport_t, bar_number) == 96 &&
              offsetof(clap_event_transport_t, tsig_num) == 100 &&
              offsetof(clap_event_transport_t, tsig_denom) == 102);
static_assert(sizeof(clap_event_midi_t) == 24 && offsetof(clap_event_midi_t, data) == 18);
static_assert(sizeof(clap_event_midi2_t) == 36 && offsetof(clap_event_midi2_t, data) == 20);
static_assert(sizeof(clap_input_events_t) == 24 && sizeof(clap_output_events_t) == 16);
static_assert(sizeof(clap_audio_buffer_t) == 32 && offsetof(clap_audio_buffer_t, channel_count) == 16 &&
              offsetof(clap_audio_buffer_t, constant_mask) == 24);
static_assert(sizeof(clap_process_t) == 64 && offsetof(clap_process_t, frames_count) == 8 &&
              offsetof(clap_process_t, audio_inputs_count) == 40 &&
              offsetof(clap_process_t, audio_outputs_count) == 44 &&
              offsetof(clap_process_t, in_events) == 48 && offsetof(clap_process_t, out_events) == 56);
static_assert(sizeof(clap_istream_t) == 16 && sizeof(clap_ostream_t) == 16);
// 16 + 256 = 272 for module, and 272 + 1024 = 1296 for min_value, already a multiple of 8.
static_assert(sizeof(clap_param_info_t) == 1320 && offsetof(clap_param_info_t, cookie) == 8 &&
              offsetof(clap_param_info_t, name) == 16 && offsetof(clap_param_info_t, module) == 272 &&
              offsetof(clap_param_info_t, min_value) == 1296 &&
              offsetof(clap_param_info_t, default_value) == 1312);
static_assert(sizeof(clap_plugin_params_t) == 48 && sizeof(clap_host_params_t) == 24);
// The name starts at 4, so flags is at 260. The pointer moves from 268 to 272, and 4 bytes of tail
// padding make 288.
static_assert(sizeof(clap_audio_port_info_t) == 288 && offsetof(clap_audio_port_info_t, flags) == 260 &&
              offsetof(clap_audio_port_info_t, channel_count) == 264 &&
              offsetof(clap_audio_port_info_t, port_type) == 272 &&
              offsetof(clap_audio_port_info_t, in_place_pair) == 280);
static_assert(sizeof(clap_note_port_info_t) == 268 && offsetof(clap_note_port_info_t, name) == 12);
static_assert(sizeof(clap_host_gui_t) == 40 && sizeof(clap_host_thread_check_t) == 16);
static_assert(sizeof(clap_window_t) == 16 && offsetof(clap_window_t, x11) == 8);
static_assert(sizeof(clap_gui_resize_hints_t) == 12 && offsetof(clap_gui_resize_hints_t, aspect_ratio_width) == 4);
// Fifteen function pointers of 8 bytes make 120; set_parent is the eleventh, at 10 * 8 = 80.
static_assert(sizeof(clap_plugin_gui_t) == 120 && offsetof(clap_plugin_gui_t, set_parent) == 80 &&
              offsetof(clap_plugin_gui_t, show) == 104);
static_assert(sizeof(clap_plugin_timer_support_t) == 8 && sizeof(clap_host_timer_support_t) == 16);
static_assert(sizeof(clap_plugin_posix_fd_support_t) == 8 && sizeof(clap_host_posix_fd_support_t) == 24);
static_assert(sizeof(clap_voice_info_t) == 16 && offsetof(clap_voice_info_t, flags) == 8);
