/*
 * Implements the GPU device interface on Vulkan 1.2: an instance finds an adapter, the adapter
 * opens a device, and the device makes the objects and runs the work. An object that could not be
 * made is still returned, with a null handle inside, and the reason goes to core_->say. Writes and
 * first clears wait as ops in core_->pending; submit puts them ahead of the caller's list in one
 * command buffer that signals a timeline semaphore with the submission's number. The queue lock
 * guards this state, while poll waits on the timeline, retires finished work and lets callbacks
 * run outside the lock.
 */
#include "platform/gpu/vulkan.hpp"

#include "platform/gpu/vulkan_library.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/gpu/scopes.hpp"
#include "platform/gpu/vulkan_objects.hpp"
#include "platform/gpu/vulkan_record.hpp"

namespace ovanti_platform::gpu {
namespace vulkan {
namespace {

// A thin front over one shared DeviceCore, which holds the handles, the queue state and the locks.
// Objects made here get the core as well, so they may outlive this wrapper and still find a live
// VkDevice.
class VkDevice_ final : public Device {
 public:
  explicit VkDevice_(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) {}

  ~VkDevice_() override {
    // What is in flight holds the objects it uses, and they hold the core:
    // let them go once the GPU is done.
    vkDeviceWaitIdle(core_->device);
    // The core holds ops, the ops hold objects and the objects hold the core. Emptying flight,
    // pending and staging breaks that ring; a list left full would keep the core alive for good.
    // Everything is moved out under the lock and let go after it.
    DeviceCore::Retired retired;
    {
      std::lock_guard held(core_->queue_lock);
      core_->retire(retired);
      for (auto& s : core_->flight) retired.done.push_back(std::move(s));
      core_->flight.clear();
      // Maps still waiting are answered false, so their callers hear back instead of waiting for a
      // device that is gone.
      for (auto& m : core_->maps) retired.answers.emplace_back(std::move(m.done), false);
      core_->maps.clear();
      pending_release_ = std::move(core_->pending);
      core_->pending.clear();
      staging_release_ = std::move(core_->staging);
      core_->staging.clear();
    }
    // The lock is free from here on, because callbacks and the release of last references run
    // other code that may want it.
    finish(retired);
    pending_release_.clear();
    staging_release_.clear();
  }

  bool timestamps() const override { return core_->timestamps; }
  double timestamp_period() const override { return core_->period; }

  std::shared_ptr<Texture> texture(std::string label, std::uint32_t width, std::uint32_t height,
                                   Format format, std::uint32_t usage) override {
    // Vulkan takes no zero extent, so a 0×0 texture becomes 1×1. The clamped size is also the one
    // stored in the object, which write_texture later measures against.
    width = std::max(width, 1U);
    height = std::max(height, 1U);
    // The label is moved into the object here, which is why the messages below read t->label.
    auto t = std::make_shared<VkTexture>(core_, std::move(label), width, height, format, usage);
    // Checked before any Vulkan call: with a limit of 16384, a width of 16385 returns an object
    // whose image is still null, and nothing is queued for it.
    if (width > core_->max_side || height > core_->max_side) {
      core_->say("texture " + t->label + ": " + std::to_string(width) + "×" + std::to_string(height) +
                 " is larger than the device's " + std::to_string(core_->max_side) + " a side");
      return t;
    }
    auto info = made<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = vk_format(format);
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Every texture is cleared at birth and may be copied and sampled.
    info.usage =
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (usage & RENDER_ATTACHMENT) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    auto d = core_->device;
    if (VkResult r = vkCreateImage(d, &info, nullptr, &t->image); r) {
      t->image = VK_NULL_HANDLE;
      core_->say("texture " + t->label + ": " + result_words(r));
      return t;
    }
    VkMemoryRequirements needs;
    vkGetImageMemoryRequirements(d, t->image, &needs);
    // The image dictates which memory types will do; among those, device-local memory is asked
    // for.
    auto type = core_->memory_type(needs.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, needs.size, type.value_or(0)};
    // From here r carries the first failure and later steps run only while it is success. Without
    // a fitting type the allocation is skipped, so the 0 from value_or is not used.
    VkResult r = type ? vkAllocateMemory(d, &alloc, nullptr, &t->memory) : VK_ERROR_OUT_OF_DEVICE_MEMORY;
    if (r == VK_SUCCESS) r = vkBindImageMemory(d, t->image, t->memory, 0);
    if (r == VK_SUCCESS) {
      auto view = made<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
      view.image = t->image;
      view.viewType = VK_IMAGE_VIEW_TYPE_2D;
      view.format = info.format;
      view.subresourceRange = whole_colour();
      r = vkCreateImageView(d, &view, nullptr, &t->view);
    }
    if (r != VK_SUCCESS) {
      core_->say("texture " + t->label + ": " + result_words(r));
      // Undone in reverse: the view before its image, the image before the memory bound to it. The
      // handles are then nulled so that the returned object holds none that were destroyed.
      if (t->view) vkDestroyImageView(d, t->view, nullptr);
      vkDestroyImage(d, t->image, nullptr);
      if (t->memory) vkFreeMemory(d, t->memory, nullptr);
      t->view = VK_NULL_HANDLE, t->image = VK_NULL_HANDLE, t->memory = VK_NULL_HANDLE;
      return t;
    }
    // Nothing reaches the GPU yet. The op waits for the next submit, where it runs ahead of that
    // submission's list, and it holds the texture alive until then even if the caller drops it.
    queue_op(InitTextureOp{t});
    return t;
  }

