#include "scene/scene_store.hpp"

#include "core/printable_text.hpp"

#include <algorithm>
#include <cstdlib>

namespace bv {
namespace {

// Collects what the build writes to its trace into a string.
class trace_buffer {
public:
    trace_buffer() : file_(open_memstream(&data_, &size_)) {}
    trace_buffer(const trace_buffer&) = delete;
    trace_buffer& operator=(const trace_buffer&) = delete;
    ~trace_buffer() {
        close();
        std::free(data_);
    }
    std::FILE* file() const { return file_; }
    std::string take() {
        close();
        return data_ ? std::string(data_, size_) : std::string();
    }

private:
    void close() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_ = nullptr;
};

} // namespace

scene_store::scene_store(std::filesystem::path root, std::FILE* errors)
    : root_(std::move(root)), errors_(errors) {}

// The one place a selection's scene is built. Each game's archives are opened at its first
// scene and then serve every later one; a game that could not be opened is tried again at
// its next scene, so data put in place meanwhile is found. Bricks left out of the atlas are
// told to the user with the store's other messages, once per build, not in the views' trace.
result<void> scene_store::build_into(scene_model& model, game_id game, int scene,
                                     std::FILE* trace) {
    std::shared_ptr<const game_data>& data = games_[std::size_t(game_index(game))];
    if (!data) {
        auto opened = game_data::open(game, root_);
        if (!opened) return opened.error();
        data = std::move(*opened);
    }
    return rebuild_scene(model, *data, scene, trace, errors_, scene_parts::all,
                         trace_end::left_to_caller);
}

const scene_build& scene_store::get(game_id game, int scene, std::uint64_t serial) {
    for (const auto& b : builds_)
        if (b->serial == serial && b->game == game && b->scene == scene) {
            const scene_build* found = b.get(); // the vector moves its slots when others go
            drop_unused(serial, found);
            return *found;
        }

    // The scene that goes builds the next one in its own memory: no second model, and no
    // fresh pages for tens of MiB of atlas and mesh, on the way from one scene to the next.
    const std::uint64_t keep = newest_after(serial);
    std::shared_ptr<scene_model> model;
    for (auto& old : builds_)
        if (old->model && old->model.use_count() == 1 && old->serial != keep) {
            model = std::const_pointer_cast<scene_model>(std::move(old->model));
            break;
        }
    drop_unused(serial, nullptr);
    if (!model) model = std::make_shared<scene_model>();

    auto b = std::make_unique<scene_build>();
    b->serial = serial;
    b->game = game;
    b->scene = scene;
    trace_buffer trace;
    const result<void> built = build_into(*model, game, scene, trace.file());
    b->trace = trace.take();
    ++builds_run_;
    if (built) {
        b->model = std::move(model);
    } else {
        b->reason = built.error().message;
        b->error = "Brickvane: cannot show scene " + std::to_string(scene) + " of LBA" +
                   (game == game_id::lba1 ? "1" : "2") + ": " + b->reason;
        if (errors_) {
            std::fprintf(errors_, "%s\n", printable_text(b->error).c_str());
            std::fflush(errors_);
        }
    }
    // A second build for a serial already held (another scene under the same serial)
    // replaces the first.
    std::erase_if(builds_, [&](const auto& old) { return old->serial == serial; });
    builds_.push_back(std::move(b));
    return *builds_.back();
}

const scene_build* scene_store::latest() const {
    const scene_build* newest = nullptr;
    for (const auto& b : builds_)
        if (!newest || b->serial > newest->serial) newest = b.get();
    return newest;
}

std::uint64_t scene_store::newest_after(std::uint64_t asked) const {
    const scene_build* newest = latest();
    return newest && newest->serial > asked ? newest->serial : asked;
}

void scene_store::drop_unused(std::uint64_t asked, const scene_build* found) {
    // The newest selection's build stays whatever holds it: views that draw late still ask
    // for it. An older one is kept only while something else still holds its model. When
    // a newer selection is asked for, the one before it is older already.
    const std::uint64_t keep = newest_after(asked);
    std::erase_if(builds_, [&](const auto& b) {
        return b.get() != found && b->serial != keep && (!b->model || b->model.use_count() == 1);
    });
}

} // namespace bv
