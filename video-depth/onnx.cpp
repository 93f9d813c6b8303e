/*
 * Runs a depth model through ONNX Runtime's C API without linking against it: the function table
 * is declared by hand and reached with dlopen and dlsym. Control goes from finding the library to
 * opening it as a Runtime, then to loading a session into an OnnxModel, whose prepare must succeed
 * before the first predict. A model shares ownership of its Runtime, so the library and its
 * environment outlive the session. Once the runtime is open, statuses go through Runtime::failed,
 * which turns them into text and frees them, and errors travel up as strings in std::expected.
 */
#include "video-depth/onnx.hpp"

#include <dlfcn.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "ovanti-base/first_found.hpp"
#include "video-depth/service.hpp"
#include "video-in/frame.hpp"
#include "video/audio.hpp"

namespace zelmor_video_depth::onnx {

namespace {

// The C API as the runtime publishes it: opaque handles, a status that is
// null on success, and one table of function pointers whose order is fixed
// for good (new versions only append). Only the entries used here are
// named; the rest of the table is padding, its offsets pinned below.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtRunOptions;

using Status = OrtStatus*;
// The C API declares these as enums and they travel as plain ints here, so nothing but matching
// values ties them to the library.
constexpr int kLogWarning = 2;
constexpr int kElementFloat = 1;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;
// Every entry used here is in the table since version 1; asking for an
// early version lets an older runtime serve too.
constexpr std::uint32_t kApiVersion = 11;

// The number after each entry is its slot, and each pad's name gives the slots it covers: pad11_23
// has 13 pointers, so SetIntraOpNumThreads lands on 24. To use an entry that is now padding, split
// the pad around it and keep the total the same.
struct OrtApi {
  void* create_status;                                           // 0
  void* get_error_code;                                          // 1
  const char* (*GetErrorMessage)(const OrtStatus*);              // 2
  Status (*CreateEnv)(int level, const char* id, OrtEnv** out);  // 3
  void* pad4_6[3];
  // The path is plain char because the API's path character is char on Linux; on Windows it is a
  // wide one.
  Status (*CreateSession)(const OrtEnv*, const char* path, const OrtSessionOptions*, OrtSession** out);  // 7
  void* pad8;
  Status (*Run)(OrtSession*, const OrtRunOptions*, const char* const* input_names,
                const OrtValue* const* inputs, std::size_t inputs_len, const char* const* output_names,
                std::size_t outputs_len,
                OrtValue** outputs);                        // 9
  Status (*CreateSessionOptions)(OrtSessionOptions** out);  // 10
  void* pad11_23[13];
  Status (*SetIntraOpNumThreads)(OrtSessionOptions*, int);  // 24
  Status (*SetInterOpNumThreads)(OrtSessionOptions*, int);  // 25
  void* pad26_29[4];
  Status (*SessionGetInputCount)(const OrtSession*, std::size_t* out);   // 30
  Status (*SessionGetOutputCount)(const OrtSession*, std::size_t* out);  // 31
  void* pad32;
  Status (*SessionGetInputTypeInfo)(const OrtSession*, std::size_t, OrtTypeInfo** out);   // 33
  Status (*SessionGetOutputTypeInfo)(const OrtSession*, std::size_t, OrtTypeInfo** out);  // 34
  void* pad35;
  Status (*SessionGetInputName)(const OrtSession*, std::size_t, OrtAllocator*, char** out);   // 36
  Status (*SessionGetOutputName)(const OrtSession*, std::size_t, OrtAllocator*, char** out);  // 37
  void* pad38_48[11];
  Status (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, std::size_t bytes,
                                           const std::int64_t* shape, std::size_t shape_len, int type,
                                           OrtValue** out);  // 49
  void* pad50;
  Status (*GetTensorMutableData)(OrtValue*, void** out);  // 51
  void* pad52_54[3];
  Status (*CastTypeInfoToTensorInfo)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo** out);  // 55
  void* pad56_59[4];
  Status (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int* out);                     // 60
  Status (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);               // 61
  Status (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, std::int64_t* out, std::size_t len);  // 62
  void* pad63_64[2];
  Status (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);  // 65
  void* pad66_68[3];
  Status (*CreateCpuMemoryInfo)(int allocator, int mem_type, OrtMemoryInfo** out);  // 69
  void* pad70_75[6];
  Status (*AllocatorFree)(OrtAllocator*, void*);  // 76
  void* pad77;
  Status (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);  // 78
  void* pad79_91[13];
  void (*ReleaseEnv)(OrtEnv*);                // 92
  void (*ReleaseStatus)(OrtStatus*);          // 93
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);  // 94
  void (*ReleaseSession)(OrtSession*);        // 95
  void (*ReleaseValue)(OrtValue*);            // 96
  void* pad97;
  void (*ReleaseTypeInfo)(OrtTypeInfo*);                              // 98
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);  // 99
  void (*ReleaseSessionOptions)(OrtSessionOptions*);                  // 100
};

