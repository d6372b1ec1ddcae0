#include "export/site_pages.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <map>

namespace bv {
namespace {

using json = nlohmann::ordered_json;

std::string game_title(std::string_view game) {
    std::string t(game);
    for (char& c : t) c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    return t;
}

// Names as valid UTF-8, so that the pages' text and their JSON agree on every byte.
std::string utf8_name(const std::string& name) {
    const std::string quoted = json(name).dump(-1, ' ', false, json::error_handler_t::replace);
    return json::parse(quoted).get<std::string>();
}

std::string number_text(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string size_text(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1'000'000)
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f kB", double(bytes) / 1e3);
    return text;
}

constexpr std::string_view import_map =
    R"(<script type="importmap">{"imports":{"three":"./lib/three/build/three.module.js",)"
    R"("three/addons/":"./lib/three/examples/jsm/"}}</script>)";

constexpr std::string_view style_sheet = R"css(:root {
  color-scheme: dark;
  --bg: #15161c;
  --panel: #21232c;
  --text: #e6e6ea;
  --dim: #9a9cab;
  --accent: #f0b54a;
}
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--text);
       font: 15px/1.4 system-ui, sans-serif; }
a { color: var(--accent); }
header { padding: 12px 16px; display: flex; flex-wrap: wrap; gap: 8px 16px; align-items: center;
         background: var(--panel); }
header h1 { font-size: 20px; margin: 0; }
header .counts { color: var(--dim); }
#search { flex: 1 1 220px; max-width: 420px; padding: 6px 10px; font-size: 15px;
          border-radius: 6px; border: 1px solid #444; background: #111; color: var(--text); }
main.index { padding: 16px; }
.game-title { margin: 16px 0 8px; font-size: 17px; }
.grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(180px, 1fr)); gap: 12px; }
.card { display: flex; flex-direction: column; background: var(--panel); border-radius: 8px;
        padding: 8px; text-decoration: none; color: var(--text); }
.card:hover, .card:focus { outline: 2px solid var(--accent); }
.card .thumb { aspect-ratio: 1; display: flex; align-items: center; justify-content: center; }
.card img { max-width: 100%; max-height: 100%; image-rendering: pixelated; }
.card .title { margin-top: 6px; }
.card .line { color: var(--accent); font-variant-numeric: tabular-nums; margin-right: 6px; }
.card .facts { color: var(--dim); font-size: 12px; }
.card[hidden] { display: none; }
body.scene { display: flex; flex-direction: column; height: 100vh; overflow: hidden; }
.bar { display: flex; flex-wrap: wrap; gap: 6px 14px; align-items: center; padding: 8px 12px;
       background: var(--panel); }
.bar h1 { font-size: 17px; margin: 0; }
.bar .facts { color: var(--dim); }
.bar button { font-size: 14px; padding: 3px 10px; }
.bar label { display: flex; gap: 6px; align-items: center; }
#view { flex: 1; position: relative; min-height: 0; }
#view canvas { display: block; width: 100%; height: 100%; touch-action: none; }
#status { position: absolute; left: 12px; bottom: 10px; color: var(--dim); }
.help { color: var(--dim); font-size: 12px; }
)css";

// The viewer page's script: the scene from the address, drawn as the desktop viewer draws
// it (unlit atlas colours, or its one light from above the eye), with orbit controls, a
// level cut-away and the scene's facts.
constexpr std::string_view viewer_script = R"js(import * as THREE from "three";
import { GLTFLoader } from "three/addons/loaders/GLTFLoader.js";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";
import { MeshoptDecoder } from "three/addons/libs/meshopt_decoder.module.js";
import { scenes } from "./scenes.js";

// The atlas's colours as stored, lit as the desktop viewer lights them: no colour space
// conversion anywhere.
THREE.ColorManagement.enabled = false;

const $ = (id) => document.getElementById(id);
const view = $("view");
const renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
renderer.setPixelRatio(window.devicePixelRatio || 1);
renderer.setClearColor(0x000000);
renderer.localClippingEnabled = true;
view.prepend(renderer.domElement);

const camera = new THREE.PerspectiveCamera(40, 1, 0.05, 1000);
const controls = new OrbitControls(camera, renderer.domElement);
controls.listenToKeyEvents(window);
controls.enableDamping = false;
controls.screenSpacePanning = false;
controls.keyPanSpeed = 20;

