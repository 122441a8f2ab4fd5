#pragma once
// For start-up measurements: when HALVO_FIRST_FRAME_LOG names a file, the first painted
// frame of a view appends a line "<name> <seconds since the epoch, to the microsecond>".
class QWidget;

namespace halvo {

void markFirstFrame(QWidget* view, const char* name);

}  // namespace halvo
