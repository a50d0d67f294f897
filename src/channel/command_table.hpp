#pragma once

#include <array>
#include <string_view>

namespace sonovel {

// One command of the protocol: its name, its arguments with their defaults as the protocol
// document's table lists them, and one example request line (as the document shows it).
struct CommandDoc {
  std::string_view name;
  std::string_view arguments;
  std::string_view example;
};

// Every command, in the order the dispatcher compares them and the document lists them.
inline constexpr std::array<CommandDoc, 17> kCommands = {{
    {"status", "—", R"({"id":1,"cmd":"status"})"},
    {"authorize", "—", R"({"id":2,"cmd":"authorize"})"},
    {"canPlayCatalog", "—", R"({"id":3,"cmd":"canPlayCatalog"})"},
    {"prepare", "ids", R"({"id":4,"cmd":"prepare","ids":["1441164426","1441164430"]})"},
    {"play", "ids; startIndex (0); startAt (absent); sampledAtMs (now)",
     R"({"id":5,"cmd":"play","ids":["1","2","3"],"startIndex":1})"},
    {"arm", "ids; startIndex (0)", R"({"id":7,"cmd":"arm","ids":["1","2"],"startIndex":0})"},
    {"handoff", "ids; startIndex (0); position (0); sampledAtMs (now)",
     R"({"id":8,"cmd":"handoff","ids":["1","2"],"startIndex":0,"position":12.5,"sampledAtMs":1797379200000})"},
    {"clock", "—", R"({"id":9,"cmd":"clock"})"},
    {"pause", "—", R"({"id":10,"cmd":"pause"})"},
    {"resume", "—", R"({"id":11,"cmd":"resume"})"},
    {"next", "—", R"({"id":12,"cmd":"next"})"},
    {"previous", "—", R"({"id":13,"cmd":"previous"})"},
    {"seek", "position (0)", R"({"id":14,"cmd":"seek","position":93.5})"},
    {"stop", "—", R"({"id":15,"cmd":"stop"})"},
    {"state", "—", R"({"id":16,"cmd":"state"})"},
    {"readTaste", "limit (200)", R"({"id":17,"cmd":"readTaste","limit":50})"},
    {"nowPlaying", "info (`{}` unless an object)",
     R"({"id":18,"cmd":"nowPlaying","info":{"title":"Song","artist":"Artist","duration":215,"position":12.5,"playing":true,"artwork":"https://example.com/a.png"}})"},
}};

}  // namespace sonovel
