/*
 * Holds the browser script as one string for the server to hand out. The script returns at once
 * when window.__merrowickLive exists, so a page that loads it twice opens one event stream. It
 * reads since from its own address and passes it to the stream; document.currentScript is set only
 * while a plain script first runs, so that read can't move into a callback. Named events then go
 * through on, which counts the event, notes its name, parses its JSON and acts: stylesheets are
 * swapped, the page reloads, or the refusals map changes and show redraws the overlay from it.
 */
#include "live/live_script.h"

namespace mw {

namespace {

// window.__merrowickLive tells a test (or a curious developer) what the script has seen:
// connected once the event stream is open, the number of events, the last one's name.
constexpr char kScript[] = R"js((function () {
  "use strict";
  if (window.__merrowickLive) return;
  var live = window.__merrowickLive = { connected: false, events: 0, last: "" };
  var refusals = new Map();  // theme path -> the store's text
  var overlay = null;

  function fileName(path) { return path.slice(path.lastIndexOf("/") + 1); }

  // Each stylesheet whose address ends with the asset's file name is replaced by a fresh copy:
  // the new one loads first, then the old one goes, so the page never shows unstyled.
  function swap(paths) {
    var names = paths.map(fileName);
    document.querySelectorAll('link[rel~="stylesheet"][href]').forEach(function (old) {
      var url = new URL(old.href, location.href);
      var file = url.pathname.slice(url.pathname.lastIndexOf("/") + 1);
      if (names.indexOf(decodeURIComponent(file)) < 0) return;
      url.searchParams.set("merrowick-live", String(Date.now()));
      var fresh = old.cloneNode(false);
      fresh.href = url.href;
      var done = function () { if (old.parentNode) old.parentNode.removeChild(old); };
      fresh.addEventListener("load", done);
      fresh.addEventListener("error", done);
      old.parentNode.insertBefore(fresh, old.nextSibling);
    });
  }

  // The refusals still open, over the page; texts set as text, never as markup.
  function show() {
    if (refusals.size === 0) {
      if (overlay) overlay.remove();
      overlay = null;
      return;
    }
    if (!overlay) {
      overlay = document.createElement("div");
      overlay.id = "merrowick-live-refusals";
      overlay.setAttribute("role", "alert");
      overlay.style.cssText = "position:fixed;inset:auto 0 0 0;max-height:60vh;overflow:auto;z-index:2147483647;" +
        "background:#3b0a0a;color:#fff;font:14px/1.45 ui-monospace,Menlo,Consolas,monospace;" +
        "padding:12px 16px;border-top:3px solid #e5484d;box-shadow:0 -4px 16px rgba(0,0,0,.4);text-align:left";
    }
    overlay.textContent = "";
    refusals.forEach(function (text, path) {
      var item = document.createElement("div");
      item.style.cssText = "margin:4px 0;white-space:pre-wrap;word-break:break-word";
      var name = document.createElement("strong");
      name.textContent = "The store refused " + path + ": ";
      item.appendChild(name);
      item.appendChild(document.createTextNode(text));
      overlay.appendChild(item);
    });
    (document.body || document.documentElement).appendChild(overlay);
  }

  // The page's address of this script names the last event before the page was made: the
  // stream sends the ones after it, which the page may not show.
  var script = document.currentScript;
  var since = script ? new URL(script.src, location.href).searchParams.get("since") : null;
  var events = new EventSource("/__merrowick/events" + (since ? "?since=" + encodeURIComponent(since) : ""));
  events.onopen = function () { live.connected = true; };
  events.onerror = function () { live.connected = false; };
  function on(name, act) {
    events.addEventListener(name, function (e) {
      live.events++;
      live.last = name;
      act(JSON.parse(e.data));
    });
  }
  on("state", function (d) {
    refusals.clear();
    d.refused.forEach(function (r) { refusals.set(r.path, r.message); });
    show();
  });
  on("css", function (d) { swap(d.paths); });
  on("reload", function () { location.reload(); });
  on("refused", function (d) { refusals.set(d.path, d.message); show(); });
  on("clear", function (d) { d.paths.forEach(function (p) { refusals.delete(p); }); show(); });
})();
)js";

}  // namespace

// The length is the array's size less one, which leaves out the zero byte that ends a string
// literal. The array is static, so the view stays valid for the whole run. The script spells out
// the event stream's path itself, so it must change together with kLiveEventsPath. The data of an
// event must be JSON, even for reload, which ignores it. A state event empties the map before
// filling it, so its refused list must be complete: a path left out disappears from the overlay.
std::string_view liveScript() { return {kScript, sizeof kScript - 1}; }

}  // namespace mw
