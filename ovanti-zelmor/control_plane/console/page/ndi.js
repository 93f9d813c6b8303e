// ZelmorNDI: draws the hub's NDI feed ("/ndi" on the console) into a WebGL
// texture. ZelmorNDI.connect(gl, {port, url}) gives a feed whose update()
// uploads the newest frame (UYVY, RGBA, BGRA, RGBX or BGRX) as RGBA.
(function(global) {
'use strict';
const VERT =
    'attribute vec2 p; varying vec2 uv; void main(){ uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }';
const FRAG = [
  // Pixel positions of a wide picture need more than mediump's 11 bits.
  '#ifdef GL_FRAGMENT_PRECISION_HIGH', 'precision highp float;', '#else', 'precision mediump float;', '#endif',
  'varying vec2 uv; uniform sampler2D src; uniform int fmt; uniform float w; uniform float tw;',
  'void main(){', '  vec2 t = vec2(uv.x, 1.0 - uv.y);', '  if (fmt == 0) {',
  // One texel holds a pixel pair; an odd width's last texel holds one pixel
  // and a pad, so the pair's texel is found from the pixel, not from t.
  '    float x = min(floor(t.x * w), w - 1.0);',
  '    vec4 q = texture2D(src, vec2((floor(x / 2.0) + 0.5) / tw, t.y));',
  '    float y = mod(x, 2.0) < 0.5 ? q.g : q.a; float u = q.r - 0.5; float v = q.b - 0.5;',
  '    y = (y - 16.0/255.0) * 255.0/219.0;',
  '    gl_FragColor = vec4(y + 1.5748*v, y - 0.1873*u - 0.4681*v, y + 1.8556*u, 1.0);',
  '  } else { vec4 c = texture2D(src, t); gl_FragColor = fmt == 2 || fmt == 4 ? vec4(c.b, c.g, c.r, fmt == 2 ? c.a : 1.0) : vec4(c.rgb, fmt == 1 ? c.a : 1.0); }',
  '}'
].join('\n');
const FORMATS = {
  UYVY: 0,
  RGBA: 1,
  BGRA: 2,
  RGBX: 3,
  BGRX: 4
};

function program(gl) {
  const make = (type, src) => {
    const s = gl.createShader(type);
    gl.shaderSource(s, src);
    gl.compileShader(s);
    return s;
  };
  const p = gl.createProgram();
  gl.attachShader(p, make(gl.VERTEX_SHADER, VERT));
  gl.attachShader(p, make(gl.FRAGMENT_SHADER, FRAG));
  gl.linkProgram(p);
  return p;
}

function connect(gl, options) {
  options = options || {};
  const url = options.url || 'ws://127.0.0.1:' + (options.port || 9098) + '/ndi';
  const feed = {texture: gl.createTexture(), width: 0, height: 0, hubUs: 0, frames: 0, connected: false};
  const raw = gl.createTexture(), fb = gl.createFramebuffer(), quad = gl.createBuffer(), prog = program(gl);
  gl.bindBuffer(gl.ARRAY_BUFFER, quad);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  let newest = null, socket = null, closed = false;

  function open() {
    socket = new WebSocket(url);
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      feed.connected = true;
    };
    socket.onmessage = (e) => {
      if (e.data instanceof ArrayBuffer) newest = e.data;
    };
    socket.onclose = () => {
      feed.connected = false;
      if (!closed) setTimeout(open, 1000);
    };
  }

  feed.update = function() {
    if (!newest) return false;
    const data = newest;
    newest = null;
    const view = new DataView(data);
    if (data.byteLength < 24) return false;
    const fourcc =
        String.fromCharCode(view.getUint8(4), view.getUint8(5), view.getUint8(6), view.getUint8(7));
    const fmt = FORMATS[fourcc];
    if (fmt === undefined) return false;
    const width = view.getUint32(8, true), height = view.getUint32(12, true);
    feed.hubUs = Number(view.getBigUint64(16, true));
    // A UYVY row is 4 × ceil(width / 2) bytes: an odd width keeps its last
    // pixel's chroma.
    const texWidth = fmt === 0 ? Math.ceil(width / 2) : width;
    if (width === 0 || height === 0 || data.byteLength - 24 < texWidth * 4 * height) return false;
    const pixels = new Uint8Array(data, 24, texWidth * 4 * height);
    const saved = {
      fb: gl.getParameter(gl.FRAMEBUFFER_BINDING),
      prog: gl.getParameter(gl.CURRENT_PROGRAM),
      buf: gl.getParameter(gl.ARRAY_BUFFER_BINDING),
      tex: gl.getParameter(gl.TEXTURE_BINDING_2D),
      vp: gl.getParameter(gl.VIEWPORT)
    };
    gl.bindTexture(gl.TEXTURE_2D, raw);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, texWidth, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    for (const [k, v] of [
             [gl.TEXTURE_MIN_FILTER, gl.NEAREST], [gl.TEXTURE_MAG_FILTER, gl.NEAREST],
             [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]])
      gl.texParameteri(gl.TEXTURE_2D, k, v);
    gl.bindTexture(gl.TEXTURE_2D, feed.texture);
    if (feed.width !== width || feed.height !== height) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      feed.width = width;
      feed.height = height;
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, feed.texture, 0);
    gl.viewport(0, 0, width, height);
    gl.useProgram(prog);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, raw);
    gl.uniform1i(gl.getUniformLocation(prog, 'src'), 0);
    gl.uniform1i(gl.getUniformLocation(prog, 'fmt'), fmt);
    gl.uniform1f(gl.getUniformLocation(prog, 'w'), width);
    gl.uniform1f(gl.getUniformLocation(prog, 'tw'), texWidth);
    gl.bindBuffer(gl.ARRAY_BUFFER, quad);
    const at = gl.getAttribLocation(prog, 'p');
    gl.enableVertexAttribArray(at);
    gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    gl.bindFramebuffer(gl.FRAMEBUFFER, saved.fb);
    gl.useProgram(saved.prog);
    gl.bindBuffer(gl.ARRAY_BUFFER, saved.buf);
    gl.bindTexture(gl.TEXTURE_2D, saved.tex);
    gl.viewport(saved.vp[0], saved.vp[1], saved.vp[2], saved.vp[3]);
    feed.frames++;
    return true;
  };
  feed.close = function() {
    closed = true;
    if (socket) socket.close();
  };
  open();
  return feed;
}

global.ZelmorNDI = {connect};
})(typeof window !== 'undefined' ? window : this);
