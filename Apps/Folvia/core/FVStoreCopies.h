// The copies the store keeps of a document's text in its backup folder, apart from the hot backups and the
// copies a write of the file keeps (FVKeptCopies.h):
//
// - Reload copies (".before-reload"): a reload over unsaved text keeps that text, named after the tab
//   (<tab id>.before-reload, <tab id>-2.before-reload...), with a record beside it (".from") of the
//   document's path, which ties the copy to the document across runs and tabs (a tab id is given anew in each
//   run, so an id alone may name another document's tab of an earlier run), and of the tab and run that made
//   it. At most kFVReloadCopiesPerFile copies of one document are kept; saving the document encrypted removes
//   all of them.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VStringA.h"

// kFVReloadCopiesPerFile is how many reload copies of one document are kept. A copy is made only when the
// user confirmed a reload over unsaved text, after a question that named the copy, so each one is a text the
// user chose to set aside; the last ten cover the handful of such choices a working session makes about one
// document, and keep the plaintext a document leaves in the backup folder to ten of its texts instead of one
// per reload for ever. When a reload makes one more, the oldest beyond ten is removed; the README states it.
constexpr int32_t kFVReloadCopiesPerFile = 10;

namespace FVStore {

// FVStore::ReloadCopyPath returns where a reload keeps the unsaved text of |tab|: backup/<id>.before-reload,
// or backup/<id>-<n>.before-reload (n from 2) when that name is taken; empty for an encrypted or big-file
// tab, which keeps no copy. Lock held.
VStringA ReloadCopyPath(const FVTab &tab);

// FVStore::KeepReloadCopy writes |tab|'s text to |copy| (from ReloadCopyPath) with the record of the tab's
// document beside it; false with errno set. Lock held.
bool KeepReloadCopy(const FVTab &tab, const VStringA &copy);

// FVStore::DropReloadCopy deletes the reload copy |copy| and its record (a reload that did not happen).
void DropReloadCopy(const VStringA &copy);

// FVStore::BoundReloadCopies removes the oldest reload copies of the document |path| beyond
// kFVReloadCopiesPerFile; |newest| (just made) is never removed. Lock held.
void BoundReloadCopies(const VStringA &path, const VStringA &newest);

// FVStore::DropReloadCopies deletes every reload copy of |tab|'s document, made in this run or an earlier
// one: those whose record names the tab's file or |otherPath| (may be empty: the file the document is being
// written to under a new name), those the tab made in this run under an earlier name, and the copy the
// tab's last reload kept (FVTab::reload_kept). Called when the document is saved encrypted, so that no
// plaintext of it stays beside the sealed file. Lock held.
void DropReloadCopies(FVTab &tab, const VStringA &otherPath);

} // namespace FVStore