// Byte offset of a table entry, counting every entry as one pointer: slot(9) is 72 where pointers
// take 8 bytes.
constexpr std::size_t slot(std::size_t index) {
  return index * sizeof(void*);
}
// A pad one entry too long or short would shift everything behind it, and a call would then land
// in another function with the wrong arguments. These checks turn such a slip into a compile
// error.
static_assert(offsetof(OrtApi, GetErrorMessage) == slot(2));
static_assert(offsetof(OrtApi, CreateSession) == slot(7));
static_assert(offsetof(OrtApi, Run) == slot(9));
static_assert(offsetof(OrtApi, SetIntraOpNumThreads) == slot(24));
static_assert(offsetof(OrtApi, SessionGetInputCount) == slot(30));
static_assert(offsetof(OrtApi, SessionGetInputName) == slot(36));
static_assert(offsetof(OrtApi, CreateTensorWithDataAsOrtValue) == slot(49));
static_assert(offsetof(OrtApi, GetTensorMutableData) == slot(51));
static_assert(offsetof(OrtApi, CastTypeInfoToTensorInfo) == slot(55));
static_assert(offsetof(OrtApi, GetTensorElementType) == slot(60));
static_assert(offsetof(OrtApi, GetTensorTypeAndShape) == slot(65));
static_assert(offsetof(OrtApi, CreateCpuMemoryInfo) == slot(69));
static_assert(offsetof(OrtApi, AllocatorFree) == slot(76));
static_assert(offsetof(OrtApi, GetAllocatorWithDefaultOptions) == slot(78));
static_assert(offsetof(OrtApi, ReleaseEnv) == slot(92));
static_assert(offsetof(OrtApi, ReleaseSessionOptions) == slot(100));
// Ends the table after slot 100. A newer library's table may be longer, which does no harm since
// it is reached through a pointer and never copied.
static_assert(sizeof(OrtApi) == slot(101));

struct OrtApiBase {
  const OrtApi* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};
static_assert(sizeof(OrtApiBase) == 2 * sizeof(void*));

#if defined(__aarch64__)
constexpr std::string_view triplet = "aarch64-linux-gnu";
#else
constexpr std::string_view triplet = "x86_64-linux-gnu";
#endif

// Copies the text, as a later loader call may overwrite it. Reading also clears the error, so a
// second call in a row gives "unknown error".
std::string loader_error() {
  const char* e = ::dlerror();
  return e ? e : "unknown error";
}

}  // namespace

class Runtime {
 public:
  // Takes over `handle` and `env`, which the destructor gives back. `api` points into the loaded
  // library and is good just as long as that stays open.
  Runtime(void* handle, std::string path, const OrtApi* api, OrtEnv* env)
      : handle_(handle), path_(std::move(path)), api_(api), env_(env) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime() {
    // The environment goes first: the code that releases it lives in the library that dlclose may
    // unmap.
    api_->ReleaseEnv(env_);
    ::dlclose(handle_);
  }

  const OrtApi& api() const { return *api_; }
  OrtEnv* env() const { return env_; }
  const std::string& path() const { return path_; }