  // Filters linearly and clamps to the edge, so a sample outside 0 to 1 takes the border texels
  // rather than wrapping round. Textures here have a single mip level, so the mipmap mode makes no
  // visible difference.
  std::shared_ptr<Sampler> sampler(std::string label) override {
    auto s = std::make_shared<VkSamplerObj>(core_, std::move(label));
    auto info = made<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.maxAnisotropy = 1;
    info.minLod = 0;
    info.maxLod = 32;
    if (VkResult r = vkCreateSampler(core_->device, &info, nullptr, &s->sampler); r) {
      s->sampler = VK_NULL_HANDLE;
      core_->say("sampler: " + result_words(r));
    }
    return s;
  }

  std::shared_ptr<Buffer> buffer(std::string label, std::uint64_t size, std::uint32_t usage) override {
    auto b = std::make_shared<VkBufferObj>(core_, std::move(label), size, usage);
    auto info = made<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    // Vulkan refuses a buffer of size 0, so at least 4 bytes are made. The object is still built
    // with the size asked for.
    info.size = std::max<std::uint64_t>(size, 4);
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (usage & UNIFORM) info.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    auto d = core_->device;
    if (VkResult r = vkCreateBuffer(d, &info, nullptr, &b->buffer); r) {
      b->buffer = VK_NULL_HANDLE;
      core_->say("buffer " + b->label + ": " + result_words(r));
      return b;
    }
    VkMemoryRequirements needs;
    vkGetBufferMemoryRequirements(d, b->buffer, &needs);
    // MAP_READ decides where the buffer lives: in host-visible memory that stays mapped, or in
    // memory asked to be device-local, which the CPU reaches only through queued ops.
    bool host = (usage & MAP_READ) != 0;
    auto type =
        host ? core_->memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                  VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
             : core_->memory_type(needs.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, needs.size, type.value_or(0)};
    VkResult r = type ? vkAllocateMemory(d, &alloc, nullptr, &b->memory) : VK_ERROR_OUT_OF_DEVICE_MEMORY;
    if (r == VK_SUCCESS) r = vkBindBufferMemory(d, b->buffer, b->memory, 0);
    if (r == VK_SUCCESS && host) {
      // Coherence is read back from the chosen type, since it is not certain to be there;
      // write_texture flushes by hand when it is missing.
      b->coherent =
          (core_->memory.memoryTypes[*type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
      void* at = nullptr;
      // Mapped once, at creation. map_read and unmap only change flags on the object, and this
      // pointer stays the same between them.
      r = vkMapMemory(d, b->memory, 0, VK_WHOLE_SIZE, 0, &at);
      b->host = static_cast<std::uint8_t*>(at);
    }
    if (r != VK_SUCCESS) {
      core_->say("buffer " + b->label + ": " + result_words(r));
      vkDestroyBuffer(d, b->buffer, nullptr);
      if (b->memory) vkFreeMemory(d, b->memory, nullptr);
      b->buffer = VK_NULL_HANDLE, b->memory = VK_NULL_HANDLE, b->host = nullptr;
      return b;
    }
    // New buffers read as zero, as new textures do.
    if (b->host)
      std::memset(b->host, 0, size);
    else
      queue_op(InitBufferOp{b});
    return b;
  }

  std::shared_ptr<BindGroupLayout> bind_group_layout(std::string label) override {
    auto l = std::make_shared<VkLayoutObj>(core_, std::move(label));
    std::array<VkDescriptorSetLayoutBinding, BINDINGS> bindings{};
    // The fixed table of bindings: 0 and 3 are uniform buffers, 2 is the sampler, and 1 and those
    // from 4 up are sampled images. bind_group writes its descriptors by the same table, so the
    // two must change together. Only the fragment stage sees them.
    for (std::uint32_t i = 0; i < BINDINGS; ++i) {
      bindings[i].binding = i;
      bindings[i].descriptorCount = 1;
      bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
      bindings[i].descriptorType = i == 0 || i == 3 ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
                                   : i == 2         ? VK_DESCRIPTOR_TYPE_SAMPLER
                                                    : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    }
    auto info = made<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.bindingCount = BINDINGS;
    info.pBindings = bindings.data();
    if (VkResult r = vkCreateDescriptorSetLayout(core_->device, &info, nullptr, &l->layout); r) {
      l->layout = VK_NULL_HANDLE;
      core_->say("bind group layout: " + result_words(r));
    }
    return l;
  }

  std::shared_ptr<PipelineLayout> pipeline_layout(std::string label,
                                                  std::shared_ptr<BindGroupLayout> layout) override {
    // Read before the next line moves layout into the new object and leaves this pointer empty.
    auto set_layout = static_cast<VkLayoutObj*>(layout.get())->layout;
    auto p = std::make_shared<VkPipelineLayoutObj>(core_, std::move(label), std::move(layout));
    auto info = made<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    info.setLayoutCount = 1;
    info.pSetLayouts = &set_layout;
    if (VkResult r = vkCreatePipelineLayout(core_->device, &info, nullptr, &p->layout_handle); r) {
      p->layout_handle = VK_NULL_HANDLE;
      core_->say("pipeline layout: " + result_words(r));
    }
    return p;
  }

  std::shared_ptr<ShaderModule> shader_module(std::string label,
                                              std::span<const std::uint32_t> spirv) override {
    // The module keeps its own copy of the words, because render_pipeline may check the fragment
    // module against the layout long after the caller's span is gone.
    auto m = std::make_shared<VkModuleObj>(core_, std::move(label),
                                           std::vector<std::uint32_t>(spirv.begin(), spirv.end()));
    if (m->words.empty()) {
      core_->say("shader module " + m->label + ": the module is empty");
      return m;
    }
    auto info = made<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Vulkan wants the size in bytes, and a SPIR-V word has 4.
    info.codeSize = m->words.size() * 4;
    info.pCode = m->words.data();
    if (VkResult r = vkCreateShaderModule(core_->device, &info, nullptr, &m->module); r) {
      m->module = VK_NULL_HANDLE;
      core_->say("shader module " + m->label + ": " + result_words(r));
    }
    return m;
  }

  std::shared_ptr<RenderPipeline> render_pipeline(PipelineDesc desc) override {
    auto p = std::make_shared<VkPipelineObj>(core_, std::move(desc));
    // desc has been moved from, so everything below reads the copy in the object. That copy also
    // keeps the string behind d.entry.c_str() alive during the create call.
    const auto& d = p->desc;
    auto* vertex = static_cast<VkModuleObj*>(d.vertex.get());
    auto* fragment = static_cast<VkModuleObj*>(d.fragment.get());
    auto* layout = static_cast<VkPipelineLayoutObj*>(d.layout.get());
    // Modules and layouts that failed arrive as objects with null handles, so both the pointer and
    // the handle inside are checked before the driver sees them.
    if (!vertex || !vertex->module || !fragment || !fragment->module || !layout || !layout->layout_handle) {
      core_->say(p->label + ": its shader modules or layout were not made");
      return p;
    }
    // Without the validation layer nothing else stands between a module
    // that reaches outside the layout and the driver.
    if (!core_->instance->validation)
      if (auto misfit = layout_misfit(fragment->words); !misfit.empty()) {
        core_->say(misfit);
        return p;
      }
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                 nullptr,
                 0,
                 VK_SHADER_STAGE_VERTEX_BIT,
                 vertex->module,
                 "main",
                 nullptr};
    // The vertex entry is fixed as main, while the fragment entry comes from the description, so
    // one fragment module can serve several pipelines.
    stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
                 nullptr,
                 0,
                 VK_SHADER_STAGE_FRAGMENT_BIT,
                 fragment->module,
                 d.entry.c_str(),
                 nullptr};
    // Left empty: no vertex buffers are bound, so the vertex shader has to make its positions
    // itself, for example from the vertex index.
    auto input =
        made<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly = made<VkPipelineInputAssemblyStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto viewport =
        made<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    // The counts must be given even though the viewport and scissor themselves are dynamic and set
    // while recording.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster = made<VkPipelineRasterizationStateCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1;
    auto multisample =
        made<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Zeroed, so blending is off and the fragment's colour replaces what was there in all four
    // channels.
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    auto blend =
        made<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamic =
        made<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    auto info = made<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = layout->layout_handle;
    // The pipeline is tied to the render pass of its target format. It can draw only in passes
    // compatible with that one, so the format has to match the texture rendered to.
    info.renderPass = core_->pass_for(d.format);
    if (VkResult r =
            vkCreateGraphicsPipelines(core_->device, VK_NULL_HANDLE, 1, &info, nullptr, &p->pipeline);
        r) {
      p->pipeline = VK_NULL_HANDLE;
      core_->say(p->label + ": " + result_words(r));
    }
    return p;
  }

