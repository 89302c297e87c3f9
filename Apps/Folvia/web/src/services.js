// The services each panel of the page is handed: the few entries of the page's service object (made by app.js)
// that the panel uses, by name.

// servicesFor returns an object with just the named entries of |services| (getters stay getters): a panel
// reaches nothing else of the page.
export function servicesFor(services, names) {
  const picked = {};
  for (const name of names) {
    const entry = Object.getOwnPropertyDescriptor(services, name);
    if (!entry) throw new Error(`no page service "${name}"`);
    Object.defineProperty(picked, name, entry);
  }
  return Object.freeze(picked);
}

// Every panel's services: the texts, requests to the store and the status line, and what it works on.
const kTexts = ['t', 'i18n'];
const kRequests = ['call', 'applyAnswer', 'flushAll', 'notify', 'reportUnexpected'];
const kEditing = ['view', 'activeTab', 'editable', 'applyStored'];
export const kPanelServices = {
  find: [...kTexts, ...kRequests, ...kEditing, 'bookmarks'],
  pane: ['view'],
  tools: [...kTexts, ...kRequests, ...kEditing, 'dialogs', 'pane', 'flushTab', 'textOf', 'tabs', 'config', 'languages', 'macros', 'setMacros', 'takenShortcuts'],
  bookmarks: [...kTexts, ...kRequests, ...kEditing, 'dialogs', 'find'],
  workspace: [...kTexts, ...kRequests, 'activeTab', 'dialogs', 'goToLine', 'openPath', 'showSidebar', 'unsavedTabsUnder'],
  files: [...kTexts, ...kRequests, 'dialogs', 'pane', 'openAt', 'reloadChanged', 'workspaceRoot'],
  updateCheck: [...kTexts, 'call', 'notify', 'reportUnexpected', 'dialogs'],
};
