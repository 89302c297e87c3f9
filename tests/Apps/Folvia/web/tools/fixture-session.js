// Fixture documents for looking at the page with the stand-in bridge: a highlighted C++ file, a locked
// encrypted tab and a large-file tab, the C++ file shown.
(function () {
  const cpp = [
    '#include <cstdint>',
    '#include <vector>',
    '',
    'namespace ZelvanEngine {',
    '',
    '// ComputeChecksum64 hashes a buffer with 64-bit FNV-1a.',
    'uint64_t ComputeChecksum64(const uint8_t *data, size_t size) {',
    '    uint64_t hash = 1469598103934665603;',
    '    for (size_t i = 0; i < size; ++i) {',
    '        hash ^= data[i];',
    '        hash *= 1099511628211;',
    '    }',
    '    return hash;',
    '}',
    '',
    'struct PacketHeader {',
    '    uint32_t magic;',
    '    uint32_t version;',
    '    const char *name = "packet";',
    '};',
    '',
    '} // namespace ZelvanEngine',
    '',
  ].join('\n');
  const log = [];
  for (let i = 0; i < 40; i++) log.push(`2026-01-02 10:00:${String(i % 60).padStart(2, '0')}.123 [INFO] 10.0.0.${i} GET /api/v1/items/${i} 200 ${i * 3}ms`);
  const store = window.__fakeStore;
  window.__fakeNewTab('vault.zvenc', '', 'plaintext', { file_path: '/home/user/vault.zvenc', is_encrypted: true, is_locked: true, is_read_only: true });
  window.__fakeNewTab('server.log', log.join('\n'), 'log', { file_path: '/var/log/server.log', is_big_file: true, is_read_only: true, big_file_size: 52428800, big_chunk_offset: 0, big_chunk_len: 262144 });
  window.__fakeNewTab('engine.cpp', cpp, 'cpp', { file_path: '/home/user/src/engine.cpp' });
  store.active = store.tabs[store.tabs.length - 1].id;
})();