  std::shared_ptr<BindGroup> bind_group(BindGroupDesc desc) override {
    auto g = std::make_shared<VkBindGroupObj>(core_, std::move(desc));
    const auto& d = g->desc;
    auto* layout = static_cast<VkLayoutObj*>(d.layout.get());
    // Missing entries and entries whose handle was not made both come out as a null handle, so one
    // test below covers the two cases.
    auto buffer_of = [](const std::shared_ptr<Buffer>& b) { return b ? vk(b)->buffer : VK_NULL_HANDLE; };
    auto view_of = [](const std::shared_ptr<View>& v) {
      return v ? static_cast<VkTexture*>(v->texture.get())->view : VK_NULL_HANDLE;
    };
    // Slot 0 is the main image and the extras follow from slot 1, in the order of d.extras.
    std::array<VkImageView, 1 + EXTRA_IMAGES> views{view_of(d.image)};
    for (std::uint32_t i = 0; i < EXTRA_IMAGES; ++i) views[1 + i] = view_of(d.extras[i]);
    VkBuffer globals = buffer_of(d.globals), params = buffer_of(d.params);
    VkSampler sampler = d.sampler ? static_cast<VkSamplerObj*>(d.sampler.get())->sampler : VK_NULL_HANDLE;
    // A set is filled completely or not at all: a single missing entry leaves g->set unallocated,
    // and the reason is said.
    bool whole = layout && layout->layout && globals && params && sampler &&
                 std::all_of(views.begin(), views.end(), [](VkImageView v) { return v != VK_NULL_HANDLE; });
    if (!whole) {
      core_->say("bind group: an entry was not made");
      return g;
    }
    {
      // Held just for the pool lists. The new set belongs to this group alone, so its descriptors
      // can be written after the lock is released.
      std::lock_guard held(core_->pool_lock);
      if (!allocate(*g, layout->layout)) return g;
    }
    std::array<VkDescriptorImageInfo, 1 + EXTRA_IMAGES> images{};
    // The views are named in the general layout because textures stay in it for life; another
    // layout here would disagree with the image's real one.
    for (std::size_t i = 0; i < images.size(); ++i)
      images[i] = {VK_NULL_HANDLE, views[i], VK_IMAGE_LAYOUT_GENERAL};
    VkDescriptorImageInfo sampler_info{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    VkDescriptorBufferInfo buffers[2] = {{globals, 0, VK_WHOLE_SIZE}, {params, 0, VK_WHOLE_SIZE}};
    std::array<VkWriteDescriptorSet, BINDINGS> writes{};
    for (std::uint32_t i = 0; i < BINDINGS; ++i) {
      auto& w = writes[i];
      w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      w.dstSet = g->set;
      w.dstBinding = i;
      w.descriptorCount = 1;
      if (i == 0 || i == 3) {
        w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w.pBufferInfo = &buffers[i == 0 ? 0 : 1];
      } else if (i == 2) {
        w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
        w.pImageInfo = &sampler_info;
      } else {
        w.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        // Binding 1 takes images[0]. Later images skip the three bindings that are not images, so
        // binding 4 takes images[1], the first extra, and binding 5 takes images[2].
        w.pImageInfo = &images[i == 1 ? 0 : i - 3];
      }
    }
    vkUpdateDescriptorSets(core_->device, BINDINGS, writes.data(), 0, nullptr);
    return g;
  }

  std::shared_ptr<QuerySet> query_set(std::string label, std::uint32_t count) override {
    auto q = std::make_shared<VkQueryObj>(core_, std::move(label), count);
    // A count of 0 is refused as well, since Vulkan allows no empty query pool. The object comes
    // back with a null pool.
    if (!core_->timestamps || count == 0) {
      core_->say("query set " + q->label + ": the device writes no timestamps");
      return q;
    }
    auto info = made<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = count;
    if (VkResult r = vkCreateQueryPool(core_->device, &info, nullptr, &q->pool); r) {
      q->pool = VK_NULL_HANDLE;
      core_->say("query set " + q->label + ": " + result_words(r));
      return q;
    }
    // Fresh queries hold nothing defined, so their first op is queued ahead of the list that will
    // use them, as for textures.
    queue_op(InitQueriesOp{q});
    return q;
  }

  // The encoder needs neither the label nor the device: it gathers ops, and Vulkan commands are
  // recorded from them only in submit.
  std::unique_ptr<Encoder> encoder(std::string) override { return std::make_unique<VkEncoder>(); }

  void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                    std::span<const std::uint8_t> bytes) override {
    // A write past the end, or an empty one, does nothing and says nothing. One that starts inside
    // and runs over is cut: 32 bytes at offset 8 of a 16-byte buffer become 8.
    if (!buffer || offset >= buffer->size || bytes.empty()) return;
    auto n = std::min<std::uint64_t>(bytes.size(), buffer->size - offset);
    // Carried in the command buffer: writes land in queue order, after the
    // work submitted before them, so a pass in flight never sees a later
    // write. Offsets and sizes are whole words there.
    if (offset % 4 != 0 || n % 4 != 0) {
      core_->say("buffer " + buffer->label + ": a write must start and end on whole 4-byte words");
      return;
    }
    // vkCmdUpdateBuffer takes at most 65536 bytes at a time, so a write of 100000 goes as 65536
    // and then 34464. As 65536 is a multiple of 4, the later pieces stay aligned. Each op owns a
    // copy of its bytes.
    for (std::uint64_t at = 0; at < n; at += 65536) {
      auto part = bytes.subspan(at, std::min<std::uint64_t>(65536, n - at));
      queue_op(UpdateBufferOp{buffer, offset + at, {part.begin(), part.end()}});
    }
  }

