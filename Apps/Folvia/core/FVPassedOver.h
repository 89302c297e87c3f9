// The entries a folder walk leaves out: a name that is not UTF-8 cannot be handed to the page, opened from it
// or written back, and a folder swapped (for a link or another folder) between its parent's listing and the
// walk's entering it is not entered; the workspace tree and the find and replace in files pass over such
// entries. They say so instead of leaving them out without a word: the answer lists each one with the bad
// bytes of its path written as "\xHH" and the reason.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VDirWalker.h"
#include "velora/VClasses/Base/VJsonWriter.h"

// kFVPassedOverListed is how many passed-over entries an answer lists; the rest are only counted.
constexpr int32_t kFVPassedOverListed = 100;

// kFVReasonNameNotUtf8 is the reason given for an entry whose name is not UTF-8.
extern const char kFVReasonNameNotUtf8[];

// FVFolderPassOverReason is the reason, in words, given for a folder the walk listed and then did not enter
// (|why|): it was no longer the folder listed, or, where the walk tells those too, it was gone or could not
// be opened.
const char *FVFolderPassOverReason(VDirPassOver why);

// FVPassedOver collects the passed-over entries of one walk: the open JSON array of the listed ones and how
// many there were in all.
struct FVPassedOver {
    VJsonWriter list;
    int32_t total = 0;
    FVPassedOver();
};

// FVPassedOverAdd counts the entry |entry| whose name is not UTF-8 and, while fewer than kFVPassedOverListed
// are listed, lists it as {"path","name","is_dir","reason"} with its bad bytes escaped.
void FVPassedOverAdd(FVPassedOver *passed, const VDirEntry *entry);

// FVPassedOverAddWithReason is FVPassedOverAdd for an entry passed over for another |reason| (words).
void FVPassedOverAddWithReason(FVPassedOver *passed, const VDirEntry *entry, const char *reason);

// FVPassedOverFields closes the list and writes "passed_over" (the listed entries) and "passed_over_total"
// into the open object |answer|.
void FVPassedOverFields(VJsonWriter *answer, FVPassedOver *passed);
