// Vulkan's loader, opened by the first instance rather than at every start:
// the device calls its functions by their own names (see
// ovanti-base/module.hpp), listed here.
#pragma once

#include <vulkan/vulkan.h>

#include "ovanti-base/module.hpp"

// clang-format off
#define OVANTI_VULKAN_FUNCTIONS(F) \
  F(vkAllocateCommandBuffers) \
  F(vkAllocateDescriptorSets) \
  F(vkAllocateMemory) \
  F(vkBeginCommandBuffer) \
  F(vkBindBufferMemory) \
  F(vkBindImageMemory) \
  F(vkCmdBeginRenderPass) \
  F(vkCmdBindDescriptorSets) \
  F(vkCmdBindPipeline) \
  F(vkCmdClearColorImage) \
  F(vkCmdCopyBuffer) \
  F(vkCmdCopyBufferToImage) \
  F(vkCmdCopyImageToBuffer) \
  F(vkCmdCopyQueryPoolResults) \
  F(vkCmdDraw) \
  F(vkCmdEndRenderPass) \
  F(vkCmdFillBuffer) \
  F(vkCmdPipelineBarrier) \
  F(vkCmdResetQueryPool) \
  F(vkCmdSetScissor) \
  F(vkCmdSetViewport) \
  F(vkCmdUpdateBuffer) \
  F(vkCmdWriteTimestamp) \
  F(vkCreateBuffer) \
  F(vkCreateCommandPool) \
  F(vkCreateDescriptorPool) \
  F(vkCreateDescriptorSetLayout) \
  F(vkCreateDevice) \
  F(vkCreateFramebuffer) \
  F(vkCreateGraphicsPipelines) \
  F(vkCreateImage) \
  F(vkCreateImageView) \
  F(vkCreateInstance) \
  F(vkCreatePipelineLayout) \
  F(vkCreateQueryPool) \
  F(vkCreateRenderPass) \
  F(vkCreateSampler) \
  F(vkCreateSemaphore) \
  F(vkCreateShaderModule) \
  F(vkDestroyBuffer) \
  F(vkDestroyCommandPool) \
  F(vkDestroyDescriptorPool) \
  F(vkDestroyDescriptorSetLayout) \
  F(vkDestroyDevice) \
  F(vkDestroyFramebuffer) \
  F(vkDestroyImage) \
  F(vkDestroyImageView) \
  F(vkDestroyInstance) \
  F(vkDestroyPipeline) \
  F(vkDestroyPipelineLayout) \
  F(vkDestroyQueryPool) \
  F(vkDestroyRenderPass) \
  F(vkDestroySampler) \
  F(vkDestroySemaphore) \
  F(vkDestroyShaderModule) \
  F(vkDeviceWaitIdle) \
  F(vkEndCommandBuffer) \
  F(vkEnumerateInstanceLayerProperties) \
  F(vkEnumeratePhysicalDevices) \
  F(vkFlushMappedMemoryRanges) \
  F(vkFreeDescriptorSets) \
  F(vkFreeMemory) \
  F(vkGetBufferMemoryRequirements) \
  F(vkGetDeviceQueue) \
  F(vkGetImageMemoryRequirements) \
  F(vkGetInstanceProcAddr) \
  F(vkGetPhysicalDeviceFeatures2) \
  F(vkGetPhysicalDeviceMemoryProperties) \
  F(vkGetPhysicalDeviceProperties) \
  F(vkGetPhysicalDeviceQueueFamilyProperties) \
  F(vkGetSemaphoreCounterValue) \
  F(vkInvalidateMappedMemoryRanges) \
  F(vkMapMemory) \
  F(vkQueueSubmit) \
  F(vkResetCommandBuffer) \
  F(vkUpdateDescriptorSets) \
  F(vkWaitSemaphores) \

// clang-format on

namespace ovanti_platform::gpu {
namespace vulkan_library {
// Expands the list once, applying the macro to each name. The names land in their own namespace,
// and the using directive below lets code in gpu and gpu::vulkan call them unqualified, found
// ahead of the global names of vulkan.h. A core function the device newly calls therefore needs
// its own entry in the list, or the call falls back to the header's global declaration. Extension
// functions stay out, since the loader need not export them: InstanceCore fetches
// vkDestroyDebugUtilsMessengerEXT through vkGetInstanceProcAddr instead. The last entry also ends
// in a backslash, so the blank line after it closes the macro.
OVANTI_SYSTEM_FUNCTIONS(OVANTI_VULKAN_FUNCTIONS)
}  // namespace vulkan_library
using namespace vulkan_library;
}  // namespace ovanti_platform::gpu
