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

  async function run() {
    const page = window.__folviaPage;
    const { ui } = page;
    const out = {};
    ui.find.open(true);
    const findAll = [];
    for (let i = 0; i < 5; i++) {
      ui.find.query.value = 'needle';
      ui.find.clearMarksOnly();
      await frame();
      findAll.push(await timed(() => ui.find.findAll()));
    }
    out.findAllMs = median(findAll);
    out.findAllTotal = ui.find.state.total;
    out.findAllMarks = document.querySelectorAll('.cm-fv-hit').length;
    const replaceAll = [];
    for (let i = 0; i < 4; i++) {
      const [from, to] = i % 2 ? ['pin', 'needle'] : ['needle', 'pin'];
      ui.find.query.value = from;
      ui.find.replacement.value = to;
      replaceAll.push(await timed(() => ui.find.replaceAll()));
    }
    out.replaceAllMs = median(replaceAll);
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
