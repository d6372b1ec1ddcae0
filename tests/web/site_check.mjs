// Opens a site made by brickvane-export --site in headless Chromium, served from 127.0.0.1,
// and reports what a visitor would see.
//
//   node site_check.mjs SITE_DIR SCENE QUERY... [--chromium PATH]
//
// The index: how many scene cards it shows, how many of their pictures fail to load (all
// are loaded, lazy or not), and for each QUERY typed into the search box the cards left
// shown ("lba1/12"). The scene page SCENE ("lba2/120"): the distinct colours of its first
// frame, and how many pixels change when the level slider is moved to half its range.
// Every request the pages make is recorded; any to another host is refused and reported.
// Prints one JSON line; exit status 1 when a page could not be opened.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { launch_browser } from "./browser.mjs";

const args = process.argv.slice(2);
let chromium = "/usr/bin/chromium";
const at = args.indexOf("--chromium");
if (at >= 0) chromium = args.splice(at, 2)[1];
const [site, scene, ...queries] = args;
if (!site || !scene) {
  console.error("usage: node site_check.mjs SITE_DIR SCENE QUERY... [--chromium PATH]");
  process.exit(2);
}

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                ".png": "image/png", ".glb": "model/gltf-binary" };
const server = createServer(async (req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname));
  if (path.includes("..")) return res.writeHead(403).end();
  try {
    const body = await readFile(join(site, path === "/" ? "index.html" : path));
    res.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" })
       .end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const result = { errors: [], outside: [], requests: 0 };
let browser, status = 1;
try {
  browser = await launch_browser(chromium);
  const open = async (url) => {
    const page = await browser.newPage();
    await page.setViewport({ width: 1000, height: 700 });
    await page.setRequestInterception(true);
    page.on("request", (r) => {
      result.requests++;
      const u = r.url();
      if (u.startsWith(origin + "/") || u.startsWith("data:")) r.continue();
      else { result.outside.push(u); r.abort(); }
    });
    page.on("console", (m) => { if (m.type() === "error") result.errors.push(m.text()); });
    page.on("pageerror", (e) => result.errors.push(String(e)));
    page.on("response", (r) => { if (r.status() >= 400) result.errors.push(`${r.status()} ${r.url()}`); });
    await page.goto(url, { waitUntil: "load" });
    return page;
  };

  const index = await open(`${origin}/index.html`);
  result.cards = await index.$$eval(".card", (c) => c.length);
  result.broken = await index.evaluate(async () => {
    const images = [...document.querySelectorAll(".card img")];
    for (const i of images) i.loading = "eager";
    await Promise.all(images.map((i) => i.decode().catch(() => {})));
    return images.filter((i) => !i.complete || i.naturalWidth === 0).length +
           document.querySelectorAll(".card").length - images.length;
  });
  result.search = {};
  for (const q of queries) {
    await index.$eval("#search", (e) => { e.value = ""; });
    await index.type("#search", q);
    result.search[q] = await index.$$eval(".card:not([hidden])",
      (cards) => cards.map((c) => `${c.dataset.game}/${c.dataset.line}`));
  }

  const page = await open(`${origin}/scene.html#${scene}`);
  await page.waitForFunction("window.firstFrame !== undefined", { timeout: 240000 });
  const pixels = () => page.evaluate(() => {
    const canvas = document.querySelector("#view canvas");
    const gl = canvas.getContext("webgl2") || canvas.getContext("webgl");
    const data = new Uint8Array(gl.drawingBufferWidth * gl.drawingBufferHeight * 4);
    gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA,
                  gl.UNSIGNED_BYTE, data);
    return Array.from(data);
  });
  const before = await pixels();
  const colours = new Set();
  for (let i = 0; i < before.length; i += 4)
    colours.add((before[i] << 16) | (before[i + 1] << 8) | before[i + 2]);
  result.colours = colours.size;
  result.title = await page.$eval("#title", (e) => e.textContent);
  result.facts = await page.$eval("#facts", (e) => e.textContent);
  await page.$eval("#levels", (e) => {
    e.value = String(Math.floor(Number(e.max) / 2));
    e.dispatchEvent(new Event("input"));
  });
  const after = await pixels();
  let changed = 0;
  for (let i = 0; i < before.length; i += 4)
    if (before[i] !== after[i] || before[i + 1] !== after[i + 1] || before[i + 2] !== after[i + 2])
      changed++;
  result.cut_changed = changed;
  result.first_frame_ms = await page.evaluate("window.firstFrame.ms");
  status = 0;
} catch (e) {
  result.failure = String(e);
} finally {
  if (browser) await browser.close();
  server.close();
}
console.log(JSON.stringify(result));
process.exit(status);
