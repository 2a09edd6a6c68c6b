// The capture report through holo4, holo2 and batch: the library's figures, written whole.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestImages.h"
#include "tools/ToolTestSupport.h"
#include "varnoth/CaptureReportText.h"
#include "varnoth/MethodCalls.h"

using testing_images::SamePixels;

namespace {

constexpr int kSide = 128;
const char* const kRoles[4] = {"top", "bottom", "left", "right"};

// Print on paper at 185 to 192 levels (a lobe's surroundings must stay 40 levels below the clip
// level to count as a lobe), each shot with its own unclipped lobe; a lost set also has one lobe
// clipped in every shot at the same place.
CImage LitShot(int shot, bool lost) {
    std::mt19937 bits(7);
    CImage page(kSide, kSide, 24);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < 3 * kSide; ++x) page.GetPtrXY(0, y)[x] = static_cast<unsigned char>(185 + bits() % 8);
    for (int stroke = 0; stroke < kSide * kSide / 400; ++stroke) {
        const int x0 = 2 + bits() % (kSide - 18), y0 = 2 + bits() % (kSide - 6), length = 4 + bits() % 10;
        for (int y = y0; y < y0 + 2; ++y) std::fill_n(page.GetPtrXY(x0, y), 3 * length, 20 + bits() % 70);
    }
    const double ownX[4] = {0.25, 0.75, 0.25, 0.75}, ownY[4] = {0.2, 0.33, 0.47, 0.6};
    auto addLobe = [&](double cx, double cy, double width, double peak) {
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                const double glow = peak * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (width * width));
                for (int c = 0; c < 3; ++c) {
                    unsigned char& p = page.GetPtrXY(x, y)[c];
                    p = static_cast<unsigned char>(std::min(255.0, p + glow + 0.5));
                }
            }
    };
    addLobe(ownX[shot] * kSide, ownY[shot] * kSide, kSide / 16.0, 90.0);
    if (lost) addLobe(0.5 * kSide, 0.53 * kSide, 0.055 * kSide, 400.0);
    return page;
}

class CaptureReportFiles : public ToolFixture {
protected:
    void SetUp() override {
        ToolFixture::SetUp();
        std::filesystem::create_directory(Path("in"));
        for (int k = 0; k < 4; ++k) {
            ASSERT_TRUE(LitShot(k, false).ExportFile(Path(std::string("in/clean_") + kRoles[k] + ".png")));
            ASSERT_TRUE(LitShot(k, true).ExportFile(Path(std::string("in/lost_") + kRoles[k] + ".png")));
        }
        ASSERT_TRUE(LitShot(0, true).ExportFile(Path("in/pair_1.png")));
        ASSERT_TRUE(LitShot(1, true).ExportFile(Path("in/pair_2.png")));
    }

