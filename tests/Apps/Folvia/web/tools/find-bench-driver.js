// Find timings inside the page, for the find benchmark: each step runs the panel's own code path (request,
// native search, offsets to editor ranges, marks or new text) and ends at the first frame painted after it.
// The benchmark puts the folder to search in window.__findBenchTree. Results go out as "FVFINDBENCH {json}".
(function () {
  'use strict';
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const median = (v) => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];

  async function timed(fn) {
    const start = performance.now();
    await fn();
    await frame();
    return performance.now() - start;
  }

  // bridgeTimer wraps the panel's request function so each step also tells how much of it the bridge took
  // (request out, native work, answer back): the rest is the page's own work and painting.
  function bridgeTimer(ctx) {
    const call = ctx.call;
    const timer = { ms: 0 };
    ctx.call = async (...args) => {
      const start = performance.now();
      try {
        return await call(...args);
      } finally {
        timer.ms += performance.now() - start;
      }
    };
    return timer;
  }

  async function run() {
    const page = window.__folviaPage;
    const { ui } = page;
    const out = {};
    const bridge = bridgeTimer(ui.find.ctx);
    ui.find.open(true);
    const findAll = [];
    const findAllBridge = [];
    for (let i = 0; i < 5; i++) {
      ui.find.query.value = 'needle';
      ui.find.clearMarksOnly();
      await frame();
      bridge.ms = 0;
      findAll.push(await timed(() => ui.find.findAll()));
      findAllBridge.push(bridge.ms);
    }
    out.findAllMs = median(findAll);
    out.findAllBridgeMs = median(findAllBridge);
    out.findAllTotal = ui.find.state.total;
    out.findAllMarks = document.querySelectorAll('.cm-fv-hit').length;
    const replaceAll = [];
    const replaceAllBridge = [];
    for (let i = 0; i < 4; i++) {
      const [from, to] = i % 2 ? ['pin', 'needle'] : ['needle', 'pin'];
      ui.find.query.value = from;
      ui.find.replacement.value = to;
      bridge.ms = 0;
      replaceAll.push(await timed(() => ui.find.replaceAll()));
      replaceAllBridge.push(bridge.ms);
    }
    out.replaceAllMs = median(replaceAll);
    out.replaceAllBridgeMs = median(replaceAllBridge);
    out.docLength = ui.view.state.doc.length;
    const tree = window.__findBenchTree || '';
    if (tree) {
      ui.files.root = tree;
      ui.files.query = 'needle';
      ui.files.open();
      const files = [];
      for (let i = 0; i < 3; i++) files.push(await timed(() => ui.files.find()));
      out.filesMs = median(files);
      out.filesShown = ui.files.results ? ui.files.results.matches.length : -1;
    }
    console.log('FVFINDBENCH ' + JSON.stringify(out));
  }

  function start() {
    if (document.body && document.body.dataset.ready === 'true' && window.__folviaPage.app.shownId) return setTimeout(run, 500);
    setTimeout(start, 100);
  }
  start();
})();