  void write_texture(const std::shared_ptr<Texture>& texture, std::span<const std::uint8_t> bytes,
                     std::uint32_t pitch) override {
    if (!texture) return;
    std::uint32_t texel = texel_bytes(texture->format);
    std::uint64_t row = std::uint64_t{texture->width} * texel;
    // The last row needs only its texels, not a full pitch. For 2×2 at 4 bytes a texel and a pitch
    // of 8, that is 8 * 1 + 8 = 16 bytes. The sums are in 64 bits so that large textures do not
    // wrap.
    if (pitch < row || pitch % texel != 0 ||
        bytes.size() < std::uint64_t{pitch} * (texture->height - 1) + row) {
      core_->say("texture " + texture->label + ": the bytes do not cover it");
      return;
    }
    std::shared_ptr<Buffer> staging;
    {
      std::lock_guard held(core_->queue_lock);
      // A kept staging buffer is tried first, under the lock because submit and poll change the
      // same lists from other threads.
      staging = core_->take_staging(bytes.size());
    }
    // Made with MAP_READ because that flag is what gives a buffer a CPU pointer, although here the
    // CPU writes through it. The queue lock is already released, since buffer may queue an op and
    // take it again.
    if (!staging) staging = buffer("zelmor-video staging", bytes.size(), MAP_READ);
    auto* s = vk(staging);
    if (!s->host) return;
    std::memcpy(s->host, bytes.data(), bytes.size());
    // Without coherence the GPU may miss what the CPU just wrote until the range is flushed, so
    // this has to come after the memcpy and before the submit.
    if (!s->coherent) {
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr, s->memory, 0, VK_WHOLE_SIZE};
      vkFlushMappedMemoryRanges(core_->device, 1, &range);
    }
    // The bytes are already copied, so the caller may free its own at once. The op holds the
    // staging buffer as well, which keeps it until the upload is done.
    queue_op(UploadOp{texture, staging, pitch});
  }