// The desktop viewer's light 0: ambient 0.3 and diffuse 0.7 against material ambient 0.5
// and diffuse 0.8, plus the default scene ambient 0.2; it shines from (0, 0.5, 1) in eye
// space. three.js divides diffuse light by pi, which the intensities take back.
const world = new THREE.Scene();
const ambient = new THREE.AmbientLight(0xffffff, (0.2 * 0.5 + 0.3 * 0.5) * Math.PI);
const sun = new THREE.DirectionalLight(0xffffff, 0.7 * 0.8 * Math.PI);
sun.position.set(0, 0.5, 1);
camera.add(sun);
sun.target.position.set(0, 0, 0);
camera.add(sun.target);
world.add(camera);
world.add(ambient);

const cut = new THREE.Plane(new THREE.Vector3(0, -1, 0), 1000);
let model = null, unlit = [], lit = [], lighting = false, frames = 0;

function draw() {
  renderer.render(world, camera);
  frames++;
}
controls.addEventListener("change", draw);

function resize() {
  const w = Math.max(1, view.clientWidth), h = Math.max(1, view.clientHeight);
  renderer.setSize(w, h, false);
  camera.aspect = w / h;
  camera.updateProjectionMatrix();
  draw();
}
new ResizeObserver(resize).observe(view);

function fit() {
  if (!model) return;
  const box = new THREE.Box3().setFromObject(model);
  if (box.isEmpty()) box.set(new THREE.Vector3(0, 0, 0), new THREE.Vector3(64, 12.5, 64));
  const centre = box.getCenter(new THREE.Vector3());
  const radius = Math.max(0.5, box.getSize(new THREE.Vector3()).length() / 2);
  const fov = THREE.MathUtils.degToRad(camera.fov);
  // The scene's sphere seen from above at an angle fills less than its outline: closer
  // than the sphere's own distance, and the box's corners still stay in the frame.
  const distance = 0.85 * radius / Math.sin(Math.min(fov, fov * camera.aspect) / 2);
  const direction = new THREE.Vector3(1, 0.9, 1).normalize();
  camera.position.copy(centre).addScaledVector(direction, distance);
  camera.near = distance / 100;
  camera.far = distance * 4;
  camera.updateProjectionMatrix();
  controls.target.copy(centre);
  controls.update();
  draw();
}

function setLighting(on) {
  lighting = on;
  model.traverse((o) => { if (o.isMesh) o.material = on ? lit[o.userData.k] : unlit[o.userData.k]; });
  $("light").setAttribute("aria-pressed", String(on));
  draw();
}

function setLevels(n, top) {
  cut.constant = n >= top ? 1000 : n * 0.5 + 0.001;
  $("levels-value").textContent = n >= top ? "all" : String(n);
  draw();
}

function show(scene, index) {
  document.title = `${scene.game.toUpperCase()} ${scene.line} · ${scene.name} · Brickvane`;
  $("title").textContent = `${scene.game.toUpperCase()} ${scene.line} · ${scene.name}`;
  $("facts").textContent = `${scene.bricks.toLocaleString("en")} bricks · ` +
    `${scene.cells.toLocaleString("en")} cells · ${scene.triangles.toLocaleString("en")} triangles`;
  const download = $("download");
  download.href = scene.glb;
  download.setAttribute("download", scene.download);
  download.textContent = `Download GLB (${scene.size})`;
  const prev = scenes[(index + scenes.length - 1) % scenes.length];
  const next = scenes[(index + 1) % scenes.length];
  $("prev").href = `#${prev.game}/${prev.line}`;
  $("prev").title = `${prev.game.toUpperCase()} ${prev.line} · ${prev.name}`;
  $("next").href = `#${next.game}/${next.line}`;
  $("next").title = `${next.game.toUpperCase()} ${next.line} · ${next.name}`;
  const slider = $("levels");
  slider.max = String(Math.max(1, scene.top));
  slider.value = slider.max;
  slider.oninput = () => setLevels(Number(slider.value), Number(slider.max));
  setLevels(Number(slider.value), Number(slider.max));
}

