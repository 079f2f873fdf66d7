#pragma once
// The processors this process may run on (its affinity mask, as an owner
// sets it with taskset or a container with its CPU set), not the machine's:
// a pool sized for eight cores on a process given three only adds threads
// that take turns on the same cores.

namespace qor {

// At least 1.
unsigned UsableCpus();

}  // namespace qor
