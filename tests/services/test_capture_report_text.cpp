// The capture report's text: one writer for the tool's JSON, the batch's CSV and the Python dict.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "services/CaptureReportText.h"

namespace {

// Figures read back exactly and always as real numbers; a figure that is not finite is null in
// JSON and empty in CSV; every row has the header's columns, quoted where a name needs it.
TEST(CaptureReportText, FiguresSurviveTheTextAndRowsKeepTheirColumns) {
    CaptureReport report;
    report.shots = 2;
    report.glareShare = 0.1;
    report.noiseLevels = std::numeric_limits<double>::quiet_NaN();
    report.shot[1].turnDegrees = 1.0 / 3.0;
    const std::string json = CaptureReportJson(report);
    for (const char* text : {"\"glare_share\": 0.1,", "\"unrecoverable_share\": 0.0,", "\"noise_levels\": null,",
                             "\"verdict\": \"ok\"", "\"area\": 0}"})
        EXPECT_NE(json.find(text), std::string::npos) << text << " in " << json;
    const size_t turn = json.rfind("\"turn_degrees\": ") + 16;
    EXPECT_EQ(std::strtod(json.c_str() + turn, nullptr), 1.0 / 3.0);
    EXPECT_EQ(std::count(json.begin(), json.end(), '{'), 1 + 1 + 2);  // page, largest region, two shots

    auto columns = [](const std::string& line) { return 1 + std::count(line.begin(), line.end(), ','); };
    const std::string header = CaptureReportCsvHeader();
    const std::string withReport = CaptureReportCsvRow("a,\"b\"", "robust", &report, 12.34);
    const std::string without = CaptureReportCsvRow("c", "pyramid", nullptr, 5.0);
    EXPECT_EQ(columns(withReport) - 1, columns(header));  // one comma inside the quoted name
    EXPECT_EQ(columns(without), columns(header));
    EXPECT_EQ(withReport.rfind("\"a,\"\"b\"\"\",robust,ok,", 0), 0u) << withReport;
    EXPECT_NE(withReport.find(",0.3333333333333333,"), std::string::npos) << withReport;
    EXPECT_NE(withReport.find(",0,0,,0.0,"), std::string::npos) << withReport;  // regions, noise, first shift
    EXPECT_EQ(withReport.substr(withReport.size() - 6), ",12.3\n");
    EXPECT_EQ(without, "c,pyramid" + std::string(columns(header) - 3, ',') + ",5.0\n");
}

}  // namespace
