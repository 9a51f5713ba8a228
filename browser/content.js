// Tells the background script whether ALT was held when a link was clicked: a download that
// the click starts is judged with that key state.
(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  document.addEventListener("click", (event) => {
    const link = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!link) return;
    try {
      api.runtime.sendMessage({ kind: "click", url: link.href, alt: event.altKey });
    } catch (_) {
      // The extension was reloaded under this page; the next page load fixes it.
    }
  }, true);
})();
