#pragma once

namespace sonovel::apple {

// Gives the crash signals that the Swift runtime caught for its backtracer back to the system.
// The backtracer is a program the runtime starts when the process crashes; it writes where the
// agent's replies go, standard output, among them a line that is not JSON when it cannot read
// the crashed process. Its settings are read before main() runs, so the agent cannot point it
// at standard error; replacing its handlers is what turns it off. A crash then ends the process
// as it would without Swift (a core dump, or on macOS a report of the system's crash reporter).
// Handlers of anyone else (a sanitizer's) are left alone. Call first, on the main thread.
void leaveCrashesToTheSystem();

}  // namespace sonovel::apple
