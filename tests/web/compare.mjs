// Draws two .glb files with three.js's GLTFLoader (and its meshopt decoder) in headless
// Chromium, at the same camera, and counts the pixels that differ.
//
//   node compare.mjs A.glb B.glb [ROUNDS] [CHROMIUM]
//
// The camera looks at A's bounding box from above one corner, under the same lights as the
// viewer's start-up frame, at 800 x 600 without antialiasing, so a texel or normal that
// changed shows as a changed pixel. Both files and the page are served from 127.0.0.1. Each
// round loads both files again, each in a fresh renderer, and times its load and first frame
// (in alternating order, so that neither always goes first). Prints one JSON line: the
// differing pixels, the distinct colours of A's picture, each file's median time in
// milliseconds and console errors. Exit status 1 when a file did not load or the console
// showed errors; the pixels are the caller's to judge.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch_browser, collect_page_errors } from "./browser.mjs";

const [file_a, file_b, rounds_text = "1", browser_path = "/usr/bin/chromium"] =
  process.argv.slice(2);
if (!file_a || !file_b) {
  console.error("usage: node compare.mjs A.glb B.glb [ROUNDS] [CHROMIUM]");
  process.exit(2);
}
const rounds = Math.max(1, Number(rounds_text) | 0);
const here = dirname(fileURLToPath(import.meta.url));
const three = join(here, "node_modules", "three");

const page_html = `<!doctype html>
<html><head><meta charset="utf-8"><style>body{margin:0;background:#000}</style>
<script type="importmap">{"imports":{"three":"/three/build/three.module.js",
"three/addons/":"/three/examples/jsm/"}}</script></head>
<body><script type="module">
import * as THREE from "three";
import { GLTFLoader } from "three/addons/loaders/GLTFLoader.js";
import { MeshoptDecoder } from "three/addons/libs/meshopt_decoder.module.js";
const W = 800, H = 600;
let camera = null;
async function draw(url) {
  const start = performance.now();
  const renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
  renderer.setSize(W, H);
  renderer.setClearColor(0x000000);
  document.body.appendChild(renderer.domElement);
  const loader = new GLTFLoader().setMeshoptDecoder(MeshoptDecoder);
  const gltf = await loader.loadAsync(url);
  const scene = new THREE.Scene();
  scene.add(new THREE.AmbientLight(0xffffff, 2.0));
  const sun = new THREE.DirectionalLight(0xffffff, 1.5);
  sun.position.set(1, 2, 1.5);
  scene.add(sun);
  scene.add(gltf.scene);
  if (!camera) {
    const box = new THREE.Box3().setFromObject(gltf.scene);
    const centre = box.getCenter(new THREE.Vector3());
    const size = box.getSize(new THREE.Vector3()).length();
    camera = new THREE.PerspectiveCamera(45, W / H, 0.1, 10 * size);
    camera.position.set(centre.x + 0.55 * size, centre.y + 0.5 * size, centre.z + 0.55 * size);
    camera.lookAt(centre);
  }
  renderer.render(scene, camera);
  const gl = renderer.getContext();
  const pixels = new Uint8Array(W * H * 4);
  gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, pixels); // waits for the frame
  const ms = performance.now() - start;
  renderer.dispose();
  renderer.forceContextLoss();
  renderer.domElement.remove();
  return { pixels, ms };
}
try {
  const times = { a: [], b: [] };
  let a = null, b = null;
  for (let r = 0; r < ${rounds}; ++r) {
    const order = r % 2 === 0 ? ["a", "b"] : ["b", "a"];
    for (const which of order) {
      const got = await draw("/" + which + ".glb");
      times[which].push(got.ms);
      if (which === "a") a = got.pixels; else b = got.pixels;
    }
  }
  let differing = 0;
  const colours = new Set();
  for (let i = 0; i < a.length; i += 4) {
    colours.add((a[i] << 16) | (a[i + 1] << 8) | a[i + 2]);
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3])
      ++differing;
  }
  const median = (v) => { const s = [...v].sort((x, y) => x - y); return s[s.length >> 1]; };
  window.result = { loaded: true, differing, colours: colours.size,
                    ms_a: median(times.a), ms_b: median(times.b) };
} catch (e) {
  window.result = { loaded: false, error: String(e) };
}
</script></body></html>`;

const server = createServer(async (req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  try {
    let body, type;
    if (url.pathname === "/favicon.ico") {
      res.writeHead(204).end();
      return;
    } else if (url.pathname === "/") {
      body = page_html;
      type = "text/html";
    } else if (url.pathname === "/a.glb" || url.pathname === "/b.glb") {
      body = await readFile(url.pathname === "/a.glb" ? file_a : file_b);
      type = "model/gltf-binary";
    } else if (url.pathname.startsWith("/three/") && !url.pathname.includes("..")) {
      body = await readFile(join(three, url.pathname.slice("/three/".length)));
      type = "text/javascript";
    } else {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": type }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const port = server.address().port;

const errors = [];
let browser;
let status = 1;
try {
  browser = await launch_browser(browser_path);
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 600 });
  collect_page_errors(page, errors);
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction("window.result !== undefined", { timeout: 600000 });
  const result = await page.evaluate("window.result");
  console.log(JSON.stringify({ ...result, errors }));
  status = result.loaded && errors.length === 0 ? 0 : 1;
} catch (e) {
  console.log(JSON.stringify({ loaded: false, error: String(e), errors }));
} finally {
  if (browser) await browser.close();
  server.close();
}
process.exit(status);
