// Saves a screenshot of a page of a site made by brickvane-export --site, served from
// 127.0.0.1, once the page has drawn (a scene page: once its scene is on the screen).
//
//   node screenshot.mjs SITE_DIR PAGE SHOT.png [WIDTH HEIGHT]
//
// PAGE is the path and hash in the site, such as "index.html" or "scene.html#lba1/13".
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { launch_browser } from "./browser.mjs";

const [site, page_path, shot, width = "1200", height = "760"] = process.argv.slice(2);
if (!site || !page_path || !shot) {
  console.error("usage: node screenshot.mjs SITE_DIR PAGE SHOT.png [WIDTH HEIGHT]");
  process.exit(2);
}
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                ".png": "image/png", ".glb": "model/gltf-binary" };
const server = createServer(async (req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname));
  if (path.includes("..")) return res.writeHead(403).end();
  try {
    const body = await readFile(join(site, path));
    res.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" })
       .end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
let browser, status = 1;
try {
  browser = await launch_browser("/usr/bin/chromium", ["--hide-scrollbars"]);
  const page = await browser.newPage();
  await page.setViewport({ width: Number(width), height: Number(height) });
  await page.goto(`http://127.0.0.1:${server.address().port}/${page_path}`, { waitUntil: "load" });
  if (page_path.includes("#"))
    await page.waitForFunction("window.firstFrame !== undefined", { timeout: 240000 });
  else
    await page.evaluate(async () => {
      const shown = [...document.images].filter((i) => i.getBoundingClientRect().top < innerHeight);
      await Promise.all(shown.map((i) => { i.loading = "eager"; return i.decode().catch(() => {}); }));
    });
  await page.screenshot({ path: shot });
  status = 0;
} catch (e) {
  console.error(`cannot take the screenshot: ${e}`);
} finally {
  if (browser) await browser.close();
  server.close();
}
process.exit(status);