  // The status's message, the status let go; none on success.
  std::optional<std::string> failed(Status status) const {
    // A value means failure, so callers read `if (auto e = failed(...))` as "on error".
    if (!status) return std::nullopt;
    // The message belongs to the status, so it is copied out before the status is released.
    std::string message = api_->GetErrorMessage(status);
    api_->ReleaseStatus(status);
    return message;
  }

 private:
  void* handle_;
  std::string path_;
  const OrtApi* api_;
  OrtEnv* env_;
};

std::vector<std::string> candidates(std::string_view lib) {
  std::vector<std::string> out;
  // The setting is taken as the whole path of the library, with no file name added. With
  // "/opt/ort.so" on x86_64 the list has four entries, that one first; with an empty setting it
  // has the three system ones.
  if (!lib.empty()) out.emplace_back(lib);
  for (const std::string& folder :
       {std::string("/usr/lib/"), std::string("/usr/local/lib/"), fmt::format("/usr/lib/{}/", triplet)})
    out.push_back(folder + std::string(LIBRARY));
  return out;
}

Search find_runtime(std::string_view lib) {
  return ovanti_base::first_found(candidates(lib));
}

std::string missing_words(const Search& search) {
  return fmt::format("ONNX Runtime ({}) is not installed: install it or set [depth] lib; looked in {}",
                     LIBRARY, fmt::join(search.looked, ", "));
}

std::expected<std::shared_ptr<const Runtime>, std::string> open(const std::string& path) {
  ::dlerror();
  // RTLD_NOW resolves every function at once, so a library with an unmet dependency fails here and
  // not in the middle of a prediction. RTLD_LOCAL keeps its symbols from serving libraries loaded
  // later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(fmt::format("loading {}: {}", path, loader_error()));
  // Closes the library on each failure after the load. The words are built before the call, so
  // they hold copies of any text from the library or the loader by the time dlclose runs.
  auto fail = [&](std::string words) {
    ::dlclose(handle);
    return std::unexpected(std::move(words));
  };
  ::dlerror();
  auto* base_of = reinterpret_cast<const OrtApiBase* (*)()>(::dlsym(handle, "OrtGetApiBase"));
  if (!base_of) return fail(fmt::format("OrtGetApiBase in {}: {}", path, loader_error()));
  const OrtApiBase* base = base_of();
  // GetApi gives null when the library is too old for the version asked for; the message then
  // names the library's own version.
  const OrtApi* api = base ? base->GetApi(kApiVersion) : nullptr;
  if (!api)
    return fail(fmt::format("{} (ONNX Runtime {}) offers no API version {}", path,
                            base ? base->GetVersionString() : "?", kApiVersion));
  OrtEnv* env = nullptr;
  // No Runtime exists yet to call failed on, so the status is read and released by hand, the text
  // copied first.
  if (Status status = api->CreateEnv(kLogWarning, "zelmor depth", &env)) {
    std::string words = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return fail(fmt::format("can't start ONNX Runtime: {}", words));
  }
  // From here the Runtime owns the handle and the environment, and `fail` must not be used any
  // more.
  return std::make_shared<const Runtime>(handle, path, api, env);
}

namespace {

// A first input or output's element type and dimensions.
struct Shape {
  // Stays 0 for something that is not a tensor, which differs from kElementFloat and so fails the
  // callers' checks.
  int element = 0;
  // As the model declares them, a size left open reads -1; a result's dimensions are its real
  // sizes.
  std::vector<std::int64_t> dims;
};

// Owns the session from construction on, even if prepare fails later. Predictions share one input
// buffer, so two must not run at the same time on one model.
class OnnxModel final : public Model {
 public:
  OnnxModel(std::shared_ptr<const Runtime> runtime, OrtSession* session)
      : rt_(std::move(runtime)), session_(session) {}
  OnnxModel(const OnnxModel&) = delete;
  OnnxModel& operator=(const OnnxModel&) = delete;
  ~OnnxModel() override {
    const OrtApi& api = rt_->api();
    // The tensor and memory info are null if prepare stopped early. The tensor is released while
    // `picture_`, which it points into, still exists, and `rt_` is let go after this body, so the
    // API can still be called here.
    if (input_) api.ReleaseValue(input_);
    if (memory_) api.ReleaseMemoryInfo(memory_);
    api.ReleaseSession(session_);
  }

