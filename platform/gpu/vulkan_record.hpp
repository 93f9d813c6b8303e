// Writing an encoder's commands into a Vulkan command buffer at submit:
// passes, copies, resolves, first writes and uploads, each behind a full
// barrier. For the Vulkan device's files alone.
#pragma once

#include "platform/gpu/vulkan_objects.hpp"

namespace ovanti_platform::gpu::vulkan {

// Turns an encoder's recorded operations into Vulkan commands. VkEncoder appends each call as an
// op to a list that finish() hands over; Recorder then takes the ops one by one, the op's type
// choosing the call operator, and writes into one command buffer. An op whose objects were not
// made, or that fails its checks, is skipped before anything of it is recorded, so the rest still
// goes in. Images are used in the general layout throughout, so a texture's InitTextureOp has to
// come before any other op that touches it.
class Recorder {
 public:
  Recorder(DeviceCore& core, VkCommandBuffer cmd) : core_(core), cmd_(cmd) {}

  void operator()(const PassOp& op) {
    const auto& p = op.pass;
    auto* target = p.target ? static_cast<VkTexture*>(p.target->texture.get()) : nullptr;
    auto* pipeline = static_cast<VkPipelineObj*>(p.pipeline.get());
    auto* binds = static_cast<VkBindGroupObj*>(p.binds.get());
    // The objects can exist while their Vulkan handles are null, so both are tested. This stands
    // ahead of every command: a skipped pass leaves no barrier and no render pass left open.
    if (!target || !target->image || !pipeline || !pipeline->pipeline || !binds || !binds->set) {
      core_.say("a pass was skipped: its target, pipeline or bind group was not made");
      return;
    }
    // The pipeline and the framebuffer must agree on a compatible render pass, which is looked up
    // by format here, so differing formats cannot be drawn together.
    if (!(target->usage & RENDER_ATTACHMENT) || pipeline->desc.format != target->format) {
      core_.say("a pass was skipped: its target is not rendered to in the pipeline's format");
      return;
    }
    // The framebuffer is made on the first pass into a target and kept on the texture for later
    // passes. It takes its render pass from the same pass_for(format) as the begin below, which
    // keeps the two compatible.
    if (!target->framebuffer) {
      auto info = made<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
      info.renderPass = core_.pass_for(target->format);
      info.attachmentCount = 1;
      info.pAttachments = &target->view;
      info.width = target->width;
      info.height = target->height;
      info.layers = 1;
      if (VkResult r = vkCreateFramebuffer(core_.device, &info, nullptr, &target->framebuffer); r) {
        core_.say("a pass was skipped: its framebuffer: " + result_words(r));
        // A failed create leaves the handle without a usable value. Null makes the next pass try
        // again instead of drawing into it.
        target->framebuffer = VK_NULL_HANDLE;
        return;
      }
    }
    // Timing is optional: with no pool, or a slot out of range, the pass still draws but writes no
    // stamps. With a count of 8, slots 0 to 7 pass.
    VkQueryPool queries = VK_NULL_HANDLE;
    if (p.stamps && p.stamps->queries) {
      auto* q = static_cast<VkQueryObj*>(p.stamps->queries.get());
      if (q->pool && p.stamps->begin < q->count && p.stamps->end < q->count) queries = q->pool;
    }
    full_barrier(cmd_);
    if (queries) {
      // A query must be reset before it is written again, and Vulkan allows the reset only outside
      // a render pass, so this stays ahead of the begin.
      vkCmdResetQueryPool(cmd_, queries, p.stamps->begin, 1);
      vkCmdResetQueryPool(cmd_, queries, p.stamps->end, 1);
      vkCmdWriteTimestamp(cmd_, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, queries, p.stamps->begin);
    }
    VkClearValue clear{};
    // Opaque black; it takes effect only where the render pass's load operation is a clear.
    clear.color.float32[3] = 1.0F;
    auto begin = made<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    begin.renderPass = core_.pass_for(target->format);
    begin.framebuffer = target->framebuffer;
    begin.renderArea = {{0, 0}, {target->width, target->height}};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vkCmdBeginRenderPass(cmd_, &begin, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->pipeline);
    auto* layout = static_cast<VkPipelineLayoutObj*>(pipeline->desc.layout.get());
    vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, layout->layout_handle, 0, 1, &binds->set,
                            0, nullptr);
    // A flipped viewport keeps clip space y pointing up, as the engine's
    // vertex shader writes it: uv (0, 0) lands on the top left.
    VkViewport viewport{0,
                        static_cast<float>(target->height),
                        static_cast<float>(target->width),
                        -static_cast<float>(target->height),
                        0,
                        1};
    // With a height of 1080 the viewport starts at y 1080 and runs by -1080: clip y 1 lands on row
    // 0 and clip y -1 on the bottom edge.
    vkCmdSetViewport(cmd_, 0, 1, &viewport);
    VkRect2D scissor{{0, 0}, {target->width, target->height}};
    vkCmdSetScissor(cmd_, 0, 1, &scissor);
    // Three vertices and no vertex buffer bound: the vertex shader has to work out its positions
    // from the vertex index.
    vkCmdDraw(cmd_, 3, 1, 0, 0);
    vkCmdEndRenderPass(cmd_);
    // Bottom of pipe makes the stamp wait until the earlier commands have finished, so the pair of
    // stamps spans the whole pass.
    if (queries) vkCmdWriteTimestamp(cmd_, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, queries, p.stamps->end);
  }

