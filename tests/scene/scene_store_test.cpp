#include "scene/scene_store.hpp"

#include "scene_fixture.hpp"
#include "tests/trace_capture.hpp"
#include "tiny_data.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace bv {
namespace {

using test::trace_capture;
using testing::HasSubstr;

// Scene 0: two bricks of one layout. Scene 1: no bricks.
const std::filesystem::path& data_dir() {
    static const std::filesystem::path dir = [] {
        test::tiny_scene s;
        s.layouts = {{{1, 0, 1}, {3, 0, 2}}};
        s.cells = {{5, 0, 5, 1, 0}, {6, 0, 5, 1, 1}, {6, 1, 5, 1, 0}};
        test::tiny_scene empty;
        empty.layouts = {{{1, 0, 0}}};
        const auto d = test::scratch_dir("scene_store_data");
        test::write_tiny_lba1(d, {s, empty}, {test::solid_brick(3), test::solid_brick(9)},
                              test::distinct_palette());
        return d;
    }();
    return dir;
}

TEST(SceneStore, OneBuildPerSelectionSharedByEveryCaller) {
    trace_capture errors;
    scene_store store(data_dir(), errors.file.get());
    EXPECT_EQ(store.latest(), nullptr);

    const scene_build& first = store.get(game_id::lba1, 0, 0);
    ASSERT_TRUE(first.model) << first.error;
    EXPECT_EQ(first.serial, 0u);
    EXPECT_EQ(first.game, game_id::lba1);
    EXPECT_EQ(first.scene, 0);
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.model->occupied_cells, 3);
    EXPECT_EQ(first.model->triangles.size(), 18u);
    // The steps only: the view writes its list name and then the model's total.
    EXPECT_EQ(first.trace, ">0 ");
    // The second view of the same selection gets the very same record and model.
    const scene_build& again = store.get(game_id::lba1, 0, 0);
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(store.builds_run(), 1);
    EXPECT_EQ(store.latest(), &first);

    // Choosing the same line again is a new selection and builds again.
    const std::shared_ptr<const scene_model> held = first.model;
    const scene_build& chosen_again = store.get(game_id::lba1, 0, 1);
    EXPECT_EQ(store.builds_run(), 2);
    EXPECT_EQ(chosen_again.serial, 1u);
    EXPECT_NE(chosen_again.model, held);
    EXPECT_EQ(chosen_again.model->triangles, held->triangles);
    EXPECT_EQ(store.latest(), &chosen_again);
    EXPECT_EQ(errors.text(), "");
}

TEST(SceneStore, OlderBuildsLiveOnlyWhileAViewHoldsTheirModel) {
    scene_store store(data_dir(), nullptr);
    std::shared_ptr<const scene_model> left = store.get(game_id::lba1, 0, 0).model;
    std::shared_ptr<const scene_model> right = left;
    const std::weak_ptr<const scene_model> old = left;

    // The left view has moved on to the next selection; the right view still shows the old
    // scene and can still ask for its build without a second one being made.
    left = store.get(game_id::lba1, 1, 1).model;
    EXPECT_EQ(store.get(game_id::lba1, 0, 0).model, right);
    EXPECT_EQ(store.builds_run(), 2);
    EXPECT_EQ(store.latest()->serial, 1u) << "the newest selection, not the last built";

    // Once no view holds it, the old scene's memory goes at the next request.
    right.reset();
    right = store.get(game_id::lba1, 1, 1).model;
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(right, left);

    // The newest build stays even when nobody holds it: a view that draws late asks for it.
    left.reset();
    right.reset();
    EXPECT_EQ(store.get(game_id::lba1, 1, 1).model->occupied_cells, 0);
    EXPECT_EQ(store.builds_run(), 2);
}

TEST(SceneStore, NextSceneIsBuiltInTheMemoryOfTheOneNobodyShowsAnyMore) {
    scene_store store(data_dir(), nullptr);
    const scene_model* first = store.get(game_id::lba1, 0, 0).model.get();
    const std::uint8_t* atlas = first->atlas.data();
    // Nobody holds the first scene's model: the next choice is built into it, and the
    // newest build is never taken for an older one.
    const scene_build& second = store.get(game_id::lba1, 1, 1);
    EXPECT_EQ(second.model.get(), first);
    EXPECT_EQ(second.model->atlas.data(), atlas);
    EXPECT_EQ(second.model->occupied_cells, 0);
    EXPECT_TRUE(second.model->triangles.empty());
    const scene_build& stale = store.get(game_id::lba1, 0, 0); // a view that draws late
    EXPECT_NE(stale.model.get(), first);
    EXPECT_EQ(stale.model->occupied_cells, 3);
    EXPECT_EQ(store.latest()->model->occupied_cells, 0);

    // A model still held elsewhere is left alone.
    const std::shared_ptr<const scene_model> held = store.get(game_id::lba1, 0, 2).model;
    const scene_build& next = store.get(game_id::lba1, 1, 3);
    EXPECT_NE(next.model, held);
    EXPECT_EQ(held->occupied_cells, 3);
}

TEST(SceneStore, FailedLoadIsReportedOnceAndTheNextSceneStillLoads) {
    const auto empty_dir = test::scratch_dir("scene_store_missing");
    trace_capture errors;
    scene_store store(empty_dir, errors.file.get());
    const scene_build& failed = store.get(game_id::lba1, 0, 4);
    EXPECT_FALSE(failed.model);
    EXPECT_THAT(failed.error, HasSubstr("Brickvane: cannot show scene 0 of LBA1: "));
    EXPECT_THAT(failed.error, HasSubstr("LBA_BRK.HQR"));
    // The reason alone, for a status line that words the scene itself.
    EXPECT_THAT(failed.reason, HasSubstr("LBA_BRK.HQR"));
    EXPECT_EQ(failed.error, "Brickvane: cannot show scene 0 of LBA1: " + failed.reason);
    EXPECT_EQ(failed.trace, "");
    EXPECT_EQ(&store.get(game_id::lba1, 0, 4), &failed); // the other view: no second report
    EXPECT_EQ(errors.text(), failed.error + "\n");
    EXPECT_EQ(store.latest(), &failed);
    const std::string first_error = failed.error; // the record goes with the next choice

    const scene_build& lba2 = store.get(game_id::lba2, 3, 5);
    EXPECT_THAT(lba2.error, HasSubstr("cannot show scene 3 of LBA2"));
    EXPECT_EQ(errors.text(), first_error + "\n" + lba2.error + "\n");
}

} // namespace
} // namespace bv
