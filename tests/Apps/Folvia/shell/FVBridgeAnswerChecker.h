// The python3 side of the bridge tables: decodes each delivery script with python's own json module (the
// message given as the argument itself, or as a string literal for JSON.parse, refusing duplicate keys so that key order is
// exactly what was sent) and checks it against the case's expectation.
//
// Input on standard input: a JSON array of cases {"name", "scripts": [delivery scripts], "expect"}. The
// expectation's fields, all optional:
//   "count": number of scripts (default 1; 0 for a request that waits for the dialog step),
//   "t": "res" (default) or "err", "c" and "e": the error code and message,
//   "keys": the result object's keys, in order,
//   "eq": {path: value} compared with ==, "contains": {path: substring}, "has": [paths], "absent": [paths],
//   "len": {path: length of an array or string}, "same_as": name of an earlier case whose result must equal
//   this one.
// Paths are dotted below the result "r" ("session.active_tab.title", array elements by index; "" is "r").
// Prints one line per failure and exits with 1 when any case failed.
#pragma once

inline constexpr char kBridgeAnswerChecker[] = R"PY(
import sys, json
PRE, POST = 'window.__veloraRecv(JSON.parse(', '))'
EXPR, EXPR_END = 'window.__veloraRecv(', ')'
def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError('duplicate keys %r' % keys)
    return dict(pairs)
def decode(script):
    if script.startswith(PRE) and script.endswith(POST):
        message = json.loads(script[len(PRE):-len(POST)])
        return json.loads(message, object_pairs_hook=no_duplicates)
    if script.startswith(EXPR) and script.endswith(EXPR_END):
        return json.loads(script[len(EXPR):-len(EXPR_END)], object_pairs_hook=no_duplicates)
    raise ValueError('not a delivery script: %r' % script[:80])
MISSING = object()
def at(value, path):
    if path == '':
        return value
    for part in path.split('.'):
        if isinstance(value, list):
            i = int(part)
            value = value[i] if 0 <= i < len(value) else MISSING
        elif isinstance(value, dict):
            value = value.get(part, MISSING)
        else:
            return MISSING
        if value is MISSING:
            return MISSING
    return value
cases = json.load(sys.stdin)
results = {}
failures = []
for case in cases:
    name, expect = case['name'], case['expect']
    def fail(why):
        failures.append('%s: %s' % (name, why))
    scripts = case['scripts']
    count = expect.get('count', 1)
    if len(scripts) != count:
        fail('%d messages, expected %d' % (len(scripts), count))
        continue
    if count == 0:
        continue
    try:
        message = decode(scripts[-1])
    except Exception as error:
        fail('undecodable: %s' % error)
        continue
    t = expect.get('t', 'res')
    if message.get('t') != t:
        fail('message %r, expected t=%s' % (message, t))
        continue
    if t == 'err':
        for key in ('c', 'e'):
            if key in expect and message.get(key) != expect[key]:
                fail('%s is %r, expected %r' % (key, message.get(key), expect[key]))
        continue
    r = message.get('r', MISSING)
    results[name] = r
    if 'keys' in expect:
        keys = list(r.keys()) if isinstance(r, dict) else None
        if keys != expect['keys']:
            fail('keys %r, expected %r' % (keys, expect['keys']))
    for path, value in expect.get('eq', {}).items():
        got = at(r, path)
        if got is MISSING or got != value or type(got) != type(value):
            fail('%s is %r, expected %r' % (path, None if got is MISSING else got, value))
    for path, text in expect.get('contains', {}).items():
        got = at(r, path)
        if not isinstance(got, str) or text not in got:
            fail('%s is %r, expected to contain %r' % (path, None if got is MISSING else got, text))
    for path in expect.get('has', []):
        if at(r, path) is MISSING:
            fail('%s missing' % path)
    for path in expect.get('absent', []):
        if at(r, path) is not MISSING:
            fail('%s present' % path)
    for path, n in expect.get('len', {}).items():
        got = at(r, path)
        if got is MISSING or len(got) != n:
            fail('%s has length %s, expected %d' % (path, 'none' if got is MISSING else len(got), n))
    if 'same_as' in expect and results.get(expect['same_as'], MISSING) != r:
        fail('differs from %s' % expect['same_as'])
for line in failures:
    print(line)
print('checked %d cases' % len(cases))
sys.exit(1 if failures else 0)
)PY";