async function load() {
  const [game, line] = location.hash.replace(/^#/, "").split("/");
  let index = scenes.findIndex((s) => s.game === game && String(s.line) === line);
  if (index < 0) index = 0;
  const scene = scenes[index];
  show(scene, index);
  $("status").textContent = "Loading…";
  if (model) {
    world.remove(model);
    model.traverse((o) => { if (o.isMesh) o.geometry.dispose(); });
    for (const m of [...unlit, ...lit]) { if (m.map) m.map.dispose(); m.dispose(); }
    model = null; unlit = []; lit = [];
  }
  const started = performance.now();
  const gltf = await new GLTFLoader().setMeshoptDecoder(MeshoptDecoder).loadAsync(scene.glb);
  model = gltf.scene;
  model.traverse((o) => {
    if (!o.isMesh) return;
    const map = o.material.map;
    if (map) {
      map.colorSpace = THREE.NoColorSpace;
      map.magFilter = map.minFilter = THREE.NearestFilter;
      map.generateMipmaps = false;
    }
    const common = { map, alphaTest: 0.5, side: THREE.FrontSide, clippingPlanes: [cut] };
    o.userData.k = unlit.length;
    unlit.push(new THREE.MeshBasicMaterial(common));
    lit.push(new THREE.MeshLambertMaterial(common));
    o.material.dispose();
  });
  world.add(model);
  setLighting(lighting);
  fit();
  window.firstFrame = { scene: `${scene.game}/${scene.line}`, ms: performance.now() - started };
  $("status").textContent = "";
}

function zoom(factor) {
  camera.position.sub(controls.target).multiplyScalar(factor).add(controls.target);
  controls.update();
  draw();
}

$("fit").onclick = fit;
$("light").onclick = () => setLighting(!lighting);
window.addEventListener("keydown", (e) => {
  if (e.target instanceof HTMLInputElement && e.target.type !== "range") return;
  if (e.key === "f") fit();
  else if (e.key === "l") setLighting(!lighting);
  else if (e.key === "+" || e.key === "=") zoom(1 / 1.2);
  else if (e.key === "-") zoom(1.2);
  else if (e.key === "PageUp" || e.key === "n") location.hash = $("next").getAttribute("href");
  else if (e.key === "PageDown" || e.key === "p") location.hash = $("prev").getAttribute("href");
});
window.addEventListener("hashchange", () => load().catch(failed));
function failed(e) {
  $("status").textContent = `Cannot show the scene: ${e.message || e}`;
  console.error(e);
}
load().catch(failed);
)js";

// The index's search: any case, part of the name, or the line number.
constexpr std::string_view search_script = R"js(<script>
const cards = [...document.querySelectorAll(".card")];
const shown = document.getElementById("shown");
const search = document.getElementById("search");
function filter() {
  const q = search.value.trim().toLowerCase();
  let n = 0;
  for (const c of cards) {
    const hit = q === "" || c.dataset.name.includes(q) || c.dataset.line === q ||
                `${c.dataset.game} ${c.dataset.line}` === q;
    c.hidden = !hit;
    if (hit) n++;
  }
  shown.textContent = q === "" ? "" : `${n} shown · `;
  for (const g of document.querySelectorAll(".game")) {
    g.hidden = !g.querySelector(".card:not([hidden])");
  }
}
search.addEventListener("input", filter);
filter();
</script>
)js";

std::string lower(std::string s) {
    for (char& c : s) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return s;
}

std::string index_html(const std::vector<site_scene>& scenes) {
    std::map<std::string, std::size_t> per_game;
    std::vector<std::string> games;
    for (const auto& s : scenes)
        if (per_game[s.game]++ == 0) games.push_back(s.game);
    std::string counts = number_text(scenes.size()) + (scenes.size() == 1 ? " scene" : " scenes");
    for (const auto& g : games) counts += " · " + game_title(g) + " " + number_text(per_game[g]);

    std::string h;
    h += "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>Brickvane: the scenes</title>\n<link rel=\"icon\" href=\"data:,\">\n<link "
         "rel=\"stylesheet\" href=\"site.css\">\n"
         "</head><body>\n<header><h1>The scenes</h1>\n"
         "<input id=\"search\" type=\"search\" placeholder=\"Search a name or a line number\" "
         "aria-label=\"Search the scenes\" autofocus>\n<span class=\"counts\"><span "
         "id=\"shown\"></span><span id=\"counts\">" +
         html_escaped(counts) + "</span></span></header>\n<main class=\"index\">\n";
    std::string open_game;
    for (const auto& s : scenes) {
        if (s.game != open_game) {
            if (!open_game.empty()) h += "</div></section>\n";
            open_game = s.game;
            h += "<section class=\"game\" id=\"" + s.game + "\"><h2 class=\"game-title\">" +
                 game_title(s.game) + "</h2><div class=\"grid\">\n";
        }
        const std::string name = utf8_name(s.name);
        h += "<a class=\"card\" href=\"scene.html#" + s.game + "/" + std::to_string(s.line) +
             "\" data-game=\"" + s.game + "\" data-line=\"" + std::to_string(s.line) +
             "\" data-name=\"" + html_escaped(lower(name)) + "\"><span class=\"thumb\">";
        if (!s.thumbnail.empty())
            h += "<img src=\"" + html_escaped(s.thumbnail) + "\" width=\"" +
                 std::to_string(s.thumbnail_width) + "\" height=\"" +
                 std::to_string(s.thumbnail_height) + "\" alt=\"\" loading=\"lazy\">";
        h += "</span><span class=\"title\"><span class=\"line\">" + std::to_string(s.line) +
             "</span>" + html_escaped(name) + "</span><span class=\"facts\">" +
             number_text(std::uint64_t(s.cells)) + " cells · " + number_text(s.triangles) +
             " triangles</span></a>\n";
    }
    if (!open_game.empty()) h += "</div></section>\n";
    h += "</main>\n";
    h += search_script;
    h += "</body></html>\n";
    return h;
}

