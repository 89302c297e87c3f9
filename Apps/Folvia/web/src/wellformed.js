// Well-formed strings for the bridge. The native JSON reader refuses a whole request whose text holds an
// unpaired surrogate escape (JSON.stringify writes one for a lone surrogate, which a paste can bring in), so
// every string the page sends is made well-formed first: each lone surrogate becomes U+FFFD.

const kLoneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

// wellFormed returns |text| with every unpaired surrogate replaced by U+FFFD; other strings come back as they
// are (the same string object when nothing needed replacing).
export function wellFormed(text) {
  if (typeof text !== 'string') return text;
  if (typeof text.isWellFormed === 'function') {
    return text.isWellFormed() ? text : text.toWellFormed();
  }
  return text.replace(kLoneSurrogate, '\uFFFD');
}

// wellFormedDeep returns a copy of a JSON-able value in which every string, keys included, is well-formed.
// Values without strings to mend come back unchanged.
export function wellFormedDeep(value) {
  if (typeof value === 'string') return wellFormed(value);
  if (Array.isArray(value)) return value.map(wellFormedDeep);
  if (value && typeof value === 'object') {
    const out = {};
    for (const key of Object.keys(value)) out[wellFormed(key)] = wellFormedDeep(value[key]);
    return out;
  }
  return value;
}
