// Panes and waits for the media tests that draw (Qt's offscreen platform).
#pragma once

#include "framepaint.h"
#include "framepaint_pane.h"

#include <chrono>
#include <functional>
#include <memory>

namespace velanti::app::testing {

// Processes window events until condition holds; false after the time runs out.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Keeps the window thread turning for a while (for checks that something does NOT happen).
void RunEventsFor(std::chrono::milliseconds duration);

// A shown pane of this size whose client rectangle the renderer side already sees.
std::unique_ptr<framepaint::PaneWidget> MakeShownPane(int width, int height);

// The pane's client rectangle as the renderer side reads it.
BlitRect ClientRect(framepaint::PaneWidget& pane);

} // namespace velanti::app::testing
