/*
 * Groups the image files of one folder into capture sets by the suffix after the last underscore
 * of each file stem. FindCaptureSets first collects every file with a known role into a map from
 * set name to role to paths. It then turns each name into a CaptureSet through MakeSet, or into a
 * problem set when four-shot and two-shot roles are mixed. Because std::map iterates in key order,
 * the sets come out sorted by name. OutputFolderProblem separately refuses an output folder that
 * is the input folder.
 */
#include "services/CaptureSets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const std::array<const char*, 4> kFourRoles = {"top", "bottom", "left", "right"};
const std::array<const char*, 2> kTwoRoles = {"1", "2"};

bool IsImageExtension(std::string ext) {
    // Lowercased first, so "scan_1.PNG" counts as well.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".tif" || ext == ".tiff";
}

// The shots found for one NAME, by role ("top", ..., "1", "2"); a role may have several files.
using ShotsByRole = std::map<std::string, std::vector<std::string>>;

void AddShot(std::map<std::string, ShotsByRole>& byName, const fs::path& path) {
    const std::string stem = path.stem().string();
    // rfind lets a name hold underscores: "page_2_top" gives name "page_2" and role "top". A stem
    // such as "_top" has no name and is skipped.
    const size_t underscore = stem.rfind('_');
    if (underscore == std::string::npos || underscore == 0) return;
    const std::string role = stem.substr(underscore + 1);
    const bool known = std::find_if(kFourRoles.begin(), kFourRoles.end(), [&](const char* r) { return role == r; }) !=
                           kFourRoles.end() ||
                       role == kTwoRoles[0] || role == kTwoRoles[1];
    if (known) byName[stem.substr(0, underscore)][role].push_back(path.string());
}

template <size_t N>
bool HasAnyRole(const ShotsByRole& shots, const std::array<const char*, N>& roles) {
    return std::any_of(roles.begin(), roles.end(), [&](const char* r) { return shots.count(r) > 0; });
}

template <size_t N>
CaptureSet MakeSet(const std::string& name, ShotsByRole& shots, const std::array<const char*, N>& roles) {
    CaptureSet set{name, {}, {}};
    for (const char* role : roles) {
        // operator[] inserts an empty list for a role with no file, which is why shots is taken by
        // non-const reference.
        std::vector<std::string>& files = shots[role];
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            set.problem += (set.problem.empty() ? "" : "; ") + std::string("no shot ") + name + "_" + role;
        } else if (files.size() > 1) {
            set.problem += (set.problem.empty() ? "" : "; ") + std::string("shot ") + name + "_" + role +
                           " is in " + std::to_string(files.size()) + " files";
        } else {
            set.shots.push_back(files.front());
        }
    }
    // Any problem clears the paths, so a set holds either every shot in role order or none.
    if (!set.problem.empty()) set.shots.clear();
    return set;
}

}  // namespace

std::vector<CaptureSet> FindCaptureSets(const std::string& directory) {
    std::error_code ec;
    fs::directory_iterator entries(directory, ec);
    if (ec) throw std::runtime_error(directory + ": cannot read the folder: " + ec.message());
    std::map<std::string, ShotsByRole> byName;
    for (const fs::directory_entry& entry : entries) {
        const fs::path& path = entry.path();
        if (path.filename().string().front() == '.' || !IsImageExtension(path.extension().string())) continue;
        // A failure to stat the entry counts as not a regular file, so the entry is skipped rather
        // than thrown on.
        if (!entry.is_regular_file(ec)) continue;
        AddShot(byName, path);
    }
    std::vector<CaptureSet> sets;
    for (auto& [name, shots] : byName) {
        const bool four = HasAnyRole(shots, kFourRoles), two = HasAnyRole(shots, kTwoRoles);
        if (four && two)
            sets.push_back({name, {}, "both four-shot (_top ...) and two-shot (_1, _2) names"});
        else if (four)
            sets.push_back(MakeSet(name, shots, kFourRoles));
        else
            sets.push_back(MakeSet(name, shots, kTwoRoles));
    }
    return sets;
}

std::string OutputFolderProblem(const std::string& inDir, const std::string& outDir) {
    std::error_code ec;
    // A failed comparison, such as an output folder that does not exist yet, counts as a different
    // folder and reports no problem.
    if (!fs::equivalent(inDir, outDir, ec)) return {};
    return outDir + ": the output folder is the folder of the shots, where the next run would take results for "
                    "shots; choose another folder";
}
