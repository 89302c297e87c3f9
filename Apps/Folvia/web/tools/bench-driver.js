// Typing latency inside the page, for the typing benchmark: from each printable key's keydown (seen first, in
// the capture phase) to the first frame painted after the editor showed the change (a frame callback, then a
// task after that frame). Every 20 samples the list so far goes out as one "FVBENCH [ms, ...]" console line.
(function () {
  'use strict';
  const samples = [];
  let pending = null;
  document.addEventListener('keydown', (e) => {
    if (e.key.length === 1 && !e.ctrlKey && !e.altKey) pending = performance.now();
  }, true);
  function watch() {
    const content = document.querySelector('.cm-content');
    if (!content || document.body.dataset.ready !== 'true') return setTimeout(watch, 50);
    console.log('FVBENCH ready');
    new MutationObserver(() => {
      if (pending === null) return;
      const start = pending;
      pending = null;
      requestAnimationFrame(() =>
        setTimeout(() => {
          samples.push(performance.now() - start);
          if (samples.length % 20 === 0) console.log('FVBENCH ' + JSON.stringify(samples.map((v) => Math.round(v * 100) / 100)));
        }, 0),
      );
    }).observe(content, { childList: true, subtree: true, characterData: true });
  }
  watch();
})();
