/*
 * Describes the answers of the shader operations for JSON, TOML and the schema: libraries, the
 * depth model, the running chains, a checked source and the shader packs. It holds data
 * descriptions and no logic, so flags such as `update` or `ok` are passed on as the hub set them.
 * Smaller records are described before the ones that contain them: a library and the depth model
 * before the shader list, a pack's newer version before the pack, and the pack before the pack
 * list. Marks on a field say whether its key may be left out.
 */
#include "zelmor-api/shaders/library.hpp"

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::shaders {
using namespace ovanti_serial::declare;

constexpr auto describe(type<ShaderLibrary>) {
  using L = ShaderLibrary;
  // `read_only` and `pack` are left out at their plain values, so a user's own library shows
  // neither key. `files` is defaulted but has no omit mark, so an empty library still shows an
  // empty list.
  return record<L>(
      "ShaderLibrary", "One shader library (`list_shaders`' `libraries`).",
      field("name", &L::name, "[`LIBRARY`], [`STANDARD`], or an installed shader pack's title."),
      field("path", &L::path, "Its folder, absolute."),
      field("read_only", &L::read_only,
            "zelmor never writes it (the shaders that ship with it, a shader\npack's): edit a copy "
            "(`copy_shader_to_library`).")
          .defaulted()
          .omit_if_false(),
      field("pack", &L::pack, "An installed shader pack's name (`list_shader_packs`), when it is\none.")
          .defaulted()
          .omit_if_absent(),
      field("files", &L::files, "Its shader files, absolute, by name.").defaulted());
}
// Each type the header marks with `OVANTI_DESCRIBED` has one matching `OVANTI_DEFINE` here, placed
// after its `describe`: a function returning `auto` must be defined before its result can be used.
OVANTI_DEFINE(ShaderLibrary)

constexpr auto describe(type<DepthModelStatus>) {
  using D = DepthModelStatus;
  // `done`, `total` and `ms` are optional so that absence differs from zero: `done` at 0 is a
  // download that has just begun, while no `done` means no byte count to show. The text on `done`
  // covers `total` as well, whose own is empty.
  return record<D>(
      "DepthModelStatus",
      "The depth model on this machine (`install_depth_model`), what makes\nthe depth maps a shader's "
      "`depth` "
      "input reads: the ONNX model [depth] names, run on the CPU\nwith ONNX Runtime, fetched once per machine.",
      field(
          "state", &D::state,
          "`missing` (fetched when a shader first wants depth, or by\n`install_depth_model`), `downloading`, "
          "`installed` (loads when a\nshader wants depth), `preparing` (compiling and loading it),\n`ready`, "
          "`failed` (tried again when asked, or every 30 s while a\nshader wants depth), `unsupported` (not "
          "on "
          "this machine)."),
      field("line", &D::line, "The same, said for a person (\"depth model: downloading 23/48 MB\")."),
      field("done", &D::done, "While downloading: bytes so far, and in all.").defaulted().omit_if_absent(),
      field("total", &D::total, "").defaulted().omit_if_absent(),
      field("ms", &D::ms, "Ready: how long a map takes, ms (averaged).").defaulted().omit_if_absent());
}
OVANTI_DEFINE(DepthModelStatus)

constexpr auto describe(type<ShaderList>) {
  using L = ShaderList;
  // `chains` is the one field without marks, so a reader can count on the key even when no mix has
  // a chain. The others disappear when empty or absent, which keeps the answer small for a vibe
  // without shaders.
  return record<L>(
      "ShaderList", "`list_shaders`'s answer.", field("chains", &L::chains, "Each video mix as it runs."),
      field("outputs", &L::outputs, "Each video output sent as NDI: its sender as it runs.")
          .defaulted()
          .omit_if_empty(),
      field("engine", &L::engine, "Absent until a chain needs the engine (it starts on the first shader).")
          .defaulted()
          .omit_if_absent(),
      field("files", &L::files,
            "The shader files in the vibe's `shaders/` folder, as `add_shader`\ntakes them "
            "(`shaders/tint.wgsl`), "
            "by name.")
          .defaulted()
          .omit_if_empty(),
      field(
          "libraries", &L::libraries,
          "The shader libraries every vibe picks from: the user's\n(`HubState.folders.shaders`, [`LIBRARY`]) "
          "first, then the shaders\nthat ship with zelmor ([`STANDARD`], read-only). `add_shader` links\none "
          "of "
          "their files (or copies it into the vibe, `copy`);\n`copy_shader_to_library` puts a copy in the "
          "user's "
          "library to edit.")
          .defaulted()
          .omit_if_empty(),
      field("depth", &L::depth,
            "The depth model, while a shader reads depth or once it was asked\nfor (`install_depth_model`).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(ShaderList)

constexpr auto describe(type<ShaderFile>) {
  // A record with one field, so the answer is an object rather than a bare string. The path here
  // is absolute, unlike those in `ShaderList::files`, which are given relative to the vibe, as in
  // `shaders/tint.wgsl`.
  return record<ShaderFile>("ShaderFile", "A shader file (`copy_shader_to_library`'s answer).",
                            field("file", &ShaderFile::file, "The file, absolute."));
}
OVANTI_DEFINE(ShaderFile)

constexpr auto describe(type<ShaderCheck>) {
  using C = ShaderCheck;
  // `error` is left out when absent but, unlike the other optional fields in these descriptions,
  // is not marked `defaulted`. `path` has no mark, so it is there whether or not the source
  // compiles.
  return record<C>("ShaderCheck",
                   "`check_shader`'s answer: whether the source would run, and if not,\nwhy and where.",
                   field("ok", &C::ok, "It compiles: saved, it would replace the running version."),
                   field("error", &C::error, "Where it stopped compiling (its line in the source given).")
                       .omit_if_absent(),
                   field("path", &C::path, "The file it was checked as, resolved (the slot's file)."));
}
OVANTI_DEFINE(ShaderCheck)

constexpr auto describe(type<ShaderPackNewer>) {
  // Both fields are versions of different things: `version` is the pack's, `zelmor` the program's.
  // Neither may be left out, since one without the other would not tell the user what to upgrade.
  return record<ShaderPackNewer>(
      "ShaderPackNewer", "A pack version this zelmor is too old for.",
      field("version", &ShaderPackNewer::version, ""),
      field("zelmor", &ShaderPackNewer::zelmor, "The oldest zelmor that runs it."));
}
OVANTI_DEFINE(ShaderPackNewer)

constexpr auto describe(type<ShaderPack>) {
  using P = ShaderPack;
  // `installed`, `version` and `newer` are three separate versions. With 1.0 installed, 1.2
  // runnable and 2.0 needing a newer zelmor, they hold 1.0, 1.2 and the 2.0 record, and `update`
  // is true. `update` is stored, not worked out here, so whoever fills the struct must keep it in
  // step with the versions. `error` is about the last install and can stand beside a still valid
  // `installed`.
  return record<P>(
      "ShaderPack",
      "One shader pack: what it is, the version installed here, and the\nnewest one this zelmor can run.",
      field("name", &P::name,
            "Its name, what `install_shader_pack` and `remove_shader_pack` take\n(`ovanti-jam`)."),
      field("title", &P::title, ""),
      field("description", &P::description, "One line on what is in it.").defaulted(),
      field("installed", &P::installed, "The version installed here; none: not installed.")
          .defaulted()
          .omit_if_absent(),
      field("version", &P::version,
            "The newest version this zelmor can run: what `install_shader_pack`\ninstalls. None: the offer "
            "wasn't "
            "read, or every version needs a\nnewer zelmor.")
          .defaulted()
          .omit_if_absent(),
      field("update", &P::update, "`version` is newer than `installed`: `install_shader_pack` updates.")
          .defaulted()
          .omit_if_false(),
      field("newer", &P::newer, "A version newer than `version` that needs a newer zelmor.")
          .defaulted()
          .omit_if_absent(),
      field("installing", &P::installing, "Being installed now: bytes so far, and in all.")
          .defaulted()
          .omit_if_false(),
      field("done", &P::done, "").defaulted().omit_if_absent(),
      field("total", &P::total, "").defaulted().omit_if_absent(),
      field("path", &P::path, "Installed: its folder, absolute (a read-only library in\n`list_shaders`).")
          .defaulted()
          .omit_if_absent(),
      field("error", &P::error, "Why its last install failed (nothing was changed).")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(ShaderPack)

constexpr auto describe(type<ShaderPackList>) {
  // This `error` concerns reading the offer as a whole, while each pack has its own for a failed
  // install. It does not replace `packs`, so a client should show both.
  return record<ShaderPackList>(
      "ShaderPackList",
      "The shader packs zelmor's web service offers, and the ones installed\nhere (`list_shader_packs`).",
      field("packs", &ShaderPackList::packs,
            "Every pack offered, then any installed one no longer offered, by\nthe offer's order."),
      field(
          "error", &ShaderPackList::error,
          "Why the offer could not be read (no network, say): the installed\npacks are listed all the same.")
          .defaulted()
          .omit_if_absent());
}
OVANTI_DEFINE(ShaderPackList)

}  // namespace zelmor_api::shaders
