#pragma once
// One scene build per selection, shared by every view that shows it. The views keep only
// their own GL names made from the shared model; the build itself (map load, atlas, mesh
// records) runs once, at the first request for a new selection.
#include "map/game_data.hpp"
#include "map/map_data.hpp"
#include "scene/scene_model.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

struct scene_build {
    std::uint64_t serial = 0; // the selection this build answers
    game_id game = game_id::lba1;
    int scene = 0;
    std::shared_ptr<const scene_model> model; // null when the load failed
    std::string error;  // the message printed on standard error; empty on success
    std::string reason; // what went wrong, without the scene's words, for the status line
    /// The steps the build wrote to the trace (">%d "), kept so that each view can print the
    /// trace of its build as if it had built it: the steps, the view's own "liste %d", then
    /// the closing total of the model (trace_total_bricks), which the build leaves out.
    std::string trace;
};

class scene_store {
public:
    /// `root` holds data/ ("" = working dir). A failed build's message goes to `errors`
    /// (unless null), once per build.
    explicit scene_store(std::filesystem::path root = {}, std::FILE* errors = stderr);

    /// The build for selection `serial`: built at the first call for a new serial, the same
    /// record after. Records of older selections are dropped once nothing else holds their
    /// model (the next build reuses its memory), so the reference stays valid until the next
    /// call.
    const scene_build& get(game_id game, int scene, std::uint64_t serial);

    /// The build of the newest selection, null before the first.
    const scene_build* latest() const;

    /// How many builds ran (each answers one get of a new serial).
    int builds_run() const { return builds_run_; }

private:
    result<void> build_into(scene_model& model, game_id game, int scene, std::FILE* trace);
    std::uint64_t newest_after(std::uint64_t asked) const;
    void drop_unused(std::uint64_t asked, const scene_build* found);

    std::filesystem::path root_;
    std::FILE* errors_ = nullptr;
    std::array<std::shared_ptr<const game_data>, 2> games_; // LBA1, LBA2; opened when first used
    std::vector<std::unique_ptr<scene_build>> builds_;
    int builds_run_ = 0;
};

} // namespace bv
