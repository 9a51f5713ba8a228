// Drives Debian's Chromium, headless, with the Torvik extension loaded: opens a page, clicks a
// link and reports what became of the download it started, as one JSON line on stdout:
//   {"outcome":"erased"}   the extension cancelled and removed the browser's download
//   {"outcome":"complete","file":PATH,"ms":N}   the browser downloaded it itself (N ms after
//                                                the click, for the report)
// Usage: node drive.mjs CONFIG.json, with {chromium, extension, extensionId, userDataDir,
// page, link, deadlineMs, extensionSwitch}; extensionSwitch (true/false) sets the switch that
// the extension's toolbar button flips before the page opens. The browser runs in the environment this script got (HOME, TMPDIR,
// XDG_RUNTIME_DIR of the test), which torvik-native-host inherits.
import { chromium } from "playwright-core";
import { spawn } from "node:child_process";
import { readFileSync, existsSync, rmSync } from "node:fs";
import { join } from "node:path";

const config = JSON.parse(readFileSync(process.argv[2], "utf8"));
const deadline = Date.now() + config.deadlineMs;

function fail(message) {
  console.log(JSON.stringify({ outcome: "error", message }));
  process.exit(1);
}

async function until(what, probe) {
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const args = [
  "--headless=new",
  `--user-data-dir=${config.userDataDir}`,
  "--remote-debugging-port=0",
  `--disable-extensions-except=${config.extension}`,
  `--load-extension=${config.extension}`,
  "--no-first-run",
  "--no-default-browser-check",
  "--disable-gpu",
  "--disable-sync",
  "--log-level=3",
  "about:blank",
];
if (process.getuid && process.getuid() === 0) args.unshift("--no-sandbox");
// A port file left by an earlier run of the same profile would point at a dead browser.
const portFile = join(config.userDataDir, "DevToolsActivePort");
rmSync(portFile, { force: true });
const browserProcess = spawn(config.chromium, args, { stdio: ["ignore", "ignore", "pipe"] });
let browserErrors = "";
browserProcess.stderr.on("data", (chunk) => { browserErrors += chunk; });
process.on("exit", () => browserProcess.kill("SIGKILL"));

const port = await until("the DevTools port", () =>
  existsSync(portFile) ? readFileSync(portFile, "utf8").split("\n")[0] : null);
const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
const cdp = await browser.newBrowserCDPSession();
// The browser, not the driver, handles downloads: that is where the extension sees them.
await cdp.send("Browser.setDownloadBehavior", { behavior: "default" });
const context = browser.contexts()[0];
const workerUrl = `chrome-extension://${config.extensionId}/background.js`;
const worker = await until("the extension", () =>
  context.serviceWorkers().find((w) => w.url() === workerUrl));
await worker.evaluate(() => {
  globalThis.testEvents = [];
  chrome.downloads.onChanged.addListener((delta) => globalThis.testEvents.push(delta));
  chrome.downloads.onErased.addListener((id) => globalThis.testEvents.push({ erased: id }));
});

if (typeof config.extensionSwitch === "boolean") {
  await worker.evaluate((on) => chrome.storage.local.set({ monitoring: on }), config.extensionSwitch);
}

const page = await context.newPage();
await page.goto(config.page);
const clicked = Date.now();
await page.click(config.link);

const result = await until("the download to settle", async () => {
  const events = await worker.evaluate(() => globalThis.testEvents);
  if (events.some((e) => e.erased !== undefined)) return { outcome: "erased" };
  const done = events.find((e) => e.state && e.state.current === "complete");
  if (done) {
    const [item] = await worker.evaluate((id) => chrome.downloads.search({ id }), done.id);
    return { outcome: "complete", file: item.filename, ms: Date.now() - clicked };
  }
  return null;
});
console.log(JSON.stringify(result));
await browser.close().catch(() => {});
process.exit(0);
