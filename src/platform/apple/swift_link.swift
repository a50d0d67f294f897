// Nothing to run: this file makes an agent executable a Swift target of its own. The executable
// must be linked by swiftc, which brings in the Swift runtime of the shim, and CMake (3.25, Ninja)
// can only link a target by swiftc when the target compiles some Swift itself: with none, it
// names a Swift output file map that it never writes, and the link fails.
