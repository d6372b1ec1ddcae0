// Loads a .glb with three.js's GLTFLoader in headless Chromium and saves a screenshot.
//
//   node render.mjs SCENE.glb SHOT.png [CHROMIUM]
//
// The page and the file are served from 127.0.0.1 on a free port. The camera looks at the
// model's bounding box from above one corner, as the viewer's start camera does. Prints one
// JSON line: console errors, the number of distinct colours drawn and the share of the
// picture the model covers. Exit status 1 when loading failed or the console showed errors.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch_browser, collect_page_errors } from "./browser.mjs";

const [glb, shot, browser_path = "/usr/bin/chromium"] = process.argv.slice(2);
if (!glb || !shot) {
  console.error("usage: node render.mjs SCENE.glb SHOT.png [CHROMIUM]");
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const three = join(here, "node_modules", "three");

const page_html = `<!doctype html>
<html><head><meta charset="utf-8"><style>body{margin:0;background:#000}</style>
<script type="importmap">{"imports":{"three":"/three/build/three.module.js",
"three/addons/":"/three/examples/jsm/"}}</script></head>
<body><script type="module">
import * as THREE from "three";
import { GLTFLoader } from "three/addons/loaders/GLTFLoader.js";
const renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
renderer.setSize(800, 600);
renderer.setClearColor(0x000000);
document.body.appendChild(renderer.domElement);
const scene = new THREE.Scene();
scene.add(new THREE.AmbientLight(0xffffff, 2.0));
const sun = new THREE.DirectionalLight(0xffffff, 1.5);
sun.position.set(1, 2, 1.5);
scene.add(sun);
new GLTFLoader().load("/scene.glb", (gltf) => {
  scene.add(gltf.scene);
  const box = new THREE.Box3().setFromObject(gltf.scene);
  const centre = box.getCenter(new THREE.Vector3());
  const size = box.getSize(new THREE.Vector3()).length();
  const camera = new THREE.PerspectiveCamera(45, 800 / 600, 0.1, 10 * size);
  camera.position.set(centre.x + 0.55 * size, centre.y + 0.5 * size, centre.z + 0.55 * size);
  camera.lookAt(centre);
  renderer.render(scene, camera);
  const gl = renderer.getContext();
  const pixels = new Uint8Array(800 * 600 * 4);
  gl.readPixels(0, 0, 800, 600, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  const colours = new Set();
  let covered = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    const c = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
    colours.add(c);
    if (c !== 0) covered++;
  }
  window.result = { loaded: true, colours: colours.size, covered: covered / (800 * 600),
                    triangles: renderer.info.render.triangles };
}, undefined, (e) => { window.result = { loaded: false, error: String(e) }; });
</script></body></html>`;

const types = { ".js": "text/javascript", ".html": "text/html", ".glb": "model/gltf-binary" };
const server = createServer(async (req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  try {
    let body, type;
    if (url.pathname === "/favicon.ico") {
      res.writeHead(204).end();
      return;
    } else if (url.pathname === "/" || url.pathname === "/index.html") {
      body = page_html;
      type = types[".html"];
    } else if (url.pathname === "/scene.glb") {
      body = await readFile(glb);
      type = types[".glb"];
    } else if (url.pathname.startsWith("/three/") && !url.pathname.includes("..")) {
      body = await readFile(join(three, url.pathname.slice("/three/".length)));
      type = types[".js"];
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
  await page.waitForFunction("window.result !== undefined", { timeout: 240000 });
  const result = await page.evaluate("window.result");
  await page.screenshot({ path: shot });
  console.log(JSON.stringify({ ...result, errors }));
  status = result.loaded && errors.length === 0 ? 0 : 1;
} catch (e) {
  console.log(JSON.stringify({ loaded: false, error: String(e), errors }));
} finally {
  if (browser) await browser.close();
  server.close();
}
process.exit(status);
