// The Vulkan device's own objects: the instance and device cores, textures,
// buffers and the other handles with their teardown, the commands an
// encoder records and the submissions in flight. For the Vulkan device's
// files alone.
#pragma once

#include "platform/gpu/vulkan_library.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/gpu/gpu.hpp"
#include "platform/gpu/scopes.hpp"

namespace ovanti_platform::gpu::vulkan {

constexpr const char* VALIDATION_LAYER = "VK_LAYER_KHRONOS_validation";
// Descriptor sets come from pools of this many; a full pool makes another.
constexpr std::uint32_t SETS_PER_POOL = 256;
constexpr std::uint32_t EXTRA_IMAGES = 8;
constexpr std::uint32_t BINDINGS = 12;

inline std::string result_words(VkResult result) {
  switch (result) {
    case VK_SUCCESS:
      return "success";
    case VK_TIMEOUT:
      return "timed out";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "out of host memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "out of device memory";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "initialisation failed";
    case VK_ERROR_DEVICE_LOST:
      return "the device was lost";
    case VK_ERROR_LAYER_NOT_PRESENT:
      return "a layer is missing";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "an extension is missing";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "a feature is missing";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "no compatible Vulkan driver";
    case VK_ERROR_TOO_MANY_OBJECTS:
      return "too many objects";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
      return "format not supported";
    case VK_ERROR_OUT_OF_POOL_MEMORY:
      return "out of pool memory";
    case VK_ERROR_INVALID_SHADER_NV:
      return "invalid shader";
    case VK_ERROR_VALIDATION_FAILED_EXT:
      return "validation failed";
    default:
      return "Vulkan error " + std::to_string(static_cast<int>(result));
  }
}

inline VkFormat vk_format(Format format) {
  switch (format) {
    case Format::Rgba8Unorm:
      return VK_FORMAT_R8G8B8A8_UNORM;
    case Format::Bgra8Unorm:
      return VK_FORMAT_B8G8R8A8_UNORM;
    case Format::Rgba16Float:
      return VK_FORMAT_R16G16B16A16_SFLOAT;
    case Format::R16Float:
      return VK_FORMAT_R16_SFLOAT;
  }
  return VK_FORMAT_R8G8B8A8_UNORM;
}

constexpr std::size_t FORMATS = 4;

// A create-info record of its type, everything else zero.
template <class T>
T made(VkStructureType type, void* next = nullptr) {
  T out{};
  out.sType = type;
  out.pNext = next;
  return out;
}

// The instance, shared by its adapters and every device made from them.
struct InstanceCore {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  std::function<void(std::string_view)> said;
  bool validation = false;

