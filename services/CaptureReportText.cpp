/*
 * Writes a CaptureReport in three forms (one-line JSON, CSV header and rows, and lines for people)
 * and tints the masked pixels of a picture. JSON and CSV take their figure names and values from
 * the same two tables: shot figures through member pointers, region figures through function
 * pointers. Both forms therefore list the same figures in the same order, and a figure added to a
 * table appears in both. Numbers pass through Number, so a non-finite figure becomes null in JSON
 * and an empty field in CSV. Every loop over shots is bounded by ShotCount, never by the raw count
 * in the report.
 */
#include "services/CaptureReportText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

// The report holds at most four shots (CaptureReport::shot).
constexpr int kMaxShots = 4;

// The shortest text that reads back to the same double, with a point or an exponent so that
// readers take it for a real number ("0.0", not "0"); "" when it is not finite.
std::string Number(double value) {
    if (!std::isfinite(value)) return {};
    char text[32];
    // Without a precision argument, to_chars writes the shortest text that reads back exactly. For
    // example, 2.0 gives "2", which becomes "2.0", and 1e21 gives "1e+21", which already has an
    // exponent and is left alone.
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    std::string number(text, end.ptr);
    if (number.find_first_of(".e") == std::string::npos) number += ".0";
    return number;
}

// JSON has no literal for NaN or infinity, so Number's empty text becomes null.
std::string JsonNumber(double value) {
    const std::string text = Number(value);
    return text.empty() ? "null" : text;
}

// The figures of one shot, in their order, each with its name.
struct ShotFigure {
    const char* name;
    // A pointer to a double member, read as report.shot[k].*value, so one loop writes all five
    // shot figures.
    double CaptureShot::*value;
};
constexpr ShotFigure kShotFigures[] = {
    {"shift_x", &CaptureShot::shiftX},      {"shift_y", &CaptureShot::shiftY},
    {"turn_degrees", &CaptureShot::turnDegrees}, {"gain_low", &CaptureShot::gainLow},
    {"gain_high", &CaptureShot::gainHigh},
};

struct RegionFigure {
    const char* name;
    // Captureless lambdas convert only to a function pointer of exactly this signature. x to
    // height are widened to int64_t, and area must already be one, so one pointer type serves all
    // five figures.
    int64_t (*value)(const CaptureRegion&);
};
constexpr RegionFigure kRegionFigures[] = {
    {"x", [](const CaptureRegion& r) -> int64_t { return r.x; }},
    {"y", [](const CaptureRegion& r) -> int64_t { return r.y; }},
    {"width", [](const CaptureRegion& r) -> int64_t { return r.width; }},
    {"height", [](const CaptureRegion& r) -> int64_t { return r.height; }},
    {"area", [](const CaptureRegion& r) { return r.area; }},
};

// Clamped to 0..kMaxShots: a count of -1 writes no shots, and 7 writes four.
int ShotCount(const CaptureReport& report) { return std::clamp(report.shots, 0, kMaxShots); }

// A CSV field as written: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote is doubled inside the quoted field, so a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// Appends `field` to a CSV line that holds its first field already.
void AddField(std::string& line, std::string_view field) {
    line += ',';
    line += field;
}

}  // namespace

std::string CaptureReportJson(const CaptureReport& report) {
    std::string json = "{\"verdict\": \"";
    json += CaptureVerdictName(report.verdict);
    json += "\", \"width\": " + std::to_string(report.width);
    json += ", \"height\": " + std::to_string(report.height);
    json += ", \"glare_share\": " + JsonNumber(report.glareShare);
    json += ", \"unrecoverable_share\": " + JsonNumber(report.unrecoverableShare);
    json += ", \"clipped_everywhere_share\": " + JsonNumber(report.clippedEverywhereShare);
    json += ", \"largest_unrecoverable\": {";
    // The separator is empty for the first pair and ", " afterwards, so no comma leads or trails,
    // as in {"x": 3, "y": 8, ...}.
    const char* separator = "";
    for (const RegionFigure& f : kRegionFigures) {
        json += std::string(separator) + "\"" + f.name + "\": " + std::to_string(f.value(report.largestUnrecoverable));
        separator = ", ";
    }
    json += "}, \"unrecoverable_regions\": " + std::to_string(report.unrecoverableRegions);
    json += ", \"noise_levels\": " + JsonNumber(report.noiseLevels);
    json += ", \"shots\": [";
    for (int k = 0; k < ShotCount(report); ++k) {
        // Each shot object opens with "{" for the first shot and ", {" for the rest, which keeps
        // the array free of a trailing comma.
        separator = k == 0 ? "{" : ", {";
        for (const ShotFigure& f : kShotFigures) {
            json += std::string(separator) + "\"" + f.name + "\": " + JsonNumber(report.shot[k].*f.value);
            separator = ", ";
        }
        json += "}";
    }
    // The closing newline puts one object per line.
    json += "]}\n";
    return json;
}

