// Positions between the page and the native side. The editor counts UTF-16 code units; the native side counts
// UTF-8 bytes for offsets and code points for the cursor column. LineTable holds, per line, where the line
// starts in both units, so a conversion costs a binary search over the lines plus a scan of one line, never a
// scan of the whole document.

// utf8Length returns the number of UTF-8 bytes of |text| (a lone surrogate counts as U+FFFD, 3 bytes, which is
// how it reaches the native side after wellFormed).
export function utf8Length(text, from = 0, to = text.length) {
  let bytes = 0;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < to) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        bytes += 4;
        i++;
      } else {
        bytes += 3;
      }
    } else bytes += 3;
  }
  return bytes;
}

// codePointCount returns the number of code points of text[from, to) (a surrogate pair counts once).
export function codePointCount(text, from = 0, to = text.length) {
  let count = 0;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < to) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
    count++;
  }
  return count;
}

// LineTable indexes a text whose lines end in LF (the form the store keeps).
export class LineTable {
  constructor(text) {
    this.text = text;
    this.unitStarts = [0]; // UTF-16 offset of each line's first unit
    this.byteStarts = [0]; // UTF-8 offset of each line's first byte
    let bytes = 0;
    let lineStart = 0;
    for (let i = 0; i < text.length; i++) {
      if (text.charCodeAt(i) !== 10) continue;
      bytes += utf8Length(text, lineStart, i + 1);
      lineStart = i + 1;
      this.unitStarts.push(lineStart);
      this.byteStarts.push(bytes);
    }
    this.totalBytes = bytes + utf8Length(text, lineStart, text.length);
  }

  get lineCount() {
    return this.unitStarts.length;
  }

  // lineOfUnit and lineOfByte return the 0-based line holding the offset (clamped to the text).
  lineOfUnit(unit) {
    return upperBound(this.unitStarts, unit) - 1;
  }

  lineOfByte(byte) {
    return upperBound(this.byteStarts, byte) - 1;
  }

  // byteToUnit turns a UTF-8 byte offset into a UTF-16 offset. An offset inside a multi-byte character maps
  // to the start of that character; offsets beyond the end map to the end.
  byteToUnit(byte) {
    if (byte <= 0) return 0;
    if (byte >= this.totalBytes) return this.text.length;
    const line = this.lineOfByte(byte);
    let unit = this.unitStarts[line];
    let at = this.byteStarts[line];
    const text = this.text;
    while (unit < text.length) {
      const c = text.charCodeAt(unit);
      let width = 1;
      let units = 1;
      if (c >= 0x80 && c < 0x800) width = 2;
      else if (c >= 0xd800 && c <= 0xdbff && isLow(text.charCodeAt(unit + 1))) {
        width = 4;
        units = 2;
      } else if (c >= 0x800) width = 3;
      if (at + width > byte) break;
      at += width;
      unit += units;
    }
    return unit;
  }

  // unitToByte turns a UTF-16 offset into a UTF-8 byte offset; an offset between the halves of a surrogate
  // pair counts as the start of the pair.
  unitToByte(unit) {
    if (unit <= 0) return 0;
    if (unit >= this.text.length) return this.totalBytes;
    if (isLow(this.text.charCodeAt(unit)) && isHigh(this.text.charCodeAt(unit - 1))) unit--;
    const line = this.lineOfUnit(unit);
    return this.byteStarts[line] + utf8Length(this.text, this.unitStarts[line], unit);
  }

  // cursorOf returns the 1-based line and the 1-based column in code points of a UTF-16 offset.
  cursorOf(unit) {
    const clamped = Math.max(0, Math.min(unit, this.text.length));
    const line = this.lineOfUnit(clamped);
    return { line: line + 1, col: codePointCount(this.text, this.unitStarts[line], clamped) + 1 };
  }
}

function isHigh(c) {
  return c >= 0xd800 && c <= 0xdbff;
}

function isLow(c) {
  return c >= 0xdc00 && c <= 0xdfff;
}

// upperBound returns the index of the first element greater than |value| in the sorted array.
function upperBound(sorted, value) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid] <= value) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// columnInLine returns the 1-based code-point column of |unit| within the line starting at |lineStart|.
export function columnInLine(lineText, unitInLine) {
  return codePointCount(lineText, 0, Math.max(0, Math.min(unitInLine, lineText.length))) + 1;
}