  std::uint64_t submit(std::unique_ptr<CommandList> commands) override {
    // Collects what must be let go or answered, so that it can happen after the lock is released.
    DeviceCore::Retired retired;
    std::uint64_t number = 0;
    {
      std::lock_guard held(core_->queue_lock);
      core_->retire(retired);
      // Numbers rise under the same lock that covers vkQueueSubmit, so submissions reach the queue
      // in the order of their numbers, as a timeline's rising values require.
      number = ++core_->submitted;
      // Waiting ops go first and the caller's follow: with a clear and an upload pending and a
      // pass in the list, the GPU sees clear, upload, pass. That is how a write made before submit
      // is visible to its commands.
      std::vector<Op> ops = std::move(core_->pending);
      core_->pending.clear();
      // A null list, or one of another type, adds nothing, and the pending ops are still
      // submitted.
      if (auto* list = dynamic_cast<VkCommands*>(commands.get()))
        for (auto& op : list->ops) ops.push_back(std::move(op));
      // A lost device still hands out a number, but the ops go straight to release and nothing is
      // sent.
      if (core_->lost) {
        retired.done.push_back({number, VK_NULL_HANDLE, std::move(ops)});
      } else {
        run(number, std::move(ops), retired);
      }
    }
    finish(retired);
    return number;
  }

  void map_read(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::uint64_t size,
                MapDone done) override {
    auto b = std::static_pointer_cast<VkBufferObj>(buffer);
    bool refused = false;
    {
      std::lock_guard held(core_->queue_lock);
      // Refused when the device is lost, the buffer has no CPU pointer, the range runs past its
      // end, or it is already mapped or waiting to be. One buffer thus has at most one map at a
      // time.
      refused = core_->lost || !b || !b->host || b->is_mapped || b->map_pending || offset + size > b->size;
      if (!refused) {
        b->map_pending = true;
        // Tied to the newest submission so far, so the answer waits for copies already submitted
        // into the buffer but not for later ones.
        core_->maps.push_back({b, offset, size, std::move(done), core_->submitted});
      }
    }
    // Called after the lock is released, so the callback may use the device. A refusal is answered
    // before map_read returns, an accepted map from a later poll or submit.
    if (refused) done(false);
  }

  std::span<const std::uint8_t> mapped(const std::shared_ptr<Buffer>& buffer) override {
    auto* b = vk(buffer);
    std::lock_guard held(core_->queue_lock);
    // An empty span until the map has been answered true, and again after unmap.
    if (!b->is_mapped || !b->host) return {};
    return {b->host + b->map_offset, b->map_size};
  }

  void unmap(const std::shared_ptr<Buffer>& buffer) override {
    std::lock_guard held(core_->queue_lock);
    // The memory itself stays mapped; clearing the flag lets the next map_read in.
    vk(buffer)->is_mapped = false;
  }

  bool poll(std::optional<std::uint64_t> submission, std::chrono::nanoseconds limit) override {
    std::uint64_t want = 0;
    {
      std::lock_guard held(core_->queue_lock);
      // With no number given, waits for the newest submission. A want of 0 means there is nothing
      // to wait for: the timeline starts at 0, and a lost device may never signal again.
      want = submission.value_or(core_->submitted);
      if (core_->lost) want = 0;
    }
    bool done = true;
    if (want > 0) {
      auto info = made<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
      info.semaphoreCount = 1;
      info.pSemaphores = &core_->timeline;
      info.pValues = &want;
      // The time limit is unsigned in Vulkan, so a negative one is raised to 0 and becomes a plain
      // check instead of a near endless wait.
      auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(limit.count(), 0));
      // Waits without the lock, so other threads can go on submitting meanwhile.
      VkResult r = vkWaitSemaphores(core_->device, &info, ns);
      if (r == VK_ERROR_DEVICE_LOST) {
        std::lock_guard held(core_->queue_lock);
        core_->lose(result_words(r));
      }
      // Running out of time is not a failure of the device: done is false, but whatever did finish
      // is still retired below.
      done = r == VK_SUCCESS;
    }
    DeviceCore::Retired retired;
    bool lost = false;
    {
      std::lock_guard held(core_->queue_lock);
      core_->retire(retired);
      lost = core_->lost.has_value();
    }
    finish(retired);
    // A loss counts as false even when the wait was skipped, so true means the work asked for is
    // really finished.
    return done && !lost;
  }

