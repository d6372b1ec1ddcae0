#pragma once
// A scene built into a model of its own, for tests and benchmarks: the programs build into
// models they keep (rebuild_scene), so that scene after scene reuses their memory.
#include "map/game_data.hpp"
#include "scene/scene_model.hpp"

#include <cstdio>
#include <filesystem>

namespace bv {

/// rebuild_scene into a new model.
inline result<scene_model> build_scene(const game_data& data, int scene,
                                       std::FILE* trace = stdout) {
    scene_model model;
    if (auto r = rebuild_scene(model, data, scene, trace); !r) return r.error();
    return model;
}

/// The same after opening the game's archives under `root` (empty: the working directory)
/// for this one build.
inline result<scene_model> build_scene(int scene, game_id game,
                                       const std::filesystem::path& root = {},
                                       std::FILE* trace = stdout) {
    auto data = game_data::open(game, root);
    if (!data) return data.error();
    return build_scene(**data, scene, trace);
}

} // namespace bv