  void operator()(const CopyToBufferOp& op) {
    auto* t = vk(op.texture);
    auto* b = vk(op.buffer);
    std::uint32_t texel = texel_bytes(op.texture->format);
    // The last row needs only its texels, not a full pitch: 100 by 3 texels of 4 bytes at pitch
    // 512 and offset 0 need 512 * 2 + 400 = 1424 bytes. The test for height 0 must come before the
    // size sum, where height - 1 would wrap round.
    if (!t->image || !b->buffer || op.pitch % COPY_PITCH_ALIGN != 0 || op.pitch % texel != 0 ||
        op.width == 0 || op.height == 0 || op.width > t->width || op.height > t->height ||
        std::uint64_t{op.width} * texel > op.pitch ||
        op.offset + std::uint64_t{op.pitch} * (op.height - 1) + std::uint64_t{op.width} * texel > b->size) {
      core_.say("a texture copy was skipped: it does not fit its texture or buffer");
      return;
    }
    full_barrier(cmd_);
    VkBufferImageCopy region{};
    region.bufferOffset = op.offset;
    // Vulkan counts the row length in texels, not bytes: pitch 512 with 4-byte texels gives 128.
    // That is why the pitch must divide evenly above.
    region.bufferRowLength = op.pitch / texel;
    region.bufferImageHeight = op.height;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {op.width, op.height, 1};
    vkCmdCopyImageToBuffer(cmd_, t->image, VK_IMAGE_LAYOUT_GENERAL, b->buffer, 1, &region);
  }

  void operator()(const ResolveOp& op) {
    auto* q = static_cast<VkQueryObj*>(op.queries.get());
    auto* b = vk(op.buffer);
    // Each result is a 64-bit value, so the offset must be a multiple of 8 and each query takes 8
    // bytes: two results at offset 16 need a buffer of at least 32 bytes.
    if (!q->pool || !b->buffer || op.count == 0 || op.first + op.count > q->count || op.offset % 8 != 0 ||
        op.offset + 8ULL * op.count > b->size) {
      core_.say("a timestamp resolve was skipped: it does not fit its queries or buffer");
      return;
    }
    full_barrier(cmd_);
    // Without waiting: a query never written leaves its bytes as they were.
    vkCmdCopyQueryPoolResults(cmd_, q->pool, op.first, op.count, b->buffer, op.offset, 8,
                              VK_QUERY_RESULT_64_BIT);
  }

  void operator()(const CopyBufferOp& op) {
    auto* a = vk(op.from);
    auto* b = vk(op.to);
    // Vulkan does not allow a copy region of size zero, so an empty copy is skipped here too.
    if (!a->buffer || !b->buffer || op.size == 0 || op.from_offset + op.size > a->size ||
        op.to_offset + op.size > b->size) {
      core_.say("a buffer copy was skipped: it does not fit its buffers");
      return;
    }
    full_barrier(cmd_);
    VkBufferCopy region{op.from_offset, op.to_offset, op.size};
    vkCmdCopyBuffer(cmd_, a->buffer, b->buffer, 1, &region);
  }