  // The names, the picture's size, and the input tensor over a buffer made
  // once: every prediction writes into it.
  std::expected<void, std::string> prepare() {
    const OrtApi& api = rt_->api();
    std::size_t inputs = 0, outputs = 0;
    if (auto e = rt_->failed(api.SessionGetInputCount(session_, &inputs))) return std::unexpected(*e);
    if (auto e = rt_->failed(api.SessionGetOutputCount(session_, &outputs))) return std::unexpected(*e);
    if (inputs == 0) return std::unexpected("the model takes no picture");
    if (outputs == 0) return std::unexpected("the model gives nothing");
    auto in = shape(api.SessionGetInputTypeInfo, 0);
    if (!in) return std::unexpected(in.error());
    const auto& d = in->dims;
    // Accepts (1, 3, h, w) and (-1, 3, h, w), the open batch size being run as 1. Open heights and
    // widths are -1 and fail the `<= 0` test. The 8192 limit bounds the buffer to 3 * 8192 * 8192
    // floats, 768 MiB, and keeps both casts below in range.
    if (in->element != kElementFloat || d.size() != 4 || (d[0] != 1 && d[0] != -1) || d[1] != 3 ||
        d[2] <= 0 || d[3] <= 0 || d[2] > 8192 || d[3] > 8192)
      return std::unexpected("the model takes no picture");
    height_ = static_cast<std::uint32_t>(d[2]);
    width_ = static_cast<std::uint32_t>(d[3]);
    auto out = shape(api.SessionGetOutputTypeInfo, 0);
    if (!out) return std::unexpected(out.error());
    // The output's dimensions are not judged here, since a model may leave them open; to_map
    // checks those of every result.
    if (out->element != kElementFloat) return std::unexpected("a depth map not in floats");
    auto in_name = name(api.SessionGetInputName, 0);
    if (!in_name) return std::unexpected(in_name.error());
    auto out_name = name(api.SessionGetOutputName, 0);
    if (!out_name) return std::unexpected(out_name.error());
    input_name_ = std::move(*in_name);
    output_name_ = std::move(*out_name);

    // Must be sized before the tensor is made and never resized after, because the tensor keeps
    // the address of this storage and copies nothing. Starting from a size_t keeps the product out
    // of 32-bit arithmetic.
    picture_.assign(std::size_t{3} * width_ * height_, 0.0F);
    if (auto e = rt_->failed(api.CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &memory_)))
      return std::unexpected(*e);
    // Height comes before width here, the reverse of the order in which size() gives them.
    const std::array<std::int64_t, 4> dims{1, 3, height_, width_};
    if (auto e = rt_->failed(api.CreateTensorWithDataAsOrtValue(memory_, picture_.data(),
                                                                picture_.size() * sizeof(float), dims.data(),
                                                                dims.size(), kElementFloat, &input_)))
      return std::unexpected(*e);
    return {};
  }

  std::pair<std::uint32_t, std::uint32_t> size() const override { return {width_, height_}; }

  std::expected<DepthMap, std::string> predict(const VideoFrame& frame) override {
    auto rgba = sampled(frame);
    if (!rgba) return std::unexpected("a picture that can't be read");
    // Planes of red, green and blue, each 0 to 1.
    const std::size_t plane = std::size_t{width_} * height_;
    // The sampler's bytes are interleaved, the model's input is not. At 4 by 2 a plane is 8 long,
    // so the green of pixel 3 goes from byte 3 * 4 + 1 = 13 to element 8 + 3 = 11, and a byte of
    // 51 becomes about 0.2. Alpha is left out.
    for (std::size_t i = 0; i < plane; ++i)
      for (std::size_t c = 0; c < 3; ++c) picture_[c * plane + i] = (*rgba)[i * 4 + c] * (1.0F / 255.0F);

    const OrtApi& api = rt_->api();
    const char* in_names[] = {input_name_.c_str()};
    const char* out_names[] = {output_name_.c_str()};
    const OrtValue* ins[] = {input_};
    // Null asks Run to allocate the output itself, which makes this method the one to release it.
    OrtValue* result = nullptr;
    if (auto e = rt_->failed(api.Run(session_, nullptr, in_names, ins, 1, out_names, 1, &result)))
      return std::unexpected(*e);
    auto map = to_map(result);
    // to_map copies the values out and reports errors by returning, so this release is reached
    // whether or not the map was good.
    api.ReleaseValue(result);
    return map;
  }

