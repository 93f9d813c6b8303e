/*
 * Finds which pixels differ from the previous frame and cuts ImGui's draw data down to them.
 * Comparing folds each visible triangle into a hash for every tile it may touch, and joins the
 * tiles whose hash changed into rectangles. Cutting sorts the same triangles into those rectangles
 * and writes commands clipped to them. Both steps share one triangle walk, so they agree on the
 * tiles a triangle reaches. The order is compare, then cut if the frame is not whole, then draw,
 * then give the borrowed vertex buffers back.
 */
#include "ovanti-zelmor/gui/desktop/shell/damage.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ovanti-zelmor/gui/widgets/kit/textures.hpp"

namespace zelmor::gui::shell {

namespace {

// Tiles start from this value, so a tile nothing touches hashes the same in each frame and stays
// unchanged.
constexpr std::uint64_t kSeed = 0x243F6A8885A308D3ULL;
// More of the framebuffer than this changed: drawing it whole is cheaper
// than cutting the lists.
constexpr double kMostOf = 0.6;
constexpr std::size_t kMostParts = 96;

// The result depends on the order of the values, so two overlapping triangles that swap places
// change the tile's hash even though neither moved.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return h * 0xBF58476D1CE4E5B9ULL;
}

// The two floats of the position and of the texture coordinate are taken as raw bits, so any
// change in them counts, however small.
std::uint64_t vertex(const ImDrawVert& v) {
  std::uint64_t place = 0;
  std::uint64_t uv = 0;
  std::memcpy(&place, &v.pos, sizeof place);
  std::memcpy(&uv, &v.uv, sizeof uv);
  return mix(mix(place, uv), v.col);
}

// A rectangle of pixels, [x0, x1) × [y0, y1).
struct Box {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  // Boxes that do not overlap give an inverted result, which empty() recognises, so no special
  // case is needed.
  Box operator&(const Box& o) const {
    return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
  }
};

// Points to pixels, rounded outwards; what lies off the framebuffer (or
// isn't a number) clamps to its edge.
int below(float v, float limit) { return v >= 0 ? static_cast<int>(std::floor(std::min(v, limit))) : 0; }
// As in below, the limit is applied before the cast, because converting a float too large for an
// int is undefined.
int above(float v, float limit) { return v >= 0 ? static_cast<int>(std::ceil(std::min(v, limit))) : 0; }

// Points become pixels by subtracting the frame's origin and multiplying by its scale. At origin 0
// and scale 2, a span from 10.3 to 12.3 is 20.6 to 24.6, widened to pixels 20 to 25.
struct Frame {
  ImVec2 at;
  ImVec2 scale;
  float width = 0;
  float height = 0;

  Box clip(const ImVec4& r) const {
    return {below((r.x - at.x) * scale.x, width), below((r.y - at.y) * scale.y, height),
            above((r.z - at.x) * scale.x, width), above((r.w - at.y) * scale.y, height)};
  }
  // A triangle's pixels: its bounds, a pixel wider each side for the
  // rasteriser's rounding.
  Box triangle(const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c) const {
    const float x0 = std::min({a.pos.x, b.pos.x, c.pos.x}), x1 = std::max({a.pos.x, b.pos.x, c.pos.x});
    const float y0 = std::min({a.pos.y, b.pos.y, c.pos.y}), y1 = std::max({a.pos.y, b.pos.y, c.pos.y});
    // Bounds that come out as NaN fail this test and give an empty box, so the triangle is passed
    // over.
    if (!(x0 <= x1 && y0 <= y1)) return {};
    return {below((x0 - at.x) * scale.x - 1, width), below((y0 - at.y) * scale.y - 1, height),
            above((x1 - at.x) * scale.x + 1, width), above((y1 - at.y) * scale.y + 1, height)};
  }
};

// Calls `each(box, a)` for every triangle of `list` that shows, `a` its
// first index, with the frame's pixels it may touch; `command(cmd, hash)`
// before a command's triangles. False when the list holds a callback.
template <typename Command, typename Each>
bool triangles(const Frame& f, const ImDrawList& list, Command&& command, Each&& each) {
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    // What a callback draws cannot be foreseen from the list. Triangles before it may already have
    // been reported by then.
    if (cmd.UserCallback != nullptr) return false;
    const Box clip = f.clip(cmd.ClipRect);
    // A command clipped away entirely is not announced either, so the cut leaves it out.
    if (clip.empty()) continue;
    const auto texture = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
    // The generation is hashed beside the texture's id, so a new generation marks the tiles as
    // changed even when the id and the vertices stay the same.
    std::uint64_t h = mix(mix(kSeed, texture), kit::textures::generation(texture));
    // With the clip box in the hash, a triangle that stays in place but is clipped differently
    // still counts as a change.
    h = mix(mix(h, (static_cast<std::uint64_t>(clip.x0) << 32) | static_cast<std::uint32_t>(clip.y0)),
            (static_cast<std::uint64_t>(clip.x1) << 32) | static_cast<std::uint32_t>(clip.y1));
    command(cmd, h);
    const ImDrawVert* v = list.VtxBuffer.Data + cmd.VtxOffset;
    const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
      // The indices count from the command's vertex offset, which v already includes.
      const Box box = f.triangle(v[idx[i]], v[idx[i + 1]], v[idx[i + 2]]) & clip;
      if (!box.empty()) each(box, v, idx + i, h);
    }
  }
  return true;
}

}  // namespace

