// Test helpers for bridge handlers: the parsed arguments written back as compact JSON.
#pragma once

#include <string>

#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VeloraUI/UIWeb/VBridgeReply.h"

namespace bridgetest {

// ArgsJson returns the request's arguments as compact JSON text.
inline std::string ArgsJson(const VBridgeArgs *args) {
    VJsonWriter writer;
    VJsonWriter::AppendValue(&writer, args->value);
    return std::string(writer.text.CStr(), writer.text.GetLength());
}

// Echo answers a request with its own arguments.
inline void Echo(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VBridgeReply::Resolve(*reply, ArgsJson(args).c_str());
    VBridgeReply::Release(reply);
}

} // namespace bridgetest