  ~InstanceCore() {
    if (messenger) {
      auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
      if (destroy) destroy(instance, messenger, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  void say(const std::string& words) const {
    if (!scopes::take(words) && said) said(words);
  }
};

inline VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                 VkDebugUtilsMessageTypeFlagsEXT,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  const auto* core = static_cast<const InstanceCore*>(user);
  core->say(data && data->pMessage ? data->pMessage : "the validation layer reported a fault");
  return VK_FALSE;
}

struct Submission;
struct DeviceCore;

// A texture with its memory, its default view and, when it is rendered to,
// its framebuffer.
struct VkTexture final : Texture {
  std::shared_ptr<DeviceCore> core;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkTexture(std::shared_ptr<DeviceCore> core, std::string label, std::uint32_t width, std::uint32_t height,
            Format format, std::uint32_t usage)
      : Texture(std::move(label), width, height, format, usage), core(std::move(core)) {}
  ~VkTexture() override;
};

struct VkBufferObj final : Buffer {
  std::shared_ptr<DeviceCore> core;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint8_t* host = nullptr;  // mapped for the buffer's life when host-visible
  bool coherent = true;
  // Guarded by the core's queue lock.
  bool is_mapped = false;
  bool map_pending = false;
  std::uint64_t map_offset = 0;
  std::uint64_t map_size = 0;
  VkBufferObj(std::shared_ptr<DeviceCore> core, std::string label, std::uint64_t size, std::uint32_t usage)
      : Buffer(std::move(label), size, usage), core(std::move(core)) {}
  ~VkBufferObj() override;
};

struct VkSamplerObj final : Sampler {
  std::shared_ptr<DeviceCore> core;
  VkSampler sampler = VK_NULL_HANDLE;
  VkSamplerObj(std::shared_ptr<DeviceCore> core, std::string label)
      : Sampler(std::move(label)), core(std::move(core)) {}
  ~VkSamplerObj() override;
};

struct VkLayoutObj final : BindGroupLayout {
  std::shared_ptr<DeviceCore> core;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  VkLayoutObj(std::shared_ptr<DeviceCore> core, std::string label)
      : BindGroupLayout(std::move(label)), core(std::move(core)) {}
  ~VkLayoutObj() override;
};

struct VkPipelineLayoutObj final : PipelineLayout {
  std::shared_ptr<DeviceCore> core;
  VkPipelineLayout layout_handle = VK_NULL_HANDLE;
  VkPipelineLayoutObj(std::shared_ptr<DeviceCore> core, std::string label,
                      std::shared_ptr<BindGroupLayout> layout)
      : PipelineLayout(std::move(label), std::move(layout)), core(std::move(core)) {}
  ~VkPipelineLayoutObj() override;
};

struct VkModuleObj final : ShaderModule {
  std::shared_ptr<DeviceCore> core;
  VkShaderModule module = VK_NULL_HANDLE;
  VkModuleObj(std::shared_ptr<DeviceCore> core, std::string label, std::vector<std::uint32_t> words)
      : ShaderModule(std::move(label), std::move(words)), core(std::move(core)) {}
  ~VkModuleObj() override;
};

struct VkPipelineObj final : RenderPipeline {
  std::shared_ptr<DeviceCore> core;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineObj(std::shared_ptr<DeviceCore> core, PipelineDesc desc)
      : RenderPipeline(std::move(desc)), core(std::move(core)) {}
  ~VkPipelineObj() override;
};

struct VkBindGroupObj final : BindGroup {
  std::shared_ptr<DeviceCore> core;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkBindGroupObj(std::shared_ptr<DeviceCore> core, BindGroupDesc desc)
      : BindGroup(std::move(desc)), core(std::move(core)) {}
  ~VkBindGroupObj() override;
};

struct VkQueryObj final : QuerySet {
  std::shared_ptr<DeviceCore> core;
  VkQueryPool pool = VK_NULL_HANDLE;
  VkQueryObj(std::shared_ptr<DeviceCore> core, std::string label, std::uint32_t count)
      : QuerySet(std::move(label), count), core(std::move(core)) {}
  ~VkQueryObj() override;
};

// What an encoder records and the device's own writes, turned into Vulkan
// commands at submit, under the queue's lock.
struct PassOp {
  PassDesc pass;
};
struct CopyToBufferOp {
  std::shared_ptr<Texture> texture;
  std::uint32_t width, height;
  std::shared_ptr<Buffer> buffer;
  std::uint64_t offset;
  std::uint32_t pitch;
};
struct ResolveOp {
  std::shared_ptr<QuerySet> queries;
  std::uint32_t first, count;
  std::shared_ptr<Buffer> buffer;
  std::uint64_t offset;
};
struct CopyBufferOp {
  std::shared_ptr<Buffer> from;
  std::uint64_t from_offset;
  std::shared_ptr<Buffer> to;
  std::uint64_t to_offset;
  std::uint64_t size;
};
// A new texture: into the general layout, cleared to zero.
struct InitTextureOp {
  std::shared_ptr<Texture> texture;
};
// A new buffer out of the host's reach: zero throughout.
struct InitBufferOp {
  std::shared_ptr<Buffer> buffer;
};
// A new query set: every query reset.
struct InitQueriesOp {
  std::shared_ptr<QuerySet> queries;
};
// A small buffer write carried in the command buffer itself.
struct UpdateBufferOp {
  std::shared_ptr<Buffer> buffer;
  std::uint64_t offset;
  std::vector<std::uint8_t> bytes;
};
// A texture written from a host-visible staging buffer.
struct UploadOp {
  std::shared_ptr<Texture> texture;
  std::shared_ptr<Buffer> staging;
  std::uint32_t pitch;
};
using Op = std::variant<PassOp, CopyToBufferOp, ResolveOp, CopyBufferOp, InitTextureOp, InitBufferOp,
                        InitQueriesOp, UpdateBufferOp, UploadOp>;

struct VkCommands final : CommandList {
  std::vector<Op> ops;
};

struct PendingMap {
  std::shared_ptr<VkBufferObj> buffer;
  std::uint64_t offset, size;
  MapDone done;
  std::uint64_t after;  // answered once this submission is done
};

// One submission in flight: its command buffer and everything it uses,
// kept alive until the GPU has finished with it.
struct Submission {
  std::uint64_t number;
  VkCommandBuffer commands;
  std::vector<Op> ops;
};

struct DeviceCore {
  std::shared_ptr<InstanceCore> instance;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t family = 0;
  VkPhysicalDeviceMemoryProperties memory{};
  bool timestamps = false;
  double period = 1;
  std::uint32_t stamp_bits = 64;
  std::uint32_t max_side = 0;  // of a 2-D texture
  // The timeline the queue signals: submission n sets it to n.
  VkSemaphore timeline = VK_NULL_HANDLE;
  std::array<VkRenderPass, FORMATS> passes{};

  // The queue, the command pool, what is pending and in flight, and the
  // mapping state of buffers.
  std::mutex queue_lock;
  VkCommandPool command_pool = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> spare;
  std::vector<Op> pending;
  std::deque<Submission> flight;
  std::vector<PendingMap> maps;
  // Staging buffers of texture writes the GPU is done with, kept for the
  // next writes: a picture a turn would otherwise map and clear a new one.
  std::vector<std::shared_ptr<VkBufferObj>> staging;
  static constexpr std::size_t STAGING_KEPT = 4;
  std::uint64_t submitted = 0;
  std::optional<std::string> lost;

  // Descriptor pools, whose sets are made and freed from any thread.
  std::mutex pool_lock;
  std::vector<std::pair<VkDescriptorPool, std::uint32_t>> pools;  // pool, sets in use

  ~DeviceCore() {
    if (!device) return;
    vkDeviceWaitIdle(device);
    for (auto [pool, used] : pools) vkDestroyDescriptorPool(device, pool, nullptr);
    for (auto pass : passes)
      if (pass) vkDestroyRenderPass(device, pass, nullptr);
    if (command_pool) vkDestroyCommandPool(device, command_pool, nullptr);
    if (timeline) vkDestroySemaphore(device, timeline, nullptr);
    vkDestroyDevice(device, nullptr);
  }

  void say(const std::string& words) const { instance->say(words); }

  std::optional<std::uint32_t> memory_type(std::uint32_t allowed, VkMemoryPropertyFlags needed,
                                           VkMemoryPropertyFlags wanted) const {
    std::optional<std::uint32_t> fallback;
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
      if (!(allowed & (1U << i))) continue;
      auto flags = memory.memoryTypes[i].propertyFlags;
      if ((flags & needed) != needed) continue;
      if ((flags & wanted) == wanted) return i;
      if (!fallback) fallback = i;
    }
    return fallback;
  }

  VkRenderPass pass_for(Format format) const { return passes[static_cast<std::size_t>(format)]; }

  // Everything retired, with the maps it answers; called under `queue_lock`.
  // What is handed back is released and answered by the caller after the
  // lock is let go, since releasing an object may take the pool lock and an
  // answer may call the device again.
  struct Retired {
    std::vector<Submission> done;
    std::vector<std::pair<MapDone, bool>> answers;
  };
  void retire(Retired& out) {
    std::uint64_t reached = submitted;
    if (!lost) {
      std::uint64_t value = 0;
      VkResult result = vkGetSemaphoreCounterValue(device, timeline, &value);
      if (result == VK_ERROR_DEVICE_LOST)
        lose(result_words(result));
      else
        reached = value;
    }
    while (!flight.empty() && (lost || flight.front().number <= reached)) {
      if (!lost)
        for (const Op& op : flight.front().ops)
          if (const auto* upload = std::get_if<UploadOp>(&op)) keep_staging(upload->staging);
      spare.push_back(flight.front().commands);
      out.done.push_back(std::move(flight.front()));
      flight.pop_front();
    }
    for (auto it = maps.begin(); it != maps.end();) {
      if (!lost && it->after > reached) {
        ++it;
        continue;
      }
      bool ok = !lost;
      it->buffer->map_pending = false;
      if (ok) {
        it->buffer->is_mapped = true;
        it->buffer->map_offset = it->offset;
        it->buffer->map_size = it->size;
        if (!it->buffer->coherent) {
          VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, it->buffer->memory, 0,
                                    VK_WHOLE_SIZE};
          vkInvalidateMappedMemoryRanges(device, 1, &range);
        }
      }
      out.answers.emplace_back(std::move(it->done), ok);
      it = maps.erase(it);
    }
  }

