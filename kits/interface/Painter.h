// Drawing helpers over cairo shared by the views, the window's snapshot and the X backend.
// Coordinates follow the kit's rule: integer coordinates name pixel centres, and a rect's
// edges are inside it, so a rect from 0 to 9 covers ten pixels.
#pragma once

#include <cairo.h>

#include "interface/BFont.h"
#include "interface/BRect.h"
#include "interface/GraphicsDefs.h"

namespace painter {

// Selects `font` on `cr` with the font options every text of the kit uses (grey
// antialiasing, metrics rounded to whole units), so measuring and drawing agree.
void SelectFont(cairo_t* cr, const BFont& font);
// Arranges for cairo's and fontconfig's font caches to be released when the program ends
// (they are otherwise kept until then, and show as leaks); called before the first text.
void ReleaseFontsAtExit();
// Leaves those caches alone at exit after all. For a program that draws with cairo itself
// besides the kit (a GTK window): cairo aborts when its static data is reset while another
// user's fonts are alive, and those live until the process ends.
void KeepFontsAtExit();

void SetColor(cairo_t* cr, rgb_color color);  // opaque: view colours' alpha is not blended
void FillRect(cairo_t* cr, BRect rect, rgb_color color);
// A one-unit outline through the pixels on the rect's edges.
void StrokeRect(cairo_t* cr, BRect rect, rgb_color color);
void StrokeLine(cairo_t* cr, BPoint from, BPoint to, rgb_color color);
void FillEllipse(cairo_t* cr, BRect rect, rgb_color color);
void StrokeEllipse(cairo_t* cr, BRect rect, rgb_color color);
void FillRoundRect(cairo_t* cr, BRect rect, float radius, rgb_color color);
void StrokeRoundRect(cairo_t* cr, BRect rect, float radius, rgb_color color);
void FillTriangle(cairo_t* cr, BPoint a, BPoint b, BPoint c, rgb_color color);
// Text with its baseline starting at `baseline`.
void DrawString(cairo_t* cr, const BFont& font, const char* text, BPoint baseline, rgb_color color);
// The baseline at which `font`'s text stands vertically centred in `rect`.
float CentredBaseline(const BFont& font, BRect rect);

}  // namespace painter
