// Starts the agent, follows its events, plays two songs, reads the clock and closes the agent.
// Usage: FromASwiftHost path/to/sonovel-agent
import SonovelAgent

@main
struct FromASwiftHost {
    static func main() async throws {
        let path = CommandLine.arguments.count > 1 ? CommandLine.arguments[1] : "sonovel-agent"
        let agent = try await AgentClient.launch(executable: path)
        print("ready, access:", agent.initialStatus)

        // Every event, in the order the agent wrote it; the stream ends when the agent does.
        let events = Task {
            for await event in agent.events {
                if case .state(let state) = event {
                    print("state:", state.playing ? "playing" : "halted", state.nowId ?? "-", state.position)
                }
            }
        }

        if try await agent.authorize() == .authorized {
            do {
                try await agent.play(["1441164426", "1441164430"], timeout: .seconds(30))
                let clock = try await agent.clock()
                print("song \(clock.nowId) was at \(clock.position) s at \(clock.atMs) ms")
            } catch AgentError.startSongNotFound {
                print("the song is not in the catalog")
            } catch AgentError.service(let text) {
                print("the music service refused:", text)
            }
            // Submitted now, awaited later: the pause reaches the agent before the "state".
            let pause = agent.submit(.pause)
            let state = agent.submit(.state)
            try await pause.value
            print("paused:", try await !state.value.playing)
        }

        let end = await agent.close()
        await events.value
        print("the agent ended:", end.exit.status, "last state:", end.lastState.map { "\($0)" } ?? "none")
    }
}
