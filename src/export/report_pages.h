#pragma once

#include "export/report_layout.h"

namespace menvo::exports {

struct BodyCompositionReport;

// The five pages, each painted from the top of a fresh canvas.
void paintResultsPage(layout::Canvas &canvas, const BodyCompositionReport &report);
void paintKerrPage(layout::Canvas &canvas, const BodyCompositionReport &report);
void paintPhantomPage(layout::Canvas &canvas, const BodyCompositionReport &report);
void paintEnergyPage(layout::Canvas &canvas, const BodyCompositionReport &report);
void paintSomatotypePage(layout::Canvas &canvas, const BodyCompositionReport &report);

} // namespace menvo::exports
