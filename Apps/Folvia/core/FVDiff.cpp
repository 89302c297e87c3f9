// The line diff: a full LCS table from the bottom right, then one walk from the top left that prefers an
// insert on ties.
#include "Apps/Folvia/core/FVDiff.h"

#include <cstring>
#include <new>

#include "Apps/Folvia/core/FVLineTools.h"
#include "velora/VClasses/Base/VJsonWriter.h"

namespace {

// DiffFailed is the answer of a diff that could not be made: {"ok":false}.
VStringA DiffFailed() {
    VJsonWriter out;
    VJsonWriter::BeginObject(&out);
    VJsonWriter::FieldBool(&out, "ok", false);
    VJsonWriter::EndObject(&out);
    return out.text;
}

bool SameLine(const VStringA &a, const VStringA &b) {
    return a.GetLength() == b.GetLength() && memcmp(a.CStr(), b.CStr(), (size_t)a.GetLength()) == 0;
}

void AddRow(VJsonWriter *out, const char *op, int32_t leftLine, int32_t rightLine, const VStringA &text) {
    VJsonWriter::BeginObject(out);
    VJsonWriter::FieldString(out, "op", op);
    VJsonWriter::FieldInt(out, "leftLine", leftLine);
    VJsonWriter::FieldInt(out, "rightLine", rightLine);
    VJsonWriter::FieldInt(out, "left_line", leftLine);
    VJsonWriter::FieldInt(out, "right_line", rightLine);
    VJsonWriter::FieldString(out, "text", text.CStr());
    VJsonWriter::EndObject(out);
}

} // namespace

VStringA FVDiffTexts(const VStringA &left, const VStringA &right, const char *leftTitle,
                     const char *rightTitle) {
    FVLineList a;
    FVLineList b;
    if (!FVSplitIntoLines(left, &a) || !FVSplitIntoLines(right, &b))
        return DiffFailed();
    int32_t n = a.count < kFVDiffMaxLines ? a.count : kFVDiffMaxLines;
    int32_t m = b.count < kFVDiffMaxLines ? b.count : kFVDiffMaxLines;
    int32_t width = m + 1;
    int32_t *table = new (std::nothrow) int32_t[(size_t)(n + 1) * (size_t)width]();
    if (!table)
        return DiffFailed();
    auto cell = [table, width](int32_t i, int32_t j) -> int32_t & { return table[(size_t)i * width + j]; };
    for (int32_t i = n - 1; i >= 0; --i) {
        for (int32_t j = m - 1; j >= 0; --j) {
            if (SameLine(a.lines[i], b.lines[j]))
                cell(i, j) = cell(i + 1, j + 1) + 1;
            else
                cell(i, j) = cell(i + 1, j) > cell(i, j + 1) ? cell(i + 1, j) : cell(i, j + 1);
        }
    }

    VJsonWriter out;
    VJsonWriter::BeginObject(&out);
    VJsonWriter::FieldBool(&out, "ok", true);
    VJsonWriter::FieldString(&out, "leftTitle", leftTitle ? leftTitle : "Left");
    VJsonWriter::FieldString(&out, "rightTitle", rightTitle ? rightTitle : "Right");
    VJsonWriter::Key(&out, "rows");
    VJsonWriter::BeginArray(&out);
    int32_t added = 0, deleted = 0, unchanged = 0;
    int32_t i = 0, j = 0;
    while ((i < n || j < m) && !out.failed) {
        if (i < n && j < m && SameLine(a.lines[i], b.lines[j])) {
            AddRow(&out, "equal", i + 1, j + 1, a.lines[i]);
            ++unchanged;
            ++i;
            ++j;
        } else if (j >= m || (i < n && cell(i, j + 1) < cell(i + 1, j))) {
            AddRow(&out, "delete", i + 1, 0, a.lines[i]);
            ++deleted;
            ++i;
        } else {
            AddRow(&out, "insert", 0, j + 1, b.lines[j]);
            ++added;
            ++j;
        }
    }
    delete[] table;
    VJsonWriter::EndArray(&out);
    VJsonWriter::FieldInt(&out, "added", added);
    VJsonWriter::FieldInt(&out, "deleted", deleted);
    VJsonWriter::FieldInt(&out, "unchanged", unchanged);
    VJsonWriter::FieldInt(&out, "addedCount", added);
    VJsonWriter::FieldInt(&out, "removedCount", deleted);
    VJsonWriter::FieldInt(&out, "unchangedCount", unchanged);
    VJsonWriter::FieldInt(&out, "similarityPct", n + m == 0 ? 100 : (int64_t)unchanged * 200 / (n + m));
    if (a.count > n || b.count > m) {
        VJsonWriter::FieldBool(&out, "truncated", true);
        VJsonWriter::FieldInt(&out, "leftTotalLines", a.count);
        VJsonWriter::FieldInt(&out, "rightTotalLines", b.count);
    }
    VJsonWriter::EndObject(&out);
    return out.failed ? DiffFailed() : out.text;
}
