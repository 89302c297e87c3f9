// The JSON list builder: comma handling around the shared escaping and integer text.
#include "Apps/Folvia/core/FVJsonWriter.h"

#include "velora/VeloraUI/UIWeb/VJsonText.h"

namespace {

// BeginValue writes the separating comma when one is due and marks the next value as needing one.
void BeginValue(FVJsonWriter *writer) {
    if (writer->needsComma)
        writer->text += ',';
    writer->needsComma = 1;
}

} // namespace

void FVJsonWriter::AppendInt(FVJsonWriter *writer, int64_t value) {
    if (!writer)
        return;
    BeginValue(writer);
    writer->text += VFormatInt64(value);
}

void FVJsonWriter::AppendString(FVJsonWriter *writer, const char *value) {
    if (!writer)
        return;
    BeginValue(writer);
    writer->text += '"';
    writer->text += VJsonEscape(value);
    writer->text += '"';
}

void FVJsonWriter::AppendBool(FVJsonWriter *writer, bool value) {
    if (!writer)
        return;
    BeginValue(writer);
    writer->text += value ? "true" : "false";
}
