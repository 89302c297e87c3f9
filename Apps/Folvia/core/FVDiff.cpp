// The line diff: a full LCS table from the bottom right, then one walk from the top left that prefers an
// insert on ties.
#include "Apps/Folvia/core/FVDiff.h"

#include <cstring>
#include <new>

#include "Apps/Folvia/core/FVLineTools.h"
#include "Apps/Folvia/core/FVTextAppender.h"
#include "velora/VClasses/Base/VJsonWriter.h"

namespace {

const char kDiffFailed[] = "{\"ok\":false}";

bool SameLine(const VStringA &a, const VStringA &b) {
    return a.GetLength() == b.GetLength() && memcmp(a.CStr(), b.CStr(), (size_t)a.GetLength()) == 0;
}

void AddInt(FVTextAppender *out, int64_t value) {
    out->Add(VFormatInt64(value));
}

void AddQuoted(FVTextAppender *out, const char *text) {
    out->Add('"');
    out->Add(VJsonEscape(text));
    out->Add('"');
}

void AddRow(FVTextAppender *out, bool first, const char *op, int32_t leftLine, int32_t rightLine,
            const VStringA &text) {
    out->Add(first ? "{\"op\":\"" : ",{\"op\":\"", first ? 7 : 8);
    out->Add(op, (int64_t)strlen(op));
    out->Add("\",\"leftLine\":", 13);
    AddInt(out, leftLine);
    out->Add(",\"rightLine\":", 13);
    AddInt(out, rightLine);
    out->Add(",\"left_line\":", 13);
    AddInt(out, leftLine);
    out->Add(",\"right_line\":", 14);
    AddInt(out, rightLine);
    out->Add(",\"text\":", 8);
    AddQuoted(out, text.CStr());
    out->Add('}');
}

void AddMember(FVTextAppender *out, const char *name, int64_t value) {
    out->Add(',');
    AddQuoted(out, name);
    out->Add(':');
    AddInt(out, value);
}

} // namespace

VStringA FVDiffTexts(const VStringA &left, const VStringA &right, const char *leftTitle,
                     const char *rightTitle) {
    FVLineList a;
    FVLineList b;
    if (!FVSplitIntoLines(left, &a) || !FVSplitIntoLines(right, &b))
        return VStringA(kDiffFailed);
    int32_t n = a.count < kFVDiffMaxLines ? a.count : kFVDiffMaxLines;
    int32_t m = b.count < kFVDiffMaxLines ? b.count : kFVDiffMaxLines;
    int32_t width = m + 1;
    int32_t *table = new (std::nothrow) int32_t[(size_t)(n + 1) * (size_t)width]();
    if (!table)
        return VStringA(kDiffFailed);
    auto cell = [table, width](int32_t i, int32_t j) -> int32_t & { return table[(size_t)i * width + j]; };
    for (int32_t i = n - 1; i >= 0; --i) {
        for (int32_t j = m - 1; j >= 0; --j) {
            if (SameLine(a.lines[i], b.lines[j]))
                cell(i, j) = cell(i + 1, j + 1) + 1;
            else
                cell(i, j) = cell(i + 1, j) > cell(i, j + 1) ? cell(i + 1, j) : cell(i, j + 1);
        }
    }

    FVTextAppender out;
    out.Add("{\"ok\":true,\"leftTitle\":", 23);
    AddQuoted(&out, leftTitle ? leftTitle : "Left");
    out.Add(",\"rightTitle\":", 14);
    AddQuoted(&out, rightTitle ? rightTitle : "Right");
    out.Add(",\"rows\":[", 9);
    int32_t added = 0, deleted = 0, unchanged = 0;
    int32_t i = 0, j = 0;
    while ((i < n || j < m) && out.ok) {
        bool first = i == 0 && j == 0;
        if (i < n && j < m && SameLine(a.lines[i], b.lines[j])) {
            AddRow(&out, first, "equal", i + 1, j + 1, a.lines[i]);
            ++unchanged;
            ++i;
            ++j;
        } else if (j >= m || (i < n && cell(i, j + 1) < cell(i + 1, j))) {
            AddRow(&out, first, "delete", i + 1, 0, a.lines[i]);
            ++deleted;
            ++i;
        } else {
            AddRow(&out, first, "insert", 0, j + 1, b.lines[j]);
            ++added;
            ++j;
        }
    }
    delete[] table;
    out.Add(']');
    AddMember(&out, "added", added);
    AddMember(&out, "deleted", deleted);
    AddMember(&out, "unchanged", unchanged);
    AddMember(&out, "addedCount", added);
    AddMember(&out, "removedCount", deleted);
    AddMember(&out, "unchangedCount", unchanged);
    AddMember(&out, "similarityPct", n + m == 0 ? 100 : (int64_t)unchanged * 200 / (n + m));
    if (a.count > n || b.count > m) {
        out.Add(",\"truncated\":true", 17);
        AddMember(&out, "leftTotalLines", a.count);
        AddMember(&out, "rightTotalLines", b.count);
    }
    out.Add('}');
    return out.ok ? out.text : VStringA(kDiffFailed);
}
