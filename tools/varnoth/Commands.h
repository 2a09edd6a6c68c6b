#pragma once

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "scene/Scene.h"

// Each family of subcommands registers itself on the tool's app.
void RegisterFrameCommands(CLI::App& app);     // add, subtract, stretch, insert
void RegisterPyramidCommands(CLI::App& app);   // fuse, stitch
void RegisterHologramCommands(CLI::App& app);  // holo4, holo2, edges
void RegisterDemoCommand(CLI::App& app);       // demo
void RegisterChannelCommands(CLI::App& app);   // ir, match-channels
void RegisterGeometryCommands(CLI::App& app);  // warp, seam, hills
void RegisterCodingCommands(CLI::App& app);    // correlate, huffman
void RegisterBatchCommand(CLI::App& app);      // batch

// The demo's two-shot part on the card of `options` (the left and right shots), its tables
// headed with `description` of the card's conditions when not empty; pictures go to
// `directory` (ending in a separator).
void RunTwoShotDemo(const std::string& directory, const scene::SceneOptions& options, const std::string& description);

// The demo's two-shot methods on a generated card of `width` x `height` (seeded by `seed`; with
// `hard`, the harder scene's overlapping lobes, streaks, misalignment, noise and JPEG).
void RunTwoImageDemo(const std::string& directory, int width, int height, uint32_t seed, bool hard = false);