// What is kept between frames: the last hashes with the size and scale they belong to, and work
// buffers reused to avoid allocating for each frame.
struct Damage::State {
  // Whether last may be compared with the next frame.
  bool known = false;
  bool whole = true;
  int width = 0;
  int height = 0;
  ImVec2 scale;
  int columns = 0;
  int rows = 0;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint64_t> last;
  std::vector<Part> parts;
  // Each tile's part, -1 for a tile that stays.
  std::vector<int> tile_part;
  // The runs open by first column, from the row above and on this row.
  std::vector<int> open;
  std::vector<int> next;

  std::vector<std::unique_ptr<ImDrawList>> lists;
  std::vector<ImDrawList*> pointers;
  ImDrawData cut;
  // For each part, the indices gathered from the current command; flush empties them.
  std::vector<std::vector<ImDrawIdx>> buckets;
  // For each part, the number of the last triangle added, so that one spanning several tiles of a
  // part goes in once.
  std::vector<std::uint64_t> stamps;
  std::vector<int> touched;
  // Each part's clip rectangle, in points.
  std::vector<ImVec4> clips;

  Frame frame(const ImDrawData& data) const {
    return {data.DisplayPos, data.FramebufferScale, static_cast<float>(width), static_cast<float>(height)};
  }

  // Leaves tile_part as it was, so the tile map does not match the single part set here.
  void all() {
    whole = true;
    parts.assign(1, Part{0, 0, width, height});
  }

  // The tiles that differ as rectangles: runs along each row of tiles,
  // a run joined to the one above it when it spans the same columns.
  void merge() {
    parts.clear();
    tile_part.assign(hashes.size(), -1);
    open.assign(static_cast<std::size_t>(columns), -1);
    next.resize(static_cast<std::size_t>(columns));
    std::size_t changed = 0;
    for (int r = 0; r < rows; ++r) {
      std::fill(next.begin(), next.end(), -1);
      for (int c = 0; c < columns;) {
        const auto t = static_cast<std::size_t>(r * columns + c);
        if (hashes[t] == last[t]) {
          ++c;
          continue;
        }
        int end = c;
        while (end < columns && hashes[static_cast<std::size_t>(r * columns + end)] !=
                                    last[static_cast<std::size_t>(r * columns + end)])
          ++end;
        const int x0 = c * kTile, x1 = std::min(width, end * kTile);
        int p = open[static_cast<std::size_t>(c)];
        // An equal first column and width mean equal columns. If columns 2 to 4 changed in rows 0
        // and 1, they make one part two tiles high; if row 1 changed in columns 2 to 5, it starts
        // a new part.
        if (p >= 0 && parts[static_cast<std::size_t>(p)].width == x1 - x0) {
          // The bottom is capped at the frame's height, since the last row of tiles may be cut
          // short.
          parts[static_cast<std::size_t>(p)].height = std::min(height, (r + 1) * kTile) - parts[static_cast<std::size_t>(p)].y;
        } else {
          p = static_cast<int>(parts.size());
          parts.push_back({x0, r * kTile, x1 - x0, std::min(height, (r + 1) * kTile) - r * kTile});
        }
        next[static_cast<std::size_t>(c)] = p;
        for (int k = c; k < end; ++k) tile_part[static_cast<std::size_t>(r * columns + k)] = p;
        changed += static_cast<std::size_t>(end - c);
        c = end;
      }
      // Only runs seen on this row stay open, so a part cannot grow across a row where its columns
      // did not change.
      std::swap(open, next);
    }
    // Of 100 tiles, 61 changed ones make the frame whole; so do too many parts, however small.
    if (static_cast<double>(changed) > kMostOf * static_cast<double>(hashes.size()) || parts.size() > kMostParts)
      all();
  }
};

