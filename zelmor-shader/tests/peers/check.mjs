// Verdicts of two outside WGSL implementations on the WGSL files named on
// the command line (each the full text a shader compiles from): one JSON
// line per file, {file, ok, line, message, fragment, bindings, layouts}.
//   - webgpu (WebGPU for Node, null back end): compilation messages.
//   - wgsl_reflect: entry points and resource bindings.
import { readFileSync } from 'node:fs';
import { create, globals } from 'webgpu';
import { WgslReflect } from "wgsl_reflect/wgsl_reflect.module.js";

Object.assign(globalThis, globals);
const gpu = create(['backend=null']);
const adapter = await gpu.requestAdapter();
const device = await adapter.requestDevice();
device.addEventListener?.('uncapturederror', () => {});

for (const file of process.argv.slice(2)) {
  const code = readFileSync(file, 'utf8');
  device.pushErrorScope('validation');
  const module = device.createShaderModule({ code });
  const info = await module.getCompilationInfo();
  await device.popErrorScope();
  const error = info.messages.find((m) => m.type === 'error');
  const out = { file, ok: !error, line: error ? error.lineNum : null, message: error ? error.message : null };
  try {
    const r = new WgslReflect(code);
    out.fragment = r.entry.fragment.map((e) => e.name);
    out.bindings = [...r.uniforms, ...r.textures, ...r.samplers].map((v) => `${v.group}/${v.binding}`).sort();
    // The byte offsets of each uniform struct's members.
    out.layouts = Object.fromEntries(r.uniforms.filter((u) => u.members)
      .map((u) => [`${u.group}/${u.binding}`, u.members.map((m) => m.offset)]));
  } catch (e) {
    out.reflect_error = String(e);
  }
  console.log(JSON.stringify(out));
}
process.exit(0);