 private:
  using TypeInfoFn = Status (*)(const OrtSession*, std::size_t, OrtTypeInfo**);
  using NameFn = Status (*)(const OrtSession*, std::size_t, OrtAllocator*, char**);

  std::expected<Shape, std::string> dims_of(const OrtTensorTypeAndShapeInfo* info) const {
    const OrtApi& api = rt_->api();
    Shape out;
    std::size_t count = 0;
    if (auto e = rt_->failed(api.GetTensorElementType(info, &out.element))) return std::unexpected(*e);
    if (auto e = rt_->failed(api.GetDimensionsCount(info, &count))) return std::unexpected(*e);
    // GetDimensions writes into the caller's array, so it needs its full length first. A scalar
    // has a count of 0 and leaves the list empty.
    out.dims.resize(count);
    if (auto e = rt_->failed(api.GetDimensions(info, out.dims.data(), count))) return std::unexpected(*e);
    return out;
  }

  // `of` picks the input or the output query from the function table, so both sides share the same
  // handling and clean-up.
  std::expected<Shape, std::string> shape(TypeInfoFn of, std::size_t index) const {
    const OrtApi& api = rt_->api();
    OrtTypeInfo* type = nullptr;
    if (auto e = rt_->failed(of(session_, index, &type))) return std::unexpected(*e);
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    std::expected<Shape, std::string> out = Shape{};
    // Not a tensor (a map or a sequence): no element type, no picture.
    if (!rt_->failed(api.CastTypeInfoToTensorInfo(type, &tensor)) && tensor) out = dims_of(tensor);
    // `tensor` is a view into `type` and not released by itself; dims_of has to be done with it
    // before this line.
    api.ReleaseTypeInfo(type);
    return out;
  }

  std::expected<std::string, std::string> name(NameFn of, std::size_t index) const {
    const OrtApi& api = rt_->api();
    OrtAllocator* allocator = nullptr;
    if (auto e = rt_->failed(api.GetAllocatorWithDefaultOptions(&allocator))) return std::unexpected(*e);
    char* text = nullptr;
    if (auto e = rt_->failed(of(session_, index, allocator, &text))) return std::unexpected(*e);
    std::string out(text);
    // The runtime allocated the name, so the same allocator must take it back, once it is copied.
    // Going through failed frees a possible status; its text is ignored, as the name is already at
    // hand.
    rt_->failed(api.AllocatorFree(allocator, text));
    return out;
  }

  // The frame as RGBA bytes at the model's size.
  std::optional<std::vector<std::uint8_t>> sampled(const VideoFrame& frame) const {
    // A frame in memory is scaled here on the CPU; one held by the GPU is asked for a thumbnail of
    // the same size. A memory frame without bytes gives nothing, and predict reports it as
    // unreadable.
    if (const auto* memory = std::get_if<zelmor_video_in::ring::Memory>(&frame.image)) {
      if (!memory->bytes) return std::nullopt;
      return zelmor_video_in::frame::sample(memory->layout, frame.width, frame.height, memory->stride,
                                            *memory->bytes, width_, height_);
    }
    return std::get<zelmor_video_in::ring::Gpu>(frame.image).image.thumbnail(width_, height_);
  }

