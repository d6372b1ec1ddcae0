// The headless browser every page check drives: Debian's chromium through puppeteer-core,
// drawing WebGL in software (SwiftShader), so the pictures do not depend on a GPU.
import puppeteer from "puppeteer-core";

export function launch_browser(executable = "/usr/bin/chromium", extra_args = []) {
  return puppeteer.launch({
    executablePath: executable,
    headless: true,
    args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
           "--ignore-gpu-blocklist", "--disable-dev-shm-usage", ...extra_args],
  });
}

// Collects into `errors` what the page reports as going wrong: console errors, uncaught
// exceptions and failed requests.
export function collect_page_errors(page, errors) {
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("requestfailed", (r) => errors.push(`request failed: ${r.url()}`));
}
