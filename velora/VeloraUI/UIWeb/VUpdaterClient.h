// The updater's HTTPS client, as far as the update checks use it: a client made on the caller's stack, three
// fields set, one JSON GET, and destruction.
//
// PLACEHOLDER: the network client (event loop, TLS, HTTP) is not part of this library yet. Until it is,
// VUpdaterClient::GetJson refuses every request with the last error kVUpdaterClientNotBuilt, so every
// caller's failure path is exercised and nothing leaves the machine.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// kVUpdaterClientNotBuilt is the last error of every request while the network client is not built.
constexpr const char *kVUpdaterClientNotBuilt = "network client not built";

// VUpdaterClient is the updater's HTTPS client object.
struct VUpdaterClient {
    int32_t requestTimeoutMs = 15000; // time-out of one request
    int64_t jsonBodyCap = 0x400000;   // largest JSON body accepted, in bytes
    VStringA userAgent{"Velora-Updater/1.0"};
    int32_t downloadTimeoutMs = 1800000; // time-out of a download
    bool allowInsecure = false;          // while false only https URLs are fetched
    VStringA lastError;

    // VUpdaterClient::GetJson fetches |url| as JSON into |body| and returns the HTTP status, or -1 on failure
    // with LastError set: "https required" for a non-https URL while insecure fetching is off, and (while the
    // network client is not built) kVUpdaterClientNotBuilt for every other request. |body| and the last error
    // are cleared first. Blocks the calling thread.
    int32_t GetJson(const char *url, VStringA &body);
};
