// Torvik's browser extension (Chromium and Firefox, Manifest V3).
//
// Every download the browser is about to start is held and reported to torvik-native-host,
// which asks the running Torvik for its verdict. When Torvik takes the URL ("Create download"
// opens there) the browser's own download is cancelled; otherwise, and whenever no answer
// comes within a second (Torvik not running, the host missing), the browser goes on itself.
// The report carries the page's referrer and the cookies the browser would send for the URL, so
// that downloads behind a login work in Torvik too.
//
// Chromium holds a download in onDeterminingFilename until suggest() is called, so a small
// file can never finish before the verdict. Firefox has no such hold: there the download is
// cancelled and removed as soon as the verdict comes.

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "torvik_native_host";
const ANSWER_TIMEOUT_MS = 1000;
const CLICK_MEMORY_MS = 10000;
const MENU_ID = "torvik-download-link";

// url -> {alt, time} of recent link clicks (from content.js).
const recentClicks = new Map();

async function monitoringOn() {
  try {
    const stored = await api.storage.local.get({ monitoring: true });
    return stored.monitoring !== false;
  } catch (_) {
    return true;
  }
}

async function showSwitch(on) {
  const title = on ? "Torvik: monitoring on (click to switch off)"
                   : "Torvik: monitoring off (click to switch on)";
  await api.action.setTitle({ title });
  await api.action.setBadgeText({ text: on ? "" : "off" });
}

function isCatchable(url) {
  return /^(https?|ftp):/i.test(url || "");
}

async function cookiesFor(url) {
  try {
    const cookies = await api.cookies.getAll({ url });
    return cookies.map((c) => `${c.name}=${c.value}`).join("; ");
  } catch (_) {
    return "";
  }
}

function altFor(url) {
  const now = Date.now();
  for (const [key, click] of recentClicks) {
    if (now - click.time > CLICK_MEMORY_MS) recentClicks.delete(key);
  }
  const click = recentClicks.get(url);
  return click ? click.alt : false;
}

// The host's answer, or null when none came in time.
function ask(message) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ANSWER_TIMEOUT_MS);
    let sent;
    try {
      sent = api.runtime.sendNativeMessage(HOST, message);
    } catch (_) {
      sent = Promise.reject();
    }
    Promise.resolve(sent).then(
      (reply) => { clearTimeout(timer); resolve(reply || null); },
      () => { clearTimeout(timer); resolve(null); });
  });
}

async function torvikTakes(item) {
  const url = item.finalUrl || item.url;
  if (!isCatchable(url) || !(await monitoringOn())) return false;
  const reply = await ask({
    kind: "download",
    url,
    referrer: item.referrer || "",
    cookies: await cookiesFor(url),
    alt: altFor(item.url) || altFor(url),
  });
  return !!(reply && reply.taken === true);
}

// Cancels the browser's download and removes it from its list; removeFile also deletes a file
// that was finished before the verdict came (Firefox, which cannot hold a download).
async function dropDownload(id, removeFile) {
  try { await api.downloads.cancel(id); } catch (_) {}
  if (removeFile) {
    try { await api.downloads.removeFile(id); } catch (_) {}
  }
  try { await api.downloads.erase({ id }); } catch (_) {}
}

if (api.downloads.onDeterminingFilename) {
  api.downloads.onDeterminingFilename.addListener((item, suggest) => {
    torvikTakes(item).then(
      (taken) => (taken ? dropDownload(item.id, false) : suggest()),
      () => suggest());
    return true; // suggest() comes later
  });
} else {
  api.downloads.onCreated.addListener((item) => {
    torvikTakes(item).then((taken) => {
      if (taken) dropDownload(item.id, true);
    });
  });
}

api.runtime.onMessage.addListener((message, sender) => {
  if (sender.id === api.runtime.id && message && message.kind === "click" && message.url) {
    recentClicks.set(message.url, { alt: !!message.alt, time: Date.now() });
  }
});

api.runtime.onInstalled.addListener(() => {
  api.contextMenus.create({ id: MENU_ID, title: "Download with Torvik", contexts: ["link"] });
});

api.contextMenus.onClicked.addListener(async (info, tab) => {
  if (info.menuItemId !== MENU_ID || !isCatchable(info.linkUrl)) return;
  await ask({
    kind: "offer",
    url: info.linkUrl,
    referrer: info.pageUrl || (tab && tab.url) || "",
    cookies: await cookiesFor(info.linkUrl),
  });
});

api.action.onClicked.addListener(async () => {
  const on = !(await monitoringOn());
  await api.storage.local.set({ monitoring: on });
  await showSwitch(on);
});

monitoringOn().then(showSwitch);
