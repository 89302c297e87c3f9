// Placeholder of the updater's HTTPS client: it checks the request like the real client and then reports
// that the network client is not built. See VUpdaterClient.h.
#include "velora/VeloraUI/UIWeb/VUpdaterClient.h"

int32_t VUpdaterClient::GetJson(const char *url, VStringA &body) {
    body.Empty();
    lastError.Empty();
    if (!url || !*url)
        return -1;
    if (!allowInsecure && VStringA(url).Find("https://") != 0) {
        lastError = "https required";
        return -1;
    }
    lastError = kVUpdaterClientNotBuilt;
    return -1;
}