  const void* native(const Texture& texture) const override {
    // Gives the VkImage handle itself, which is null for a texture that could not be made.
    return reinterpret_cast<const void*>(static_cast<const VkTexture&>(texture).image);
  }

  std::optional<std::string> lost() const override {
    std::lock_guard held(core_->queue_lock);
    return core_->lost;
  }

  void push_error_scope() override { scopes::push(); }
  std::optional<std::string> pop_error_scope() override { return scopes::pop(); }

 private:
  // Takes the queue lock, so it must not be called with that lock held.
  void queue_op(Op op) {
    std::lock_guard held(core_->queue_lock);
    core_->pending.push_back(std::move(op));
  }

  // Under the pool lock.
  bool allocate(VkBindGroupObj& g, VkDescriptorSetLayout layout) {
    auto d = core_->device;
    // Tries the pools with room left. An allocation may fail even so, for instance from
    // fragmentation; the next pool is then tried, and in the end a new one is made.
    for (auto& [pool, used] : core_->pools) {
      if (used >= SETS_PER_POOL) continue;
      VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1,
                                       &layout};
      if (vkAllocateDescriptorSets(d, &info, &g.set) == VK_SUCCESS) {
        g.pool = pool;
        ++used;
        return true;
      }
    }
    // Room for SETS_PER_POOL whole sets, each with two uniform buffers, one sampler and the main
    // image plus its extras. These figures follow the table in bind_group_layout and must grow
    // with it.
    VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2 * SETS_PER_POOL},
                                    {VK_DESCRIPTOR_TYPE_SAMPLER, SETS_PER_POOL},
                                    {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, (1 + EXTRA_IMAGES) * SETS_PER_POOL}};
    auto info = made<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    // Without this flag Vulkan lets sets go only by resetting the whole pool, not one at a time.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = SETS_PER_POOL;
    info.poolSizeCount = 3;
    info.pPoolSizes = sizes;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (VkResult r = vkCreateDescriptorPool(d, &info, nullptr, &pool); r) {
      core_->say("bind group: " + result_words(r));
      g.set = VK_NULL_HANDLE;
      return false;
    }
    core_->pools.emplace_back(pool, 0);
    VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1,
                                      &layout};
    if (VkResult r = vkAllocateDescriptorSets(d, &alloc, &g.set); r) {
      core_->say("bind group: " + result_words(r));
      g.set = VK_NULL_HANDLE;
      return false;
    }
    // The group remembers its pool, since a set can be freed only to the pool it came from.
    g.pool = pool;
    ++core_->pools.back().second;
    return true;
  }

  // Under the queue lock: records the ops into one command buffer and
  // submits it, signalling the timeline with `number`.
  void run(std::uint64_t number, std::vector<Op> ops, DeviceCore::Retired& retired) {
    auto& c = *core_;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    // Finished command buffers are recorded again instead of allocating new ones. Resetting one
    // alone is allowed because open_device makes the pool with the reset flag.
    if (!c.spare.empty()) {
      cmd = c.spare.back();
      c.spare.pop_back();
      vkResetCommandBuffer(cmd, 0);
    } else {
      VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr,
                                       c.command_pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
      if (VkResult r = vkAllocateCommandBuffers(c.device, &info, &cmd); r) {
        // The ops are handed to retired rather than dropped here, so that the objects they hold
        // are released after the lock.
        c.lose("no command buffer: " + result_words(r));
        retired.done.push_back({number, VK_NULL_HANDLE, std::move(ops)});
        return;
      }
    }
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, nullptr,
                                   VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, nullptr};
    vkBeginCommandBuffer(cmd, &begin);
    Recorder recorder(c, cmd);
    // Order in the vector is order on the GPU, so the pending ops that submit put in front are
    // recorded first.
    for (const auto& op : ops) std::visit(recorder, op);
    // What the GPU wrote is visible to the host once the timeline says so.
    VkMemoryBarrier to_host{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_MEMORY_WRITE_BIT,
                            VK_ACCESS_HOST_READ_BIT};
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host,
                         0, nullptr, 0, nullptr);
    vkEndCommandBuffer(cmd);
    // The timeline reaches this number once the whole command buffer is done, which is what poll
    // waits for. No fence is needed.
    auto timeline = made<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
    timeline.signalSemaphoreValueCount = 1;
    timeline.pSignalSemaphoreValues = &number;
    auto submit = made<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO, &timeline);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &c.timeline;
    if (VkResult r = vkQueueSubmit(c.queue, 1, &submit, VK_NULL_HANDLE); r) {
      c.lose("a submit failed: " + result_words(r));
      // The command buffer never reached the GPU, so it can be kept for reuse at once.
      c.spare.push_back(cmd);
      retired.done.push_back({number, VK_NULL_HANDLE, std::move(ops)});
      return;
    }
    // The ops stay with the submission because they hold the objects the GPU is using; letting go
    // of them before the timeline reaches number would destroy objects in use.
    c.flight.push_back({number, cmd, std::move(ops)});
  }

  std::shared_ptr<DeviceCore> core_;
  // This list and the next serve the destructor alone: they carry references out of the core so
  // that they can be dropped after the queue lock.
  std::vector<Op> pending_release_;
  std::vector<std::shared_ptr<VkBufferObj>> staging_release_;
};

