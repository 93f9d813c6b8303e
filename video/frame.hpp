// An engine picture as a frame carries it: the picture stays on the GPU in
// a `GpuFrame`, which the frame pools hold as a `GpuImage`, so that other
// mixes use the texture itself, previews draw it and outputs read it back.
//
// `GpuFrame` and its `GpuImage` operations (`VTABLE`, `image`,
// `engine_picture`). `own_on_cpu` lets the CPU device run the own pipelines;
// `open_vulkan` opens the engine's device on the machine, with the validation
// layer only when asked (tests: the program asks for it only as a test
// process). The program opens it at start for a setup with video (a video mix,
// look or output), and always for `app`, whose window watches video mixes only
// through the device it shares (the "video GPU" step after the vibe: the
// adapter in the banner, or "no GPU adapter: …" and the hub runs on without
// video) and hands it to the store's video-mix service, which renders every
// engine on it. Its tests run on both devices (`tests/device_fixture.hpp`: one
// fixture, the CPU reference and lavapipe; on Vulkan a test is skipped with
// the reason where no driver loads, and fails on any message the validation
// layer says). The engine's inputs: `setup` (`engine::Setup` and its records:
// sources, mixes with slots, size rules, looks with their parameter drives
// (`Drive`, the API's `ParamSource` of `zelmor-api-drives`, so a look's drive
// reaches the engine as it is and the status gives it back unchanged), the
// audio a mix hears); the live cells (`video-live/`; a look binds each
// parameter its program declares to its setting's place when the program or
// the setup changes, so the render turn never looks a setting up by name).
#pragma once

#include <atomic>

#include "video-in/gpu_image.hpp"
#include "video/gpu.hpp"

namespace zelmor_video::frame {

using zelmor_video_in::gpu_image::GpuImage;
using zelmor_video_in::gpu_image::Native;

struct GpuFrame {
  // The device outlives every frame made on it.
  gpu::Gpu gpu;
  // Kind 1 with the texture's own handle, or kind 5 when the device gives none.
  Native native;
  gpu::Target target;

  static GpuFrame make(gpu::Gpu gpu, gpu::Target target);
};

// retain, release, native, thumbnail (the frame's own `Gpu::read`).
extern const zelmor_video_in::gpu_image::Ops VTABLE;

// The frame as an image holding one reference; the last release drops the
// frame, its target and its `Gpu`.
GpuImage image(GpuFrame frame);

// The engine picture an image holds; null for an image of another kind.
const GpuFrame* engine_picture(const GpuImage& image);

}  // namespace zelmor_video::frame
