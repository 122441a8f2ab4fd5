#pragma once
// For start-up measurements: when HALVO_FIRST_FRAME_LOG names a file, the first painted
// frame of a view appends a line "<name> <seconds since the epoch, to the microsecond>".
class QWidget;

namespace halvo {

void markFirstFrame(QWidget* view, const char* name);
// The same line for a step of the start, now.
void markStartupStep(const char* name);

}  // namespace halvo