// Picks a queue, checks what the device must offer and fills a core with its queue, memory table,
// timeline, command pool and render passes. The first failure is returned as words, and the
// part-built core goes with it.
std::expected<std::shared_ptr<DeviceCore>, std::string> open_device(std::shared_ptr<InstanceCore> instance,
                                                                    VkPhysicalDevice physical,
                                                                    bool want_timestamps) {
  auto core = std::make_shared<DeviceCore>();
  core->instance = std::move(instance);
  core->physical = physical;
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(physical, &props);
  // Timeline semaphores are core from 1.2 on. A device at 1.1 is turned down with the words
  // "offers Vulkan 1.1, not 1.2" after its name.
  if (props.apiVersion < VK_API_VERSION_1_2)
    return std::unexpected(std::string(props.deviceName) + " offers Vulkan " +
                           std::to_string(VK_API_VERSION_MAJOR(props.apiVersion)) + "." +
                           std::to_string(VK_API_VERSION_MINOR(props.apiVersion)) + ", not 1.2");
  std::uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  std::optional<std::uint32_t> family;
  // The first family with graphics takes all the work, copies included, since a graphics queue can
  // also transfer. One family also means that no ownership has to pass between queues.
  for (std::uint32_t i = 0; i < count; ++i)
    if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      family = i;
      break;
    }
  if (!family) return std::unexpected(std::string(props.deviceName) + " has no graphics queue");
  core->family = *family;
  core->stamp_bits = families[*family].timestampValidBits;
  // A family with 0 valid bits writes no timestamps, so asking for them is not enough.
  core->timestamps = want_timestamps && core->stamp_bits > 0;
  core->period = props.limits.timestampPeriod;
  core->max_side = props.limits.maxImageDimension2D;

  auto have12 = made<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
  auto have = made<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &have12);
  vkGetPhysicalDeviceFeatures2(physical, &have);
  if (!have12.timelineSemaphore)
    return std::unexpected(std::string(props.deviceName) + " has no timeline semaphores");
  // What is asked for is a separate, otherwise empty struct; passing on have12 would switch on
  // every feature the device offers.
  auto want12 = made<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
  want12.timelineSemaphore = VK_TRUE;

  float priority = 1;
  VkDeviceQueueCreateInfo queue{
      VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, *family, 1, &priority};
  auto info = made<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &want12);
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue;
  if (VkResult r = vkCreateDevice(physical, &info, nullptr, &core->device); r) {
    core->device = VK_NULL_HANDLE;
    return std::unexpected(std::string(props.deviceName) + ": " + result_words(r));
  }
  vkGetDeviceQueue(core->device, *family, 0, &core->queue);
  vkGetPhysicalDeviceMemoryProperties(physical, &core->memory);

  // A timeline starting at 0, below the number of the first submission, so nothing counts as done
  // before it has run.
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, nullptr,
                                 VK_SEMAPHORE_TYPE_TIMELINE, 0};
  auto semaphore = made<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
  if (VkResult r = vkCreateSemaphore(core->device, &semaphore, nullptr, &core->timeline); r)
    return std::unexpected("timeline: " + result_words(r));
  VkCommandPoolCreateInfo pool{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                               VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, *family};
  if (VkResult r = vkCreateCommandPool(core->device, &pool, nullptr, &core->command_pool); r)
    return std::unexpected("command pool: " + result_words(r));

  // One render pass for each format, stored at the format's own value, so formats must be numbered
  // from 0 without gaps.
  for (std::size_t f = 0; f < FORMATS; ++f) {
    VkAttachmentDescription attachment{};
    attachment.format = vk_format(static_cast<Format>(f));
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    // The target is cleared as a pass begins, so nothing drawn earlier shows through, and stored
    // at the end so that it can be sampled or copied.
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Textures live in the general layout, so that any thread's work may
    // render to, sample and copy any of them without tracking layouts.
    attachment.initialLayout = VK_IMAGE_LAYOUT_GENERAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour;
    auto rp = made<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    rp.attachmentCount = 1;
    rp.pAttachments = &attachment;
    rp.subpassCount = 1;
    rp.pSubpasses = &subpass;
    if (VkResult r = vkCreateRenderPass(core->device, &rp, nullptr, &core->passes[f]); r) {
      core->passes[f] = VK_NULL_HANDLE;
      return std::unexpected("render pass: " + result_words(r));
    }
  }
  return core;
}

