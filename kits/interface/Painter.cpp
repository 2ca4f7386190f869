/*
 * Draws shapes and text on a cairo context that the caller owns. The shape helpers set the source
 * colour, build a path and fill or stroke it; source, font and line width stay changed afterwards.
 * Fills grow a rect by one unit and outlines shift it by half a unit, so both cover the same
 * pixels. The first text also arranges for the font caches to be released at exit.
 */
#include "interface/Painter.h"

#include <dlfcn.h>

#include <atomic>
#include <cmath>

namespace painter {

namespace {

// Read only when the program ends, so KeepFontsAtExit works before or after the first text.
std::atomic<bool> gKeepFonts{false};

struct FontCaches {
    ~FontCaches() {
        if (gKeepFonts.load()) return;
        cairo_debug_reset_static_data();
        // fontconfig comes with cairo and is not linked here: look its FcFini up.
        using Fini = void (*)();
        if (auto fini = reinterpret_cast<Fini>(dlsym(RTLD_DEFAULT, "FcFini"))) fini();
    }
};

}  // namespace

void ReleaseFontsAtExit() {
    static FontCaches caches;
}

void KeepFontsAtExit() {
    gKeepFonts.store(true);
}

void SelectFont(cairo_t* cr, const BFont& font) {
    ReleaseFontsAtExit();
    cairo_select_font_face(cr, font.Family(), CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, font.Size());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
}

void SetColor(cairo_t* cr, rgb_color color) {
    cairo_set_source_rgb(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0);
}

void FillRect(cairo_t* cr, BRect rect, rgb_color color) {
    if (!rect.IsValid()) return;
    SetColor(cr, color);
    cairo_rectangle(cr, rect.left, rect.top, rect.Width() + 1, rect.Height() + 1);
    cairo_fill(cr);
}

void StrokeRect(cairo_t* cr, BRect rect, rgb_color color) {
    if (!rect.IsValid()) return;
    SetColor(cr, color);
    cairo_set_line_width(cr, 1);
    // Half a unit in puts the line on pixel centres: from 0 to 9 it runs along 0.5 and 9.5 and
    // covers whole pixels, instead of half of two neighbours.
    cairo_rectangle(cr, rect.left + 0.5, rect.top + 0.5, rect.Width(), rect.Height());
    cairo_stroke(cr);
}

void StrokeLine(cairo_t* cr, BPoint from, BPoint to, rgb_color color) {
    SetColor(cr, color);
    cairo_set_line_width(cr, 1);
    // Square caps add half a unit at each end, so a level or upright line covers both end pixels
    // fully.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_move_to(cr, from.x + 0.5, from.y + 0.5);
    cairo_line_to(cr, to.x + 0.5, to.y + 0.5);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

namespace {

void EllipsePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
    if (rx <= 0 || ry <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    // A unit circle is stretched to the radii; a zero scale would put the context into an error
    // state, hence the test above. The restore comes before the caller strokes, so the pen is not
    // stretched as well.
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr);
}

void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
    // Two corners must fit on the shorter side: 10 by 6 with radius 5 gives 3.
    r = std::fmin(r, std::fmin(w, h) / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

void FillEllipse(cairo_t* cr, BRect rect, rgb_color color) {
    if (!rect.IsValid()) return;
    SetColor(cr, color);
    EllipsePath(cr, rect.left + (rect.Width() + 1) / 2.0, rect.top + (rect.Height() + 1) / 2.0,
                (rect.Width() + 1) / 2.0, (rect.Height() + 1) / 2.0);
    cairo_fill(cr);
}

void StrokeEllipse(cairo_t* cr, BRect rect, rgb_color color) {
    if (!rect.IsValid()) return;
    SetColor(cr, color);
    cairo_set_line_width(cr, 1);
    // From 0 to 9 the centre is 5 and the radius 4.5, so the pen's outer edge reaches 0 and 10, as
    // FillEllipse does.
    EllipsePath(cr, rect.left + (rect.Width() + 1) / 2.0, rect.top + (rect.Height() + 1) / 2.0,
                rect.Width() / 2.0, rect.Height() / 2.0);
    cairo_stroke(cr);
}

void FillRoundRect(cairo_t* cr, BRect rect, float radius, rgb_color color) {
    if (!rect.IsValid()) return;
    SetColor(cr, color);
    RoundRectPath(cr, rect.left, rect.top, rect.Width() + 1, rect.Height() + 1, radius);
    cairo_fill(cr);
}

void StrokeRoundRect(cairo_t* cr, BRect rect, float radius, rgb_color color) {
    if (!rect.IsValid()) return;
    SetColor(cr, color);
    cairo_set_line_width(cr, 1);
    RoundRectPath(cr, rect.left + 0.5, rect.top + 0.5, rect.Width(), rect.Height(), radius);
    cairo_stroke(cr);
}

void FillTriangle(cairo_t* cr, BPoint a, BPoint b, BPoint c, rgb_color color) {
    SetColor(cr, color);
    cairo_move_to(cr, a.x + 0.5, a.y + 0.5);
    cairo_line_to(cr, b.x + 0.5, b.y + 0.5);
    cairo_line_to(cr, c.x + 0.5, c.y + 0.5);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void DrawString(cairo_t* cr, const BFont& font, const char* text, BPoint baseline,
                rgb_color color) {
    if (text == nullptr || *text == '\0') return;
    SelectFont(cr, font);
    SetColor(cr, color);
    // cairo's baseline is the lower edge of the pixel row that the argument names: row 10 becomes
    // y 11.
    cairo_move_to(cr, baseline.x, baseline.y + 1);
    cairo_show_text(cr, text);
    // Drops the current point that cairo_show_text leaves after the text.
    cairo_new_path(cr);
}

float CentredBaseline(const BFont& font, BRect rect) {
    font_height fh;
    font.GetHeight(&fh);
    const float textHeight = fh.ascent + fh.descent;
    // Rows 0 to 19 with ascent 11 and descent 3: (20 - 14) / 2 + 11 is 14, less 1 gives 13.
    // DrawString adds that 1 back.
    return std::floor(rect.top + (rect.Height() + 1 - textHeight) / 2 + fh.ascent) - 1;
}

}  // namespace painter
