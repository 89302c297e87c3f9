// The built-in HSTS preload list and its lookup.
//
// Data: the first 112 entries with mode "force-https", in list order, of the public HSTS preload list (the
// static JSON list that hstspreload.org feeds), each with its include_subdomains flag. Entries of that list
// that only pin keys, and test entries, are not force-https entries and are not counted.
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Net/VHttpUrl.h"

#include <string.h>

namespace {

// Answers whether a host is on a fixed, compiled-in HSTS list, without touching any learned
// policy. The lookup walks the table from the top and stops at the first entry that covers the
// host, either as the same name or, where the entry allows it, as a parent domain. An entry that
// doesn't cover the host ends nothing: the scan goes on, so a later entry can still match. Order
// therefore affects only how soon a match is found, never the answer. The table is constant, so a
// lookup leaves no state behind.
struct PreloadEntry {
    const char *name; // lower case
    bool includeSubDomains;
};

// The row count must equal kVHstsPreloadCount. Extra rows don't compile, while missing ones would
// leave entries with a null name, which the lookup passes to strlen.
constexpr PreloadEntry kPreload[kVHstsPreloadCount] = {
    {"android", true},
    {"app", true},
    {"bank", true},
    {"chrome", true},
    {"dev", true},
    {"foo", true},
    {"gle", true},
    {"gmail", true},
    {"google", true},
    {"hangout", true},
    {"insurance", true},
    {"meet", true},
    {"new", true},
    {"page", true},
    {"play", true},
    {"search", true},
    {"youtube", true},
    {"bmoattachments.org", true},
    {"now.sh", true},
    {"cnpy.gdn", true},
    {"gentapps.com", true},
    {"mail.google.com", true},
    {"plus.sandbox.google.com", true},
    {"remotedesktop.corp.google.com", true},
    {"corp.goog", true},
    {"accounts.google.com", true},
    {"admin.google.com", true},
    {"apis.google.com", true},
    {"appengine.google.com", true},
    {"calendar.google.com", true},
    {"checkout.google.com", true},
    {"chrome.google.com", true},
    {"classroom.google.com", true},
    {"cloud.google.com", true},
    {"code.google.com", true},
    {"contributor.google.com", true},
    {"dl.google.com", true},
    {"docs.google.com", true},
    {"domains.google.com", true},
    {"drive.google.com", true},
    {"encrypted.google.com", true},
    {"fi.google.com", true},
    {"glass.google.com", true},
    {"goto.google.com", true},
    {"groups.google.com", true},
    {"hangouts.google.com", true},
    {"history.google.com", true},
    {"hostedtalkgadget.google.com", true},
    {"inbox.google.com", true},
    {"login.corp.google.com", true},
    {"mail-settings.google.com", true},
    {"meet.google.com", true},
    {"myaccount.google.com", true},
    {"myactivity.google.com", true},
    {"passwords.google.com", true},
    {"pixel.google.com", true},
    {"play.google.com", true},
    {"plus.google.com", true},
    {"profiles.google.com", true},
    {"script.google.com", true},
    {"security.google.com", true},
    {"sites.google.com", true},
    {"spreadsheets.google.com", true},
    {"talkgadget.google.com", true},
    {"talk.google.com", true},
    {"wallet.google.com", true},
    {"payments.google.com", true},
    {"xn--7xa.google.com", true},
    {"dns.google.com", true},
    {"build.chromium.org", true},
    {"bugs.chromium.org", true},
    {"cdn.ampproject.org", true},
    {"chrome.com", true},
    {"chrome-devtools-frontend.appspot.com", true},
    {"chromereporting-pa.googleapis.com", true},
    {"chromiumcodereview.appspot.com", true},
    {"codereview.appspot.com", true},
    {"codereview.chromium.org", true},
    {"crbug.com", true},
    {"crosbug.com", true},
    {"crrev.com", true},
    {"firebaseio.com", true},
    {"g.co", false},
    {"www.g.co", false},
    {"g4w.co", true},
    {"gmail.com", false},
    {"goo.gl", true},
    {"googlemail.com", false},
    {"googleplex.com", true},
    {"googlesource.com", true},
    {"gvt2.com", true},
    {"gvt3.com", true},
    {"developer.android.com", true},
    {"market.android.com", true},
    {"oauthaccountmanager.googleapis.com", true},
    {"passwordsleakcheck-pa.googleapis.com", true},
    {"translate.googleapis.com", true},
    {"withgoogle.com", true},
    {"withyoutube.com", true},
    {"www.gmail.com", false},
    {"www.googlemail.com", false},
    {"google-analytics.com", true},
    {"stats.g.doubleclick.net", true},
    {"chromiumbugs.appspot.com", true},
    {"youtube.com", true},
    {"ua5v.com", true},
    {"webfilings.appspot.com", true},
    {"webfilings-eu.appspot.com", true},
    {"webfilings-eu-mirror.appspot.com", true},
    {"webfilings-mirror-hrd.appspot.com", true},
    {"wf-bigsky-master.appspot.com", true},
    {"wf-demo-eu.appspot.com", true},
};

} // namespace

bool VHstsIsPreloaded(const char *host) {
    // Null has to be caught before strlen below; an empty host is answered here too, as no entry
    // could cover it.
    if (!host || !*host)
        return false;
    size_t hostLength = strlen(host);
    for (const PreloadEntry &entry : kPreload) {
        size_t length = strlen(entry.name);
        // Equal lengths are required first, so a host that merely starts with an entry's name
        // isn't taken for it, and the comparison stays inside both strings.
        if (hostLength == length && VAsciiEqualNoCase(host, entry.name, length))
            return true;
        // The length test comes first because it keeps the index from going below zero and demands
        // at least one character before the dot. For entry app (3), host a.app (5) passes 5 > 4,
        // finds the dot at index 1 and compares from index 2; myapp has a y at index 1 and fails;
        // .app (4) fails the length test.
        if (entry.includeSubDomains && hostLength > length + 1 && host[hostLength - length - 1] == '.' &&
            VAsciiEqualNoCase(host + hostLength - length, entry.name, length))
            return true;
    }
    return false;
}
