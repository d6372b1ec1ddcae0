#include "export/contact_sheet.hpp"

#include "core/printable_text.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace bv {
namespace {

constexpr const char* font_family = "DejaVu Sans";

struct surface_deleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct context_deleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using surface_ptr = std::unique_ptr<cairo_surface_t, surface_deleter>;
using context_ptr = std::unique_ptr<cairo_t, context_deleter>;

// Cairo's pixels are premultiplied 32-bit words, A in the top byte, then R, G, B.
surface_ptr surface_of(const rgba_picture& p) {
    surface_ptr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < p.height; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < p.width; ++x) {
            const std::uint8_t* px = p.at(x, y);
            const std::uint32_t a = px[3];
            const auto pre = [&](std::uint32_t c) { return (c * a + 127) / 255; };
            out[x] = a << 24 | pre(px[0]) << 16 | pre(px[1]) << 8 | pre(px[2]);
        }
    }
    cairo_surface_mark_dirty(s.get());
    return s;
}

rgba_picture picture_of(cairo_surface_t* s) {
    cairo_surface_flush(s);
    rgba_picture p;
    p.width = cairo_image_surface_get_width(s);
    p.height = cairo_image_surface_get_height(s);
    p.pixels.resize(std::size_t(p.width) * std::size_t(p.height) * 4);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    std::uint8_t* out = p.pixels.data();
    for (int y = 0; y < p.height; ++y) {
        const auto* in =
            reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        for (int x = 0; x < p.width; ++x, out += 4) {
            const std::uint32_t v = in[x], a = v >> 24;
            const auto un = [&](std::uint32_t c) {
                return static_cast<std::uint8_t>(a == 0 ? 0
                                                        : std::min(255u, (c * 255 + a / 2) / a));
            };
            out[0] = un(v >> 16 & 0xFF);
            out[1] = un(v >> 8 & 0xFF);
            out[2] = un(v & 0xFF);
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    return p;
}

// `text` cut at a character boundary, with an ellipsis, so that it is at most `width` wide.
std::string fitted(cairo_t* cr, std::string text, double width) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    if (e.x_advance <= width) return text;
    while (!text.empty()) {
        // Drop the last UTF-8 character (the text is well-formed: made printable).
        std::size_t cut = text.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        const std::string candidate = text + "\u2026";
        cairo_text_extents(cr, candidate.c_str(), &e);
        if (e.x_advance <= width) return candidate;
    }
    return "";
}

void set_font(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, font_family, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

} // namespace

result<rgba_picture> contact_sheet(std::span<const sheet_cell> cells, const sheet_layout& layout) {
    const int tw = layout.thumb_width, th = layout.thumb_height;
    if (tw < 16 || th < 16 || tw > 2048 || th > 2048)
        return make_error(errc::limit, 0,
                          "a contact sheet's thumbnails must be 16 to 2048 pixels on a side, not " +
                              std::to_string(tw) + "x" + std::to_string(th));
    if (cells.empty())
        return make_error(errc::limit, 0, "a contact sheet needs at least one scene");

    // Sizes follow the thumbnail's width: the caption stays readable at 128 pixels.
    const double text_size = std::clamp(tw / 18.0, 9.0, 16.0);
    const double title_size = text_size * 1.6;
    const int gap = std::max(6, tw / 24);
    const int caption = int(std::ceil(text_size * 1.7));
    const int cell_w = tw + gap;
    const int columns = int(std::ceil(std::sqrt(double(cells.size()))));
    const int rows = int((cells.size() + std::size_t(columns) - 1) / std::size_t(columns));
    const int title_h = int(std::ceil(title_size * 2));
    // Each picture scaled down to fit the box; a row is as high as its highest picture (a
    // failed scene's mark takes the whole box).
    const auto factor = [&](const rgba_picture& p) {
        return std::min({1.0, double(tw) / p.width, double(th) / p.height});
    };
    const auto drawn = [](const sheet_cell& c) {
        return c.picture && c.picture->width > 0 && c.picture->height > 0;
    };
    std::vector<int> row_top(std::size_t(rows) + 1, title_h);
    for (int r = 0; r < rows; ++r) {
        int high = 16;
        for (std::size_t i = std::size_t(r * columns);
             i < std::min(cells.size(), std::size_t((r + 1) * columns)); ++i)
            high = std::max(high, drawn(cells[i]) ? int(std::ceil(cells[i].picture->height *
                                                                  factor(*cells[i].picture)))
                                                  : th);
        row_top[std::size_t(r) + 1] = row_top[std::size_t(r)] + high + caption + gap;
    }
    const long long width = (long long)columns * cell_w + gap;
    const long long height = row_top.back();
    if (width > max_picture_side || height > max_picture_side)
        return make_error(errc::limit, 0,
                          "a contact sheet of " + std::to_string(cells.size()) +
                              " scenes at this thumbnail size would be larger than " +
                              std::to_string(max_picture_side) + " pixels on a side");

    surface_ptr sheet(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height)));
    context_ptr cr(cairo_create(sheet.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return make_error(errc::limit, 0, "cannot make the contact sheet: out of memory");
    cairo_t* c = cr.get();
    // The same text on every run: grey antialiasing, no hinting that could follow a
    // desktop's settings.
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(c, fo);
    cairo_font_options_destroy(fo);

    if (!layout.transparent) {
        cairo_set_source_rgb(c, 0.12, 0.12, 0.13);
        cairo_paint(c);
    }
    cairo_set_source_rgb(c, 0.93, 0.93, 0.93);
    set_font(c, title_size, true);
    cairo_move_to(c, gap, title_size * 1.35);
    cairo_show_text(c, fitted(c, printable_text(layout.title), double(width - 2 * gap)).c_str());

    for (std::size_t i = 0; i < cells.size(); ++i) {
        const sheet_cell& cell = cells[i];
        const int row = int(i) / columns;
        const double x = gap + double(int(i) % columns) * cell_w;
        const double y = row_top[std::size_t(row)];
        const double box_h = row_top[std::size_t(row) + 1] - y - caption - gap;
        if (drawn(cell)) {
            surface_ptr thumb = surface_of(*cell.picture);
            if (!thumb)
                return make_error(errc::limit, 0, "cannot make the contact sheet: out of memory");
            const double f = factor(*cell.picture);
            const double w = cell.picture->width * f, h = cell.picture->height * f;
            cairo_save(c);
            cairo_translate(c, std::round(x + (tw - w) / 2), std::round(y + (box_h - h) / 2));
            cairo_scale(c, f, f);
            cairo_set_source_surface(c, thumb.get(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_GOOD);
            cairo_paint(c);
            cairo_restore(c);
        } else {
            // The scene's place, marked: a red frame crossed out, and the word under it.
            cairo_save(c);
            cairo_set_source_rgb(c, 0.8, 0.2, 0.2);
            cairo_set_line_width(c, std::max(2.0, tw / 64.0));
            cairo_rectangle(c, x + 2, y + 2, tw - 4, box_h - 4);
            cairo_move_to(c, x + 2, y + 2);
            cairo_line_to(c, x + tw - 2, y + box_h - 2);
            cairo_move_to(c, x + tw - 2, y + 2);
            cairo_line_to(c, x + 2, y + box_h - 2);
            cairo_stroke(c);
            set_font(c, text_size, true);
            const std::string word = "failed";
            cairo_text_extents_t e;
            cairo_text_extents(c, word.c_str(), &e);
            cairo_set_source_rgb(c, 0.12, 0.12, 0.13);
            cairo_rectangle(c, x + (tw - e.x_advance) / 2 - 4, y + box_h / 2 - text_size,
                            e.x_advance + 8, text_size * 1.5);
            cairo_fill(c);
            cairo_set_source_rgb(c, 1.0, 0.45, 0.45);
            cairo_move_to(c, x + (tw - e.x_advance) / 2, y + box_h / 2 + text_size * 0.35);
            cairo_show_text(c, word.c_str());
            cairo_restore(c);
        }
        // The caption: the list line in bold, then the name, cut to the cell.
        const std::string number = std::to_string(cell.line);
        set_font(c, text_size, true);
        cairo_text_extents_t e;
        cairo_text_extents(c, number.c_str(), &e);
        const double baseline = y + box_h + text_size * 1.2;
        cairo_set_source_rgb(c, 0.65, 0.75, 0.95);
        cairo_move_to(c, x, baseline);
        cairo_show_text(c, number.c_str());
        const double name_x = x + e.x_advance + text_size * 0.5;
        set_font(c, text_size, false);
        cairo_set_source_rgb(c, 0.93, 0.93, 0.93);
        cairo_move_to(c, name_x, baseline);
        cairo_show_text(c, fitted(c, printable_text(cell.name), x + tw - name_x).c_str());
    }
    if (cairo_status(c) != CAIRO_STATUS_SUCCESS)
        return make_error(errc::limit, 0,
                          std::string("cannot make the contact sheet: ") +
                              cairo_status_to_string(cairo_status(c)));
    return picture_of(sheet.get());
}

} // namespace bv