  // A staging buffer back among the kept ones; when they are full, the
  // smallest goes, unless this one is smaller still.
  void keep_staging(const std::shared_ptr<Buffer>& buffer) {
    auto b = std::static_pointer_cast<VkBufferObj>(buffer);
    if (!b || !b->host) return;
    if (staging.size() < STAGING_KEPT) {
      staging.push_back(std::move(b));
      return;
    }
    auto smallest = std::min_element(staging.begin(), staging.end(),
                                     [](const auto& x, const auto& y) { return x->size < y->size; });
    if ((*smallest)->size < b->size) *smallest = std::move(b);
  }

  // The smallest kept staging buffer of at least `size` bytes, taken out of
  // the kept ones; none when none is that large.
  std::shared_ptr<VkBufferObj> take_staging(std::uint64_t size) {
    auto best = staging.end();
    for (auto it = staging.begin(); it != staging.end(); ++it)
      if ((*it)->size >= size && (best == staging.end() || (*it)->size < (*best)->size)) best = it;
    if (best == staging.end()) return nullptr;
    auto b = std::move(*best);
    staging.erase(best);
    return b;
  }

  void lose(std::string why) {
    if (lost) return;
    lost = "the GPU device was lost: " + why;
    say(*lost);
  }
};

inline void finish(DeviceCore::Retired& retired) {
  retired.done.clear();
  for (auto& [done, ok] : retired.answers) done(ok);
}

inline VkTexture::~VkTexture() {
  auto d = core->device;
  if (framebuffer) vkDestroyFramebuffer(d, framebuffer, nullptr);
  if (view) vkDestroyImageView(d, view, nullptr);
  if (image) vkDestroyImage(d, image, nullptr);
  if (memory) vkFreeMemory(d, memory, nullptr);
}
inline VkBufferObj::~VkBufferObj() {
  if (buffer) vkDestroyBuffer(core->device, buffer, nullptr);
  if (memory) vkFreeMemory(core->device, memory, nullptr);
}
inline VkSamplerObj::~VkSamplerObj() {
  if (sampler) vkDestroySampler(core->device, sampler, nullptr);
}
inline VkLayoutObj::~VkLayoutObj() {
  if (layout) vkDestroyDescriptorSetLayout(core->device, layout, nullptr);
}
inline VkPipelineLayoutObj::~VkPipelineLayoutObj() {
  if (layout_handle) vkDestroyPipelineLayout(core->device, layout_handle, nullptr);
}
inline VkModuleObj::~VkModuleObj() {
  if (module) vkDestroyShaderModule(core->device, module, nullptr);
}
inline VkPipelineObj::~VkPipelineObj() {
  if (pipeline) vkDestroyPipeline(core->device, pipeline, nullptr);
}
inline VkBindGroupObj::~VkBindGroupObj() {
  if (!set) return;
  std::lock_guard held(core->pool_lock);
  vkFreeDescriptorSets(core->device, pool, 1, &set);
  for (auto& [p, used] : core->pools)
    if (p == pool) --used;
}
inline VkQueryObj::~VkQueryObj() {
  if (pool) vkDestroyQueryPool(core->device, pool, nullptr);
}

inline VkTexture* vk(const std::shared_ptr<Texture>& t) {
  return static_cast<VkTexture*>(t.get());
}
inline VkBufferObj* vk(const std::shared_ptr<Buffer>& b) {
  return static_cast<VkBufferObj*>(b.get());
}

// Every command waits for all earlier writes: pictures rendered, copied or
// written are complete before anything reads them, in this submission or a
// later one.
inline void full_barrier(VkCommandBuffer cmd) {
  VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_MEMORY_WRITE_BIT,
                          VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                       &barrier, 0, nullptr, 0, nullptr);
}

inline VkImageSubresourceRange whole_colour() {
  return {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
}

}  // namespace ovanti_platform::gpu::vulkan
