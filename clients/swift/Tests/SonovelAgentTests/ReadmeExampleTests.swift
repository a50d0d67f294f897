import Foundation
import Testing

/// The README's "From a Swift host" shows the code of the `FromASwiftHost` target, which the
/// build compiles (and run-tests.sh runs against the agent).
@Suite(.enabled(if: repositoryRoot != nil, "the package is not inside the agent's repository"),
       .timeLimit(.minutes(1)))
struct ReadmeExample {
    @Test func theReadmeShowsTheCompiledExample() throws {
        let readme = try repositoryFile("README.md")
        let section = try #require(readme.range(of: "\n## From a Swift host\n"), "no section")
        let after = readme[section.upperBound...]
        let open = try #require(after.range(of: "```swift\n"))
        let close = try #require(after[open.upperBound...].range(of: "\n```\n"))
        let shown = String(after[open.upperBound..<close.lowerBound])
        let compiled = try String(
            contentsOf: packageRoot.appendingPathComponent("Sources/FromASwiftHost/FromASwiftHost.swift"),
            encoding: .utf8)
        #expect(shown + "\n" == compiled)
    }
}
