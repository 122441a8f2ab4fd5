#pragma once

namespace halvo {

// Caps malloc at two arenas: the event loop's and one that the worker threads share. Left
// alone, every worker that once ran a large job (opening or merging a vault of thousands
// of items) keeps an arena of its own, megabytes of it resident for good. Call before
// any thread starts.
void limitMallocArenas();

}  // namespace halvo