std::string scene_html() {
    std::string h;
    h += "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>Brickvane</title>\n<link rel=\"icon\" href=\"data:,\">\n<link rel=\"stylesheet\" "
         "href=\"site.css\">\n";
    h += import_map;
    h += "\n</head><body class=\"scene\">\n<div class=\"bar\">"
         "<a href=\"index.html\">All scenes</a>"
         "<a id=\"prev\" href=\"#\">&larr; Previous</a><a id=\"next\" href=\"#\">Next &rarr;</a>"
         "<h1 id=\"title\"></h1><span id=\"facts\" class=\"facts\"></span></div>\n"
         "<div class=\"bar\"><button id=\"fit\" type=\"button\">Fit</button>"
         "<button id=\"light\" type=\"button\" aria-pressed=\"false\">Light</button>"
         "<label>Levels <input id=\"levels\" type=\"range\" min=\"1\" max=\"25\" value=\"25\" "
         "step=\"1\"> <span id=\"levels-value\">all</span></label>"
         "<a id=\"download\" href=\"#\">Download GLB</a>"
         "<span class=\"help\">Drag or Shift+arrows to turn, right-drag or arrows to move, "
         "wheel, pinch or +/- to zoom, F fits, L lights, N/P next and previous</span></div>\n"
         "<div id=\"view\"><div id=\"status\"></div></div>\n"
         "<script type=\"module\" src=\"site.js\"></script>\n</body></html>\n";
    return h;
}

std::string scenes_script(const std::vector<site_scene>& scenes) {
    json list = json::array();
    for (const auto& s : scenes)
        list.push_back({{"game", s.game},
                        {"line", s.line},
                        {"name", s.name},
                        {"glb", s.glb},
                        {"download", s.glb_download},
                        {"size", size_text(s.glb_bytes)},
                        {"bricks", s.bricks},
                        {"cells", s.cells},
                        {"triangles", s.triangles},
                        {"top", s.top_level}});
    std::string text = "// The site's scenes, in the index's order.\nexport const scenes = ";
    for (std::size_t i = 0; i < list.size(); ++i)
        text +=
            (i == 0 ? "[\n" : ",\n") + list[i].dump(-1, ' ', false, json::error_handler_t::replace);
    text += list.empty() ? "[];\n" : "\n];\n";
    return text;
}

} // namespace

std::vector<std::string_view> site_library_files() {
    return {"LICENSE",
            "build/three.core.js",
            "build/three.module.js",
            "examples/jsm/controls/OrbitControls.js",
            "examples/jsm/libs/meshopt_decoder.module.js",
            "examples/jsm/loaders/GLTFLoader.js",
            "examples/jsm/utils/BufferGeometryUtils.js",
            "examples/jsm/utils/SkeletonUtils.js"};
}

std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::vector<site_page> site_pages(const std::vector<site_scene>& scenes) {
    return {{"site.css", std::string(style_sheet)},
            {"site.js", std::string(viewer_script)},
            {"scenes.js", scenes_script(scenes)},
            {"scene.html", scene_html()},
            {"index.html", index_html(scenes)}};
}

} // namespace bv
