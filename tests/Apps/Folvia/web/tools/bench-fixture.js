// The typing benchmark's document for the plain page: the same 100,000 lines the benchmark gives the program,
// opened as the only tab of the stand-in bridge.
(function () {
  const lines = [];
  for (let i = 0; i < 100000; i++) lines.push(`  v${i % 997} = f(${i}, "k${i % 89}") + o; // ${i + 1}`);
  const store = window.__fakeStore;
  store.tabs.length = 0;
  window.__fakeNewTab('typing.cpp', lines.join('\n') + '\n', 'cpp', { file_path: '/bench/typing.cpp' });
})();
