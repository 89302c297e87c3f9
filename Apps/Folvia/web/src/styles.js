// CodeMirror's own style rules under the page's Content-Security-Policy. The editor library writes its rules
// into an inline <style> element, which the policy (no 'unsafe-inline') refuses to apply. The page mirrors the
// text of every such element into a constructed style sheet adopted by the document, which the policy allows,
// and keeps the copy current as the library rewrites the element. The page's own style sheet is a file and
// loads as usual.

// mirrorInlineStyles starts the mirroring for |doc| and returns false where constructed sheets are missing.
export function mirrorInlineStyles(doc = document) {
  const win = doc.defaultView;
  if (!('adoptedStyleSheets' in doc) || typeof win.CSSStyleSheet !== 'function') return false;
  const sheets = new Map(); // <style> element -> its constructed copy
  const syncAll = () => {
    for (const el of doc.querySelectorAll('style')) {
      let sheet = sheets.get(el);
      if (!sheet) {
        sheet = new win.CSSStyleSheet();
        sheets.set(el, sheet);
        doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
      }
      const text = el.textContent;
      if (sheet.fvText !== text) {
        sheet.replaceSync(text);
        sheet.fvText = text;
      }
    }
  };
  new win.MutationObserver(syncAll).observe(doc.documentElement, { childList: true, subtree: true, characterData: true });
  syncAll();
  return true;
}