  // The output's last two dimensions are the map's height and width; the
  // ones before them must be 1 (one picture, one channel).
  std::expected<DepthMap, std::string> to_map(OrtValue* result) const {
    const OrtApi& api = rt_->api();
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (auto e = rt_->failed(api.GetTensorTypeAndShape(result, &info))) return std::unexpected(*e);
    auto got = dims_of(info);
    api.ReleaseTensorTypeAndShapeInfo(info);
    if (!got) return std::unexpected(got.error());
    if (got->element != kElementFloat) return std::unexpected("a depth map not in floats");
    const auto& d = got->dims;
    bool one = d.size() >= 2;
    // (1, 1, 4, 6) and (1, 4, 6) both give a map 6 wide and 4 high, while (1, 3, 4, 6) is refused
    // at its 3. Writing `i + 2 <` avoids subtracting from an unsigned size.
    for (std::size_t i = 0; one && i + 2 < d.size(); ++i) one = d[i] == 1;
    // `one` is false for fewer than two dimensions, so the short circuit keeps the index below
    // from running under zero.
    if (!one || d[d.size() - 2] <= 0 || d.back() <= 0) return std::unexpected("no depth map");
    void* data = nullptr;
    if (auto e = rt_->failed(api.GetTensorMutableData(result, &data))) return std::unexpected(*e);
    const auto width = static_cast<std::uint32_t>(d.back()),
               height = static_cast<std::uint32_t>(d[d.size() - 2]);
    const std::size_t count = std::size_t{width} * height;
    const auto* values = static_cast<const float*>(data);
    // The runtime's memory goes away with `result`, so the values move into a vector of their own.
    // Since the leading dimensions are 1, width * height is the whole tensor.
    std::vector<std::uint16_t> halves(count);
    for (std::size_t i = 0; i < count; ++i) halves[i] = zelmor_video::audio::half(values[i]);
    return DepthMap{.width = width, .height = height, .data = std::move(halves)};
  }

  std::shared_ptr<const Runtime> rt_;
  OrtSession* session_;
  OrtMemoryInfo* memory_ = nullptr;
  OrtValue* input_ = nullptr;
  std::vector<float> picture_;
  std::string input_name_, output_name_;
  std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Model>, std::string> load(std::shared_ptr<const Runtime> runtime,
                                                        const fs::path& model) {
  const OrtApi& api = runtime->api();
  OrtSessionOptions* options = nullptr;
  if (auto e = runtime->failed(api.CreateSessionOptions(&options))) return std::unexpected(*e);
  // The depth worker's own thread runs the model: the runtime starts no
  // pool of its own that would spin beside the hub's audio.
  auto threads = runtime->failed(api.SetIntraOpNumThreads(options, 1));
  if (!threads) threads = runtime->failed(api.SetInterOpNumThreads(options, 1));
  OrtSession* session = nullptr;
  // If a thread setting failed, its error is passed on and no session is made. Either way the
  // options are released once, right after, as the session does not need them any longer.
  auto made = threads ? threads
                      : runtime->failed(api.CreateSession(runtime->env(), model.c_str(), options, &session));
  api.ReleaseSessionOptions(options);
  if (made) return std::unexpected(fmt::format("can't load the model: {}", *made));
  // The model owns the session from here, so a failing prepare needs no clean-up of its own:
  // leaving the function destroys the model. `runtime` is moved from and must not be used below.
  auto loaded = std::make_unique<OnnxModel>(std::move(runtime), session);
  if (auto ready = loaded->prepare(); !ready) return std::unexpected(ready.error());
  return loaded;
}

Loader loader(std::string library, fs::path model) {
  struct Opened {
    std::mutex lock;
    std::shared_ptr<const Runtime> runtime;
  };
  // Held through a shared pointer so that copies of the returned loader share one lock and one
  // runtime.
  auto opened = std::make_shared<Opened>();
  return [library = std::move(library), model = std::move(model),
          opened](const fs::path& models) -> std::expected<std::unique_ptr<Model>, std::string> {
    // Held through the load as well, so calls from several threads take turns.
    std::lock_guard held(opened->lock);
    if (!opened->runtime) {
      auto runtime = open(library);
      // Nothing is stored on failure, so the next call tries the library again, which lets a
      // runtime installed meanwhile be picked up.
      if (!runtime) return std::unexpected(runtime.error());
      opened->runtime = std::move(*runtime);
    }
    // With models "/m" and model "a.onnx" this loads "/m/depth/a.onnx".
    return load(opened->runtime, models / PACKAGE / model);
  };
}

}  // namespace zelmor_video_depth::onnx
