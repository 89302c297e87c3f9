// URI references: the component splitter, recomposition, dot-segment removal and reference resolution of
// RFC 3986, on bytes.
#include "velora/VClasses/Net/VUri.h"

#include <string.h>

namespace {

// Takes URI text apart from left to right, joins the pieces again, and works out what a relative
// reference means against a base. VUriResolve drives the rest: it parses both texts, picks each
// component from one side or the other, reduces the path with VUriRemoveDotSegments and hands the
// result to VUriRecompose. No state is shared between calls. The has- flags travel from parsing
// through to joining, so that an empty component is written out again and an absent one is not.
bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSchemeByte(char c) {
    return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// SpanUntil returns the length of the run of |text| before the first byte of |stops| or the end.
int SpanUntil(const char *text, const char *stops) {
    // strcspn also stops at the terminating zero, so a caller that advances by the result stays
    // within the text, and a missing delimiter yields the whole rest.
    return static_cast<int>(strcspn(text, stops));
}

// Segment helpers of the dot-segment removal, on a growing output.

bool StartsWith(const char *p, const char *prefix) {
    return strncmp(p, prefix, strlen(prefix)) == 0;
}

// RemoveLastSegment drops the last "/segment" of |out| (or all of it when it has no "/").
void RemoveLastSegment(VStringA *out) {
    // In "/a/b" the slash found is at 2 and "/a" remains. A slash at 0, as in "/a", leaves
    // nothing, so climbing above the root ends at the empty string.
    int slash = out->ReverseFind('/');
    *out = slash > 0 ? out->Left(slash) : VStringA("");
}

} // namespace

// After the scheme is settled, p moves forward only, and each component ends at the first
// delimiter that can follow it. The output is reset before |text| is read, so |text| must not
// point into one of its strings.
bool VUriParse(const char *text, VUriParts *out) {
    if (!text || !out)
        return false;
    *out = VUriParts();
    out->scheme = "";
    out->authority = "";
    out->path = "";
    out->query = "";
    out->fragment = "";
    out->hasAuthority = out->hasQuery = out->hasFragment = 0;
    const char *p = text;
    if (strlen(text) >= 2 && IsAlpha(text[0])) {
        const char *q = text + 1;
        // The scan has to end on ":" for a scheme to count. "a/b:c" stops at "/" and is wholly a
        // path, because p has not moved yet.
        while (*q && IsSchemeByte(*q))
            ++q;
        if (*q == ':') {
            out->scheme = VStringA(text, static_cast<int>(q - text));
            p = q + 1;
        }
    }
    bool mayHaveAuthority = out->scheme.IsEmpty() || strlen(p) >= 2;
    if (mayHaveAuthority && p[0] == '/' && p[1] == '/') {
        p += 2;
        int n = SpanUntil(p, "/?#");
        out->authority = VStringA(p, n);
        out->hasAuthority = 1;
        p += n;
    }
    int n = SpanUntil(p, "?#");
    out->path = VStringA(p, n);
    p += n;
    if (*p == '?') {
        ++p;
        // Only "#" ends a query, so a further "?" stays inside it: "a?b?c#d" gives the query "b?c"
        // and the fragment "d".
        n = SpanUntil(p, "#");
        out->query = VStringA(p, n);
        out->hasQuery = 1;
        p += n;
    }
    if (*p == '#') {
        ++p;
        out->fragment = VStringA(p);
        out->hasFragment = 1;
    }
    return true;
}

VStringA VUriRecompose(const VUriParts &parts) {
    VStringA out("");
    if (!parts.scheme.IsEmpty()) {
        out.AppendString(parts.scheme);
        out += ':';
    }
    if (parts.hasAuthority) {
        out += "//";
        out.AppendString(parts.authority);
    }
    out.AppendString(parts.path);
    if (parts.hasQuery) {
        out += '?';
        out.AppendString(parts.query);
    }
    if (parts.hasFragment) {
        out += '#';
        out.AppendString(parts.fragment);
    }
    return out;
}

VStringA VUriRemoveDotSegments(const char *path) {
    VStringA out("");
    if (!path)
        return out;
    // The input buffer of section 5.2.4: a pointer into the path, plus one "/" that rule B or C put back in
    // front of it.
    VStringA input(path);
    const char *p = input.CStr();
    VStringA pending; // a replaced prefix ("/" followed by the rest)
    while (*p) {
        if (StartsWith(p, "../")) { // A
            p += 3;
        } else if (StartsWith(p, "./")) {
            p += 2;
        } else if (StartsWith(p, "/./")) { // B: "/./" becomes "/"
            // Skips two bytes of the three, so that the second "/" stays as the start of the next
            // segment.
            p += 2;
        } else if (strcmp(p, "/.") == 0) {
            // The closing "/" is not in the input, so p is pointed at |pending| instead. The next
            // pass moves it to the output and the loop ends: "/a/." yields "/a/".
            pending = "/";
            p = pending.CStr();
        } else if (StartsWith(p, "/../")) { // C
            p += 3;
            RemoveLastSegment(&out);
        } else if (strcmp(p, "/..") == 0) {
            RemoveLastSegment(&out);
            pending = "/";
            p = pending.CStr();
        } else if (strcmp(p, ".") == 0 || strcmp(p, "..") == 0) { // D
            break;
        } else { // E: the first segment, with its leading "/", moves to the output
            int n = *p == '/' ? 1 : 0;
            n += SpanUntil(p + n, "/");
            out.Append(p, n);
            p += n;
        }
    }
    return out;
}

VStringA VUriResolve(const char *base, const char *reference) {
    if (!reference)
        return VStringA(base ? base : "");
    if (!base)
        return VStringA(reference);
    VUriParts b;
    VUriParts r;
    if (!VUriParse(base, &b) || !VUriParse(reference, &r))
        return VStringA(reference);
    VUriParts t;
    t.hasAuthority = t.hasQuery = t.hasFragment = 0;
    if (!r.scheme.IsEmpty()) {
        t.scheme = r.scheme;
        t.authority = r.authority;
        t.hasAuthority = r.hasAuthority;
        t.path = VUriRemoveDotSegments(r.path.CStr());
        t.query = r.query;
        t.hasQuery = r.hasQuery;
    } else {
        t.scheme = b.scheme;
        if (r.hasAuthority) {
            t.authority = r.authority;
            t.hasAuthority = 1;
            t.path = VUriRemoveDotSegments(r.path.CStr());
            t.query = r.query;
            t.hasQuery = r.hasQuery;
        } else {
            t.authority = b.authority;
            t.hasAuthority = b.hasAuthority;
            if (r.path.IsEmpty()) {
                t.path = b.path;
                t.query = r.hasQuery ? r.query : b.query;
                t.hasQuery = r.hasQuery ? 1 : b.hasQuery;
            } else {
                if (r.path[0] == '/') {
                    t.path = VUriRemoveDotSegments(r.path.CStr());
                } else {
                    VStringA merged("");
                    if (b.hasAuthority && b.path.IsEmpty()) {
                        merged = "/";
                    } else {
                        int slash = b.path.ReverseFind('/');
                        if (slash >= 0)
                            merged = b.path.Left(slash + 1);
                    }
                    merged.AppendString(r.path);
                    t.path = VUriRemoveDotSegments(merged.CStr());
                }
                t.query = r.query;
                t.hasQuery = r.hasQuery;
            }
        }
    }
    // The base's fragment is not carried over, even for an empty reference; only the early return
    // for a null reference keeps it.
    t.fragment = r.fragment;
    t.hasFragment = r.hasFragment;
    return VUriRecompose(t);
}
