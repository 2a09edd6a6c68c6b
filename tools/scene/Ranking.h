#pragma once

#include <string>
#include <vector>

#include "imagelib/CImage.h"
#include "scene/Measures.h"

// The result of one glare removal method (or yardstick) on a scene, and the table that ranks several.
namespace scene {

struct Outcome {
    std::string name;
    bool anchor = false;  // a yardstick anyone could compute, not one of the library's methods
    double ms = 0.0;
    Scores scores;
    CImage result;
};

// Best first: higher fitted PSNR, then higher SSIM, then less glare left.
void SortBest(std::vector<Outcome>& outcomes);

// Prints an empty line, the heading, the column titles and one row per outcome in the order given.
void PrintRanking(const char* heading, const std::vector<Outcome>& outcomes);

// The same table in Markdown, with the heading as its title; false when the file cannot be written.
bool WriteMarkdownTable(const std::string& path, const std::string& heading, const std::vector<Outcome>& outcomes);

}  // namespace scene
