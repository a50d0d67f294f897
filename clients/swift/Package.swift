// swift-tools-version:6.0
// The client of the Sonovel music agent for Swift hosts: starts `sonovel-agent` (or
// `sonovel-agent-sim`) as a child process and speaks its line protocol (docs/protocol.md).
import PackageDescription

let package = Package(
    name: "SonovelAgent",
    platforms: [.macOS(.v14)],
    products: [
        .library(name: "SonovelAgent", targets: ["SonovelAgent"])
    ],
    targets: [
        .target(name: "SonovelAgent"),
        .testTarget(
            name: "SonovelAgentTests",
            dependencies: ["SonovelAgent"],
            exclude: ["record_transcripts.py", "host_package.py"]
        ),
    ],
    swiftLanguageModes: [.v6]
)
