// Typing latency inside the page, for the typing benchmark: from each printable key's keydown (its time
// stamp; seen first, in the capture phase) to the first frame painted after the editor showed the change (a
// frame callback, then a task after that frame). Keys typed faster than the page paints share a frame, and
// each of them counts from its own keydown. Every 20 samples, and once typing has paused for a second, the
// list so far goes out as one "FVBENCH [ms, ...]" console line.
(function () {
  'use strict';
  const samples = [];
  let pending = [];
  let quiet = 0;
  const report = () => console.log('FVBENCH ' + JSON.stringify(samples.map((v) => Math.round(v * 100) / 100)));
  // A key counts from when the engine received it (the event's time stamp), not from when the page got to
  // handle it: a page busy with other work when the key came delays its handling, and that wait is part of
  // what the typist sees.
  document.addEventListener('keydown', (e) => {
    if (e.key.length !== 1 || e.ctrlKey || e.altKey) return;
    const now = performance.now();
    pending.push(e.timeStamp > 0 && e.timeStamp <= now ? e.timeStamp : now);
  }, true);
  function watch() {
    const content = document.querySelector('.cm-content');
    if (!content || document.body.dataset.ready !== 'true') return setTimeout(watch, 50);
    console.log('FVBENCH ready');
    new MutationObserver(() => {
      if (!pending.length) return;
      const starts = pending;
      pending = [];
      requestAnimationFrame(() =>
        setTimeout(() => {
          const now = performance.now();
          for (const start of starts) {
            samples.push(now - start);
            if (samples.length % 20 === 0) report();
          }
          clearTimeout(quiet);
          quiet = setTimeout(report, 1000);
        }, 0),
      );
    }).observe(content, { childList: true, subtree: true, characterData: true });
  }
  watch();
})();