// One physical device, and a share in the instance that its handle belongs to.
class VkAdapter final : public Adapter {
 public:
  VkAdapter(std::shared_ptr<InstanceCore> instance, VkPhysicalDevice physical)
      : instance_(std::move(instance)), physical_(physical) {}

  AdapterInfo info() const override {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(physical_, &props);
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &count, families.data());
    bool stamps = false;
    // Looks at the first graphics family, the one open_device picks, so the answer agrees with
    // what a device opened here can do.
    for (const auto& f : families)
      if (f.queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        stamps = f.timestampValidBits > 0;
        break;
      }
    return {props.deviceName, "Vulkan", stamps};
  }

  std::expected<std::shared_ptr<Device>, std::string> device(std::string, bool timestamps) override {
    // The label is not used. Any failure comes back as words before a device object exists.
    auto core = open_device(instance_, physical_, timestamps);
    if (!core) return std::unexpected(core.error());
    counted();
    return std::make_shared<VkDevice_>(std::move(*core));
  }

 private:
  std::shared_ptr<InstanceCore> instance_;
  VkPhysicalDevice physical_;
};

// Anything but success counts as not installed, so a missing layer means running without
// validation rather than failing to start.
bool layer_installed(const char* name) {
  if (!library().open()) return false;
  std::uint32_t count = 0;
  if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkLayerProperties> layers(count);
  if (vkEnumerateInstanceLayerProperties(&count, layers.data()) != VK_SUCCESS) return false;
  return std::any_of(layers.begin(), layers.end(),
                     [&](const VkLayerProperties& l) { return std::strcmp(l.layerName, name) == 0; });
}

// Keeps either a working core or the reason there is none. The constructor does not report failure
// itself; adapter hands the reason out on the first call.
class VkInstance_ final : public Instance {
 public:
  explicit VkInstance_(VulkanOptions options) {
    // The loader opens with the first instance: a hub without video, and
    // every other command, never loads it.
    if (const auto& opened = library().open(); !opened) {
      reason_ = opened.error();
      return;
    }
    auto core = std::make_shared<InstanceCore>();
    core->said = std::move(options.said);
    // Asked for and also installed: naming a layer that is missing would make vkCreateInstance
    // fail. render_pipeline reads this flag to decide whether it must check modules itself.
    core->validation = options.validation && layer_installed(VALIDATION_LAYER);
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO,
                          nullptr,
                          "ovanti-zelmor",
                          1,
                          "zelmor-video",
                          1,
                          VK_API_VERSION_1_2};
    auto messenger =
        made<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    messenger.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    // Faults only: the performance advice would have every texture in the
    // layout of its next use, where this device keeps one layout for all.
    messenger.messageType =
        VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    messenger.pfnUserCallback = on_message;
    // A plain pointer into the core, which stays good when core is moved into core_ below, because
    // the move passes on the same object.
    messenger.pUserData = core.get();
    const char* layers[] = {VALIDATION_LAYER};
    const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    auto info = made<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    if (core->validation) {
      // Chained here so that messages are also heard while the instance itself is being made,
      // before a messenger can exist.
      info.pNext = &messenger;
      info.enabledLayerCount = 1;
      info.ppEnabledLayerNames = layers;
      info.enabledExtensionCount = 1;
      info.ppEnabledExtensionNames = extensions;
    }
    if (VkResult r = vkCreateInstance(&info, nullptr, &core->instance); r) {
      core->instance = VK_NULL_HANDLE;
      reason_ = "Vulkan: " + result_words(r);
      return;
    }
    if (core->validation) {
      // An extension's function has to be looked up through the instance. If it is not found, no
      // messenger is made and the instance still works.
      auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(core->instance, "vkCreateDebugUtilsMessengerEXT"));
      if (create) create(core->instance, &messenger, nullptr, &core->messenger);
    }
    core_ = std::move(core);
  }

  std::expected<std::shared_ptr<Adapter>, std::string> adapter() override {
    if (!core_) return std::unexpected(reason_);
    std::uint32_t count = 0;
    VkResult r = vkEnumeratePhysicalDevices(core_->instance, &count, nullptr);
    // VK_INCOMPLETE is let through because it still comes with a usable count; other failures are
    // put into words.
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) return std::unexpected("Vulkan: " + result_words(r));
    if (count == 0) return std::unexpected("Vulkan: no device");
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(core_->instance, &count, devices.data());
    // The first adapter: the engine asks for no preference.
    return std::make_shared<VkAdapter>(core_, devices[0]);
  }

 private:
  std::shared_ptr<InstanceCore> core_;
  std::string reason_;
};

}  // namespace
}  // namespace vulkan

// Returns an instance even where Vulkan cannot be loaded; callers learn of it from adapter, as the
// tests do when they skip.
std::shared_ptr<Instance> vulkan_instance(VulkanOptions options) {
  return std::make_shared<vulkan::VkInstance_>(std::move(options));
}

namespace vulkan_library {
// Names the loader by its Linux soname. The instance constructor checks that the library opened
// before it makes its first Vulkan call.
OVANTI_SYSTEM_LIBRARY(OVANTI_VULKAN_FUNCTIONS, "Vulkan", "libvulkan.so.1")
}  // namespace vulkan_library

}  // namespace ovanti_platform::gpu
