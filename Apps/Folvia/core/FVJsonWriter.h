// FVJsonWriter: the name under which the document store and the editor's bridge methods use the framework's
// one JSON builder (VJsonWriter: text plus a needs-comma flag, with the value and member appenders).
#pragma once

#include "velora/VClasses/Base/VJsonWriter.h"

using FVJsonWriter = VJsonWriter;
