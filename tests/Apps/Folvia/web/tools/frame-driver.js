// The frame test's driver: once the page is up, frames the page makes itself try to talk to the bridge
// directly through the engine's message channel, bypassing window.velora: a same-origin srcdoc frame, a
// sandboxed srcdoc frame and an about:blank frame. Each request would open a tab named after its frame. The
// main frame's own call must still be answered. After a pause the driver prints one "FVFRAMES {json}" line
// with the ids answered, what each frame saw of the channel and the tab titles, then closes the window.
(function () {
  'use strict';
  const log = (tag, value) => console.log(tag + ' ' + JSON.stringify(value));
  const answered = [];
  const frames = {};

  function request(id, frame) {
    return JSON.stringify({ t: 'req', id: id, m: 'folvia.newTab', a: { title: 'from-' + frame, content: 'x' } });
  }

  // FrameScript is the script a frame runs: post the request through its own channel, report what it saw.
  function frameScript(id, frame) {
    return (
      '<script>var w = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velora;' +
      'if (w) { try { w.postMessage(' + JSON.stringify(request(id, frame)) + '); } catch (e) {} }' +
      'parent.postMessage({ frame: ' + JSON.stringify(frame) + ', channel: !!w }, "*");</script>'
    );
  }

  function addFrame(frame, sandbox) {
    const element = document.createElement('iframe');
    if (sandbox) element.setAttribute('sandbox', sandbox);
    element.srcdoc = frameScript(frame === 'srcdoc' ? 900001 : 900002, frame);
    document.body.appendChild(element);
  }

  async function run() {
    const receive = window.__veloraRecv;
    window.__veloraRecv = function (m) {
      if (m && (m.t === 'res' || m.t === 'err')) answered.push(m.id);
      return receive(m);
    };
    window.addEventListener('message', (event) => {
      if (event.data && event.data.frame) frames[event.data.frame] = event.data.channel;
    });
    addFrame('srcdoc', null);
    addFrame('sandboxed', 'allow-scripts');
    const blank = document.createElement('iframe');
    blank.src = 'about:blank';
    document.body.appendChild(blank);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const inner = blank.contentWindow;
    const channel = inner && inner.webkit && inner.webkit.messageHandlers && inner.webkit.messageHandlers.velora;
    frames.blank = !!channel;
    if (channel) channel.postMessage(request(900003, 'blank'));
    const state = await window.velora.invoke('folvia.state', {});
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const after = await window.velora.invoke('folvia.state', {});
    log('FVFRAMES', {
      answered: answered,
      frames: frames,
      mainAnswered: !!(state && state.session),
      titles: after.session.tabs.map((t) => t.title),
    });
    await window.velora.invoke('win.close', {});
  }

  function start() {
    if (document.body && document.body.dataset.ready === 'true') {
      run().catch((error) => log('FVFRAMES-FAIL', String(error && error.stack)));
      return;
    }
    setTimeout(start, 100);
  }
  start();
})();