    std::string ReadFile(const std::string& name) const {
        std::ifstream in(Path(name));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::string Shots(const std::string& set) {
        std::string paths;
        for (const char* role : kRoles) paths += " in/" + set + "_" + role + ".png";
        return paths;
    }
};

// A CSV line without its last field (the time, which differs from run to run).
std::string WithoutTime(const std::string& line) { return line.substr(0, line.rfind(',')); }

// The same shots give the library's report in the tool's JSON, in the mask file and in the
// batch's row; glare in every shot at one place is a reason to scan again, clean shots are ok.
TEST_F(CaptureReportFiles, TheToolAndTheBatchWriteTheLibrarysReport) {
    ASSERT_EQ(Run("batch in -o out --four-method robust --two-method robust --report sets.csv"), 0) << errors;
    EXPECT_EQ(output.rfind("batch: 3 done, 0 skipped, 0 failed, 0 to check, 2 to rescan in ", 0), 0u) << output;
    std::istringstream csv(ReadFile("sets.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line + '\n');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], CaptureReportCsvHeader());

    const struct {
        const char* set;
        bool four;
        CaptureVerdict verdict;
        size_t row;  // sets in name order
    } cases[] = {{"clean", true, CaptureVerdict::Ok, 1}, {"lost", true, CaptureVerdict::Rescan, 2},
                 {"pair", false, CaptureVerdict::Rescan, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        CaptureReport report;
        report.wantMasks = true;
        CImage expected;
        std::string command;
        if (c.four) {
            CImage shots[4];
            for (int k = 0; k < 4; ++k) shots[k] = LitShot(k, c.set == std::string("lost"));
            const CImage* const order[4] = {&shots[0], &shots[1], &shots[2], &shots[3]};
            ASSERT_EQ(RunFourImageMethod(*FindFourImageMethod("robust"), order, expected, &report), "");
            command = "holo4" + Shots(c.set);
        } else {
            expected = LitShot(0, true);
            CImage second = LitShot(1, true);
            ASSERT_EQ(RunTwoImageMethod(*FindTwoImageMethod("robust"), expected, second, 0, kSide, &report), "");
            command = "holo2 in/pair_1.png in/pair_2.png";
        }
        EXPECT_EQ(report.verdict, c.verdict);
        ASSERT_EQ(Run(command + " --method robust -o out.png --report r.json --mask m.png"), 0) << errors;
        EXPECT_NE(output.find(std::string("capture report: verdict ") + CaptureVerdictName(c.verdict)),
                  std::string::npos) << output;
        EXPECT_EQ(ReadFile("r.json"), CaptureReportJson(report));
        CImage written, mask;
        ASSERT_TRUE(written.ImportFile(Path("out.png")));
        ASSERT_TRUE(mask.ImportFile(Path("m.png")));
        EXPECT_TRUE(SamePixels(written, expected));
        EXPECT_EQ(Geometry(mask), "128x128x8");
        EXPECT_TRUE(SamePixels(mask, report.unrecoverableMask));
        EXPECT_EQ(WithoutTime(lines[c.row]), WithoutTime(CaptureReportCsvRow(c.set, "robust", &report, 0.0)));
    }
}

// Only the robust method knows what it lost: a report asked of another is bad input, refused
// before any work with no file written; a report that cannot be written takes the result with it.
TEST_F(CaptureReportFiles, ReportsAreRefusedWithoutTheRobustMethodAndWrittenWhole) {
    const struct {
        std::string args, what;
        std::vector<std::string> absent;
    } cases[] = {
        {"holo4" + Shots("clean") + " -o out.png --report r.json", "--method robust", {"out.png", "r.json"}},
        {"holo4" + Shots("clean") + " --method steps -o out.png --mask m.png", "--method robust", {"out.png", "m.png"}},
        {"holo2 in/pair_1.png in/pair_2.png -o out.png --report r.json", "--method robust", {"out.png", "r.json"}},
        {"batch in -o out --report sets.csv", "--four-method robust or --two-method robust", {"out", "sets.csv"}},
        {"batch in -o out --four-method robust --report missing/sets.csv", "missing/sets.csv", {"out"}},
        {"holo4" + Shots("lost") + " --method robust -o out.png --report r.json --mask text.png/m.png",
         "text.png/m.png", {"out.png", "r.json"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_NE(errors.find(c.what), std::string::npos) << errors;
        for (const std::string& name : c.absent) EXPECT_FALSE(std::filesystem::exists(Path(name))) << name;
    }
    // With one reporting method the other kind of set gets a row without a report.
    ASSERT_EQ(Run("batch in -o out --four-method robust --report sets.csv"), 0) << errors;
    const std::string csv = ReadFile("sets.csv");
    EXPECT_NE(csv.find("\npair,detect,,,,"), std::string::npos) << csv;
}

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

    auto columns = [](const std::string& line) {
        int n = 1;
        bool quoted = false;
        for (const char ch : line) {
            quoted = ch == '"' ? !quoted : quoted;
            n += ch == ',' && !quoted;
        }
        return n;
    };
    const std::string header = CaptureReportCsvHeader();
    const std::string withReport = CaptureReportCsvRow("a,\"b\"", "robust", &report, 12.34);
    const std::string without = CaptureReportCsvRow("c", "pyramid", nullptr, 5.0);
    EXPECT_EQ(columns(withReport), columns(header));
    EXPECT_EQ(columns(without), columns(header));
    EXPECT_EQ(withReport.rfind("\"a,\"\"b\"\"\",robust,ok,", 0), 0u) << withReport;
    EXPECT_NE(withReport.find(",0.3333333333333333,"), std::string::npos) << withReport;
    EXPECT_NE(withReport.find(",0,0,,0.0,"), std::string::npos) << withReport;  // regions, noise, first shift
    EXPECT_EQ(withReport.substr(withReport.size() - 6), ",12.3\n");
    EXPECT_EQ(without, "c,pyramid" + std::string(columns(header) - 3, ',') + ",5.0\n");
}

}  // namespace
