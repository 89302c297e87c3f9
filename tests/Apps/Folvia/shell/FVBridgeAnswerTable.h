// A bridge table: rows of requests sent through a harness's dispatcher, whose answers python3 checks all at
// once with FVBridgeAnswerChecker.h. Shared by the peer tests that drive the methods group by group.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FVBridgeAnswerChecker.h"
#include "FVBridgeTestSupport.h"
#include "PythonPeer.h"

namespace bridgetest {

// Row is one request and what its answer must hold.
struct Row {
    std::string name;
    std::string method;
    std::string arguments; // raw JSON of "a"; empty: the request has no "a"
    std::string expect;    // the checker's expectation (JSON)
};

// RunTable sends every row through |harness| and has python3 check all answers at once.
inline void RunTable(Harness &harness, const std::vector<Row> &rows) {
    std::string cases = "[";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        std::vector<std::string> scripts = harness.Scripts(row.method, row.arguments);
        cases += i ? "," : "";
        cases += "{\"name\":" + Quote(row.name) + ",\"scripts\":[";
        for (size_t j = 0; j < scripts.size(); ++j)
            cases += (j ? "," : "") + Quote(scripts[j]);
        cases += "],\"expect\":" + row.expect + "}";
    }
    cases += "]";
    int status = 0;
    std::string output = peer::RunPython(kBridgeAnswerChecker, cases, &status);
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("checked " + std::to_string(rows.size()) + " cases")) << output;
}

} // namespace bridgetest