Damage::Damage() : state_(std::make_unique<State>()) {}
Damage::~Damage() = default;

// The next comparison then reports the whole frame, for use when the framebuffer no longer holds
// what was last drawn.
void Damage::invalidate() { state_->known = false; }

bool Damage::whole() const { return state_->whole; }

// The span points into the state and holds until the next comparison. It is empty when nothing
// changed, while whole() is then false.
std::span<const Part> Damage::compare(const ImDrawData& data, int width, int height) {
  State& s = *state_;
  // Worked out before the stored size and scale are overwritten just below.
  const bool same = s.known && width == s.width && height == s.height && data.FramebufferScale.x == s.scale.x &&
                    data.FramebufferScale.y == s.scale.y;
  s.width = std::max(width, 0);
  s.height = std::max(height, 0);
  s.scale = data.FramebufferScale;
  // Rounded up, so a partial tile at the right or bottom edge is covered too.
  s.columns = (s.width + kTile - 1) / kTile;
  s.rows = (s.height + kTile - 1) / kTile;
  s.hashes.assign(static_cast<std::size_t>(s.columns) * static_cast<std::size_t>(s.rows), kSeed);
  const Frame f = s.frame(data);
  bool readable = true;
  for (int l = 0; l < data.CmdListsCount && readable; ++l)
    readable = triangles(
        f, *data.CmdLists[l], [](const ImDrawCmd&, std::uint64_t) {},
        [&](const Box& box, const ImDrawVert* v, const ImDrawIdx* idx, std::uint64_t h) {
          const std::uint64_t t = mix(mix(mix(h, vertex(v[idx[0]])), vertex(v[idx[1]])), vertex(v[idx[2]]));
          // The box excludes its right and bottom edge, so the last pixel is one less; without
          // that, a box ending on a tile border would mark the next tile as well. The walk passes
          // on no empty boxes.
          for (int r = box.y0 / kTile; r <= (box.y1 - 1) / kTile; ++r)
            for (int c = box.x0 / kTile; c <= (box.x1 - 1) / kTile; ++c) {
              auto& tile = s.hashes[static_cast<std::size_t>(r * s.columns + c)];
              tile = mix(tile, t);
            }
        });
  // The parts are cut in points: exact only for a whole power-of-two scale
  // (1 or 2 pixels a point) over a frame at a whole point.
  const auto exact = [](float v) { return v == 1 || v == 2 || v == 4; };
  const bool cuttable = readable && exact(data.FramebufferScale.x) && exact(data.FramebufferScale.y) &&
                        data.DisplayPos.x == std::floor(data.DisplayPos.x) &&
                        data.DisplayPos.y == std::floor(data.DisplayPos.y);
  s.whole = false;
  if (!same || !cuttable) {
    s.all();
  } else {
    s.merge();
  }
  // Swapped only after the merge has compared the two; the old hashes are overwritten at the next
  // call.
  std::swap(s.hashes, s.last);
  // The walk may have stopped halfway through a frame it could not read, so such hashes are not
  // compared with later ones.
  s.known = cuttable;
  if (s.width == 0 || s.height == 0) s.parts.clear();
  return s.parts;
}

