// The page-side half of the bridge protocol, installed by the web shell as the script that runs in every
// page before the page's own scripts. It defines window.velora (invoke, on and the event handlers __h) and
// window.__veloraRecv, which the shell's delivery scripts call with each result, error and event.
#include "velora/VeloraUI/UIWeb/VWebShellWin.h"

namespace {

const char kBootstrapScript[] = R"JS((function () {
  var seq = 1;
  var pend = Object.create(null);
  function post(text) {
    if (window.chrome && window.chrome.webview) {
      window.chrome.webview.postMessage(text);
    } else if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velora) {
      window.webkit.messageHandlers.velora.postMessage(text);
    }
  }
  window.__veloraRecv = function (m) {
    if (!m) return;
    if (m.t === 'res' || m.t === 'err') {
      var p = pend[m.id];
      if (!p) return;
      delete pend[m.id];
      if (m.t === 'res') {
        p.resolve(m.r);
      } else {
        var e = new Error(m.e || m.c);
        e.code = m.c;
        p.reject(e);
      }
      return;
    }
    if (m.t === 'evt') {
      var list = window.velora.__h[m.n];
      if (!list) return;
      list = list.slice();
      for (var i = 0; i < list.length; i++) {
        try { list[i](m.d); } catch (ignored) {}
      }
    }
  };
  window.velora = {
    __h: Object.create(null),
    invoke: function (name, args) {
      var id = seq++;
      return new Promise(function (resolve, reject) {
        pend[id] = { resolve: resolve, reject: reject };
        post(JSON.stringify({ t: 'req', id: id, m: name, a: args || {} }));
      });
    },
    on: function (name, handler) {
      var h = window.velora.__h;
      (h[name] || (h[name] = [])).push(handler);
      return window.velora;
    }
  };
})();
)JS";

} // namespace

const char *VWebShellWin::BootstrapScript() {
    return kBootstrapScript;
}
