// Handing memory the process has freed back to the system. The allocator keeps freed blocks for
// reuse, and a long job that frees many small blocks (a parsed transcript of many thousands of
// turns) leaves them resident where the next large allocation cannot use them; a job that holds
// one big record at a time calls this between records, so that its peak is one record's.
//
//   meeting.reset();
//   core::return_free_memory();
//
// Safe from any thread; costs a walk over the allocator's free lists (milliseconds).
#pragma once

#include <malloc.h>

namespace orvalo::core {

inline void return_free_memory() { ::malloc_trim(0); }

}  // namespace orvalo::core