// The order here must match the order in which CaptureReportCsvRow appends its fields. Both walk
// the same tables, so the columns and the values stay aligned.
std::string CaptureReportCsvHeader() {
    std::string line = "name";
    for (const char* name : {"method", "verdict", "width", "height", "shots", "glare_share",
                             "unrecoverable_share", "clipped_everywhere_share"})
        AddField(line, name);
    for (const RegionFigure& f : kRegionFigures) AddField(line, std::string("largest_unrecoverable_") + f.name);
    AddField(line, "unrecoverable_regions");
    AddField(line, "noise_levels");
    // Four shot groups are always written, which makes 4 x 5 = 20 columns whatever the report.
    // This keeps rows with different shot counts aligned.
    for (int k = 1; k <= kMaxShots; ++k)
        for (const ShotFigure& f : kShotFigures) AddField(line, "shot" + std::to_string(k) + "_" + f.name);
    AddField(line, "ms");
    return line + '\n';
}

std::string CaptureReportCsvRow(const std::string& name, const std::string& method, const CaptureReport* report,
                                double milliseconds) {
    std::string line = CsvField(name);
    AddField(line, CsvField(method));
    // Without a report, every column between the method and the time stays empty.
    const CaptureReport empty;
    const CaptureReport& r = report ? *report : empty;
    const auto figure = [&](const std::string& text) { AddField(line, report ? text : std::string()); };
    figure(CaptureVerdictName(r.verdict));
    figure(std::to_string(r.width));
    figure(std::to_string(r.height));
    figure(std::to_string(r.shots));
    figure(Number(r.glareShare));
    figure(Number(r.unrecoverableShare));
    figure(Number(r.clippedEverywhereShare));
    for (const RegionFigure& f : kRegionFigures) figure(std::to_string(f.value(r.largestUnrecoverable)));
    figure(std::to_string(r.unrecoverableRegions));
    figure(Number(r.noiseLevels));
    for (int k = 0; k < kMaxShots; ++k)
        for (const ShotFigure& f : kShotFigures) AddField(line, k < ShotCount(r) ? Number(r.shot[k].*f.value) : "");
    char ms[32];
    // One decimal place: 12.345 ms is written as "12.3".
    std::snprintf(ms, sizeof ms, "%.1f", milliseconds);
    AddField(line, ms);
    return line + '\n';
}

std::vector<std::string> CaptureReportLines(const CaptureReport& report, const std::vector<std::string>& shotNames) {
    std::vector<std::string> lines;
    char text[256];
    // Shares are fractions shown as percentages: 0.0123 prints as "1.23 %". "region" gets an "s"
    // for every count but exactly 1.
    std::snprintf(text, sizeof text,
                  "verdict %s: glare in %.2f %% of the page, unrecoverable %.3f %% in %d region%s, clipped in every "
                  "shot %.2f %%, noise %.2f levels",
                  CaptureVerdictName(report.verdict), 100.0 * report.glareShare, 100.0 * report.unrecoverableShare,
                  report.unrecoverableRegions, report.unrecoverableRegions == 1 ? "" : "s",
                  100.0 * report.clippedEverywhereShare, report.noiseLevels);
    lines.push_back(text);
    const CaptureRegion& largest = report.largestUnrecoverable;
    // The region line is written only when the region has pixels.
    if (largest.area > 0) {
        std::snprintf(text, sizeof text, "largest unrecoverable region: %d x %d at (%d, %d), %lld pixels",
                      largest.width, largest.height, largest.x, largest.y, static_cast<long long>(largest.area));
        lines.push_back(text);
    }
    for (int k = 0; k < ShotCount(report); ++k) {
        const CaptureShot& s = report.shot[k];
        // When shotNames is shorter than the shot count, a shot is named by its 1-based number
        // instead.
        const std::string name = k < static_cast<int>(shotNames.size()) ? shotNames[k] : std::to_string(k + 1);
        std::snprintf(text, sizeof text, "shot %-6s moved (%+.2f, %+.2f) px, turned %+.3f deg, light gain %.3f to %.3f",
                      name.c_str(), s.shiftX, s.shiftY, s.turnDegrees, s.gainLow, s.gainHigh);
        lines.push_back(text);
    }
    return lines;
}

void TintMasked(CImage& picture, const CImage& mask) {
    // The picture is left untouched unless it is 24-bit, the mask is 8-bit, and both have the same
    // size.
    if (picture.GetBitCount() != 24 || mask.GetBitCount() != 8 || mask.GetWidth() != picture.GetWidth() ||
        mask.GetHeight() != picture.GetHeight())
        return;
    for (int y = 0; y < picture.GetHeight(); ++y) {
        const unsigned char* m = mask.GetPtrXY(0, y);
        unsigned char* p = picture.GetPtrXY(0, y);
        // Rows are reached through GetPtrXY, so row padding is never touched. p steps 3 bytes per
        // pixel while the mask is indexed by x.
        for (int x = 0; x < picture.GetWidth(); ++x, p += 3) {
            if (m[x] != 255) continue;
            // Halfway to pure red (B, G, R = 0, 0, 255): the tint is unmistakable on paper and
            // dark print still shows through it.
            p[0] = static_cast<unsigned char>(p[0] / 2);
            p[1] = static_cast<unsigned char>(p[1] / 2);
            // As a worked case, white (255, 255, 255) becomes (127, 127, 255), and black becomes
            // (0, 0, 127).
            p[2] = static_cast<unsigned char>((p[2] + 255) / 2);
        }
    }
}