// Call it after compare() on the same data, and only when whole() is false, as it relies on the
// tile map the merge left. It takes the vertex buffers out of the data's lists until give_back(),
// and the result points into this object.
ImDrawData& Damage::cut(ImDrawData& data) {
  State& s = *state_;
  const Frame f = s.frame(data);
  const auto count = static_cast<std::size_t>(std::max(data.CmdListsCount, 0));
  while (s.lists.size() < count) s.lists.push_back(std::make_unique<ImDrawList>(nullptr));
  s.pointers.resize(count);
  s.buckets.resize(s.parts.size());
  // Triangles are numbered from 1 across all lists, so this value matches none of them.
  s.stamps.assign(s.parts.size(), ~std::uint64_t{0});
  std::vector<ImVec4>& clips = s.clips;
  clips.resize(s.parts.size());
  for (std::size_t p = 0; p < s.parts.size(); ++p) {
    const Part& part = s.parts[p];
    // Parts go back from pixels to points, the unit of clip rectangles: at scale 2 and origin 0,
    // pixel 64 is point 32.
    clips[p] = ImVec4(static_cast<float>(part.x) / f.scale.x + f.at.x, static_cast<float>(part.y) / f.scale.y + f.at.y,
                      static_cast<float>(part.x + part.width) / f.scale.x + f.at.x,
                      static_cast<float>(part.y + part.height) / f.scale.y + f.at.y);
  }
  int indices = 0;
  std::uint64_t triangle = 0;
  for (std::size_t l = 0; l < count; ++l) {
    ImDrawList& from = *data.CmdLists[l];
    ImDrawList& to = *s.lists[l];
    s.pointers[l] = &to;
    to.CmdBuffer.resize(0);
    to.IdxBuffer.resize(0);
    const ImDrawCmd* current = nullptr;
    // Writes one command for each part the current command reached, copying its texture and vertex
    // offset and narrowing its clip to the part. The parts do not overlap, so their order among
    // themselves does not affect the picture.
    const auto flush = [&] {
      for (const int p : s.touched) {
        auto& bucket = s.buckets[static_cast<std::size_t>(p)];
        ImDrawCmd cmd = *current;
        const ImVec4& r = clips[static_cast<std::size_t>(p)];
        cmd.ClipRect = ImVec4(std::max(cmd.ClipRect.x, r.x), std::max(cmd.ClipRect.y, r.y),
                              std::min(cmd.ClipRect.z, r.z), std::min(cmd.ClipRect.w, r.w));
        // Taken before the index buffer grows, so it marks where this part's indices start.
        cmd.IdxOffset = static_cast<unsigned>(to.IdxBuffer.Size);
        cmd.ElemCount = static_cast<unsigned>(bucket.size());
        to.IdxBuffer.resize(to.IdxBuffer.Size + static_cast<int>(bucket.size()));
        std::copy(bucket.begin(), bucket.end(), to.IdxBuffer.Data + cmd.IdxOffset);
        to.CmdBuffer.push_back(cmd);
        bucket.clear();
      }
      s.touched.clear();
    };
    triangles(
        f, from,
        [&](const ImDrawCmd& cmd, std::uint64_t) {
          // The gathered indices belong to the previous command, so they are written before
          // current moves on.
          if (current != nullptr) flush();
          current = &cmd;
        },
        [&](const Box& box, const ImDrawVert*, const ImDrawIdx* idx, std::uint64_t) {
          ++triangle;
          for (int r = box.y0 / kTile; r <= (box.y1 - 1) / kTile; ++r)
            for (int c = box.x0 / kTile; c <= (box.x1 - 1) / kTile; ++c) {
              const int p = s.tile_part[static_cast<std::size_t>(r * s.columns + c)];
              // Skips tiles that stay, and parts that already hold this triangle.
              if (p < 0 || s.stamps[static_cast<std::size_t>(p)] == triangle) continue;
              s.stamps[static_cast<std::size_t>(p)] = triangle;
              auto& bucket = s.buckets[static_cast<std::size_t>(p)];
              if (bucket.empty()) s.touched.push_back(p);
              // Indices are appended in drawing order, which blending within a part depends on.
              bucket.insert(bucket.end(), idx, idx + 3);
            }
        });
    // The last command has no successor to trigger its flush.
    if (current != nullptr) flush();
    // The cut draws the frame's own vertices.
    to.VtxBuffer.swap(from.VtxBuffer);
    indices += to.IdxBuffer.Size;
  }
  s.cut = data;
  s.cut.CmdLists = s.pointers.data();
  s.cut.CmdListsCount = static_cast<int>(count);
  s.cut.TotalIdxCount = indices;
  return s.cut;
}

// Call it once after each cut, when drawing is done: it swaps the buffers, so a second call would
// take them away again.
void Damage::give_back(ImDrawData& data) {
  State& s = *state_;
  for (int l = 0; l < data.CmdListsCount && static_cast<std::size_t>(l) < s.lists.size(); ++l)
    data.CmdLists[l]->VtxBuffer.swap(s.lists[static_cast<std::size_t>(l)]->VtxBuffer);
}

}  // namespace zelmor::gui::shell
