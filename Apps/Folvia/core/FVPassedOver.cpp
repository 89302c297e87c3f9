// Listing the entries a walk passes over: a name that is not UTF-8, a folder it listed and then did not
// enter.
#include "Apps/Folvia/core/FVPassedOver.h"

#include <cstring>

#include "velora/VClasses/Base/VStringA.h"
#include "velora/VClasses/Base/VUtf8.h"

const char kFVReasonNameNotUtf8[] = "name is not UTF-8";

const char *FVFolderPassOverReason(VDirPassOver why) {
    switch (why) {
    case kVDirPassOverSwapped:
        return "this folder was replaced by a link or by something that is no folder after it was listed; it "
               "was not entered";
    case kVDirPassOverOtherFolder:
        return "this folder was replaced by another folder after it was listed; it was not entered";
    case kVDirPassOverGone:
        return "this folder was renamed or removed after it was listed; it was not entered";
    case kVDirPassOverUnlistable:
        return "this folder could not be opened; it was not entered";
    case kVDirPassOverAncestorSwapped:
        break;
    }
    return "a folder above this one was replaced after it was listed; it was not entered";
}

FVPassedOver::FVPassedOver() {
    VJsonWriter::BeginArray(&list);
}

void FVPassedOverAdd(FVPassedOver *passed, const VDirEntry *entry) {
    FVPassedOverAddWithReason(passed, entry, kFVReasonNameNotUtf8);
}

void FVPassedOverAddWithReason(FVPassedOver *passed, const VDirEntry *entry, const char *reason) {
    if (!passed || !entry || !entry->path)
        return;
    if (passed->total++ >= kFVPassedOverListed)
        return;
    VStringA path, name;
    VUtf8EscapeInvalid(path, entry->path, static_cast<int32_t>(strlen(entry->path)));
    VUtf8EscapeInvalid(name, entry->name, static_cast<int32_t>(strlen(entry->name)));
    VJsonWriter *out = &passed->list;
    VJsonWriter::BeginObject(out);
    VJsonWriter::FieldString(out, "path", path.CStr());
    VJsonWriter::FieldString(out, "name", name.CStr());
    VJsonWriter::FieldBool(out, "is_dir", entry->isFolder != 0);
    VJsonWriter::FieldString(out, "reason", reason);
    VJsonWriter::EndObject(out);
}

void FVPassedOverFields(VJsonWriter *answer, FVPassedOver *passed) {
    VJsonWriter::EndArray(&passed->list);
    VJsonWriter::FieldRaw(answer, "passed_over", passed->list.failed ? "[]" : passed->list.text.CStr());
    VJsonWriter::FieldInt(answer, "passed_over_total", passed->total);
}
