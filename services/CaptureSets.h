#pragma once

#include <string>
#include <vector>

// A capture set in a folder: four shots NAME_top, NAME_bottom, NAME_left, NAME_right, or two
// shots NAME_1, NAME_2, in any format the tool reads. The batch command and the Python module's
// cluster runs find their work with the same rules, so both make the same files.
struct CaptureSet {
    std::string name;
    // Paths in the order top, bottom, left, right (four shots) or 1, 2 (two shots).
    std::vector<std::string> shots;
    // Why the set cannot be processed (a shot missing, one shot in two files, both kinds of
    // names); empty when the shots are complete.
    std::string problem;
};

// The capture sets of `directory` (not its subfolders), sorted by name. Hidden files are
// left out: they are half-written outputs or another program's. Throws std::runtime_error
// when the directory cannot be read.
std::vector<CaptureSet> FindCaptureSets(const std::string& directory);

// Why the results of the sets of `inDir` cannot go to `outDir`, or "" when they can: in the
// folder of the shots, a result would be taken for a shot by the next run (x_1.png, the result
// of set x_1, is shot 1 of set x).
std::string OutputFolderProblem(const std::string& inDir, const std::string& outDir);