  void operator()(const InitTextureOp& op) {
    auto* t = vk(op.texture);
    if (!t->image) return;
    auto barrier = made<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = 0;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // Coming from the undefined layout discards what the image held, so this op belongs before the
    // first real write; later it would lose the contents. The clear below then gives each texel a
    // known value.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = t->image;
    barrier.subresourceRange = whole_colour();
    vkCmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    VkClearColorValue zero{};
    auto range = whole_colour();
    vkCmdClearColorImage(cmd_, t->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
  }

  void operator()(const InitBufferOp& op) {
    // No barrier goes in front, so this op counts on no earlier command still using the buffer.
    if (auto* b = vk(op.buffer); b->buffer) vkCmdFillBuffer(cmd_, b->buffer, 0, VK_WHOLE_SIZE, 0);
  }

  void operator()(const InitQueriesOp& op) {
    auto* q = static_cast<VkQueryObj*>(op.queries.get());
    // A new pool's queries must be reset before use. Resetting all of them also gives a resolve of
    // a never written slot a defined state to find.
    if (q->pool) vkCmdResetQueryPool(cmd_, q->pool, 0, q->count);
  }

  void operator()(const UpdateBufferOp& op) {
    auto* b = vk(op.buffer);
    if (!b->buffer) return;
    full_barrier(cmd_);
    // The bytes are copied into the command buffer during this call. Vulkan wants the offset and
    // size in multiples of 4 and at most 65536 bytes per call, which the caller must keep to.
    vkCmdUpdateBuffer(cmd_, b->buffer, op.offset, op.bytes.size(), op.bytes.data());
  }

  void operator()(const UploadOp& op) {
    auto* t = vk(op.texture);
    auto* s = vk(op.staging);
    if (!t->image || !s->buffer) return;
    full_barrier(cmd_);
    // The buffer offset stays 0 and the whole texture is written, so the staging buffer must hold
    // every row at the given pitch. The copy runs when the command buffer executes, so the staging
    // buffer has to live until then.
    VkBufferImageCopy region{};
    region.bufferRowLength = op.pitch / texel_bytes(op.texture->format);
    region.bufferImageHeight = op.texture->height;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {op.texture->width, op.texture->height, 1};
    vkCmdCopyBufferToImage(cmd_, s->buffer, t->image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  }

 private:
  // Held by reference: the core must outlive the recorder.
  DeviceCore& core_;
  // Must be in the recording state and outside a render pass whenever an op arrives; each op
  // leaves it so.
  VkCommandBuffer cmd_;
};

// Collects ops in call order without checking them or calling Vulkan; an op that does not fit is
// found only when Recorder writes it.
class VkEncoder final : public Encoder {
 public:
  void pass(const PassDesc& pass) override { commands_->ops.emplace_back(PassOp{pass}); }
  void copy_to_buffer(const std::shared_ptr<Texture>& texture, std::uint32_t width, std::uint32_t height,
                      const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                      std::uint32_t pitch) override {
    commands_->ops.emplace_back(CopyToBufferOp{texture, width, height, buffer, offset, pitch});
  }
  void resolve(const std::shared_ptr<QuerySet>& queries, std::uint32_t first, std::uint32_t count,
               const std::shared_ptr<Buffer>& buffer, std::uint64_t offset) override {
    commands_->ops.emplace_back(ResolveOp{queries, first, count, buffer, offset});
  }
  void copy_buffer(const std::shared_ptr<Buffer>& from, std::uint64_t from_offset,
                   const std::shared_ptr<Buffer>& to, std::uint64_t to_offset, std::uint64_t size) override {
    commands_->ops.emplace_back(CopyBufferOp{from, from_offset, to, to_offset, size});
  }
  // Gives the list away and leaves the encoder with none, so no other call may follow.
  std::unique_ptr<CommandList> finish() override { return std::move(commands_); }

 private:
  std::unique_ptr<VkCommands> commands_ = std::make_unique<VkCommands>();
};

}  // namespace ovanti_platform::gpu::vulkan
